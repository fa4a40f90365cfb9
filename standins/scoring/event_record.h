// The scoring stand-in's record: one JSON object per line, appended and
// flushed, for every message it received or sent and for its events.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

namespace scoring {

class EventRecord {
 public:
  ~EventRecord();
  bool Open(const std::string& path);
  // {"seq":..,"ms":..,"event":event, <members>}; members is "" or a list of
  // ready JSON members ("\"a\":1,\"b\":2").
  void Event(const std::string& event, const std::string& members = "");
  // The line of a message received or sent: type, uid, length, hex, fields.
  static std::string MessageMembers(std::string_view message);

 private:
  std::mutex mutex_;
  FILE* file_ = nullptr;
  std::int64_t seq_ = 0;
};

}  // namespace scoring
