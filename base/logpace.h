// How often a line about what the console sent and the client cannot use
// reaches the day log: at most one a second, with the count of the lines
// held back in between. A console that repeats such a message thousands of
// times then costs a few lines, not thousands. The time is passed in so that
// the rule can be checked without waiting.
#pragma once

#include <chrono>
#include <cstdint>

using PaceClock = std::chrono::steady_clock;

class LogPace {
 public:
  // True when a line may be written at now; *held is then the number of
  // lines held back since the last one written. One thread only.
  bool Take(PaceClock::time_point now, uint64_t* held);

 private:
  bool wrote_ = false;
  PaceClock::time_point last_{};
  uint64_t held_ = 0;
};
