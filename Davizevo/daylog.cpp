/*
 * Writes masked, time-stamped lines to one log file shared by the whole process. OpenDayLog opens
 * the file; LogInfo masks each text before writing it, and glog messages take the same path once
 * RouteLibraryLogToDayLog has installed the sink. One lock covers opening and the path, another
 * the set of secrets.
 */
#include "Davizevo/daylog.h"

#include <glog/logging.h>

#include <cstdio>
#include <mutex>
#include <set>

#include "base/curlmulti.h"
#include "base/daylog.h"

namespace {

DayLogFile& Log() {
  static DayLogFile* log = new DayLogFile();  // threads may log until the process ends
  return *log;
}
std::mutex g_openLock;  // one opening at a time; guards the path
std::string g_logPath;
std::mutex g_secretLock;
std::set<std::string> g_secrets;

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
  std::lock_guard<std::mutex> guard(g_openLock);
  if (Log().IsOpen()) return true;
  std::string path = TodaysLogFileIn(programDir + "/evaluateLogs");
  if (!Log().Open(path)) return false;
  // Set only after a successful open, so a failed attempt leaves the path as it was.
  g_logPath = path;
  return true;
}

void CloseDayLog() { Log().Close(); }

std::string DayLogPath() {
  std::lock_guard<std::mutex> guard(g_openLock);
  return g_logPath;
}

void AddLogSecret(const std::string& value) {
  // Masking a very short value such as "12" would blot out unrelated text.
  if (value.size() < 4) return;
  std::lock_guard<std::mutex> guard(g_secretLock);
  g_secrets.insert(value);
}

std::string MaskForLog(const std::string& text) {
  std::string masked = MaskSecrets(text);
  std::lock_guard<std::mutex> guard(g_secretLock);
  for (const std::string& secret : g_secrets) {
    // Searching resumes after the three asterisks: with "abcd" as secret, "xabcdabcd" becomes
    // "x***abcd", then "x******".
    for (size_t at = masked.find(secret); at != std::string::npos; at = masked.find(secret, at + 3)) {
      masked.replace(at, secret.size(), "***");
    }
  }
  return masked;
}

void LogInfo(const std::string& text) {
  Log().Write(TimedLogLine('I', LocalTimeText("%Y-%m-%d %H:%M:%S"), MaskForLog(text)) + "\r\n");
}

void DebugOutput(const std::string& text) {
  const std::string line = MaskForLog(text);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void RouteLibraryLogToDayLog() {
  // Static because glog keeps the pointer it is given.
  static DayLogSink sink;
  static std::once_flag once;
  std::call_once(once, [] {
    google::AddLogSink(&sink);
    FLAGS_logtostderr = false;
    FLAGS_alsologtostderr = false;
    FLAGS_stderrthreshold = google::GLOG_FATAL;
  });
}
