#include "sentrel/servicelog.h"

namespace sentrel {

ServiceLog::~ServiceLog() {
  if (file_ != nullptr) std::fclose(file_);
}

bool ServiceLog::Open(const std::string& path) {
  std::lock_guard<std::mutex> lock(mu_);
  if (file_ != nullptr) std::fclose(file_);
  // "e": the agents the service starts must not inherit the log.
  file_ = std::fopen(path.c_str(), "we");
  return file_ != nullptr;
}

void ServiceLog::Write(const std::string& text) {
  std::lock_guard<std::mutex> lock(mu_);
  if (file_ == nullptr) return;
  std::fputs(text.c_str(), file_);
  std::fputc('\n', file_);
  std::fflush(file_);
}

void ServiceLog::Write(const std::string& text, long long number) { Write(text + std::to_string(number)); }

}  // namespace sentrel
