// Waiting for what a test checks: a file, a record line, a log line, a
// window. A test waits for the effect itself, never for a fixed time, and
// gives up only after kPatience, a bound that a busy two-core machine meets
// (starting a program there alone can take many seconds). A test that
// expects nothing to happen names its own short bound instead, and one that
// waits for a web page takes the bound measured on the machine
// (page_patience.h).
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace testsupport {

inline constexpr std::chrono::milliseconds kPatience = std::chrono::seconds(60);
inline constexpr int kPatienceMs = static_cast<int>(kPatience.count());

// Checks done every `every` until it holds or limit has passed; done() at the
// end, so an effect that came in the last moment still counts.
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = kPatience,
                      std::chrono::milliseconds every = std::chrono::milliseconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(every);
  }
  return done();
}

// The same with the bound in milliseconds.
inline bool WaitUntil(const std::function<bool()>& done, int limitMs) {
  return WaitUntil(done, std::chrono::milliseconds(limitMs));
}

}  // namespace testsupport
