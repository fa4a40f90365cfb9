// Paces of one student connection: how often a line about its refused or
// malformed messages reaches the log (base/logpace.h), and how often its
// logins may reach the web service. A client that repeats a message
// thousands of times then costs a few lines and a few web calls, not
// thousands. Safe from any thread; the time is passed in so that the rules
// can be checked without waiting.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

#include "base/logpace.h"

// Logins of one connection: one web call at a time, and a few calls at once
// after which one more is allowed every two seconds. A person who mistypes a
// password never notices; a client that repeats its login is held back.
class LoginPace {
 public:
  static constexpr int kBurst = 5;
  static constexpr PaceClock::duration kRefill = std::chrono::seconds(2);
  // A call that never answered stops counting as in flight after this.
  static constexpr PaceClock::duration kCallLimit = std::chrono::seconds(60);

  enum class Verdict {
    Go,        // the login may go on
    InFlight,  // an earlier login of the connection still waits for its answer
    TooSoon,   // too many logins in a short time
  };
  // A login at now; call is true when it makes a web call, which then counts
  // as in flight until Finish.
  Verdict Start(PaceClock::time_point now, bool call);
  void Finish();

 private:
  std::mutex lock_;
  bool started_ = false;
  double tokens_ = kBurst;
  PaceClock::time_point refilled_{};
  bool inFlight_ = false;
  PaceClock::time_point callStart_{};
};
