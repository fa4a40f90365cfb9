// The marks the teacher set (flag and handling, message 29) that a student
// has not shown he had. A mark for a student without a connection, or sent
// on one that broke unread, is owed to him: it goes on the connection that
// takes him back by his token. His own logout, which is how his machine
// answers a mark, settles it.
//
// Safe from any thread: the exam room sets marks on the UI thread, the
// command channel's threads send and settle them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>

#include "base/threadsafety.h"
#include "protocol/command.h"

namespace classroom {

class OwedMarks {
 public:
  // The teacher's latest mark for the student replaces any before it.
  void Keep(const proto::HandleMsg& mark);
  std::optional<proto::HandleMsg> Owed(int32_t uid) const;
  void Settle(int32_t uid);
  void Clear();

 private:
  mutable Mutex lock_;
  std::map<int32_t, proto::HandleMsg> owed_ GUARDED_BY(lock_);
};

OwedMarks& TheOwedMarks();

}  // namespace classroom
