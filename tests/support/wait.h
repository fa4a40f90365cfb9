// Waiting in tests for something another thread or process does: poll a
// condition until it holds or a generous bound passes, never sleep and look.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace testsupport {

// Polls check every 20 ms until it holds (true) or timeoutMs passed (false).
inline bool WaitUntil(const std::function<bool()>& check, int timeoutMs = 30000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (check()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace testsupport
