// The information-report uploader: a second uploader of the same shape as
// the object-storage one, with its own settings, counters and pool. The
// console only starts and stops it; nothing queues work to it.
#pragma once

#include <cstdint>

class InfoReport {
 public:
  // Clears its settings flag and counters, sets up the storage client and
  // starts its pool of 10 threads.
  static void Init();
  // Stops the pool (waiting a bounded time for running jobs) and shuts the
  // storage client down.
  static void Uninit();
  static bool IsStarted();
  static int32_t GetTotalCount();
  static int32_t GetSuccessCount();
  static int32_t GetFailCount();
};
