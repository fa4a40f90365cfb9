// The reachability ping: echo requests to the cloud service's host for as
// long as the process runs. After every ninth attempt it gives the scoring
// thread an extra look at its queue (answers are picked up when pushed; the
// ping is not what drives them).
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

  static constexpr int kReplyTimeoutMs = 1000;
  // An attempt that sent nothing (no usable socket, a failed send) takes at
  // least this long, so that such attempts do not spin. A host that answers
  // at once is pinged again after kAnsweredPaceMs.
  static constexpr int kAttemptPaceMs = 1000;
  // The least an attempt that sent its request takes.
  static constexpr int kAnsweredPaceMs = 10;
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
  // Before Start; tests shorten it.
  void SetAttemptPace(int ms) { paceMs_ = ms; }
  uint64_t Attempts() const { return attempts_; }

 private:
  void PingLoop();
  // One attempt; false when no request went out.
  bool PingCore(net::IcmpSocket* socket, bool ready, uint32_t address);
  bool SleepWhileRunning(int ms);
  void PaceFrom(std::chrono::steady_clock::time_point began, int paceMs);

  Mutex lock_;
  std::atomic<bool> running_{false};
  // A stop wakes the loop's pauses at once.
  Mutex sleepLock_;
  CondVar stopped_;
  bool initialised_ GUARDED_BY(lock_) = false;
  std::string host_ GUARDED_BY(lock_);
  std::function<void()> wakeUp_ GUARDED_BY(lock_);
  SocketFactory factory_ GUARDED_BY(lock_);
  // Started, stopped and joined by the thread that owns the object.
  std::thread thread_;
  uint16_t sequence_ = 0;
  int paceMs_ = kAttemptPaceMs;
  std::atomic<uint64_t> attempts_{0};
};
