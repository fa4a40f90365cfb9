// Every message the harness sends, against bytes written out by hand from the
// command channel's layouts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "standins/harness/script.h"
#include "tests/standins/harness/fake_peer.h"

namespace harness_test {
namespace {

std::string Repeat(const std::string& hex, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += hex;
  return out;
}

struct SendCase {
  std::string line;  // a script line
  std::string bytes;
};

class HarnessSendsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(script_.Run("connect 127.0.0.1 " + std::to_string(console_.port())), "ok");
    fd_ = console_.Accept();
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override { close(fd_); }

  // Runs each line and checks that exactly its bytes reach the console.
  void Check(const std::vector<SendCase>& cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.line);
      ASSERT_EQ(script_.Run(c.line), "ok");
      EXPECT_EQ(Hex(ReadExactly(fd_, c.bytes.size())), Hex(c.bytes));
    }
    EXPECT_TRUE(Silent(fd_, 50)) << "bytes beyond the messages";
  }

  TcpPeer console_;
  harness::Script script_{nullptr, testsupport::kPatienceMs};
  int fd_ = -1;
};

TEST_F(HarnessSendsTest, MessagesWithBodiesMatchTheirLayouts) {
  const std::string uid = "591b0000";
  ASSERT_EQ(script_.Run("uid 7001"), "ok");
  Check({
      {"send login zhang3 \"pass word\"",
       Golden(210, {{0, "04000000" + uid}, {8, "7a68616e6733"}, {109, "7061737320776f7264"}})},
      // Names travel in GBK.
      {"send login 张三 pw", Golden(210, {{0, "04000000" + uid}, {8, "d5c5c8fd"}, {109, "7077"}})},
      {"send confirm u p", Golden(210, {{0, "06000000" + uid}, {8, "75"}, {109, "70"}})},
      {"send starttest 42 tester", Golden(210, {{0, "c80000002a000000"}, {8, "746573746572"}})},
      {"send seat 00-1A-2B-3C-4D-5E 12",
       Golden(36, {{0, "02000000" + uid}, {8, "30302d31412d32422d33432d34442d3545"}, {32, "0c000000"}})},
      {"send seat \"\" -1", Golden(36, {{0, "02000000" + uid}, {32, "ffffffff"}})},
      {"send progress 第2题", Golden(216, {{0, "12000000" + uid}, {8, uid}, {12, "b5da32cce2"}})},
      // A text longer than its field keeps field size - 1 bytes and its NUL.
      {"send progress " + std::string(300, 'a'),
       Golden(216, {{0, "12000000" + uid}, {8, uid}, {12, Repeat("61", 200)}})},
      {"send token tk-1", Golden(209, {{0, "6e000000" + uid}, {8, "746b2d31"}})},
      {"send proxy 5 \"{\\\"url\\\":\\\"a\\\"}\"",
       Golden(28, {{0, "1f000000" + uid + "1400000005000000"}, {16, "7b2275726c223a2261227d00"}})},
      {"send proxy 6 ab len 9000", Golden(19, {{0, "1f000000" + uid + "2823000006000000616200"}})},
      {"send uploadlog", Golden(8192, {{0, "0f000000" + uid}})},
      {"send header 23", Golden(8, {{0, "17000000" + uid}})},
      {"send header 99 -1", Golden(8, {{0, "63000000ffffffff"}})},
      {"send raw 0102ff", Unhex("0102ff")},
      // Raw bytes go into the field as they are, NUL and all.
      {"send progress hex:ff00ee", Golden(216, {{0, "12000000" + uid}, {8, uid}, {12, "ff00ee"}})},
  });
}

TEST_F(HarnessSendsTest, HeaderOnlyMessagesCarryTheirTypeAndTheUid) {
  struct Named {
    const char* name;
    const char* type_hex;
  };
  const Named names[] = {
      {"ping", "01000000"},    {"logout", "07000000"}, {"uploadend", "0c000000"}, {"devstart", "10000000"},
      {"devend", "11000000"},  {"md5", "18000000"},    {"consult", "19000000"},   {"reconnect", "1a000000"},
      {"retrain", "cb000000"}, {"submit", "cd000000"}, {"presubmit", "ce000000"},
  };
  std::vector<SendCase> cases;
  for (const auto& n : names) {
    cases.push_back({std::string("send ") + n.name, Golden(8, {{0, std::string(n.type_hex) + "00000000"}})});
  }
  Check(cases);
}

TEST_F(HarnessSendsTest, SplitSendsArriveInTheirPiecesAndMergedOnesTogether) {
  ASSERT_EQ(script_.Run("gap 150"), "ok");
  std::thread sender([this] { EXPECT_EQ(script_.Run("split 3,100 login a b"), "ok"); });
  // Each piece is one receive on the console's side: 3, 97 and 110 bytes.
  EXPECT_EQ(ReadChunks(fd_, 210), (std::vector<std::size_t>{3, 97, 110}));
  sender.join();

  // A message and a half, then the rest: the cut falls inside the second one.
  std::thread straddle([this] { EXPECT_EQ(script_.Run("split 12 ping ; ping"), "ok"); });
  EXPECT_EQ(ReadChunks(fd_, 16), (std::vector<std::size_t>{12, 4}));
  straddle.join();

  ASSERT_EQ(script_.Run("merge ping ; seat 00-00-00-00-00-01 3 ; progress \";\""), "ok");
  std::string expected = Golden(8, {{0, "01000000"}}) +
                         Golden(36, {{0, "02000000"}, {8, "30302d30302d30302d30302d30302d3031"}, {32, "03000000"}}) +
                         Golden(216, {{0, "12000000"}, {12, "3b"}});
  auto chunks = ReadChunks(fd_, expected.size());
  EXPECT_EQ(chunks, std::vector<std::size_t>{expected.size()}) << "one send, one receive";
}

TEST_F(HarnessSendsTest, MergedMessagesKeepTheirBytesInOrder) {
  ASSERT_EQ(script_.Run("uid 3"), "ok");
  ASSERT_EQ(script_.Run("merge ping ; token t ; ping"), "ok");
  std::string expected = Golden(8, {{0, "0100000003000000"}}) + Golden(209, {{0, "6e00000003000000"}, {8, "74"}}) +
                         Golden(8, {{0, "0100000003000000"}});
  EXPECT_EQ(Hex(ReadExactly(fd_, expected.size())), Hex(expected));
}

}  // namespace
}  // namespace harness_test
