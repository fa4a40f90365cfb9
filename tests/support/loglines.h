// The lines glog writes while a test looks: a sink that keeps every line
// from its construction to its end, so that a test can tell whether a line
// came, or how many, from whichever thread wrote them.
#pragma once

#include <glog/logging.h>

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace testsupport {

class LogLines : public google::LogSink {
 public:
  LogLines() { google::AddLogSink(this); }
  ~LogLines() override { google::RemoveLogSink(this); }
  LogLines(const LogLines&) = delete;
  LogLines& operator=(const LogLines&) = delete;

  // The one glog calls for each line (its other one is only the old form).
  void send(google::LogSeverity, const char*, const char*, int, const google::LogMessageTime&, const char* message,
            size_t length) override {
    std::lock_guard<std::mutex> guard(lock_);
    lines_.emplace_back(message, length);
  }

  // Whether a line so far contains text.
  bool Saw(const std::string& text) { return Count(text) > 0; }

  // How many lines so far contain text.
  int Count(const std::string& text) {
    std::lock_guard<std::mutex> guard(lock_);
    int n = 0;
    for (const std::string& line : lines_) n += line.find(text) != std::string::npos;
    return n;
  }

  // The lines so far, oldest first.
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> guard(lock_);
    return lines_;
  }

 private:
  std::mutex lock_;
  std::vector<std::string> lines_;
};

}  // namespace testsupport
