// How often a line about something a peer sent and this program cannot use
// reaches the log: at most one a second, with the count of the lines held
// back in between. A peer that repeats such a message thousands of times then
// costs a few lines, not thousands. Safe from any thread; the time is passed
// in so that the rule can be checked without waiting.
#pragma once

#include <chrono>
#include <cstdint>

#include "base/threadsafety.h"

using PaceClock = std::chrono::steady_clock;

class LogPace {
 public:
  // True when a line may be written at now; *held is then the number of
  // lines held back since the last one written.
  bool Take(PaceClock::time_point now, uint64_t* held) EXCLUDES(lock_);

 private:
  Mutex lock_;
  bool wrote_ GUARDED_BY(lock_) = false;
  PaceClock::time_point last_ GUARDED_BY(lock_){};
  uint64_t held_ GUARDED_BY(lock_) = 0;
};
