#include "pcclient/common/processlog.h"

#include <cstdio>
#include <mutex>

#include "pcclient/common/helpers.h"

namespace smallprog {

namespace {

struct ProcessLog {
  std::mutex lock;
  FILE* file = nullptr;
  bool flushEachLine = true;
};

ProcessLog& Log() {
  static ProcessLog* log = new ProcessLog();  // threads may log until the process ends
  return *log;
}

void WriteLine(char level, const std::string& text) {
  const std::string line = FormatLogLine(level, text, 0) + "\r\n";
  ProcessLog& log = Log();
  std::lock_guard<std::mutex> guard(log.lock);
  if (log.file == nullptr) {
    return;
  }
  std::fwrite(line.data(), 1, line.size(), log.file);
  if (log.flushEachLine) {
    std::fflush(log.file);
  }
}

}  // namespace

bool OpenDayLog(const std::string& folder) {
  CreateMultiDir(folder);
  return OpenProcessLog(folder + "/" + FormatTime(0, "%Y%m%d") + ".log", true);
}

bool OpenProcessLog(const std::string& path, bool flushEachLine) {
  FILE* file = std::fopen(path.c_str(), "a+");
  ProcessLog& log = Log();
  std::lock_guard<std::mutex> guard(log.lock);
  if (log.file != nullptr) {
    std::fclose(log.file);
  }
  log.file = file;
  log.flushEachLine = flushEachLine;
  return file != nullptr;
}

void CloseProcessLog() {
  ProcessLog& log = Log();
  std::lock_guard<std::mutex> guard(log.lock);
  if (log.file != nullptr) {
    std::fclose(log.file);
    log.file = nullptr;
  }
}

void LogInfo(const std::string& text) { WriteLine('I', text); }

void LogError(const std::string& text) { WriteLine('E', text); }

std::string FormatLogLine(char level, const std::string& text, long long t) {
  return std::string(1, level) + " [" + FormatTime(t, "%Y-%m-%d %H:%M:%S") + "] " + text;
}

}  // namespace smallprog
