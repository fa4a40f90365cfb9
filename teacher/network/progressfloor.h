// How slowly a transfer of the file channel may move and keep its
// connection. A transfer that stops (no send or receive moves a byte for a
// stall window) is freed at once by its socket's time-outs; one that still
// moves must carry a floor of bytes in every floor window, so that a host
// trickling a byte now and then cannot hold a place for good. The floor
// window is longer than the stall window: a slow link (a sixteen-kilobit
// line with a deep buffer moves its bytes unevenly, and its first seconds
// little) passes on its average.
#pragma once

#include <chrono>
#include <cstdint>

namespace classroom {

constexpr std::chrono::seconds kStallWindow{10};
constexpr int kStallWindowMs = 10000;
constexpr std::chrono::seconds kFloorWindow{30};
// About half a kilobyte a second: a quarter of what a sixteen-kilobit link
// carries.
constexpr int64_t kFloorBytes = 16 * 1024;

// Counts the bytes a transfer moves; false once a window passed with fewer
// than the floor (or all that was left at its start).
class ProgressWatch {
 public:
  using Clock = std::chrono::steady_clock;
  ProgressWatch(int64_t left, Clock::duration window = kFloorWindow, Clock::time_point start = Clock::now())
      : left_(left), leftAtWindow_(left), window_(window), windowStart_(start) {}

  bool Moved(int64_t n, Clock::time_point now = Clock::now());

 private:
  int64_t left_;
  int64_t leftAtWindow_;
  Clock::duration window_;
  Clock::time_point windowStart_;
};

}  // namespace classroom
