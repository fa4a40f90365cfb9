#include "Student/fileutil.h"

#include <filesystem>

#include "platform/win/paths.h"

std::string GetModuleDir() { return GetProgramDir(); }

bool CreateDirPath(const std::string& path) {
  if (path.empty()) return false;
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  return std::filesystem::is_directory(path, ec);
}

bool FileExists(const std::string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::exists(path, ec);
}

bool IsStringEqual(const std::string& a, const std::string& b) { return a == b; }
