#include "standins/harness/bytes.h"

#include <algorithm>

namespace harness {

void PutInt32(std::string& buf, std::size_t offset, std::int32_t v) {
  auto u = static_cast<std::uint32_t>(v);
  for (int i = 0; i < 4; ++i) buf[offset + i] = static_cast<char>((u >> (8 * i)) & 0xff);
}

std::int32_t GetInt32(std::string_view buf, std::size_t offset) {
  if (offset + 4 > buf.size()) return 0;
  std::uint32_t u = 0;
  for (int i = 0; i < 4; ++i) u |= static_cast<std::uint32_t>(static_cast<unsigned char>(buf[offset + i])) << (8 * i);
  return static_cast<std::int32_t>(u);
}

void PutText(std::string& buf, std::size_t offset, std::size_t width, std::string_view text) {
  if (width == 0) return;
  std::size_t n = std::min(text.size(), width - 1);
  std::copy_n(text.data(), n, buf.begin() + static_cast<std::ptrdiff_t>(offset));
}

std::string GetText(std::string_view buf, std::size_t offset, std::size_t width) {
  if (offset >= buf.size()) return {};
  std::string_view field = buf.substr(offset, width);
  return std::string(field.substr(0, field.find('\0')));
}

std::string ToHex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

namespace {
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

bool FromHex(std::string_view hex, std::string* bytes) {
  if (hex.size() % 2) return false;
  std::string out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    int hi = HexDigit(hex[i]), lo = HexDigit(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  *bytes = std::move(out);
  return true;
}

}  // namespace harness
