#include "base/daylog.h"

#include <cstdio>
#include <ctime>
#include <filesystem>

bool DayLogFile::Open(const std::string& path, Start start, bool flushEachLine) {
  FILE* file = std::fopen(path.c_str(), start == Start::Append ? "a+" : "we");
  MutexLock guard(lock_);
  if (file_ != nullptr) std::fclose(file_);
  file_ = file;
  flushEachLine_ = flushEachLine;
  return file != nullptr;
}

void DayLogFile::Close() {
  MutexLock guard(lock_);
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
}

bool DayLogFile::IsOpen() {
  MutexLock guard(lock_);
  return file_ != nullptr;
}

void DayLogFile::Write(const std::string& line) {
  MutexLock guard(lock_);
  if (file_ == nullptr) return;
  std::fwrite(line.data(), 1, line.size(), file_);
  if (flushEachLine_) std::fflush(file_);
}

std::string LocalTimeText(const char* format) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[64];
  if (std::strftime(text, sizeof text, format, &local) == 0) return {};
  return text;
}

std::string TodaysLogFileIn(const std::string& folder) {
  std::error_code ignored;  // a folder that cannot be made fails the open
  std::filesystem::create_directories(folder, ignored);
  return folder + "/" + LocalTimeText("%Y%m%d") + ".log";
}

std::string TimedLogLine(char level, const std::string& time, const std::string& text) {
  return std::string(1, level) + " [" + time + "] " + text;
}
