// The process log of the small programs: one text file opened once at start
// and written line by line as
//   I [2019-04-17 06:07:50] text\r\n
// ("E" for errors). A program that runs past midnight keeps writing into the
// file it opened. Lines from several threads never mix.
#pragma once

#include <string>

namespace smallprog {

// Log folders of the programs that keep a day log, under their module folder.
constexpr const char* kAgentLogFolder = "autorun_logs";
constexpr const char* kScoringLogFolder = "evaluateLogs";

// Creates folder and opens <folder>/<local date %Y%m%d>.log for appending as
// the process log, flushing each line. Programs pass their module folder +
// "/" + their log folder name. False when the file cannot be opened; then
// nothing is logged.
bool OpenDayLog(const std::string& folder);
// Opens any file for appending as the process log. Without flushEachLine the
// lines reach the file when the buffer fills or the log is closed.
bool OpenProcessLog(const std::string& path, bool flushEachLine);
// Closes the process log; later lines are dropped.
void CloseProcessLog();

void LogInfo(const std::string& text);
void LogError(const std::string& text);

// The text of one line without its CR LF, as written at local time t.
std::string FormatLogLine(char level, const std::string& text, long long t);

}  // namespace smallprog
