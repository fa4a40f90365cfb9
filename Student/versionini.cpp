#include "Student/versionini.h"

#include "platform/win/paths.h"
#include "platform/win/profile.h"

namespace {
std::string IniPath(const std::string& file) { return file.empty() ? GetProgramDir() + "/version.ini" : file; }
}  // namespace

void WriteVersionIni(const std::string& section, const std::string& key, const std::string& value,
                     const std::string& file) {
  ::WritePrivateProfileString(section.c_str(), key.c_str(), value.c_str(), IniPath(file).c_str());
}

std::string ReadVersionIni(const std::string& section, const std::string& key, const std::string& def,
                           const std::string& file) {
  char buf[1024] = {0};
  ::GetPrivateProfileString(section.c_str(), key.c_str(), "", buf, sizeof buf, IniPath(file).c_str());
  return buf[0] ? std::string(buf) : def;
}
