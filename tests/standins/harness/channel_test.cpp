// The harness reading the console's side of the command channel: framing by
// the lengths a student machine expects, kept messages, closes, many students.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "standins/harness/messages.h"
#include "standins/harness/student.h"
#include "tests/standins/harness/fake_peer.h"

namespace harness_test {
namespace {

constexpr int kWait = testsupport::kPatienceMs;

// A login reply: ok, uid, the account name in GBK.
std::string LoginReply(int ok, const std::string& uid_hex, const std::string& uname_hex) {
  return Golden(1232, {{0, "0400000000000000"}, {8, ok ? "01" : "00"}, {12, uid_hex}, {16, uname_hex}});
}

class HarnessReadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(student_.Connect("127.0.0.1", console_.port()));
    fd_ = console_.Accept();
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override {
    if (fd_ >= 0) close(fd_);
  }

  TcpPeer console_;
  harness::Student student_{"s1"};
  int fd_ = -1;
};

TEST_F(HarnessReadsTest, MessagesAreFramedByTheLengthOfTheirType) {
  const std::string pong = Golden(8, {{0, "01000000591b0000"}});
  const std::string exam_info = Golden(8192, {{0, "13000000"}, {8, "29230000"}, {8191, "ee"}});
  // Message 32: N = 5 gives 13 at offset 8 and 22 bytes in all.
  const std::string proxy_answer = Golden(22, {{0, "20000000591b00000d00000009000000"}, {16, "68656c6c6f"}});
  const std::string unknown = Golden(8, {{0, "63000000"}});  // read as a header alone
  const std::string evaluate = Golden(116, {{0, "73000000591b0000"}, {8, "0c000000"}, {12, "01"}});

  // A reply and a pong in one send; the exam information in three pieces.
  SendAll(fd_, LoginReply(1, "591b0000", "d5c5c8fd") + pong);
  SendAll(fd_, exam_info.substr(0, 5));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  SendAll(fd_, exam_info.substr(5, 4000));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  SendAll(fd_, exam_info.substr(4005) + proxy_answer + unknown + evaluate + pong);

  struct Expected {
    int type;
    std::string bytes;
  };
  const Expected order[] = {{4, LoginReply(1, "591b0000", "d5c5c8fd")},
                            {1, pong},
                            {19, exam_info},
                            {32, proxy_answer},
                            {99, unknown},
                            {115, evaluate},
                            {1, pong}};
  for (const auto& e : order) {
    SCOPED_TRACE(e.type);
    auto r = student_.ReceiveAny(kWait);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->type, e.type);
    EXPECT_EQ(r->channel, "command");
    EXPECT_FALSE(r->partial);
    EXPECT_EQ(Hex(r->bytes), Hex(e.bytes));
  }
  // The accepted login gave the student its uid.
  EXPECT_EQ(student_.uid(), 7001);
}

TEST_F(HarnessReadsTest, AMessageOfOneTypeIsTakenPastOthersWhichStayInOrder) {
  SendAll(fd_, Golden(8, {{0, "1400000001000000"}}) + Golden(8, {{0, "1500000002000000"}}) +
                   Golden(16, {{0, "1d00000003000000"}}) + Golden(8, {{0, "1400000004000000"}}));
  auto handle = student_.Receive(29, kWait);
  ASSERT_TRUE(handle);
  EXPECT_EQ(handle->uid, 3);
  EXPECT_EQ(student_.ReceiveAny(kWait)->uid, 1);
  EXPECT_EQ(student_.ReceiveAny(kWait)->uid, 2);
  EXPECT_EQ(student_.Receive(20, kWait)->uid, 4);
  EXPECT_FALSE(student_.Receive(20, 50));
  EXPECT_TRUE(student_.NoneOf(20, 50));
}

TEST_F(HarnessReadsTest, ARefusedLoginLeavesTheUidAlone) {
  SendAll(fd_, LoginReply(0, "591b0000", ""));
  ASSERT_TRUE(student_.Receive(4, kWait));
  EXPECT_EQ(student_.uid(), 0);
  ASSERT_TRUE(student_.SendPing());
  EXPECT_EQ(Hex(ReadExactly(fd_, 8)), "0100000000000000");
}

TEST_F(HarnessReadsTest, AMessageCutByTheConsolesCloseIsKeptAsPartial) {
  SendAll(fd_, Golden(8, {{0, "0100000000000000"}}) + LoginReply(1, "01000000", "").substr(0, 100));
  close(fd_);
  fd_ = -1;
  ASSERT_TRUE(student_.WaitClosed(kWait));
  EXPECT_FALSE(student_.connected());
  EXPECT_EQ(student_.ReceiveAny(kWait)->type, 1);
  auto cut = student_.ReceiveAny(kWait);
  ASSERT_TRUE(cut);
  EXPECT_TRUE(cut->partial);
  EXPECT_EQ(cut->type, 4);
  EXPECT_EQ(cut->bytes.size(), 100u);
  EXPECT_EQ(student_.uid(), 0) << "a cut reply sets no uid";
  // Nothing more can come: a wait ends at once instead of at its time-out.
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(student_.Receive(4, 10000));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(HarnessReadsTest, CloseThenConnectAgainGivesAFreshChannel) {
  student_.Close();
  EXPECT_EQ(ReadUntilClosed(fd_), "");
  close(fd_);
  ASSERT_TRUE(student_.Connect("127.0.0.1", console_.port()));
  fd_ = console_.Accept();
  ASSERT_GE(fd_, 0);
  SendAll(fd_, Golden(8, {{0, "0100000000000000"}}));
  EXPECT_TRUE(student_.Receive(1, kWait));
}

TEST(HarnessConnectTest, NoConsoleMeansNoConnection) {
  int port;
  {
    TcpPeer gone;
    port = gone.port();
  }
  harness::Student s;
  EXPECT_FALSE(s.Connect("127.0.0.1", port, 1000));
  EXPECT_FALSE(s.SendPing());
  EXPECT_FALSE(s.Receive(1, 10));
}

// Many students at once, each on its own thread, against a console that echoes
// every 8-byte message: each gets its own pong back.
TEST(HarnessCrowdTest, ManyStudentsEachGetTheirOwnReplies) {
  constexpr int kStudents = 60;
  TcpPeer console;
  std::vector<std::thread> echoes;
  std::thread acceptor([&] {
    for (int i = 0; i < kStudents; ++i) {
      int fd = console.Accept();
      if (fd < 0) return;
      echoes.emplace_back([fd] {
        for (int k = 0; k < 3; ++k) SendAll(fd, ReadExactly(fd, 8));
        ReadUntilClosed(fd);
        close(fd);
      });
    }
  });
  std::atomic<int> good{0};
  std::vector<std::thread> students;
  for (int i = 0; i < kStudents; ++i) {
    students.emplace_back([&, i] {
      harness::Student s("s" + std::to_string(i));
      s.set_uid(1000 + i);
      if (!s.Connect("127.0.0.1", console.port())) return;
      int ok = 0;
      for (int k = 0; k < 3; ++k) {
        s.SendPing();
        auto r = s.Receive(1, kWait);
        if (r && r->uid == 1000 + i) ++ok;
      }
      if (ok == 3) ++good;
    });
  }
  for (auto& t : students) t.join();
  acceptor.join();
  for (auto& t : echoes) t.join();
  EXPECT_EQ(good.load(), kStudents);
}

}  // namespace
}  // namespace harness_test
