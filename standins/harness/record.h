// What a harness received, and the record file: one JSON object per line,
// appended and flushed as things arrive.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

namespace harness {

struct Received {
  std::int64_t seq = 0;
  std::int64_t ms = 0;  // since the process started using the harness
  std::string student;
  std::string channel;  // "command", "file", "discovery", "udp"
  std::int32_t type = 0;
  std::int32_t uid = 0;
  std::string bytes;     // the whole message (file: the 220-byte header)
  bool partial = false;  // the channel closed inside the message
  std::string from;      // datagrams: "address:port"
  // File channel only.
  std::int64_t size = -1;
  std::int64_t received = 0;
  std::string sha256;
};

// Gives r its running number and time.
void Stamp(Received& r);
// The JSON line of r (without the line break).
std::string RecordLine(const Received& r);
// A JSON string literal of a text; bytes that are not UTF-8 are written as
// "\u00XX" escapes of the byte.
std::string JsonString(const std::string& text);

class Recorder {
 public:
  Recorder() = default;
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Opens path for appending; false when it cannot be opened.
  bool Open(const std::string& path);
  // Appends the line of r; does nothing before a successful Open.
  void Write(const Received& r);

 private:
  std::mutex mutex_;
  FILE* file_ = nullptr;
};

}  // namespace harness
