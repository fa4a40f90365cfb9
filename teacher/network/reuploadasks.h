// Students of a session that the console restored after it went down: each
// is asked once, with the exam information, to send every package of the
// session again. The console may have died while it stored one of them, and
// the student's client may have taken its silence for "stored".
//
// Safe from any thread: the exam room fills it when it restores the session,
// the command channel's threads take from it as they send the exam
// information.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "base/threadsafety.h"

namespace classroom {

class ReuploadAsks {
 public:
  // The restored session's students, each to be asked once.
  void Owe(const std::vector<int32_t>& uids);
  // True once for a student still to be asked: he is asked now.
  bool Take(int32_t uid);
  bool Owes(int32_t uid) const;
  void Clear();

 private:
  mutable Mutex lock_;
  std::set<int32_t> owed_ GUARDED_BY(lock_);
};

ReuploadAsks& TheReuploadAsks();

}  // namespace classroom
