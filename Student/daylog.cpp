#include "Student/daylog.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>

#include "platform/win/paths.h"

namespace {
std::mutex g_logMutex;  // guards the FILE pointer only
FILE* g_logFile = nullptr;

std::string Now(const char* format) {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, format, &tm);
  return buf;
}

// Lines written before the log is open, or when it cannot be opened, are
// dropped: nothing else depends on the log.
void WriteLine(char level, const std::string& text) {
  std::string line = FormatLogLine(level, Now("%Y-%m-%d %H:%M:%S"), text) + "\r\n";
  std::lock_guard<std::mutex> lock(g_logMutex);
  if (!g_logFile) return;
  std::fwrite(line.data(), 1, line.size(), g_logFile);
  std::fflush(g_logFile);
}
}  // namespace

std::string FormatLogLine(char level, const std::string& time, const std::string& text) {
  return std::string(1, level) + " [" + time + "] " + text;
}

bool OpenLogFile(const std::string& folder) {
  std::string dir = folder.empty() ? GetProgramDir() + "/logs" : folder;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  std::lock_guard<std::mutex> lock(g_logMutex);
  if (g_logFile) std::fclose(g_logFile);
  g_logFile = std::fopen((dir + "/" + Now("%Y%m%d") + ".log").c_str(), "a+");
  return g_logFile != nullptr;
}

void CloseLogFile() {
  std::lock_guard<std::mutex> lock(g_logMutex);
  if (g_logFile) std::fclose(g_logFile);
  g_logFile = nullptr;
}

void LogInfo(const std::string& text) { WriteLine('I', text); }
void LogError(const std::string& text) { WriteLine('E', text); }
