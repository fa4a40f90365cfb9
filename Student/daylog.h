// The student client's day log: one file a day in "logs" beside the program,
// named "%Y%m%d.log" by the day it was opened, kept open for the whole run.
// Lines: "I [" or "E [" + "%Y-%m-%d %H:%M:%S" + "] " + text, ending in CR LF.
// Any thread may log; a line is written in one call.
#pragma once

#include <string>

// Creates the log folder and opens the day log; false when it cannot. The
// folder defaults to <program folder>/logs.
bool OpenLogFile(const std::string& folder = "");
void CloseLogFile();
void LogInfo(const std::string& text);
void LogError(const std::string& text);
// The line as written, without its CR LF (for a given level letter and time).
std::string FormatLogLine(char level, const std::string& time, const std::string& text);
