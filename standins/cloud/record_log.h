#pragma once
// The --record file: one JSON object per line, appended and flushed at once
// so that a test can read it while the stand-in runs.
#include <cstdio>
#include <mutex>
#include <string>

namespace cloud {

class RecordLog {
 public:
  RecordLog() = default;
  ~RecordLog();
  RecordLog(const RecordLog&) = delete;
  RecordLog& operator=(const RecordLog&) = delete;

  // Empty path: records are dropped. Returns false when the file cannot be opened.
  bool open(const std::string& path);
  void append(const std::string& jsonLine);

 private:
  std::mutex mutex_;
  FILE* file_ = nullptr;
};

}  // namespace cloud
