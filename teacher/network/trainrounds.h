// The training rounds that a student's retrain (message 203) began. The
// student's client says a retrain again on a new connection when it cannot
// tell whether the console read it on the one that broke; the console takes
// such a repeat once. A retrain that comes while the round the last one
// began has brought nothing of the student's (no answer package, no
// hand-in) is that same retrain: beginning the round again would only
// count it twice. Once something of the round came, a retrain begins the
// next round.
//
// Safe from any thread: the command and file channels' threads use it.
#pragma once

#include <cstdint>
#include <set>

#include "base/threadsafety.h"

namespace classroom {

class TrainRounds {
 public:
  // A retrain of the student came: true when it begins a new round, false
  // when it is the one that began the current round, said again.
  bool Begin(int32_t uid);
  // Something of the student's current round came.
  void Heard(int32_t uid);
  void Clear();

 private:
  Mutex lock_;
  std::set<int32_t> quiet_ GUARDED_BY(lock_);  // rounds begun that brought nothing yet
};

TrainRounds& TheTrainRounds();

}  // namespace classroom
