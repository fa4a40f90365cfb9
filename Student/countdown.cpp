#include "Student/countdown.h"

#include <chrono>

std::vector<CountdownTick> CountdownTicks(int64_t durationMs, int64_t tickMs) {
  std::vector<CountdownTick> ticks;
  if (durationMs <= 0) return ticks;
  if (tickMs <= 0) tickMs = durationMs;
  for (int64_t at = 0;; at += tickMs) {
    if (at >= durationMs) {
      ticks.push_back({durationMs, 0, 100});
      break;
    }
    const int64_t left = durationMs - at;
    ticks.push_back({at, static_cast<int32_t>((left + 999) / 1000), static_cast<int32_t>(at * 100 / durationMs)});
  }
  return ticks;
}

void TimingTask::Run(HWND target, UINT message, int64_t durationMs, int64_t tickMs) {
  Stop();
  std::vector<CountdownTick> ticks = CountdownTicks(durationMs, tickMs);
  if (ticks.empty()) return;
  {
    MutexLock g(lock_);
    stop_ = false;
  }
  thread_ = std::thread([this, target, message, ticks = std::move(ticks)] {
    const auto start = std::chrono::steady_clock::now();
    MutexLock g(lock_);
    for (const CountdownTick& tick : ticks) {
      const auto due = start + std::chrono::milliseconds(tick.atMs);
      while (!stop_ && wake_.WaitUntil(lock_, due)) {
      }
      if (stop_) return;
      ::PostMessage(target, message, static_cast<WPARAM>(tick.secondsLeft), tick.percent);
    }
  });
}

void TimingTask::Stop() {
  {
    MutexLock g(lock_);
    stop_ = true;
  }
  wake_.NotifyAll();
  if (thread_.joinable()) thread_.join();
}
