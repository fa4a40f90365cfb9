#include "Student/daylog.h"

#include "base/daylog.h"
#include "platform/win/paths.h"

namespace {

DayLogFile& Log() {
  static DayLogFile* log = new DayLogFile();  // threads may log until the process ends
  return *log;
}

// Lines written before the log is open, or when it cannot be opened, are
// dropped: nothing else depends on the log.
void WriteLine(char level, const std::string& text) {
  Log().Write(FormatLogLine(level, LocalTimeText("%Y-%m-%d %H:%M:%S"), text) + "\r\n");
}

}  // namespace

std::string FormatLogLine(char level, const std::string& time, const std::string& text) {
  return TimedLogLine(level, time, text);
}

bool OpenLogFile(const std::string& folder) {
  return Log().Open(TodaysLogFileIn(folder.empty() ? GetProgramDir() + "/logs" : folder));
}

void CloseLogFile() { Log().Close(); }

void LogInfo(const std::string& text) { WriteLine('I', text); }
void LogError(const std::string& text) { WriteLine('E', text); }
