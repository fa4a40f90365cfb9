#include "platform/win/codepage.h"

#include <iconv.h>

#include <cerrno>

namespace {

enum class Unit { kUtf8, kByte, kUtf16 };

std::size_t Utf8CharLength(unsigned char c);

// Bytes of the bad sequence at the front of in to step over.
std::size_t BadSequenceLength(const char* in, std::size_t left, Unit unit) {
  if (unit == Unit::kByte) return 1;
  if (unit == Unit::kUtf16) return left < 2 ? left : 2;
  std::size_t len = Utf8CharLength(static_cast<unsigned char>(in[0]));
  std::size_t n = 1;
  while (n < len && n < left && (static_cast<unsigned char>(in[n]) & 0xC0) == 0x80) ++n;
  return n;
}

// Converts with iconv, replacing what cannot be converted: an input sequence
// that is invalid, cut short or has no counterpart costs one replacement, and
// the rest of the text is kept.
std::string Convert(const char* to, const char* from, std::string_view in, Unit unit, std::string_view replacement,
                    bool* lossless) {
  if (lossless) *lossless = true;
  std::string out;
  if (in.empty()) return out;
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    if (lossless) *lossless = false;
    return out;
  }
  char* src = const_cast<char*>(in.data());
  std::size_t src_left = in.size();
  char buf[4096];
  while (src_left > 0) {
    char* dst = buf;
    std::size_t dst_left = sizeof buf;
    std::size_t r = iconv(cd, &src, &src_left, &dst, &dst_left);
    out.append(buf, dst - buf);
    if (r != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
    if (lossless) *lossless = false;
    out.append(replacement);
    std::size_t skip = BadSequenceLength(src, src_left, unit);
    src += skip;
    src_left -= skip;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  char* dst = buf;
  std::size_t dst_left = sizeof buf;
  iconv(cd, nullptr, nullptr, &dst, &dst_left);
  out.append(buf, dst - buf);
  iconv_close(cd);
  return out;
}

// One UTF-8 character's length from its lead byte (1 for invalid bytes).
std::size_t Utf8CharLength(unsigned char c) {
  if (c >= 0xF0 && c <= 0xF4) return 4;
  if (c >= 0xE0) return c <= 0xEF ? 3 : 1;
  if (c >= 0xC2) return 2;
  return 1;
}

const char kUtf8Replacement[] = "\xEF\xBF\xBD";
const char kUtf16LeReplacement[] = "\xFD\xFF";

}  // namespace

std::string Utf8ToGbk(std::string_view utf8, bool* lossless) {
  return Convert("GBK", "UTF-8", utf8, Unit::kUtf8, "?", lossless);
}

std::string GbkToUtf8(std::string_view gbk, bool* lossless) {
  return Convert("UTF-8", "GBK", gbk, Unit::kByte, kUtf8Replacement, lossless);
}

std::string Utf8ToUtf16LeBytes(std::string_view utf8, bool with_bom, bool* lossless) {
  std::string bytes =
      Convert("UTF-16LE", "UTF-8", utf8, Unit::kUtf8, std::string_view(kUtf16LeReplacement, 2), lossless);
  if (with_bom) bytes.insert(0, "\xFF\xFE");
  return bytes;
}

std::string Utf16LeBytesToUtf8(std::string_view bytes, bool* lossless) {
  if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') bytes.remove_prefix(2);
  return Convert("UTF-8", "UTF-16LE", bytes, Unit::kUtf16, kUtf8Replacement, lossless);
}

std::u16string Utf8ToUtf16(std::string_view utf8, bool* lossless) {
  std::string bytes = Utf8ToUtf16LeBytes(utf8, false, lossless);
  std::u16string out(bytes.size() / 2, u'\0');
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                   (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16, bool* lossless) {
  std::string bytes;
  bytes.reserve(utf16.size() * 2);
  for (char16_t c : utf16) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  return Utf16LeBytesToUtf8(bytes, lossless);
}

std::size_t GbkByteLength(std::string_view utf8) { return Utf8ToGbk(utf8).size(); }

std::string CutToGbkBytes(std::string_view utf8, std::size_t max_bytes) {
  std::size_t used = 0;
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    std::size_t len = Utf8CharLength(static_cast<unsigned char>(utf8[pos]));
    if (pos + len > utf8.size()) len = utf8.size() - pos;
    std::size_t gbk = GbkByteLength(utf8.substr(pos, len));
    if (used + gbk > max_bytes) break;
    used += gbk;
    pos += len;
  }
  return std::string(utf8.substr(0, pos));
}
