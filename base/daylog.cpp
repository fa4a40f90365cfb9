/*
 * Writes log lines to one file under a byte bound and builds the texts that lines and file names
 * are made of. Open measures the file and sets the counters; Write tests a line against them and
 * hands it to WriteBytes, which keeps the count.
 */
#include "base/daylog.h"

#include <cstdio>
#include <ctime>
#include <filesystem>

namespace {

// What the file holds already; 0 when that cannot be told.
long long SizeOf(FILE* file) {
  // An append stream may start at position 0, so the size is read only after seeking to the end.
  if (std::fseek(file, 0, SEEK_END) != 0) return 0;
  const long size = std::ftell(file);
  return size < 0 ? 0 : size;
}

// The closing line of a full file, ended as the line it stands for.
std::string ClosingLine(const std::string& line, long long maxBytes) {
  const bool crlf = line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0;
  return TimedLogLine('E', LocalTimeText("%Y-%m-%d %H:%M:%S"),
                      "log file reached its bound of " + std::to_string(maxBytes) +
                          " bytes: later lines are dropped") +
         (crlf ? "\r\n" : "\n");
}

}  // namespace

bool DayLogFile::Open(const std::string& path, Start start, bool flushEachLine, long long maxBytes) {
  // Opening and measuring run before the lock is taken, so writers on other threads do not wait
  // for them.
  FILE* file = std::fopen(path.c_str(), start == Start::Append ? "a+" : "we");
  const long long size = file != nullptr ? SizeOf(file) : 0;
  MutexLock guard(lock_);
  if (file_ != nullptr) std::fclose(file_);
  file_ = file;
  flushEachLine_ = flushEachLine;
  size_ = size;
  maxBytes_ = maxBytes;
  full_ = size >= maxBytes;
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
  if (file_ == nullptr || full_) return;
  // With a bound of 100 and 90 bytes held, a 10-byte line still fits and an 11-byte one is
  // replaced. The closing line is not measured, so the file may end a little past the bound.
  if (size_ + static_cast<long long>(line.size()) > maxBytes_) {
    full_ = true;
    WriteBytes(ClosingLine(line, maxBytes_));
    return;
  }
  WriteBytes(line);
}

void DayLogFile::WriteBytes(const std::string& bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), file_);
  size_ += static_cast<long long>(bytes.size());
  if (flushEachLine_) std::fflush(file_);
}

std::string LocalTimeText(const char* format) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[64];
  // strftime gives 0 when the text and its terminator do not fit; the buffer's content is then
  // undefined.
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
