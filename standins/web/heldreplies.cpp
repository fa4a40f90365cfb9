#include "standins/web/heldreplies.h"

#include <rapidjson/document.h>

#include "standins/common/jsontext.h"

namespace standin {

bool HeldReplies::Hold(const std::string& match, const FaultTarget& target) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (closed_) return true;
  auto it = held_.insert(held_.end(), Held{match, target, false});
  const bool released = changed_.wait_for(lock, kLimit, [&] { return closed_ || it->released; });
  held_.erase(it);
  return released;
}

int HeldReplies::Release(const std::string& match) {
  std::lock_guard<std::mutex> lock(mutex_);
  int count = 0;
  for (auto& held : held_) {
    if (held.released || (match != "*" && match != held.match)) continue;
    held.released = true;
    ++count;
  }
  changed_.notify_all();
  return count;
}

void HeldReplies::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
  changed_.notify_all();
}

std::string HeldReplies::ListJson() const {
  std::lock_guard<std::mutex> lock(mutex_);
  rapidjson::Document doc(rapidjson::kArrayType);
  auto& a = doc.GetAllocator();
  for (const auto& held : held_) {
    if (held.released) continue;
    rapidjson::Value o(rapidjson::kObjectType);
    o.AddMember("match", rapidjson::Value(held.match.c_str(), a), a);
    o.AddMember("role", rapidjson::Value(held.target.role.c_str(), a), a);
    o.AddMember("path", rapidjson::Value(held.target.path.c_str(), a), a);
    o.AddMember("call", rapidjson::Value(held.target.call.c_str(), a), a);
    doc.PushBack(o, a);
  }
  return JsonText(doc);
}

}  // namespace standin
