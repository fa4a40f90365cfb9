// The warnings that come to the exam room unasked (a student lost, a
// package the console could not store, a database that takes no writes,
// ...), waiting for their turn. A box runs a modal loop: one opened while
// another box or dialog of the room runs would run inside it, and the box
// below could not return until it was closed (the teacher's confirmed
// collect would wait for the warning). So such a warning is queued, and the
// room shows the queue one box at a time once no box of its own is open.
//
// The lost-student warning is one entry for every student lost until it is
// shown: it names those still lost then, and is dropped when all of them
// came back meanwhile. A loss is told once: a student already waiting in
// the entry is not added again.
//
// Threads: the UI thread only, as the window that owns it.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class RoomNotices {
 public:
  void Add(std::string text);
  void AddLost(const std::vector<int32_t>& uids);
  bool Empty() const { return queue_.empty(); }
  // The name of a student who is still lost; nullopt when he is back (or
  // no student of the room any more).
  using LostName = std::function<std::optional<std::string>(int32_t uid)>;
  // Takes the next warning to show; nullopt when none is left. For a
  // lost-student warning, lost (when given) gets the students it names.
  std::optional<std::string> TakeNext(const LostName& stillLost, std::vector<int32_t>* lost = nullptr);
  // The lost-student warning for those of uids still lost; nullopt when
  // all of them are back.
  static std::optional<std::string> LostWarning(const std::vector<int32_t>& uids, const LostName& stillLost,
                                                std::vector<int32_t>* named = nullptr);

 private:
  struct Entry {
    std::string text;
    std::vector<int32_t> lost;  // a lost-student warning: its students
  };
  std::deque<Entry> queue_;
};
