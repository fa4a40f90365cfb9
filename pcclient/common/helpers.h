// Small helpers of the agent, the updater and the scoring process. They live
// in their own namespace because the scoring process also links the console's
// helpers, some of which carry the same names.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace smallprog {

// Folder of the running executable, without a trailing "/".
std::string GetModuleDir();
// [section] key of an INI file; def when the value is missing or empty. An
// empty file name means version.ini in the module folder. Values are read up
// to 1023 bytes.
std::string ReadIniString(std::string section, std::string key, std::string def, std::string file);
// Writes [section] key = value, creating file, section and key as needed.
// A failure is not reported.
void WriteIniString(std::string section, std::string key, std::string value, std::string file);
// Pieces of text cut at any of the delimiter characters; runs of delimiters
// count as one cut and no piece is empty.
std::vector<std::string> SplitString(std::string text, std::string delimiters);
// Creates every missing folder along path; true when the whole path exists
// afterwards.
bool CreateMultiDir(std::string path);
// Local time t (0 = now) formatted by strftime, at most 99 bytes ("" when
// longer).
std::string FormatTime(int64_t t, std::string format);

}  // namespace smallprog
