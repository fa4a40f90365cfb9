// The reachability ping: echo requests to the cloud service's host for as
// long as the process runs. After every ninth attempt it gives the scoring
// thread an extra look at its queue (answers are picked up when pushed; the
// ping is not what drives them).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/icmp.h"

// The 44-byte echo request: identifier, sequence and send time in the
// machine's order, the Internet checksum over the whole.
std::vector<uint8_t> BuildEchoRequest(uint16_t identifier, uint16_t sequence, uint32_t sendTime);
uint16_t InternetChecksum(const uint8_t* data, size_t size);

class CPingWrapper {
 public:
  using SocketFactory = std::function<std::unique_ptr<net::IcmpSocket>()>;

  static constexpr int kReplyTimeoutMs = 1000;
  // An attempt that cannot send anything still takes this long.
  static constexpr int kUnusablePaceMs = 1000;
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
  uint64_t Attempts() const { return attempts_; }

 private:
  void PingLoop();
  void PingCore(net::IcmpSocket* socket, bool ready, uint32_t address);
  bool SleepWhileRunning(int ms);

  std::mutex lock_;
  std::atomic<bool> running_{false};
  bool initialised_ = false;
  std::string host_;
  std::function<void()> wakeUp_;
  SocketFactory factory_;
  std::thread thread_;
  uint16_t sequence_ = 0;
  std::atomic<uint64_t> attempts_{0};
};
