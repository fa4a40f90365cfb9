// The file every program's own log is written to, line by line from any
// thread: each line is written whole under one lock, so lines never mix.
// A file has a size bound: the line that would pass it is replaced by one
// closing line, and later lines are dropped until the file is opened again
// (a file already past the bound when opened takes no more lines at all).
// Whatever floods a program with lines then cannot fill the disk that holds
// its answers.
// What a program puts in a line (level letter, time, masking) and where its
// file lies stay with the program; the helpers below are the shapes most of
// them share.
#pragma once

#include <cstdio>
#include <string>

#include "base/threadsafety.h"

class DayLogFile {
 public:
  // Append keeps what the file holds ("a+"); Empty starts it afresh, and the
  // programs this one starts do not inherit it ("we").
  enum class Start { Append, Empty };

  // 64 MiB: far more than a day of exams writes.
  static constexpr long long kDefaultMaxBytes = 64LL << 20;

  DayLogFile() = default;
  DayLogFile(const DayLogFile&) = delete;
  DayLogFile& operator=(const DayLogFile&) = delete;
  ~DayLogFile() { Close(); }

  // Opens path, closing a file already open. With flushEachLine false the
  // lines reach the file when the buffer fills or the file is closed. False
  // when the file cannot be opened; lines are then dropped. maxBytes is the
  // size bound of the file, counting what it held.
  bool Open(const std::string& path, Start start = Start::Append, bool flushEachLine = true,
            long long maxBytes = kDefaultMaxBytes) EXCLUDES(lock_);
  void Close() EXCLUDES(lock_);
  bool IsOpen() EXCLUDES(lock_);
  // Writes the line as given, its ending included; dropped when no file is
  // open or the file is full.
  void Write(const std::string& line) EXCLUDES(lock_);

 private:
  void WriteBytes(const std::string& bytes) REQUIRES(lock_);

  Mutex lock_;
  FILE* file_ GUARDED_BY(lock_) = nullptr;
  bool flushEachLine_ GUARDED_BY(lock_) = true;
  long long size_ GUARDED_BY(lock_) = 0;
  long long maxBytes_ GUARDED_BY(lock_) = kDefaultMaxBytes;
  bool full_ GUARDED_BY(lock_) = false;
};

// Local time now, formatted by strftime.
std::string LocalTimeText(const char* format);
// <folder>/<local date %Y%m%d>.log, the folder made first when it is missing.
std::string TodaysLogFileIn(const std::string& folder);
// "<level> [<time>] <text>", the line most logs write, without its ending.
std::string TimedLogLine(char level, const std::string& time, const std::string& text);
