// The reachability ping with sockets of the test's own: the echo requests it
// sends, the wake-up after every ninth attempt, and its pace whether the host
// answers at once or no socket can be used.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>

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

// A ping of a host that answers every request, with the requests sent and
// the wake-ups it gave.
struct AnsweredPing {
  explicit AnsweredPing(int paceMs) {
    ping.SetSocketFactory([this] { return std::make_unique<AnsweringSocket>(&sent, &lock); });
    ping.SetWakeUp([this] { ++wakes; });
    ping.SetAttemptPace(paceMs);
  }

  std::vector<std::vector<uint8_t>> sent;
  std::mutex lock;
  std::atomic<int> wakes{0};
  CPingWrapper ping;  // last, so that its thread ends before the rest goes
};

class UnusableSocket : public net::IcmpSocket {
 public:
  bool Open() override { return false; }
};

TEST(ScoringPing, WakesTheScoringThreadAfterEveryNinthAttempt) {
  AnsweredPing answered(5);
  auto& [sent, lock, wakes, ping] = answered;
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

// An attempt that could send nothing ends at once: it is paced, so that
// such attempts do not spin.
TEST(ScoringPing, AnAttemptThatSendsNothingTakesItsSecond) {
  const std::pair<const char*, CPingWrapper::SocketFactory> cases[] = {
      {"no usable socket", [] { return std::make_unique<UnusableSocket>(); }},
      {"a send that fails", [] { return std::make_unique<FailingSendSocket>(); }},
  };
  for (const auto& [name, factory] : cases) {
    CPingWrapper ping;
    ping.SetSocketFactory(factory);
    ASSERT_TRUE(ping.Init("127.0.0.1"));
    const auto began = std::chrono::steady_clock::now();
    ping.Start();
    ASSERT_TRUE(WaitUntil([&] { return ping.Attempts() >= 3; })) << name;
    const auto spent = std::chrono::steady_clock::now() - began;
    ping.Stop();
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(spent).count(),
              3 * CPingWrapper::kAttemptPaceMs - 50)
        << name;
  }
}

// A host that answers at once is pinged again at once: with a pace of a
// minute, the wake-up after the ninth attempt still comes.
TEST(ScoringPing, AHostThatAnswersIsNotPaced) {
  AnsweredPing answered(60000);
  auto& [sent, lock, wakes, ping] = answered;
  ASSERT_TRUE(ping.Init("127.0.0.1"));
  ping.Start();
  EXPECT_TRUE(WaitUntil([&] { return wakes >= 1; })) << ping.Attempts() << " attempts";
  ping.Stop();
}

}  // namespace
