// The reachability ping: echo requests to the cloud service's host for as
// long as the process runs, one a second. After every ninth attempt it gives
// the scoring thread an extra look at its queue (answers are picked up when
// pushed and slots when they come back; the ping is not what drives them).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/threadsafety.h"
#include "platform/net/icmp.h"

// The 44-byte echo request: identifier, sequence and send time in the
// machine's order, the Internet checksum over the whole.
std::vector<uint8_t> BuildEchoRequest(uint16_t identifier, uint16_t sequence, uint32_t sendTime);
uint16_t InternetChecksum(const uint8_t* data, size_t size);

class CPingWrapper {
 public:
  using SocketFactory = std::function<std::unique_ptr<net::IcmpSocket>()>;

  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // Waits that many milliseconds, or less once the ping is stopped.
  using Pause = std::function<void(int ms)>;

  static constexpr int kReplyTimeoutMs = 1000;
  // The least any attempt takes, answered or not: as long as one the host
  // never answers. A host that answers at once is not pinged faster, and
  // attempts that could send nothing do not spin.
  static constexpr int kAttemptPaceMs = 1000;
  static constexpr int kResolveRetryMs = 10000;

  CPingWrapper();
  ~CPingWrapper();
  static CPingWrapper& GetInstance();

  bool Init(const char* host);
  void Start();
  void Stop();
  void Cleanup();

  // Called after every ninth attempt.
  void SetWakeUp(std::function<void()> wakeUp);
  void SetSocketFactory(SocketFactory factory);
  // The clock attempts are paced on and the pause that paces them, before
  // Start; tests put their own in place.
  void SetPacing(Clock now, Pause pause);
  uint64_t Attempts() const { return attempts_; }

 private:
  void PingLoop();
  // One attempt; false when no request went out.
  bool PingCore(net::IcmpSocket* socket, bool ready, uint32_t address);
  bool SleepWhileRunning(int ms);
  void PaceFrom(const Clock& now, const Pause& pause, std::chrono::steady_clock::time_point began);

  Mutex lock_;
  std::atomic<bool> running_{false};
  // A stop wakes the loop's pauses at once.
  Mutex sleepLock_;
  CondVar stopped_;
  bool initialised_ GUARDED_BY(lock_) = false;
  std::string host_ GUARDED_BY(lock_);
  std::function<void()> wakeUp_ GUARDED_BY(lock_);
  SocketFactory factory_ GUARDED_BY(lock_);
  Clock now_ GUARDED_BY(lock_);
  Pause pause_ GUARDED_BY(lock_);
  // Started, stopped and joined by the thread that owns the object.
  std::thread thread_;
  uint16_t sequence_ = 0;
  std::atomic<uint64_t> attempts_{0};
};
