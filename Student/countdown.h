// The exam window's timing task: a countdown of a given duration that posts
// its progress (wParam seconds left, lParam percent done) to a window, once
// at the start, then every tick, and a last time at 100 %. Starting a new
// one ends the one before, whose remaining progress is lost.
#pragma once

#include <cstdint>
#include <thread>
#include <vector>

#include "base/threadsafety.h"
#include "platform/win/win.h"

struct CountdownTick {
  int64_t atMs = 0;  // from the start
  int32_t secondsLeft = 0;
  int32_t percent = 0;
};

// Every progress message of a countdown: seconds left rounded up, percent
// truncated; none for a duration of 0.
std::vector<CountdownTick> CountdownTicks(int64_t durationMs, int64_t tickMs);

class TimingTask {
 public:
  TimingTask() = default;
  TimingTask(const TimingTask&) = delete;
  TimingTask& operator=(const TimingTask&) = delete;
  ~TimingTask() { Stop(); }

  // Replaces the running countdown by a new one.
  void Run(HWND target, UINT message, int64_t durationMs, int64_t tickMs);
  // Ends the running countdown; no progress of it arrives after this returns.
  void Stop();

 private:
  Mutex lock_;
  CondVar wake_;
  bool stop_ GUARDED_BY(lock_) = false;
  // Started and joined by the one thread that runs the countdowns.
  std::thread thread_;
};
