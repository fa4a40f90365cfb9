#include "standins/scoring/event_record.h"

#include <chrono>

#include "standins/harness/bytes.h"
#include "standins/scoring/link_messages.h"

namespace scoring {

namespace {
const auto kStart = std::chrono::steady_clock::now();
}

EventRecord::~EventRecord() {
  if (file_) std::fclose(file_);
}

bool EventRecord::Open(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  file_ = std::fopen(path.c_str(), "ab");
  return file_ != nullptr;
}

void EventRecord::Event(const std::string& event, const std::string& members) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - kStart).count();
  std::lock_guard<std::mutex> lock(mutex_);
  if (!file_) return;
  std::string line = "{\"seq\":" + std::to_string(++seq_) + ",\"ms\":" + std::to_string(ms) + ",\"event\":\"" + event +
                     "\"" + (members.empty() ? "" : "," + members) + "}\n";
  std::fwrite(line.data(), 1, line.size(), file_);
  std::fflush(file_);
}

std::string EventRecord::MessageMembers(std::string_view m) {
  std::string out = "\"type\":" + std::to_string(harness::GetInt32(m, 0)) +
                    ",\"uid\":" + std::to_string(harness::GetInt32(m, 4)) + ",\"length\":" + std::to_string(m.size()) +
                    ",\"hex\":\"" + harness::ToHex(m) + "\"";
  std::string fields = ConsoleMessageFields(m);
  if (!fields.empty()) out += ",\"fields\":" + fields;
  return out;
}

}  // namespace scoring
