/*
 * A token bucket that limits one connection's logins and lets one web call be pending at a time.
 */
#include "teacher/network/pace.h"

#include <algorithm>

LoginPace::Verdict LoginPace::Start(PaceClock::time_point now, bool call) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!started_) {
    started_ = true;
    refilled_ = now;
  }
  if (inFlight_ && now - callStart_ < kCallLimit) return Verdict::InFlight;
  inFlight_ = false;
  // Fractions count: 3 seconds since the last refill earn 1.5 tokens, and the total is capped at
  // 5.
  const double earned = std::chrono::duration<double>(now - refilled_) / kRefill;
  tokens_ = std::min<double>(kBurst, tokens_ + earned);
  refilled_ = now;
  if (tokens_ < 1) return Verdict::TooSoon;
  tokens_ -= 1;
  if (call) {
    inFlight_ = true;
    callStart_ = now;
  }
  return Verdict::Go;
}

void LoginPace::Finish() {
  std::lock_guard<std::mutex> guard(lock_);
  inFlight_ = false;
}
