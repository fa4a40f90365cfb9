// The record of requests a stand-in received: one JSON object per line,
// appended and flushed as each request is answered, for tests to read.
#pragma once

#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace standin {

struct RecordEntry {
  std::string role;
  std::string method;
  std::string path;
  std::string query;
  std::string call;
  std::vector<std::pair<std::string, std::string>> params;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  int status = 0;
  std::string fault;
  // Further members as name -> ready JSON text (for example a decoded event).
  std::vector<std::pair<std::string, std::string>> extra;
};

class RequestRecord {
 public:
  RequestRecord() = default;
  ~RequestRecord();
  RequestRecord(const RequestRecord&) = delete;
  RequestRecord& operator=(const RequestRecord&) = delete;

  // Opens path for appending; false when it cannot be opened. Without a
  // successful Open, Write does nothing.
  bool Open(const std::string& path);
  void Write(const RecordEntry& entry);
  // The line Write would append (without the line break).
  static std::string Line(const RecordEntry& entry);

 private:
  std::mutex mutex_;
  FILE* file_ = nullptr;
};

}  // namespace standin
