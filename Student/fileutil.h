// File helpers every student window and worker uses.
#pragma once

#include <string>

// The folder of the running program, without a trailing "/".
std::string GetModuleDir();
// Creates every missing folder of path; true when it exists afterwards.
bool CreateDirPath(const std::string& path);
bool FileExists(const std::string& path);
bool IsStringEqual(const std::string& a, const std::string& b);
