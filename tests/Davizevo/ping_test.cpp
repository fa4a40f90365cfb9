// The reachability ping with sockets and a clock of the test's own: the echo
// requests it sends, the wake-up after every ninth attempt, and its pace
// whether the host answers at once or no socket can be used.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include "Davizevo/pingwrapper.h"
#include "tests/support/wait.h"

namespace {

using testsupport::WaitUntil;

// Answers every request at once with the matching echo reply, as a raw
// socket would (IP header first).
class AnsweringSocket : public net::IcmpSocket {
 public:
  explicit AnsweringSocket(std::vector<std::vector<uint8_t>>* sent, std::mutex* lock) : sent_(sent), lock_(lock) {}
  bool Open() override { return true; }
  bool IsRaw() const override { return true; }
  bool SendTo(uint32_t, const uint8_t* data, size_t length) override {
    std::lock_guard<std::mutex> guard(*lock_);
    sent_->emplace_back(data, data + length);
    pending_ = sent_->back();
    return true;
  }
  int WaitReadable(int) override { return pending_.empty() ? 0 : 1; }
  bool Receive(net::IcmpDatagram& out) override {
    out.bytes.assign(20, 0);
    out.bytes[0] = 0x45;
    std::vector<uint8_t> reply = pending_;
    reply[0] = 0;
    out.bytes.insert(out.bytes.end(), reply.begin(), reply.end());
    out.hasIpHeader = true;
    pending_.clear();
    return true;
  }

 private:
  std::vector<std::vector<uint8_t>>* sent_;
  std::mutex* lock_;
  std::vector<uint8_t> pending_;
};

// The pauses a ping took, on a clock that stands still: an attempt takes no
// time on it, so each pause is all of the attempt's pace. The pauses end at
// once, so the attempts follow each other as fast as the thread runs.
struct RecordedPacing {
  void Into(CPingWrapper& ping) {
    ping.SetPacing([] { return std::chrono::steady_clock::time_point{}; },
                   [this](int ms) {
                     std::lock_guard<std::mutex> guard(lock);
                     pauses.push_back(ms);
                   });
  }
  std::vector<int> Pauses() {
    std::lock_guard<std::mutex> guard(lock);
    return pauses;
  }

  std::mutex lock;
  std::vector<int> pauses;
};

// A ping of a host that answers every request, with the requests sent and
// the wake-ups it gave.
struct AnsweredPing {
  AnsweredPing() {
    ping.SetSocketFactory([this] { return std::make_unique<AnsweringSocket>(&sent, &lock); });
    ping.SetWakeUp([this] { ++wakes; });
    pacing.Into(ping);
  }

  std::vector<std::vector<uint8_t>> sent;
  std::mutex lock;
  std::atomic<int> wakes{0};
  RecordedPacing pacing;
  CPingWrapper ping;  // last, so that its thread ends before the rest goes
};

class UnusableSocket : public net::IcmpSocket {
 public:
  bool Open() override { return false; }
};

TEST(ScoringPing, WakesTheScoringThreadAfterEveryNinthAttempt) {
  AnsweredPing answered;
  auto& [sent, lock, wakes, pacing, ping] = answered;
  ASSERT_TRUE(ping.Init("127.0.0.1"));
  EXPECT_TRUE(ping.Init("other.host"));  // a second Init changes nothing
  ping.Start();
  ping.Start();  // one thread
  ASSERT_TRUE(WaitUntil([&] { return wakes >= 2; }));
  ping.Stop();
  std::lock_guard<std::mutex> guard(lock);
  ASSERT_GE(sent.size(), 18u);
  EXPECT_LE(static_cast<uint64_t>(wakes.load()) * 9, ping.Attempts());
  for (size_t i = 0; i < 18; ++i) {
    EXPECT_EQ(sent[i][6] | (sent[i][7] << 8), static_cast<int>(i + 1)) << "sequence of request " << i;
    EXPECT_EQ(InternetChecksum(sent[i].data(), sent[i].size()), 0);
  }
}

class FailingSendSocket : public net::IcmpSocket {
 public:
  bool Open() override { return true; }
  bool IsRaw() const override { return true; }
  bool SendTo(uint32_t, const uint8_t*, size_t) override { return false; }
};

// Every attempt takes the pace, whatever became of its request: a host that
// answers at once is not flooded, attempts that sent nothing do not spin,
// and the scoring thread's look after the ninth still comes.
TEST(ScoringPing, EveryAttemptTakesItsPaceAnsweredOrNot) {
  std::vector<std::vector<uint8_t>> sent;
  std::mutex sentLock;
  const std::pair<const char*, CPingWrapper::SocketFactory> cases[] = {
      {"a host that answers at once", [&] { return std::make_unique<AnsweringSocket>(&sent, &sentLock); }},
      {"no usable socket", [] { return std::make_unique<UnusableSocket>(); }},
      {"a send that fails", [] { return std::make_unique<FailingSendSocket>(); }},
  };
  for (const auto& [name, factory] : cases) {
    RecordedPacing pacing;
    std::atomic<int> wakes{0};
    CPingWrapper ping;  // last, so that its thread ends before the rest goes
    ping.SetSocketFactory(factory);
    ping.SetWakeUp([&] { ++wakes; });
    pacing.Into(ping);
    ASSERT_TRUE(ping.Init("127.0.0.1"));
    ping.Start();
    ASSERT_TRUE(WaitUntil([&] { return wakes >= 1; })) << name;
    ping.Stop();
    const std::vector<int> pauses = pacing.Pauses();
    ASSERT_GE(pauses.size(), 9u) << name;
    for (int pause : pauses) EXPECT_EQ(pause, CPingWrapper::kAttemptPaceMs) << name;
  }
}

}  // namespace
