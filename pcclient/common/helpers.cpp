#include "pcclient/common/helpers.h"

#include <ctime>
#include <filesystem>
#include <system_error>

#include "platform/win/paths.h"
#include "platform/win/profile.h"

namespace smallprog {

namespace {

constexpr DWORD kIniBufferSize = 1024;

std::string IniFileOrDefault(const std::string& file) { return file.empty() ? GetModuleDir() + "/version.ini" : file; }

}  // namespace

std::string GetModuleDir() { return GetProgramDir(); }

std::string ReadIniString(std::string section, std::string key, std::string def, std::string file) {
  char buffer[kIniBufferSize] = {};
  GetPrivateProfileString(section.c_str(), key.c_str(), "", buffer, kIniBufferSize, IniFileOrDefault(file).c_str());
  return buffer[0] == '\0' ? def : std::string(buffer);
}

void WriteIniString(std::string section, std::string key, std::string value, std::string file) {
  WritePrivateProfileString(section.c_str(), key.c_str(), value.c_str(), IniFileOrDefault(file).c_str());
}

std::vector<std::string> SplitString(std::string text, std::string delimiters) {
  std::vector<std::string> tokens;
  size_t start = text.find_first_not_of(delimiters);
  while (start != std::string::npos) {
    const size_t end = text.find_first_of(delimiters, start);
    tokens.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    start = end == std::string::npos ? end : text.find_first_not_of(delimiters, end);
  }
  return tokens;
}

bool CreateMultiDir(std::string path) {
  const std::vector<std::string> tokens = SplitString(path, "/");
  if (tokens.empty()) {
    return false;
  }
  std::string prefix = path.front() == '/' ? "/" : "";
  for (size_t i = 0; i < tokens.size(); ++i) {
    prefix += (i == 0 ? "" : "/") + tokens[i];
    std::error_code ignored;  // an existing folder or a missing right: go on
    std::filesystem::create_directory(prefix, ignored);
  }
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

std::string FormatTime(int64_t t, std::string format) {
  const time_t when = t == 0 ? std::time(nullptr) : static_cast<time_t>(t);
  std::tm local{};
  if (localtime_r(&when, &local) == nullptr) {
    return "";
  }
  char buffer[100];
  const size_t n = std::strftime(buffer, sizeof buffer, format.c_str(), &local);
  return std::string(buffer, n);
}

}  // namespace smallprog
