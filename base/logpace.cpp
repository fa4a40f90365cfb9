/*
 * Lets a line through once a second has passed since the last one; a refusal leaves *held
 * untouched.
 */
#include "base/logpace.h"

bool LogPace::Take(PaceClock::time_point now, uint64_t* held) {
  MutexLock guard(lock_);
  if (wrote_ && now - last_ < std::chrono::seconds(1)) {
    ++held_;
    return false;
  }
  wrote_ = true;
  last_ = now;
  *held = held_;
  held_ = 0;
  return true;
}
