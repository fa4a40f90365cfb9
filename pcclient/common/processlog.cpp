#include "pcclient/common/processlog.h"

#include "base/daylog.h"
#include "pcclient/common/helpers.h"

namespace smallprog {

namespace {

DayLogFile& Log() {
  static DayLogFile* log = new DayLogFile();  // threads may log until the process ends
  return *log;
}

void WriteLine(char level, const std::string& text) { Log().Write(FormatLogLine(level, text, 0) + "\r\n"); }

}  // namespace

bool OpenDayLog(const std::string& folder) { return OpenProcessLog(TodaysLogFileIn(folder), true); }

bool OpenProcessLog(const std::string& path, bool flushEachLine) {
  return Log().Open(path, DayLogFile::Start::Append, flushEachLine);
}

void CloseProcessLog() { Log().Close(); }

void LogInfo(const std::string& text) { WriteLine('I', text); }

void LogError(const std::string& text) { WriteLine('E', text); }

std::string FormatLogLine(char level, const std::string& text, long long t) {
  return TimedLogLine(level, FormatTime(t, "%Y-%m-%d %H:%M:%S"), text);
}

}  // namespace smallprog
