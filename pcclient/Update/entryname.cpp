/*
 * Decodes an entry name to UTF-8 and reduces it to a relative path, or to an empty string when it
 * must be refused.
 */
#include "pcclient/Update/entryname.h"

#include "pcclient/common/helpers.h"
#include "platform/win/codepage.h"

namespace vidura {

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

}  // namespace

bool DecodeEntryName(const std::string& raw, bool utf8_flag, std::string* name) {
  // C file calls end a path at a NUL, so the file opened could differ from the name checked here.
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
  *folder = !name.empty() && (name.back() == '/' || name.back() == '\\');
  // Must be tested on the whole name: once split and joined again, "/a" would look like the
  // harmless "a".
  if (StartsAtTheRoot(name)) return "";
  std::string place;
  for (const std::string& level : smallprog::SplitString(name, "/\\")) {
    // Refused even where the path would stay inside, as in "a/../b".
    if (level == "..") return "";
    if (level == ".") continue;
    place += (place.empty() ? "" : "/") + level;
  }
  return place;
}

}  // namespace vidura
