#include "Davizevo/daylog.h"

#include <glog/logging.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <set>

#include "base/curlmulti.h"

namespace {

std::mutex g_logLock;
FILE* g_logFile = nullptr;
std::string g_logPath;
std::mutex g_secretLock;
std::set<std::string> g_secrets;

std::string LocalTime(const char* format) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[64];
  std::strftime(text, sizeof text, format, &local);
  return text;
}

// Forwards the web client's glog lines into the day log, where its Part
// expects them.
class DayLogSink : public google::LogSink {
 public:
  void send(google::LogSeverity, const char*, const char*, int, const struct ::tm*, const char* message,
            size_t length) override {
    LogInfo(std::string(message, length));
  }
};

}  // namespace

bool OpenDayLog(const std::string& programDir) {
  std::string folder = programDir + "/evaluateLogs";
  std::error_code ignored;  // a folder that cannot be made fails the open below
  std::filesystem::create_directories(folder, ignored);
  std::string path = folder + "/" + LocalTime("%Y%m%d") + ".log";
  std::lock_guard<std::mutex> guard(g_logLock);
  if (g_logFile != nullptr) return true;
  g_logFile = std::fopen(path.c_str(), "a+");
  if (g_logFile == nullptr) return false;
  g_logPath = path;
  return true;
}

void CloseDayLog() {
  std::lock_guard<std::mutex> guard(g_logLock);
  if (g_logFile != nullptr) std::fclose(g_logFile);
  g_logFile = nullptr;
}

std::string DayLogPath() {
  std::lock_guard<std::mutex> guard(g_logLock);
  return g_logPath;
}

void AddLogSecret(const std::string& value) {
  if (value.size() < 4) return;
  std::lock_guard<std::mutex> guard(g_secretLock);
  g_secrets.insert(value);
}

std::string MaskForLog(const std::string& text) {
  std::string masked = MaskSecrets(text);
  std::lock_guard<std::mutex> guard(g_secretLock);
  for (const std::string& secret : g_secrets) {
    for (size_t at = masked.find(secret); at != std::string::npos; at = masked.find(secret, at + 3)) {
      masked.replace(at, secret.size(), "***");
    }
  }
  return masked;
}

void LogInfo(const std::string& text) {
  std::string line = "I [" + LocalTime("%Y-%m-%d %H:%M:%S") + "] " + MaskForLog(text) + "\r\n";
  std::lock_guard<std::mutex> guard(g_logLock);
  if (g_logFile == nullptr) return;
  std::fwrite(line.data(), 1, line.size(), g_logFile);
  std::fflush(g_logFile);
}

void RouteLibraryLogToDayLog() {
  static DayLogSink sink;
  static std::once_flag once;
  std::call_once(once, [] {
    google::AddLogSink(&sink);
    FLAGS_logtostderr = false;
    FLAGS_alsologtostderr = false;
    FLAGS_stderrthreshold = google::GLOG_FATAL;
  });
}
