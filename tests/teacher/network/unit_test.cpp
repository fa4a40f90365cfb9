// Pure pieces of the classroom network: framing of a student's bytes, the
// chain of ports, the exit-password digest, the relay's request reader and
// the reply-envelope readers.
#include <gtest/gtest.h>

#include <cstring>

#include "protocol/exitpassword.h"
#include "protocol/command.h"
#include "teacher/foundation/msgcb.h"
#include "teacher/network/pace.h"
#include "teacher/replies/replyjson.h"
#include "teacher/replies/replyparse.h"
#include "teacher/network/response.h"
#include "teacher/network/socketserver.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Msg(int32_t type, size_t size, int32_t at8 = 0) {
  Bytes b(size, 0);
  std::memcpy(b.data(), &type, 4);
  if (size >= 12) std::memcpy(b.data() + 8, &at8, 4);
  return b;
}

// A report of unsent answers, its length in the header's second field.
Bytes Unsent(size_t size, int32_t length) {
  Bytes b = Msg(TcpStuUnsentAnswers, size);
  std::memcpy(b.data() + 4, &length, 4);
  return b;
}

TEST(ClassroomFraming, LengthOfTheFirstMessage) {
  struct Case {
    const char* what;
    Bytes bytes;
    FrameStatus status;
    size_t length;
  };
  const Case cases[] = {
      {"5 bytes of a header", Bytes(5, 1), FrameStatus::NeedMore, 0},
      {"ping", Msg(TcpStuPing, 8), FrameStatus::Complete, 8},
      {"ping and logout in one receive", Msg(TcpStuPing, 16), FrameStatus::Complete, 8},
      {"progress, first 100 bytes", Msg(TcpStuProgress, 100), FrameStatus::NeedMore, 216},
      {"progress whole", Msg(TcpStuProgress, 216), FrameStatus::Complete, 216},
      {"seat check", Msg(TcpStuCheckUpdate, 36), FrameStatus::Complete, 36},
      {"login", Msg(TcpStuLogin, 210), FrameStatus::Complete, 210},
      {"test client", Msg(TcpStuStartTest, 210), FrameStatus::Complete, 210},
      {"upload log", Msg(TcpStuUploadLog, 8192), FrameStatus::Complete, 8192},
      {"token", Msg(TcpTokenInfo, 209), FrameStatus::Complete, 209},
      {"type 19 from a student is a bare header", Msg(TcpExamInfo, 300), FrameStatus::Complete, 8},
      {"unknown type is a bare header", Msg(999, 20), FrameStatus::Complete, 8},
      {"proxy request before its length", Msg(TcpProxyReq, 11), FrameStatus::NeedMore, 0},
      {"proxy request of 12 + 9 bytes", Msg(TcpProxyReq, 17, 9), FrameStatus::Complete, 17},
      {"proxy request not yet whole", Msg(TcpProxyReq, 16, 20), FrameStatus::NeedMore, 28},
      {"proxy length below its bounds", Msg(TcpProxyReq, 12, 8), FrameStatus::Invalid, 0},
      {"proxy length above the buffer", Msg(TcpProxyReq, 12, 8185), FrameStatus::Invalid, 0},
      {"proxy length at the buffer's end", Msg(TcpProxyReq, 8192, 8184), FrameStatus::Complete, 8192},
      {"unsent answers, the count form", Unsent(16, 0), FrameStatus::Complete, 16},
      {"unsent answers, the count form not yet whole", Unsent(12, 0), FrameStatus::NeedMore, 16},
      {"unsent answers listing one item, not yet whole", Unsent(60, 116), FrameStatus::NeedMore, 116},
      {"unsent answers listing one item", Unsent(116, 116), FrameStatus::Complete, 116},
      {"unsent answers listing, a length no entries fill", Unsent(16, 117), FrameStatus::Invalid, 0},
      {"unsent answers listing, no entry", Unsent(16, 16), FrameStatus::Invalid, 0},
      {"unsent answers listing above the buffer", Unsent(16, 8216), FrameStatus::Invalid, 0},
      {"unsent answers listing, a negative length", Unsent(16, -116), FrameStatus::Invalid, 0},
  };
  for (const auto& c : cases) {
    Frame f = TcpMsgLength(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(f.status, c.status) << c.what;
    if (c.status != FrameStatus::Invalid && c.length) {
      EXPECT_EQ(f.length, c.length) << c.what;
    }
  }
}

TEST(ClassroomFraming, LogNamesKnowOnlyTheirTable) {
  EXPECT_EQ(TcpMsgTypeName(207), "TcpEvaluteStuUpdateTotals");
  EXPECT_EQ(TcpMsgTypeName(1), "TcpStuPing");
  EXPECT_EQ(TcpMsgTypeName(3), "Tcp Unknown type: 3");
  EXPECT_EQ(TcpMsgTypeName(200), "Tcp Unknown type: 200");
}

TEST(ClassroomPortChain, StepsFromEachReport) {
  const int first = 30001;
  struct Case {
    int cb, port;
    PortAction action;
    int next;
  };
  const Case cases[] = {
      {UdpOkCb, 30001, PortAction::StartCommandServer, 30001}, {UdpErrCb, 30001, PortAction::StartDiscovery, 30002},
      {UdpErrCb, 30004, PortAction::StartDiscovery, 30005},    {UdpErrCb, 30005, PortAction::AskPort, 30005},
      {TcpOkCb, 30002, PortAction::StartFileServer, 30002},    {TcpErrCb, 30002, PortAction::AskPort, 30002},
      {SetPortCb, 8000, PortAction::StartCommandServer, 8000},
  };
  for (const auto& c : cases) {
    PortStep s = NextPortStep(c.cb, c.port, first);
    EXPECT_EQ(s.action, c.action) << c.cb << " " << c.port;
    EXPECT_EQ(s.port, c.next) << c.cb << " " << c.port;
  }
  EXPECT_EQ(FirstPortStep(0, first).port, 30001);
  EXPECT_EQ(FirstPortStep(30004, first).action, PortAction::StartDiscovery);
  EXPECT_EQ(FirstPortStep(30004, first).port, 30001);
  EXPECT_EQ(FirstPortStep(8000, first).action, PortAction::StartCommandServer);
  EXPECT_EQ(FirstPortStep(8000, first).port, 8000);
}

TEST(ClassroomPaces, LogLinesOfAConnectionComeOneASecondWithTheCountHeldBack) {
  LogPace pace;
  const PaceClock::time_point t0{};
  uint64_t held = 99;
  ASSERT_TRUE(pace.Take(t0, &held));
  EXPECT_EQ(held, 0u);
  for (int ms : {1, 500, 999}) EXPECT_FALSE(pace.Take(t0 + std::chrono::milliseconds(ms), &held)) << ms;
  ASSERT_TRUE(pace.Take(t0 + std::chrono::seconds(1), &held));
  EXPECT_EQ(held, 3u);
  ASSERT_TRUE(pace.Take(t0 + std::chrono::seconds(5), &held));
  EXPECT_EQ(held, 0u);
}

TEST(ClassroomPaces, LoginsOneAtATimeAndAFewInAShortWhile) {
  using Verdict = LoginPace::Verdict;
  const PaceClock::time_point t0{};
  LoginPace pace;
  // One web call at a time; its answer lets the next one go.
  EXPECT_EQ(pace.Start(t0, true), Verdict::Go);
  EXPECT_EQ(pace.Start(t0, true), Verdict::InFlight);
  pace.Finish();
  for (int i = 1; i < LoginPace::kBurst; ++i) {
    EXPECT_EQ(pace.Start(t0, true), Verdict::Go) << i;
    pace.Finish();
  }
  // The burst is spent: one more in each refill.
  EXPECT_EQ(pace.Start(t0, true), Verdict::TooSoon);
  EXPECT_EQ(pace.Start(t0 + LoginPace::kRefill / 2, false), Verdict::TooSoon);
  EXPECT_EQ(pace.Start(t0 + LoginPace::kRefill, false), Verdict::Go);
  EXPECT_EQ(pace.Start(t0 + LoginPace::kRefill, false), Verdict::TooSoon);
  // A call that never answered stops holding the connection back.
  EXPECT_EQ(pace.Start(t0 + LoginPace::kRefill * 2, true), Verdict::Go);
  EXPECT_EQ(pace.Start(t0 + LoginPace::kRefill * 2 + LoginPace::kCallLimit / 2, true), Verdict::InFlight);
  EXPECT_EQ(pace.Start(t0 + LoginPace::kRefill * 2 + LoginPace::kCallLimit, true), Verdict::Go);
}

TEST(ClassroomExamInfo, ExitPasswordTravelsAsADigest) {
  // printf '2026121309300012345' | sha256sum
  EXPECT_EQ(proto::ExitPasswordDigest("20261213093000", "12345"),
            "3d1eaf5528dec7db6b1757eca2b081921d4b61e9f0162bd531ec045d8d979a47");
  EXPECT_EQ(proto::ExitPasswordDigest("20261213093000", ""), "");
  EXPECT_NE(proto::ExitPasswordDigest("20261213093001", "12345"), proto::ExitPasswordDigest("20261213093000", "12345"));
}

TEST(ClassroomRelay, RequestTextBecomesAnAddress) {
  const std::string u = "http://127.0.0.1:8080/dorozi/api/common";
  struct Case {
    std::string text, url;
    int method;
  };
  const Case cases[] = {
      {R"({"url":")" + u + R"(","data":[{"key":"b","value":"2"},{"key":"a","value":1}],"type":"GET"})", u + "?a=1&b=2&",
       0},
      {R"({"url":")" + u + R"(","data":{"b":"2","a":""},"type":"GET"})", u + "?b=2&", 0},
      {R"({"url":")" + u + R"(","data":[{"key":"a","value":"1"},{"key":"a","value":"3"}],"type":"POST"})", u + "?a=3&",
       0},
      {R"({"url":")" + u + R"(","data":{"a":"1"},"type":""})", u + "?a=1&", 1},
      {R"({"url":")" + u + R"(","data":[],"type":"GET"})", "", 0},
      {R"({"url":")" + u + R"(","data":{},"type":"GET"})", "", 0},
      {R"({"url":")" + u + R"(","data":{"a":"1"}})", "", 0},
      {R"([1,2])", "", 0},
      {"not json", "", 0},
      // nested far deeper than any stack: read, or refused, without a crash
      {R"({"url":")" + u + R"(","data":{"a":"1"},"type":"GET","x":)" + std::string(300000, '[') +
           std::string(300000, ']') + "}",
       u + "?a=1&", 0},
      {std::string(300000, '['), "", 0},
  };
  for (const auto& c : cases) {
    int method = 0;
    EXPECT_EQ(ParseProxyRequest(c.text, method), c.url) << c.text.substr(0, 80);
    EXPECT_EQ(method, c.method) << c.text.substr(0, 80);
  }
}

TEST(ClassroomReplies, EnvelopeReaders) {
  EXPECT_EQ(parseReplyStatus(""), 1);
  EXPECT_EQ(parseReplyStatus("<html>"), 1);
  EXPECT_EQ(parseReplyStatus(R"({"status":"0"})"), 1);
  EXPECT_EQ(parseReplyStatus(R"({"status":0,"data":true})"), 0);
  EXPECT_EQ(parseReplyStatus(R"({"status":401})"), 401);
  EXPECT_EQ(ParseResponseJson(R"({"status":0,"data":true})"), "");
  EXPECT_EQ(ParseResponseJson(R"({"status":1,"data":{"error_mess":"学校不存在"}})"), "学校不存在");
  EXPECT_EQ(ParseResponseJson(R"({"status":1,"data":{}})"), "当前网络连接失败，请检查网络");
  // A refusal must never read as success: an empty or non-text error gives
  // the network error text.
  EXPECT_EQ(ParseResponseJson(R"({"status":1,"data":{"error_mess":""}})"), "当前网络连接失败，请检查网络");
  EXPECT_EQ(ParseResponseJson(R"({"status":1,"data":{"error_mess":7}})"), "当前网络连接失败，请检查网络");
  EXPECT_EQ(ParseResponseJson(""), "当前网络连接失败，请检查网络");
}

TEST(ClassroomReplies, LoginMapOfEachOutcome) {
  auto accepted = ParseLoginJson(
      R"({"status":0,"data":{"login":true,"user_info":{"uid":7001,"uname":"s7001","real_name":"张三","token":"st7001token","class_name":"初三(1)班","student_no":"20267001"}}})",
      nullptr);
  EXPECT_EQ(accepted["error_mess"], "");
  EXPECT_EQ(accepted["uid"], "7001");
  EXPECT_EQ(accepted["real_name"], "张三");
  EXPECT_EQ(accepted["token"], "st7001token");

  std::vector<LoginAccount> list;
  auto twins = ParseLoginJson(
      R"({"status":0,"data":{"login":false,"user_list":[{"uid":7101,"uname":"twin01","real_name":"甲","class_name":null},3]}})",
      &list);
  EXPECT_EQ(twins["error_mess"], "用户名密码重复，请先修改密码");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].uid, "7101");
  EXPECT_EQ(list[0].className, "");

  EXPECT_EQ(
      ParseLoginJson(R"({"status":0,"data":{"login":false,"error_mess":"用户名或者密码错误"}})", nullptr)["error_mess"],
      "用户名或者密码错误");
  EXPECT_EQ(ParseLoginJson("", nullptr)["error_mess"], "error");
}

}  // namespace
