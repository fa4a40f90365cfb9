/*
 * Keeps a first-in, first-out queue whose entries hold either a ready text or the uids of lost
 * students. A lost-student text is built only when its entry is taken, so students back by then
 * are left out.
 */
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
  // With empty uids a fresh entry gains no student; left in the queue, it would be taken for a
  // plain notice with empty text.
  if (waiting->lost.empty()) queue_.erase(waiting);
}

std::optional<std::string> RoomNotices::TakeNext(const LostName& stillLost, std::vector<int32_t>* lost) {
  while (!queue_.empty()) {
    Entry entry = std::move(queue_.front());
    queue_.pop_front();
    if (entry.lost.empty()) return entry.text;
    // When 7 was the only one lost and is back, the loop goes on to the next entry.
    if (std::optional<std::string> text = LostWarning(entry.lost, stillLost, lost)) return text;
  }
  return std::nullopt;
}

std::optional<std::string> RoomNotices::LostWarning(const std::vector<int32_t>& uids, const LostName& stillLost,
                                                    std::vector<int32_t>* named) {
  std::vector<std::string> names;
  if (named) named->clear();
  for (int32_t uid : uids) {
    std::optional<std::string> name = stillLost(uid);
    if (!name) continue;
    names.push_back(*name);
    if (named) named->push_back(uid);
  }
  if (names.empty()) return std::nullopt;
  return LostStudentsWarning(names);
}
