#include "platform/win/site.h"

#include <cctype>
#include <cstdlib>

#include "platform/win/paths.h"
#include "platform/win/profile.h"

namespace {

std::string EnvName(const std::string& key) {
  std::string name = "SITE_";
  for (unsigned char c : key) name.push_back(static_cast<char>(std::toupper(c)));
  return name;
}

}  // namespace

std::string SiteSettingFrom(const std::string& ini_path, const std::string& key, const std::string& def) {
  if (const char* v = std::getenv(EnvName(key).c_str())) return v;
  // A marker default tells a missing key from one stored empty.
  static const std::string kMissing("\x01missing\x01");
  std::string value = ReadProfileString(ini_path, "site", key, kMissing);
  return value == kMissing ? def : value;
}

std::string SiteSetting(const std::string& key, const std::string& def) {
  return SiteSettingFrom(GetProgramDir() + "/site.ini", key, def);
}

int SiteSettingInt(const std::string& key, int def) {
  std::string value = SiteSetting(key, "");
  if (value.empty()) return def;
  char* end = nullptr;
  long n = std::strtol(value.c_str(), &end, 10);
  return end && *end == '\0' ? static_cast<int>(n) : def;
}
