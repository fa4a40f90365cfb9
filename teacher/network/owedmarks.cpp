/*
 * Keeps at most one mark per uid in a mutex-guarded map, from Keep until Settle or Clear.
 */
#include "teacher/network/owedmarks.h"

namespace classroom {

void OwedMarks::Keep(const proto::HandleMsg& mark) {
  if (mark.uid <= 0) return;
  MutexLock guard(lock_);
  owed_[mark.uid] = mark;
}

// Returns a copy, so the caller can send it without holding the lock; reading it does not settle
// it.
std::optional<proto::HandleMsg> OwedMarks::Owed(int32_t uid) const {
  MutexLock guard(lock_);
  auto it = owed_.find(uid);
  if (it == owed_.end()) return std::nullopt;
  return it->second;
}

void OwedMarks::Settle(int32_t uid) {
  MutexLock guard(lock_);
  owed_.erase(uid);
}

void OwedMarks::Clear() {
  MutexLock guard(lock_);
  owed_.clear();
}

OwedMarks& TheOwedMarks() {
  static OwedMarks marks;
  return marks;
}

}  // namespace classroom
