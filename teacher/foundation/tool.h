// Free helpers used all over the console: the program folder, folders and
// files, INI values, processes, local addresses, times, texts and MD5
// digests. They keep no state of their own (but the stopwatch) and report
// failure through their result; none throws.
//
// Paths use "/" and folder paths carry no trailing "/". Texts are UTF-8.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

// The desktop folder, free disk space and processes come straight from the
// platform layer under the same names: GetDesktopDir, GetFreeDiskGB,
// FindProcessId, KillProcess. The folder picker is the window toolkit's
// BrowseFolder (platform/ui/native.h).
#include "platform/win/paths.h"
#include "platform/win/process.h"

// ---- Files, folders, INI values, addresses ----------------------------------

// Folder of the running program.
std::string GetExeDir();
// True when a file or folder of that path exists.
bool FileExists(std::string path);
// Creates every missing level of the folder path; true when the whole path
// exists afterwards. An empty path answers false.
bool CreateDirs(std::string path);
// Every folder and file below folder, the folder itself first; each visited
// folder is followed by its files, sub-folders are visited last-found first.
// Names beginning with "." are left out. Empty when the folder cannot be read.
std::vector<std::string> ListFiles(std::string folder);
// Copies a file into the target folder (created when missing), or a whole
// folder tree onto the target, overwriting. False when an argument is empty,
// the source does not exist, or any folder or file could not be made.
bool CopyFileTo(std::string source, std::string target);
// Deletes every file below folder and leaves the folders. 0 when all went,
// -1 when the folder could not be read or a file could not be removed.
int DeleteFolderFiles(std::string folder);
// True for one plain file name that stays inside the folder it is joined
// to: not empty, not "." or "..", no "/" or "\" and no control character.
// Names from replies, records and packages are checked with it.
bool IsPlainFileName(const std::string& name);

// The value of [section] key of an INI file; def when the stored value is
// missing or empty. An empty file name means version.ini in the program
// folder. Values are read up to 1023 bytes.
std::string GetIniValue(std::string section, std::string key, std::string def, std::string file);
// Writes [section] key = value, creating the file and section when missing.
// Nonzero when written, 0 on failure.
int SetIniValue(std::string section, std::string key, std::string value, std::string file);

// The machine's own IPv4 addresses as dotted texts (loopback left out): the
// ones its host name resolves to, in the resolver's order, or, when it
// resolves to none but loopback ones, those of its adapters.
std::vector<std::string> GetLocalIps();
// The choice GetLocalIps makes from the resolver's answer and the adapters'
// addresses.
std::vector<std::string> ChooseLocalIps(const std::vector<std::string>& resolved,
                                        const std::vector<std::string>& adapters);

// ---- Times and texts ----------------------------------------------------------

// Seconds since 1970.
int64_t GetNowTime();
// Local time t (0 = now) formatted by strftime; "" when the result would be
// longer than 99 bytes.
std::string FormatTime(int64_t t, std::string format);
// Local time t (0 = now) as "%Y%m%d%H%M%S".
std::string GetTimeStamp(int64_t t);
// Exam clock parts of a count of seconds, each with at least two digits.
std::string GetHourStr(int64_t seconds);
std::string GetMinuteStr(int64_t seconds);
std::string GetSecondStr(int64_t seconds);
// Number of decimal digits of seconds / 3600; 0 below one hour.
int GetHourDigits(int64_t seconds);

// Named stopwatch of the UI thread; one for the whole process.
class CStopwatch {
 public:
  static CStopwatch& Instance();
  // Records now under name (an empty name does nothing).
  void Start(std::string name);
  // Whole seconds since Start of that name; a name never started counts from
  // 1970, an empty name gives 0.
  int64_t Elapsed(std::string name);

 private:
  CStopwatch() = default;
  std::map<std::string, int64_t> starts_;
};

std::string IntToString(int32_t value);
// atoi: leading blanks, optional sign, digits up to the first other
// character; 0 when there are none. Out-of-range values are clamped.
int32_t StringToInt(std::string text);
// Decimal text of a pseudo-random number from low to just below high. The
// generator is private to the calling thread and seeded once per thread, so
// two calls in the same second differ.
std::string RandomNumberStr(int low, int high);

// Pieces of text cut at any of the delimiter characters; runs of delimiters
// count as one cut and no piece is empty.
std::vector<std::string> SplitString(std::string text, std::string delimiters);
std::string JoinStrings(std::string separator, const std::vector<std::string>& list);
// The text with the first occurrence of pattern replaced.
std::string ReplaceFirst(std::string text, std::string pattern, std::string replacement);
// Every run of pattern characters inside the text becomes one replacement;
// pattern characters at either end disappear.
std::string ReplaceAll(std::string text, std::string pattern, std::string replacement);
bool StringContains(std::string text, std::string part);
// The tail of text from its last separator character on, that character
// included; "" when there is none.
std::string GetLastPart(std::string text, std::string separators);
// The text as UTF-16 (for the spreadsheet exports).
std::u16string AnsiToWide(std::string text);

// ---- MD5 ----------------------------------------------------------------------

// Lowercase hex MD5 of the text's bytes.
std::string MD5HexOfString(std::string text);
std::string GetStringMD5(std::string text);
// Hex digest of a file (length 32) or its middle 16 characters (length 16);
// "" for any other length or when the file cannot be read.
std::string GetFileMD5(std::string path, int length);
// The 16 digest bytes of a file; null when it cannot be read.
std::unique_ptr<unsigned char[]> GetFileMD5Raw(std::string path);
