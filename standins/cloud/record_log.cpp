#include "standins/cloud/record_log.h"

namespace cloud {

RecordLog::~RecordLog() {
  if (file_) std::fclose(file_);
}

bool RecordLog::open(const std::string& path) {
  if (path.empty()) return true;
  file_ = std::fopen(path.c_str(), "a");
  return file_ != nullptr;
}

void RecordLog::append(const std::string& jsonLine) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!file_) return;
  std::fwrite(jsonLine.data(), 1, jsonLine.size(), file_);
  std::fputc('\n', file_);
  std::fflush(file_);
}

}  // namespace cloud
