// The scoring process's day log: one file a day in "evaluateLogs" beside the
// program, named by the date the process started ("%Y%m%d.log"). Lines are
// "I [%Y-%m-%d %H:%M:%S] text" with CR LF, each appended whole under a lock,
// from any thread. Secrets are masked before a line reaches the file.
#pragma once

#include <string>

// Opens (appending) the file of today in <programDir>/evaluateLogs; false
// when it cannot be opened (then nothing is logged).
bool OpenDayLog(const std::string& programDir);
void CloseDayLog();
// The file being written, "" when none.
std::string DayLogPath();
// Appends one "I" line. Dropped when the log is not open.
void LogInfo(const std::string& text);
// A diagnostic line for whoever watches the process (its standard error),
// never the day log; written whole, as it is given.
void DebugOutput(const std::string& text);
// A value that must never reach the log (a key, a token): every later line
// has it replaced by "***". Values shorter than 4 characters are ignored.
void AddLogSecret(const std::string& value);
// The text as it would be logged.
std::string MaskForLog(const std::string& text);
// Lines that the shared libraries write through glog go to the day log too.
void RouteLibraryLogToDayLog();
