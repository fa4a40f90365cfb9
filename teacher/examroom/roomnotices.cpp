#include "teacher/examroom/roomnotices.h"

#include <algorithm>

#include "teacher/examroom/studentevents.h"

void RoomNotices::Add(std::string text) { queue_.push_back(Entry{std::move(text), {}}); }

void RoomNotices::AddLost(const std::vector<int32_t>& uids) {
  auto waiting = std::find_if(queue_.begin(), queue_.end(), [](const Entry& e) { return !e.lost.empty(); });
  if (waiting == queue_.end()) waiting = queue_.insert(queue_.end(), Entry{});
  for (int32_t uid : uids) {
    if (std::find(waiting->lost.begin(), waiting->lost.end(), uid) == waiting->lost.end()) waiting->lost.push_back(uid);
  }
  if (waiting->lost.empty()) queue_.erase(waiting);
}

std::optional<std::string> RoomNotices::TakeNext(const LostName& stillLost) {
  while (!queue_.empty()) {
    Entry entry = std::move(queue_.front());
    queue_.pop_front();
    if (entry.lost.empty()) return entry.text;
    std::vector<std::string> names;
    for (int32_t uid : entry.lost) {
      if (std::optional<std::string> name = stillLost(uid)) names.push_back(*name);
    }
    if (!names.empty()) return LostStudentsWarning(names);
  }
  return std::nullopt;
}
