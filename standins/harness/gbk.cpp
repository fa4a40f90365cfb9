#include "standins/harness/gbk.h"

#include <iconv.h>

#include <cerrno>

namespace harness {

namespace {

// Converts with iconv; an input byte sequence that cannot be converted is
// replaced by `bad` and skipped (one byte at a time).
std::string Convert(const char* to, const char* from, std::string_view in, std::string_view bad, bool* ok) {
  if (ok) *ok = true;
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    if (ok) *ok = false;
    return std::string(in);
  }
  std::string out;
  char buf[1024];
  char* src = const_cast<char*>(in.data());
  size_t left = in.size();
  while (left > 0) {
    char* dst = buf;
    size_t room = sizeof buf;
    size_t r = iconv(cd, &src, &left, &dst, &room);
    out.append(buf, static_cast<size_t>(dst - buf));
    if (r == static_cast<size_t>(-1) && errno != E2BIG) {
      if (ok) *ok = false;
      out.append(bad);
      ++src;
      --left;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  iconv_close(cd);
  return out;
}

}  // namespace

std::string Utf8ToGbk(std::string_view utf8) {
  // The transliterating converter writes "?" for a character GBK lacks.
  return Convert("GBK//TRANSLIT", "UTF-8", utf8, "?", nullptr);
}

std::string GbkToUtf8(std::string_view gbk, bool* ok) { return Convert("UTF-8", "GBK", gbk, "\xEF\xBF\xBD", ok); }

}  // namespace harness
