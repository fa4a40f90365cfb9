/*
 * Turns an entry's raw name bytes into UTF-8 text, and that text into a relative path. Decoding
 * has to come first: the second byte of a GBK character can equal a backslash, which PlaceOfEntry
 * would take for a separator.
 */
#include "base/zipnames.h"

#include "platform/win/codepage.h"

namespace {

bool ValidUtf8(const std::string& text) {
  bool lossless = false;
  Utf8ToUtf16(text, &lossless);
  return lossless;
}

bool StartsAtTheRoot(const std::string& name) {
  if (name.empty()) return false;
  if (name.front() == '/' || name.front() == '\\') return true;
  // "C:" and the like, with or without a separator after it.
  return name.size() >= 2 && name[1] == ':';
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

}  // namespace

bool DecodeEntryName(const std::string& raw, bool utf8_flag, std::string* name) {
  if (raw.find('\0') != std::string::npos) return false;
  if (utf8_flag) {
    *name = raw;
    return ValidUtf8(raw);
  }
  bool lossless = false;
  *name = GbkToUtf8(raw, &lossless);
  return lossless;
}

std::string PlaceOfEntry(const std::string& name, bool* folder) {
  *folder = !name.empty() && IsSeparator(name.back());
  if (StartsAtTheRoot(name)) return "";
  std::string place;
  size_t start = 0;
  while (start < name.size()) {
    size_t end = start;
    while (end < name.size() && !IsSeparator(name[end])) ++end;
    const std::string level = name.substr(start, end - start);
    // Steps over the separator; after a last level without one, start passes the size and the loop
    // ends.
    start = end + 1;
    if (level == "..") return "";
    // So "a\.\b//c/" becomes "a/b/c", with *folder true.
    if (level.empty() || level == ".") continue;
    place += (place.empty() ? "" : "/") + level;
  }
  return place;
}
