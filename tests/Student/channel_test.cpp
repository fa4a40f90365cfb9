// The command channel of the student client in this process against a small
// console written here byte by byte: framing, what each message leads to,
// the relay, the reconnect request's answers and what is never logged.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <limits>
#include <sstream>
#include <thread>
#include <vector>

#include "Student/clientmsg.h"
#include "Student/consolelink.h"
#include "Student/filechannel.h"
#include "Student/filesocket.h"
#include "Student/daylog.h"
#include "Student/sentanswers.h"
#include "Student/sessionstate.h"
#include "Student/socketclient.h"
#include "Student/unsavedanswers.h"
#include "Student/uploadlink.h"
#include "base/logpace.h"
#include "platform/net/sock.h"
#include "platform/win/payload.h"
#include "protocol/command.h"
#include "tests/Student/student_test_support.h"
#include "tests/support/tempdir.h"

namespace {

using Bytes = std::vector<uint8_t>;
using testsupport::PumpUntil;

void Put32(Bytes& b, size_t at, int32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
}
int32_t Get32(const Bytes& b, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(b[at + i]) << (8 * i);
  return static_cast<int32_t>(v);
}
Bytes Msg(size_t size, int32_t type, int32_t uid = 0) {
  Bytes b(size, 0);
  Put32(b, 0, type);
  Put32(b, 4, uid);
  return b;
}
void PutText(Bytes& b, size_t at, const std::string& t) { std::memcpy(b.data() + at, t.data(), t.size()); }

// Reads n bytes from fd (fewer when it ends or breaks), in pieces of at most
// piece bytes, each after pause.
size_t ReadSlowly(int fd, size_t n, size_t piece, std::chrono::milliseconds pause,
                  const std::function<void()>& beforeEachPiece = {}) {
  std::vector<uint8_t> buf(piece);
  size_t got = 0;
  while (got < n) {
    if (beforeEachPiece) beforeEachPiece();
    if (pause.count() > 0) std::this_thread::sleep_for(pause);
    ssize_t r = recv(fd, buf.data(), std::min(piece, n - got), 0);
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  return got;
}

// The console end of one connection.
class FakeConsole {
 public:
  FakeConsole() {
    // The file channel listens on the next port.
    for (int attempt = 0; attempt < 50 && file_ < 0; ++attempt) {
      if (listen_ >= 0) close(listen_);
      listen_ = Listen(0);
      sockaddr_in a{};
      socklen_t len = sizeof a;
      getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
      port = ntohs(a.sin_port);
      file_ = Listen(port + 1);
    }
  }
  ~FakeConsole() {
    if (conn_ >= 0) close(conn_);
    close(listen_);
    close(file_);
  }
  static int Listen(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  }
  // One transfer of the file channel: the request and what follows it.
  // beforeClose runs once it is in, before the console closes the transfer;
  // with headerOnly the console closes after the request's header.
  Bytes ReceiveUpload(const std::function<void()>& beforeClose = {}, bool headerOnly = false) {
    timeval tv{30, 0};
    setsockopt(file_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    int fd = accept(file_, nullptr, nullptr);
    if (fd < 0) return {};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    Bytes all(headerOnly ? 8 : 228);
    size_t got = 0;
    while (got < all.size()) {
      ssize_t r = recv(fd, all.data() + got, all.size() - got, 0);
      if (r <= 0) break;
      got += static_cast<size_t>(r);
    }
    if (headerOnly) {
      close(fd);
      return all;
    }
    const size_t size = static_cast<size_t>(Get32(all, 16));
    all.resize(228 + size);
    while (got < all.size()) {
      ssize_t r = recv(fd, all.data() + got, all.size() - got, 0);
      if (r <= 0) break;
      got += static_cast<size_t>(r);
    }
    if (beforeClose) beforeClose();
    close(fd);
    all.resize(got);
    return all;
  }
  // Transfers accepted from now on take little at a time: a small receive
  // buffer and the segments of an Ethernet network (loopback's are 64 KB),
  // so that what the console has not read stays in the student's send
  // queue, as on a slow link.
  void NarrowTransfers() {
    const int rcvbuf = 1, segment = 1448;
    setsockopt(file_, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    setsockopt(file_, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment);
  }
  // One transfer of the file channel, its socket left to the test; -1 when
  // none came.
  int AcceptTransfer() {
    timeval tv{30, 0};
    setsockopt(file_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    int fd = accept(file_, nullptr, nullptr);
    if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
  }
  bool Accept() {
    timeval tv{30, 0};
    setsockopt(listen_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (conn_ >= 0) close(conn_);
    conn_ = accept(listen_, nullptr, nullptr);
    setsockopt(conn_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return conn_ >= 0;
  }
  void Send(const Bytes& b) {
    ASSERT_EQ(send(conn_, b.data(), b.size(), MSG_NOSIGNAL), static_cast<ssize_t>(b.size()));
  }
  Bytes Read(size_t n) {
    Bytes b(n);
    size_t got = 0;
    while (got < n) {
      ssize_t r = recv(conn_, b.data() + got, n - got, 0);
      if (r <= 0) return {};
      got += static_cast<size_t>(r);
    }
    return b;
  }
  // Reads messages until one of the type; its bytes (header and the given size).
  Bytes ReadType(int32_t type, size_t size) {
    for (;;) {
      Bytes h = Read(8);
      if (h.empty()) return {};
      if (Get32(h, 0) == type) {
        Bytes rest = Read(size - 8);
        h.insert(h.end(), rest.begin(), rest.end());
        return h;
      }
      // The progress that follows each answer to a reconnect request.
      if (Get32(h, 0) == TcpStuProgress) {
        if (Read(216 - 8).empty()) return {};
        continue;
      }
      if (Get32(h, 0) != TcpStuPing) ADD_FAILURE() << "unexpected type " << Get32(h, 0);
    }
  }
  // The next message the student said, pings and progress left out: its
  // type, and for a report of answers the console lacks the student it
  // names and each entry ("33 7001: 3 a.zip, 1 13"). Reads only messages
  // without a body besides that report.
  std::string ReadSaid() {
    for (;;) {
      Bytes h = Read(8);
      if (h.empty()) return "nothing";
      const int32_t type = Get32(h, 0);
      if (type == TcpStuPing) continue;
      if (type == TcpStuProgress) {
        if (Read(216 - 8).empty()) return "nothing";
        continue;
      }
      if (type != TcpStuUnsentAnswers) return std::to_string(type);
      const int32_t length = Get32(h, 4);
      Bytes rest = Read(length == 0 ? 8 : static_cast<size_t>(length) - 8);
      h.insert(h.end(), rest.begin(), rest.end());
      auto report = proto::UnsentAnswersMsg::Decode(h);
      if (!report) return "a report that does not decode";
      std::string said = "33 " + std::to_string(report->uid) + ":";
      for (const auto& e : report->entries) said += " " + std::to_string(static_cast<int>(e.kind)) + " " + e.name + ",";
      if (report->entries.empty()) said += " count " + std::to_string(report->count);
      if (said.back() == ',') said.pop_back();
      return said;
    }
  }
  void Close() { shutdown(conn_, SHUT_RDWR); }
  // Closes the channel with what the student sent unread: a reset.
  void Drop() {
    close(conn_);
    conn_ = -1;
  }
  bool Closed() {
    char c;
    return recv(conn_, &c, 1, 0) == 0;
  }
  int port = 0;

 private:
  int listen_ = -1;
  int file_ = -1;
  int conn_ = -1;
};

// Stands for the main window and the exam window: keeps every report and
// the records that came with it.
class Recorder : public CBaseWnd {
 public:
  Recorder() : CBaseWnd(kStudentWindow) {}
  std::vector<int32_t> reports;
  std::vector<proto::VersionReply> versions;
  std::vector<proto::LoginReply> logins;
  std::vector<ProxyReply> proxies;
  std::vector<LPARAM> seats;
  std::vector<proto::HandleMsg> marks;
  CDuiString GetSkinFile() override { return FixtureSkin("frame.xml"); }
  bool OnCustomMessage(UINT m, WPARAM w, LPARAM l) override {
    if (m == kWmProxyReply) {
      if (auto r = TakePayload<ProxyReply>(l)) proxies.push_back(*r);
      return true;
    }
    if (m != kWmClient) return false;
    reports.push_back(static_cast<int32_t>(w));
    if (w == Mt_CheckUpdate) {
      if (auto r = TakePayload<proto::VersionReply>(l)) versions.push_back(*r);
    } else if (w == Mt_Login) {
      if (auto r = TakePayload<proto::LoginReply>(l)) logins.push_back(*r);
    } else if (w == Mt_UpdateSeatNo) {
      seats.push_back(l);
    } else if (w == Mt_ReLogin) {
      if (auto r = TakePayload<proto::HandleMsg>(l)) marks.push_back(*r);
    }
    return true;
  }
  bool Has(int32_t report) const { return std::find(reports.begin(), reports.end(), report) != reports.end(); }
};

// Bytes that arrived at fd and were not read yet.
size_t QueuedAt(int fd) {
  int n = 0;
  return ioctl(fd, FIONREAD, &n) == 0 ? static_cast<size_t>(n) : 0;
}

// The queue's pauses between attempts for one test, and back after it.
struct RetryPauses {
  RetryPauses(UploadQueue& queue, int pauseMs, int maxPauseMs) : queue_(queue) {
    queue_.retryPauseMs = pauseMs;
    queue_.maxRetryPauseMs = maxPauseMs;
  }
  ~RetryPauses() {
    queue_.retryPauseMs = 1000;
    queue_.maxRetryPauseMs = 30000;
  }
  UploadQueue& queue_;
};

// Queues an answer package of student 7001.
void QueueAnswer(UploadQueue& queue, const std::string& path) {
  UpTask task;
  task.path = path;
  task.fileName = std::filesystem::path(path).filename().string();
  task.uid = 7001;
  queue.AddAnswer();
  queue.Push(task);
}

// The queue stopped and the file channel's settings back at the end of a
// test, also one that failed half-way with its worker still sending.
struct QueueStoppedAtEnd {
  explicit QueueStoppedAtEnd(UploadQueue& queue) : queue_(queue) {}
  ~QueueStoppedAtEnd() {
    queue_.Stop();
    queue_.Join();
    FileLimits() = limits_;
  }
  UploadQueue& queue_;
  const FileChannelLimits limits_ = FileLimits();
};

// Transfers the console accepted and holds without reading; closed (reset,
// as bytes are unread) at the end, which also wakes a send that waits on
// one of them.
struct HeldTransfers {
  ~HeldTransfers() {
    for (int fd : fds) close(fd);
  }
  std::vector<int> fds;
};

// Connections to the listener on port that nobody accepts, until its
// accept queue is full: a handshake after them goes unanswered, as on a
// link that drops everything. Closed at the end.
struct FullAcceptQueue {
  explicit FullAcceptQueue(int port) {
    for (int i = 0; i < 64 && !full; ++i) {
      fds.push_back(net::TcpSocket());
      if (!net::ConnectWithin(fds.back(), "127.0.0.1", port, 1000)) full = net::LastError() == ETIMEDOUT;
    }
  }
  ~FullAcceptQueue() {
    for (int fd : fds) net::Close(fd);
  }
  std::vector<int> fds;
  bool full = false;
};

// What the student has written into the transfer whose console end is
// consoleFd, once it stopped growing: the console takes nothing, and the
// student's send queue is full.
size_t WrittenOnceStill(int consoleFd) {
  using Clock = std::chrono::steady_clock;
  size_t written = 0;
  auto since = Clock::now();
  const bool still = testsupport::WaitUntil([&] {
    const int student = m_tcpFileSocket.load();
    const long unsent = student == net::kNoSocket ? -1 : net::UnsentBytes(student);
    if (unsent <= 0) return false;
    const size_t now = QueuedAt(consoleFd) + static_cast<size_t>(unsent);
    if (now != written) {
      written = now;
      since = Clock::now();
      return false;
    }
    return Clock::now() - since >= std::chrono::milliseconds(500);
  });
  EXPECT_TRUE(still) << "the student's writes into the transfer never stopped";
  return written;
}

size_t Occurrences(const std::string& text, const std::string& of) {
  size_t n = 0;
  for (size_t at = text.find(of); at != std::string::npos; at = text.find(of, at + 1)) ++n;
  return n;
}

// The console keeps the command channel from falling silent, as its pongs
// do, while the test reads nothing of it: the student has no cause to
// connect anew (and with that reset its file socket).
class ChannelKeptAlive {
 public:
  explicit ChannelKeptAlive(FakeConsole& console)
      : thread_([&console](std::stop_token stop) {
          while (!stop.stop_requested()) {
            console.Send(Msg(8, TcpStuPing));
            std::mutex m;
            std::unique_lock<std::mutex> hold(m);
            std::condition_variable_any().wait_for(hold, stop, std::chrono::seconds(1), [] { return false; });
          }
        }) {}

 private:
  std::jthread thread_;
};

class ChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    OpenLogFile(logs_.path());
    ASSERT_TRUE(OpenFrame(main_));
    ASSERT_TRUE(OpenFrame(exam_));
    g_hStudentMainWnd = main_.GetHWND();
    g_hExamWnd = exam_.GetHWND();
    g_seatNo = 0;
    G_Uid = 0;
    UseConsole("127.0.0.1", console_.port);
    tcp_ = std::thread([] { RunTcp(7); });
    ASSERT_TRUE(console_.Accept());
    ASSERT_TRUE(PumpUntil([&] { return main_.Has(Mt_TcpOk); }));
  }
  void TearDown() override {
    CleanupSockets();
    tcp_.join();
    g_hExamWnd = 0;
    g_hStudentMainWnd = 0;
    CloseWnd(exam_.GetHWND());
    CloseWnd(main_.GetHWND());
    CloseLogFile();
  }
  // Reads the student's ask for a transfer and lets it go.
  void LetTransferGo() {
    ASSERT_EQ(console_.ReadType(TcpStuReconnect, 8).size(), 8u);
    console_.Send(Msg(8, TcpStuReconnect));
  }
  std::string Log() {
    std::string all;
    for (const auto& e : std::filesystem::directory_iterator(logs_.path())) {
      std::ifstream in(e.path());
      std::stringstream s;
      s << in.rdbuf();
      all += s.str();
    }
    return all;
  }

  testsupport::TempDir logs_;
  FakeConsole console_;
  Recorder main_, exam_;
  std::thread tcp_;
};

TEST_F(ChannelTest, MessagesInPiecesAreAssembledAndUnknownTypesSkipped) {
  Bytes version = Msg(116, TcpStuCheckUpdate);
  PutText(version, 8, "2.2.0");
  Put32(version, 112, 7);
  Bytes unknown = Msg(8, 7);
  Bytes stream = unknown;
  stream.insert(stream.end(), version.begin(), version.end());
  // Cut inside the first header and inside the second.
  console_.Send(Bytes(stream.begin(), stream.begin() + 3));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  console_.Send(Bytes(stream.begin() + 3, stream.begin() + 11));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  console_.Send(Bytes(stream.begin() + 11, stream.end()));
  ASSERT_TRUE(PumpUntil([&] { return main_.versions.size() == 1; }));
  EXPECT_EQ(main_.versions[0].version, "2.2.0");
  EXPECT_EQ(main_.versions[0].seat_no, 7);
  // A new seat is reported before the version.
  ASSERT_EQ(main_.seats, std::vector<LPARAM>{7});
  auto seat = std::find(main_.reports.begin(), main_.reports.end(), Mt_UpdateSeatNo);
  auto check = std::find(main_.reports.begin(), main_.reports.end(), Mt_CheckUpdate);
  EXPECT_LT(seat, check);
}

TEST_F(ChannelTest, ALoginReplyTakesTheUidOnlyWhenAccepted) {
  Bytes refused = Msg(1232, TcpStuLogin);
  Put32(refused, 12, 555);
  PutText(refused, 820, "密码错误");
  console_.Send(refused);
  ASSERT_TRUE(PumpUntil([&] { return main_.logins.size() == 1; }));
  EXPECT_FALSE(main_.logins[0].ok);
  EXPECT_EQ(G_Uid, 0);
  EXPECT_TRUE(g_loginAnswered);

  Bytes ok = Msg(1232, TcpStuLogin);
  ok[8] = 1;
  Put32(ok, 12, 7001);
  PutText(ok, 16, "s7001");
  Put32(ok, 1024, 0);
  PutText(ok, 1028, "tok-SECRET-42");
  ok[1229] = 1;
  console_.Send(ok);
  ASSERT_TRUE(PumpUntil([&] { return main_.logins.size() == 2; }));
  EXPECT_EQ(G_Uid, 7001);
  EXPECT_EQ(main_.logins[1].token, "tok-SECRET-42");
  EXPECT_EQ(main_.logins[1].account_flag, 1);

  // The token goes back to the console in training, never into the log.
  SetLoginToken(main_.logins[1].token);
  ASSERT_TRUE(SendToken());
  Bytes token = console_.ReadType(TcpTokenInfo, 209);
  ASSERT_EQ(token.size(), 209u);
  EXPECT_EQ(Get32(token, 4), 7001);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(token.data() + 8)), "tok-SECRET-42");
  EXPECT_EQ(Log().find("tok-SECRET-42"), std::string::npos);
}

TEST_F(ChannelTest, ARelayedRequestGetsItsAnswer) {
  G_Uid = 42;
  ASSERT_TRUE(sendProxyReq(5, R"({"a":1})"));
  Bytes req = console_.ReadType(TcpProxyReq, 8 + 16);
  ASSERT_EQ(req.size(), 24u);
  // Golden: 31, uid 42, L = 7 + 9, sequence 5, the text, NUL.
  const Bytes expected = {31, 0, 0, 0, 42, 0, 0, 0, 16, 0, 0, 0, 5, 0, 0, 0, '{', '"', 'a', '"', ':', '1', '}', 0};
  EXPECT_EQ(req, expected);

  const std::string answer = R"({"ok":true})";
  Bytes res = Msg(17 + answer.size(), TcpProxyRes, 42);
  Put32(res, 8, static_cast<int32_t>(answer.size() + 8));
  Put32(res, 12, 5);
  PutText(res, 16, answer);
  Bytes empty = Msg(16, TcpProxyRes, 42);
  Put32(empty, 12, 6);
  res.insert(res.end(), empty.begin(), empty.end());
  console_.Send(res);
  ASSERT_TRUE(PumpUntil([&] { return exam_.proxies.size() == 2; }));
  EXPECT_EQ(exam_.proxies[0].length, 19);
  EXPECT_EQ(exam_.proxies[0].seq, 5);
  EXPECT_EQ(exam_.proxies[0].text.value_or("<none>"), answer);
  EXPECT_EQ(exam_.proxies[1].seq, 6);
  EXPECT_FALSE(exam_.proxies[1].text);
}

class BadRelayLength : public ChannelTest, public ::testing::WithParamInterface<int32_t> {};

TEST_P(BadRelayLength, GivesUpTheChannelAndReconnects) {
  Bytes res = Msg(16, TcpProxyRes, 0);
  Put32(res, 8, GetParam());
  Put32(res, 12, 1);
  console_.Send(res);
  ASSERT_TRUE(PumpUntil([&] { return main_.Has(Mt_Reconn); }));
  EXPECT_TRUE(exam_.proxies.empty());
  EXPECT_FALSE(g_tcpConnected);
  EXPECT_TRUE(console_.Closed());
}

INSTANTIATE_TEST_SUITE_P(Lengths, BadRelayLength, ::testing::Values(1, 7, -5, 0x7FFFFFFF, 16 * 1024 * 1024 + 1));

// The console stalls: no message, no pong, for longer than the receive
// time-out. The ping sends still succeed on the open socket, so only the
// receive loop can notice; it gives the channel up and asks for a
// reconnection.
TEST_F(ChannelTest, AConsoleSilentPastTheReceiveTimeOutIsReconnected) {
  ASSERT_TRUE(PumpUntil([&] { return main_.Has(Mt_Reconn); }));
  EXPECT_FALSE(g_tcpConnected);
  EXPECT_TRUE(console_.Closed());
  EXPECT_NE(Log().find("RunTcp end, receive -1"), std::string::npos);
  EXPECT_FALSE(sendPing());  // the watchdog now sees the loss too
}

TEST_F(ChannelTest, AConsoleClosingTheChannelIsReconnectedOnce) {
  g_missedPings = 0;
  console_.Close();
  ASSERT_TRUE(PumpUntil([&] { return main_.Has(Mt_Reconn); }));
  EXPECT_FALSE(g_tcpConnected);
  // Four failed pings later the watchdog does not ask a second time.
  for (int i = 0; i < 5; ++i) PingRound();
  Pump();
  EXPECT_EQ(std::count(main_.reports.begin(), main_.reports.end(), Mt_Reconn), 1);
}

// Messages the client has no use for are read by their size and dropped with
// a paced line, not two lines each.
// What the console says about the student reaches the session as a report
// to the main window; the receive thread writes none of the session.
TEST_F(ChannelTest, AMarkAndATrainingReachTheMainWindowAsReports) {
  g_isTrainMode = 0;
  Bytes mark = Msg(16, TcpStuHandle, 7001);
  Put32(mark, 8, 3);
  Put32(mark, 12, 2);
  console_.Send(mark);
  console_.Send(Msg(proto::kHeaderSize, TcpStuTrainSession));
  ASSERT_TRUE(PumpUntil([&] { return main_.Has(Mt_TrainSession); }));
  ASSERT_EQ(main_.marks.size(), 1u);
  EXPECT_EQ(main_.marks[0].flag, 3);
  EXPECT_EQ(main_.marks[0].result, 2);
  EXPECT_EQ(g_isTrainMode, 0);
}

// Exam information that asks a student for every package again holds his
// hand-in on the receive thread, before the main window hears of it (an
// answer to his 26 may come right behind it); other exam information, and
// any before a login, holds nothing.
TEST_F(ChannelTest, ARequestForEveryPackageHoldsTheHandInBeforeTheMainWindowHearsOfIt) {
  std::atomic<int> held{0};
  SetOnPackagesAskedAgain([&held] { ++held; });
  struct Case {
    int32_t uid;
    uint8_t reupload;
    int holds;
  };
  for (const Case c : {Case{0, 1, 0}, Case{7001, 0, 0}, Case{7001, 1, 1}}) {
    G_Uid = c.uid;
    held = 0;
    main_.reports.clear();
    proto::ExamInfo info;
    info.exam_status = 3;
    info.reupload = c.reupload;
    const wire::Bytes bytes = info.Encode();
    console_.Send(Bytes(bytes.begin(), bytes.end()));
    ASSERT_TRUE(PumpUntil([&] { return main_.Has(Mt_ExamInfo); }));
    EXPECT_EQ(held.load(), c.holds) << "uid " << c.uid << ", reupload " << int(c.reupload);
  }
  SetOnPackagesAskedAgain(nullptr);
  G_Uid = 0;
}

TEST_F(ChannelTest, UnhandledTypesAreLoggedOncePaced) {
  Bytes flood;
  for (int i = 0; i < 300; ++i) {
    Bytes unknown = Msg(8, 7);
    flood.insert(flood.end(), unknown.begin(), unknown.end());
  }
  Bytes version = Msg(116, TcpStuCheckUpdate);
  PutText(version, 8, "2.2.0");
  flood.insert(flood.end(), version.begin(), version.end());
  console_.Send(flood);
  ASSERT_TRUE(PumpUntil([&] { return main_.versions.size() == 1; }));
  const std::string log = Log();
  EXPECT_EQ(log.find("TcpMsg type is: 7"), std::string::npos);
  size_t lines = 0;
  for (size_t at = log.find("Unknown Type: 7"); at != std::string::npos; at = log.find("Unknown Type: 7", at + 1)) {
    ++lines;
  }
  EXPECT_GE(lines, 1u);
  EXPECT_LE(lines, 3u);  // one a second at most
  // A handled type still has both its lines.
  EXPECT_NE(log.find("TcpMsg type is: 2"), std::string::npos);
  EXPECT_NE(log.find("Got Tcp Msg ->TcpStuCheckUpdate"), std::string::npos);
}

TEST(LogPace, OneLineASecondWithTheCountHeldBack) {
  LogPace pace;
  const PaceClock::time_point t0{};
  uint64_t held = 99;
  ASSERT_TRUE(pace.Take(t0, &held));
  EXPECT_EQ(held, 0u);
  EXPECT_FALSE(pace.Take(t0 + std::chrono::milliseconds(10), &held));
  EXPECT_FALSE(pace.Take(t0 + std::chrono::milliseconds(999), &held));
  ASSERT_TRUE(pace.Take(t0 + std::chrono::seconds(1), &held));
  EXPECT_EQ(held, 2u);
  ASSERT_TRUE(pace.Take(t0 + std::chrono::seconds(5), &held));
  EXPECT_EQ(held, 0u);
}

TEST_F(ChannelTest, ALateAnswerToAGivenUpRequestDoesNotAnswerTheNext) {
  const uint64_t first = RequestReconnect();
  ASSERT_EQ(console_.ReadType(TcpStuReconnect, 8).size(), 8u);
  EXPECT_FALSE(WaitRecovered(first, 100));
  const uint64_t second = RequestReconnect();
  ASSERT_EQ(console_.ReadType(TcpStuReconnect, 8).size(), 8u);
  console_.Send(Msg(8, TcpStuReconnect));  // the answer to the first, late
  EXPECT_FALSE(WaitRecovered(second, 300));
  console_.Send(Msg(8, TcpStuRecovered));
  EXPECT_TRUE(WaitRecovered(second, testsupport::kPatienceMs));
}

// A console for which the connection speaks for nobody answers a reconnect
// request with a logout, never with its answer: the request open then is
// never answered, and must not take the answers of the requests after it.
TEST_F(ChannelTest, ARequestAnsweredWithALogoutLeavesNoLaterRequestAnAnswerShort) {
  const uint64_t refused = RequestReconnect();
  ASSERT_EQ(console_.ReadType(TcpStuReconnect, 8).size(), 8u);
  console_.Send(Msg(8, TcpLogoutStu));
  ASSERT_TRUE(PumpUntil([&] { return main_.Has(Mt_ReLogin); }));
  EXPECT_FALSE(IsRecoverAnswered(refused));
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const uint64_t next = RequestReconnect();
    ASSERT_EQ(console_.ReadType(TcpStuReconnect, 8).size(), 8u);
    console_.Send(Msg(8, TcpStuReconnect));
    EXPECT_TRUE(WaitRecovered(next, testsupport::kPatienceMs));
  }
}

// What the student says once of his state (the end of his sound check, a
// retrain) goes out, and the connection breaks before the console answered
// anything after it: it may never have been read. On the next connection
// the client asks the console to take him back and says it again on the
// answer; said and answered there, it is not said a third time.
TEST_F(ChannelTest, WhatTheStudentSaidOnceGoesAgainOnTheConnectionThatTakesHimBack) {
  struct Case {
    const char* what;
    bool (*say)();
    int32_t type;
  };
  const Case cases[] = {{"end of the sound check", &SendDeviceTestEnd, TcpStuDeviceTestEnd},
                        {"retrain", &SednRePractice, TcpStuRetrain}};
  // Logged in without a token (none goes first on a new connection), and
  // nothing of his left behind for the next test, whatever happens here.
  TheConsoleLink().ClearAccount();
  G_Uid = 7001;
  struct LogOutAtEnd {
    ~LogOutAtEnd() { TheConsoleLink().ClearAccount(); }
  } logOutAtEnd;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.say();
    ASSERT_EQ(console_.ReadType(c.type, 8).size(), 8u);
    EXPECT_FALSE(SayAgainWhenTakenBack()) << "nothing is owed on the connection it went out on";

    // The cable: the channel breaks, the client connects again.
    const auto connects = std::count(main_.reports.begin(), main_.reports.end(), Mt_TcpOk);
    console_.Close();
    tcp_.join();
    tcp_ = std::thread([] { RunTcp(7); });
    ASSERT_TRUE(console_.Accept());
    ASSERT_TRUE(PumpUntil([&] { return std::count(main_.reports.begin(), main_.reports.end(), Mt_TcpOk) > connects; }));

    ASSERT_TRUE(SayAgainWhenTakenBack());
    ASSERT_EQ(console_.ReadType(TcpStuReconnect, 8).size(), 8u);
    console_.Send(Msg(8, TcpStuReconnect));
    Bytes again = console_.ReadType(c.type, 8);
    ASSERT_EQ(again.size(), 8u) << "not said again on the connection that took the student back";
    EXPECT_EQ(Get32(again, 4), 7001);

    // Read there: the next answer settles it.
    RequestReconnect();
    ASSERT_EQ(console_.ReadType(TcpStuReconnect, 8).size(), 8u);
    console_.Send(Msg(8, TcpStuReconnect));
    ASSERT_TRUE(testsupport::WaitUntil([] { return !TheConsoleLink().OwesSayings(); }));
    const auto reconnects = std::count(main_.reports.begin(), main_.reports.end(), Mt_TcpOk);
    console_.Close();
    tcp_.join();
    tcp_ = std::thread([] { RunTcp(7); });
    ASSERT_TRUE(console_.Accept());
    ASSERT_TRUE(
        PumpUntil([&] { return std::count(main_.reports.begin(), main_.reports.end(), Mt_TcpOk) > reconnects; }));
    EXPECT_FALSE(SayAgainWhenTakenBack()) << "said again after the console had read it";
  }
}

// The end of the sound check went out and the connection broke before the
// console answered anything after it. Once the student answers, his
// progress tells the console more: said again after the reconnection, the
// end of the sound check would set the console's row of an answering
// student back. An empty progress (nothing answered yet) leaves it owed.
TEST_F(ChannelTest, TheEndOfTheSoundCheckIsNotSaidAgainOnceAnsweringBegan) {
  struct Case {
    const char* what;
    const char* progress;
    bool owed;
  };
  const Case cases[] = {{"answering began", "第1题", false}, {"nothing answered yet", "", true}};
  TheConsoleLink().ClearAccount();
  G_Uid = 7001;
  struct LogOutAtEnd {
    ~LogOutAtEnd() { TheConsoleLink().ClearAccount(); }
  } logOutAtEnd;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SendDeviceTestEnd();
    ASSERT_EQ(console_.ReadType(TcpStuDeviceTestEnd, 8).size(), 8u);
    SendStuProgress(c.progress);
    ASSERT_EQ(console_.Read(216).size(), 216u);

    const auto connects = std::count(main_.reports.begin(), main_.reports.end(), Mt_TcpOk);
    console_.Close();
    tcp_.join();
    tcp_ = std::thread([] { RunTcp(7); });
    ASSERT_TRUE(console_.Accept());
    ASSERT_TRUE(
        PumpUntil([&] { return std::count(main_.reports.begin(), main_.reports.end(), Mt_TcpOk) > connects; }));
    EXPECT_EQ(SayAgainWhenTakenBack(), c.owed);
    TheConsoleLink().ForgetSayings();
  }
}

// The retrain went out and the connection broke. On the next one the client
// asks to be taken back and an upload of the new round asks too, before the
// retrain is said again: the console, reading the connection in order,
// answers both requests before it reads the retrain. The package goes on
// the file channel, which the console reads apart: it must wait for an
// answer the console sent after it read the retrain, or the retrain clears
// the round the package began.
TEST_F(ChannelTest, ANewRoundsPackageWaitsForTheConsoleToReadTheRetrainSaidAgain) {
  TheConsoleLink().ClearAccount();
  G_Uid = 7001;
  struct LogOutAtEnd {
    ~LogOutAtEnd() { TheConsoleLink().ClearAccount(); }
  } logOutAtEnd;
  SednRePractice();
  ASSERT_EQ(console_.ReadType(TcpStuRetrain, 8).size(), 8u);
  const auto connects = std::count(main_.reports.begin(), main_.reports.end(), Mt_TcpOk);
  console_.Close();
  tcp_.join();
  tcp_ = std::thread([] { RunTcp(7); });
  ASSERT_TRUE(console_.Accept());
  ASSERT_TRUE(PumpUntil([&] { return std::count(main_.reports.begin(), main_.reports.end(), Mt_TcpOk) > connects; }));

  ASSERT_TRUE(SayAgainWhenTakenBack());
  ASSERT_EQ(console_.ReadType(TcpStuReconnect, 8).size(), 8u);
  UploadQueue& queue = TheUploadQueue();
  queue.Start();
  QueueAnswer(queue, logs_.Write("answers/9001_E1_0_7001_13.zip", "PK-answer"));
  ASSERT_EQ(console_.ReadType(TcpStuReconnect, 8).size(), 8u);

  // The console from here on: each request answered as it is read.
  std::atomic<bool> readRetrain{false}, answeredAfterRetrain{false};
  console_.Send(Msg(8, TcpStuReconnect));
  console_.Send(Msg(8, TcpStuReconnect));
  std::thread commands([&] {
    for (Bytes head = console_.Read(8); !head.empty(); head = console_.Read(8)) {
      const int32_t type = Get32(head, 0);
      if (type == TcpStuProgress && console_.Read(216 - 8).empty()) return;
      if (type == TcpStuRetrain) readRetrain = true;
      if (type != TcpStuReconnect) continue;
      if (readRetrain) answeredAfterRetrain = true;
      console_.Send(Msg(8, TcpStuReconnect));
    }
  });
  bool retrainReadFirst = false;
  const Bytes upload = console_.ReceiveUpload([&] {
    retrainReadFirst = answeredAfterRetrain.load();
    console_.Send(Msg(8, TcpStuAnsCheckSuccess));
  });
  EXPECT_EQ(Get32(upload, 0), TcpFileUploadAns);
  EXPECT_TRUE(retrainReadFirst) << "the package went before the console had read the retrain said again";
  EXPECT_TRUE(testsupport::WaitUntil([&] { return queue.UploadedCount() == 1; }));
  queue.Stop();
  queue.Join();
  console_.Close();
  commands.join();
}

// The retrain went out and the connection broke; on the next one the client
// asks to be taken back. The new round is handed in with no package, so
// nothing of it waited for the console: the hand-in asks to be taken back
// too and goes only on the answer, behind the retrain said again. Ahead of
// it, the console would read the hand-in first and begin the round after it.
TEST_F(ChannelTest, ARoundsHandInWithoutPackagesGoesBehindTheRetrainSaidAgain) {
  TheConsoleLink().ClearAccount();
  G_Uid = 7001;
  struct LogOutAtEnd {
    ~LogOutAtEnd() { TheConsoleLink().ClearAccount(); }
  } logOutAtEnd;
  SednRePractice();
  ASSERT_EQ(console_.ReadType(TcpStuRetrain, 8).size(), 8u);
  const auto connects = std::count(main_.reports.begin(), main_.reports.end(), Mt_TcpOk);
  console_.Close();
  tcp_.join();
  tcp_ = std::thread([] { RunTcp(7); });
  ASSERT_TRUE(console_.Accept());
  ASSERT_TRUE(PumpUntil([&] { return std::count(main_.reports.begin(), main_.reports.end(), Mt_TcpOk) > connects; }));
  ASSERT_TRUE(SayAgainWhenTakenBack());
  ASSERT_EQ(console_.ReadType(TcpStuReconnect, 8).size(), 8u);

  UploadQueue& queue = TheUploadQueue();
  QueueStoppedAtEnd stopped(queue);
  queue.recoverWaitMs = testsupport::kPatienceMs;
  struct WaitBackAtEnd {
    ~WaitBackAtEnd() { TheUploadQueue().recoverWaitMs = 5000; }
  } waitBackAtEnd;
  queue.Start();
  queue.SetSubmitPending();
  // The console has answered nothing yet: what the hand-in sends now.
  std::vector<std::string> said{console_.ReadSaid()};
  ASSERT_EQ(said.front(), std::to_string(TcpStuReconnect)) << "the hand-in went before the console took him back";
  // Each request answered as the console reads it, the link's first one
  // included.
  console_.Send(Msg(8, TcpStuReconnect));
  console_.Send(Msg(8, TcpStuReconnect));
  while (said.back() != std::to_string(TcpStuPreSubmitAns) && said.back() != "nothing") {
    said.push_back(console_.ReadSaid());
    if (said.back() == std::to_string(TcpStuReconnect)) console_.Send(Msg(8, TcpStuReconnect));
  }
  const std::vector<std::string> behindTheRetrain{"26", "203", "26", "205", "206"};
  EXPECT_EQ(said, behindTheRetrain);
  // The hand-in is owed until the console answers the request behind it.
  ASSERT_EQ(console_.ReadType(TcpStuReconnect, 8).size(), 8u);
  EXPECT_FALSE(queue.OwesNothing());
  console_.Send(Msg(8, TcpStuReconnect));
  EXPECT_TRUE(testsupport::WaitUntil([&] { return queue.OwesNothing(); }));
}

TEST_F(ChannelTest, AnAnswerPackageGoesAfterTheReconnectAnswer) {
  G_Uid = 7001;
  const std::string package = logs_.Write("answers/9001_E1_0_7001_12.zip", "PK-answer");
  UploadQueue& queue = TheUploadQueue();
  queue.Start();
  UpTask task;
  task.path = package;
  task.fileName = "9001_E1_0_7001_12.zip";
  task.uid = 7001;
  queue.AddAnswer();
  queue.Push(task);
  EXPECT_FALSE(AnswerWasSent(package));
  ASSERT_EQ(console_.ReadType(TcpStuReconnect, 8).size(), 8u);
  console_.Send(Msg(8, TcpStuReconnect));
  Bytes upload = console_.ReceiveUpload([this] { console_.Send(Msg(8, TcpStuAnsCheckSuccess)); });
  ASSERT_EQ(upload.size(), 8u + 220u + 9u);
  EXPECT_EQ(Get32(upload, 0), TcpFileUploadAns);
  EXPECT_EQ(Get32(upload, 4), 7001);
  EXPECT_EQ(Get32(upload, 16), 9);  // file size
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(upload.data() + 20)), "9001_E1_0_7001_12.zip");
  EXPECT_EQ(Get32(upload, 224), 0);  // the counter before this package
  EXPECT_EQ(std::string(upload.begin() + 228, upload.end()), "PK-answer");
  ASSERT_TRUE(testsupport::WaitUntil([&] { return queue.UploadedCount() == 1; }));
  EXPECT_EQ(queue.UploadedCount(), queue.AnswerCount());
  // Marked, so that a new exam window does not send it again.
  EXPECT_TRUE(AnswerWasSent(package));
  queue.Stop();
  queue.Join();
}

// The worker hands in once the queue is empty: the console hears first
// which answers this machine could not write, so that it never shows the
// hand-in complete.
TEST_F(ChannelTest, AHandInFromTheQueueGoesAfterTheReportOfUnwrittenAnswers) {
  G_Uid = 7001;
  TheUnsavedAnswers().Begin("9001_E1");
  TheUnsavedAnswers().Note("9001_E1", "13", AnswerPart::kRecording);
  UploadQueue& queue = TheUploadQueue();
  queue.Start();
  queue.SetSubmitPending();
  EXPECT_EQ(console_.ReadSaid(), "33 7001: 1 13");
  EXPECT_EQ(console_.ReadSaid(), std::to_string(TcpSubmitAns));
  EXPECT_EQ(console_.ReadSaid(), std::to_string(TcpStuPreSubmitAns));
  queue.Stop();
  queue.Join();
  TheUnsavedAnswers().Forget();
}

// The queue still holds a package of an earlier login of this machine (uid
// 7002) beside the student's own, both refused until set aside: the hand-in
// names each under the student it belongs to, ahead of the hand-in.
TEST_F(ChannelTest, AHandInNamesEachStudentsHeldPackagesUnderHisOwnUid) {
  G_Uid = 7001;
  UploadQueue& queue = TheUploadQueue();
  RetryPauses pauses(queue, 600000, 600000);  // no second attempt while the test runs
  queue.setAsideAfter = 1;
  queue.Start();
  UpTask earlier;
  earlier.path = logs_.Write("answers/9001_E1_0_7002_12.zip", "PK-earlier");
  earlier.fileName = "9001_E1_0_7002_12.zip";
  earlier.uid = 7002;
  queue.AddAnswer();
  queue.Push(earlier);
  QueueAnswer(queue, logs_.Write("answers/9001_E1_0_7001_13.zip", "PK-own"));
  queue.SetSubmitPending();
  // One miss sets both aside: the hand-in goes and names both.
  LetTransferGo();
  ASSERT_FALSE(console_.ReceiveUpload([this] { console_.Send(Msg(8, TcpStuAnsCheckError)); }).empty());
  EXPECT_EQ(console_.ReadSaid(), "33 7001: 3 9001_E1_0_7001_13.zip");
  EXPECT_EQ(console_.ReadSaid(), "33 7002: 3 9001_E1_0_7002_12.zip");
  EXPECT_EQ(console_.ReadSaid(), std::to_string(TcpSubmitAns));
  EXPECT_EQ(console_.ReadSaid(), std::to_string(TcpStuPreSubmitAns));
  queue.Stop();
  queue.Join();
  queue.setAsideAfter = 3;
}

// The console's word that it stored a package is kept beside the session's
// packages: a run started again, which has heard nothing from the console
// yet, knows that this console confirms, so that its silence on a package
// is taken for a package it does not have. Another session knows nothing of
// it.
TEST_F(ChannelTest, AStoredPackageKeepsThatTheSessionsConsoleConfirms) {
  G_Uid = 7001;
  UpTask task;
  task.path = logs_.Write("answers/9001_E1_0_7001_12.zip", "PK-answer");
  task.fileName = "9001_E1_0_7001_12.zip";
  task.uid = 7001;
  task.examId = "9001";
  task.examNo = "E1";
  UpTask otherSession = task;
  otherSession.examNo = "E2";
  ASSERT_FALSE(ConsoleKnownToConfirm(false, task));
  UploadQueue& queue = TheUploadQueue();
  queue.Start();
  queue.AddAnswer();
  queue.Push(task);
  ASSERT_EQ(console_.ReadType(TcpStuReconnect, 8).size(), 8u);
  console_.Send(Msg(8, TcpStuReconnect));
  ASSERT_FALSE(console_.ReceiveUpload([this] { console_.Send(Msg(8, TcpStuAnsCheckSuccess)); }).empty());
  ASSERT_TRUE(testsupport::WaitUntil([&] { return queue.UploadedCount() == 1; }));
  queue.Stop();
  queue.Join();
  EXPECT_TRUE(ConsoleKnownToConfirm(false, task));
  EXPECT_FALSE(ConsoleKnownToConfirm(false, otherSession));
}

// The console's word decides: a refusal, a silent close (from a console
// that confirmed before) and a transfer it broke off leave the package
// unsent, and it goes again; only "stored" marks it sent and counts it. A
// word that comes with no package in flight, or a second word for one,
// confirms nothing: not the next package either.
TEST_F(ChannelTest, APackageIsSentOnlyOnTheConsolesWordThatItStoredIt) {
  G_Uid = 7001;
  FileLimits().answerWordGraceMs = 300;
  const std::string a = logs_.Write("answers/9001_E1_0_7001_12.zip", "PK-a");
  const std::string b = logs_.Write("answers/9001_E1_0_7001_13.zip", "PK-b");
  UploadQueue& queue = TheUploadQueue();
  queue.retryPauseMs = 20;
  queue.maxRetryPauseMs = 40;
  queue.Start();
  // A word before any package: it shows that this console confirms.
  console_.Send(Msg(8, TcpStuAnsCheckSuccess));
  auto push = [&queue](const std::string& path) {
    UpTask task;
    task.path = path;
    task.fileName = std::filesystem::path(path).filename().string();
    task.uid = 7001;
    queue.AddAnswer();
    queue.Push(task);
  };
  auto attempt = [this](const std::function<void()>& beforeClose, bool headerOnly = false) {
    ASSERT_EQ(console_.ReadType(TcpStuReconnect, 8).size(), 8u);
    console_.Send(Msg(8, TcpStuReconnect));
    ASSERT_FALSE(console_.ReceiveUpload(beforeClose, headerOnly).empty());
  };
  push(a);
  attempt([this] { console_.Send(Msg(8, TcpStuAnsCheckError)); });
  ASSERT_TRUE(PumpUntil([&] { return main_.Has(Mt_AnsCheckError); }));
  attempt([] {});                // silent
  attempt([] {}, true);          // broken off after the request
  EXPECT_FALSE(AnswerWasSent(a));
  EXPECT_EQ(queue.UploadedCount(), 0);
  EXPECT_EQ(queue.PendingCount(), 1u);
  EXPECT_FALSE(main_.Has(Mt_AnsCheckSuccess));
  attempt([this] {
    console_.Send(Msg(8, TcpStuAnsCheckSuccess));
    console_.Send(Msg(8, TcpStuAnsCheckSuccess));  // once too often
  });
  ASSERT_TRUE(testsupport::WaitUntil([&] { return queue.UploadedCount() == 1; }));
  EXPECT_TRUE(AnswerWasSent(a));
  push(b);
  attempt([] {});  // silent: the extra word of the package before does not count
  attempt([this] { console_.Send(Msg(8, TcpStuAnsCheckSuccess)); });
  ASSERT_TRUE(testsupport::WaitUntil([&] { return queue.UploadedCount() == 2; }));
  EXPECT_TRUE(AnswerWasSent(b));
  EXPECT_TRUE(PumpUntil([&] { return main_.Has(Mt_AnsCheckSuccess); }));
  queue.Stop();
  queue.Join();
  queue.retryPauseMs = 1000;
  queue.maxRetryPauseMs = 30000;
}

// An older console never says a word: a package it took whole is handed
// over as before, but it keeps no sent mark, so the export still carries
// it and a later window sends it again.
TEST_F(ChannelTest, AnOlderConsolesPackageIsHandedOverButNotMarkedSent) {
  G_Uid = 7001;
  FileLimits().answerWordGraceMs = 300;
  const std::string package = logs_.Write("answers/9001_E1_0_7001_12.zip", "PK-answer");
  UploadQueue& queue = TheUploadQueue();
  queue.Start();
  UpTask task;
  task.path = package;
  task.fileName = "9001_E1_0_7001_12.zip";
  task.uid = 7001;
  queue.AddAnswer();
  queue.Push(task);
  ASSERT_EQ(console_.ReadType(TcpStuReconnect, 8).size(), 8u);
  console_.Send(Msg(8, TcpStuReconnect));
  ASSERT_FALSE(console_.ReceiveUpload().empty());
  ASSERT_TRUE(testsupport::WaitUntil([&] { return queue.UploadedCount() == 1; }));
  EXPECT_EQ(queue.PendingCount(), 0u);
  EXPECT_FALSE(AnswerWasSent(package));
  queue.Stop();
  queue.Join();
}

// A slow link: the console takes the package's bytes far more slowly than
// the wait for its word. The student waits while its bytes still leave, so
// the one transfer ends whole and its word settles the package; no second
// transfer starts meanwhile.
TEST_F(ChannelTest, AStudentWaitsForItsWordWhileItsBytesStillLeave) {
  G_Uid = 7001;
  const FileChannelLimits limits = FileLimits();
  // Long enough that a reader stalled a moment by a busy machine is not
  // given up on; the transfer below takes well over it.
  FileLimits().answerWordWaitMs = 5000;
  FileLimits().answerWordGraceMs = 300;
  console_.NarrowTransfers();
  const std::string bytes(40 * 1024, 'r');
  const std::string package = logs_.Write("answers/9001_E1_0_7001_12.zip", bytes);
  UploadQueue& queue = TheUploadQueue();
  const RetryPauses pauses(queue, 20, 40);
  queue.Start();
  console_.Send(Msg(8, TcpStuAnsCheckSuccess));  // this console confirms
  QueueAnswer(queue, package);
  ASSERT_NO_FATAL_FAILURE(LetTransferGo());
  const int fd = console_.AcceptTransfer();
  ASSERT_GE(fd, 0);
  // A quarter of a kilobyte each 50 ms: over eight seconds in all, most of
  // it after the student's last bytes went into its send queue. The console
  // answers pings meanwhile, so that the command channel, silent that long,
  // is not taken for lost.
  const size_t all = 8 + 220 + bytes.size();
  int pieces = 0;
  const auto pongNowAndThen = [&] {
    if (++pieces % 20 == 0) console_.Send(Msg(8, TcpStuPing));
  };
  EXPECT_EQ(ReadSlowly(fd, all, 256, std::chrono::milliseconds(50), pongNowAndThen), all);
  console_.Send(Msg(8, TcpStuAnsCheckSuccess));
  close(fd);
  ASSERT_TRUE(testsupport::WaitUntil([&] { return queue.UploadedCount() == 1; }));
  EXPECT_TRUE(AnswerWasSent(package));
  EXPECT_EQ(Log().find("监考机没有确认答案包"), std::string::npos);
  queue.Stop();
  queue.Join();
  FileLimits() = limits;
}

// A lossy slow link: the console's machine acknowledges nothing for far
// longer than the wait for its word (a retransmission backing off), then
// takes the rest. The student does not give the transfer up while its bytes
// are still on their way, short of a stall longer than the console's own:
// the one transfer ends whole and the console's word settles it.
TEST_F(ChannelTest, AStudentKeepsATransferWhoseBytesStallLongerThanTheWaitForTheWord) {
  G_Uid = 7001;
  const FileChannelLimits limits = FileLimits();
  FileLimits().answerWordWaitMs = 300;
  FileLimits().answerStallMs = 600000;
  FileLimits().answerWordGraceMs = 300;
  console_.NarrowTransfers();
  const std::string bytes(40 * 1024, 's');
  const std::string package = logs_.Write("answers/9001_E1_0_7001_12.zip", bytes);
  UploadQueue& queue = TheUploadQueue();
  const RetryPauses pauses(queue, 600000, 600000);  // a second attempt would show as a second transfer
  queue.Start();
  console_.Send(Msg(8, TcpStuAnsCheckSuccess));  // this console confirms
  QueueAnswer(queue, package);
  ASSERT_NO_FATAL_FAILURE(LetTransferGo());
  const int fd = console_.AcceptTransfer();
  ASSERT_GE(fd, 0);
  const size_t all = 8 + 220 + bytes.size();
  // The student's send queue holds what the console has not taken yet.
  ASSERT_TRUE(testsupport::WaitUntil([&] { return net::UnsentBytes(m_tcpFileSocket.load()) > 0; }));
  // The stall itself: many times the wait for the word, nothing taken.
  std::this_thread::sleep_for(std::chrono::milliseconds(3000));
  EXPECT_EQ(ReadSlowly(fd, all, 4096, std::chrono::milliseconds(0)), all);
  console_.Send(Msg(8, TcpStuAnsCheckSuccess));
  close(fd);
  ASSERT_TRUE(testsupport::WaitUntil([&] { return queue.UploadedCount() == 1; }));
  EXPECT_TRUE(AnswerWasSent(package));
  EXPECT_EQ(Log().find("答案包仍未发完"), std::string::npos);
  queue.Stop();
  queue.Join();
  FileLimits() = limits;
}

// The console took the package whole but said nothing within the wait; its
// word, when it comes before the next package goes, still names this one:
// the package is marked sent and counted, and goes no more.
TEST_F(ChannelTest, ALateWordSettlesThePackageItNames) {
  G_Uid = 7001;
  const FileChannelLimits limits = FileLimits();
  FileLimits().answerWordWaitMs = 200;
  FileLimits().answerWordGraceMs = 200;
  const std::string package = logs_.Write("answers/9001_E1_0_7001_12.zip", "PK-answer");
  UploadQueue& queue = TheUploadQueue();
  queue.retryPauseMs = 600000;  // no second attempt while the test runs
  queue.maxRetryPauseMs = 600000;
  queue.Start();
  console_.Send(Msg(8, TcpStuAnsCheckSuccess));  // this console confirms
  UpTask task;
  task.path = package;
  task.fileName = "9001_E1_0_7001_12.zip";
  task.uid = 7001;
  queue.AddAnswer();
  queue.Push(task);
  ASSERT_EQ(console_.ReadType(TcpStuReconnect, 8).size(), 8u);
  console_.Send(Msg(8, TcpStuReconnect));
  const int fd = console_.AcceptTransfer();
  ASSERT_GE(fd, 0);
  EXPECT_EQ(ReadSlowly(fd, 8 + 220 + 9, 4096, std::chrono::milliseconds(0)), 8u + 220u + 9u);
  // The transfer stays open and silent until the student gave up waiting.
  ASSERT_TRUE(testsupport::WaitUntil([&] { return Log().find("监考机没有确认答案包") != std::string::npos; }));
  EXPECT_EQ(queue.UploadedCount(), 0);
  console_.Send(Msg(8, TcpStuAnsCheckSuccess));
  ASSERT_TRUE(testsupport::WaitUntil([&] { return queue.UploadedCount() == 1; }));
  EXPECT_EQ(queue.PendingCount(), 0u);
  EXPECT_TRUE(AnswerWasSent(package));
  close(fd);
  queue.Stop();
  queue.Join();
  FileLimits() = limits;
}

// A console not yet known to confirm packages says nothing on one. Only a
// transfer whose every byte reached it and that it did not cut is taken for
// a package it has; one that left bytes behind, or that the console closed
// or reset before its end, is a failed attempt: the package stays queued,
// uncounted and unmarked, for its next attempt.
TEST_F(ChannelTest, ASilentConsoleHasThePackageOnlyWhenTheTransferEndedWhole) {
  enum class Console { kReadsItAllAndCloses, kNeverReads, kClosesBeforeReading, kResetsWithEveryByteIn };
  const struct {
    const char* what;
    Console console;
    bool handedOver;
  } cases[] = {
      {"reads it all and closes", Console::kReadsItAllAndCloses, true},
      {"closes before reading the request", Console::kClosesBeforeReading, false},
      {"resets it with every byte acknowledged", Console::kResetsWithEveryByteIn, false},
      // Last: its narrow transfers stay for the rest of the test.
      {"never reads: bytes left unsent", Console::kNeverReads, false},
  };
  G_Uid = 7001;
  const FileChannelLimits limits = FileLimits();
  FileLimits().answerWordWaitMs = 300;
  FileLimits().answerStallMs = 300;
  FileLimits().answerWordGraceMs = 200;
  UploadQueue& queue = TheUploadQueue();
  const RetryPauses pauses(queue, 600000, 600000);  // no second attempt while a case runs
  const std::string bytes(10 * 1024, 'r');
  const size_t all = 8 + 220 + bytes.size();
  int item = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.console == Console::kNeverReads) console_.NarrowTransfers();
    const std::string name = "9001_E1_0_7001_" + std::to_string(++item) + ".zip";
    const std::string package = logs_.Write("answers/" + name, bytes);
    queue.Start();
    QueueAnswer(queue, package);
    ASSERT_NO_FATAL_FAILURE(LetTransferGo());
    const int fd = console_.AcceptTransfer();
    ASSERT_GE(fd, 0);
    switch (c.console) {
      case Console::kReadsItAllAndCloses:
        EXPECT_EQ(ReadSlowly(fd, all, 4096, std::chrono::milliseconds(0)), all);
        close(fd);
        break;
      case Console::kNeverReads:
        break;
      case Console::kClosesBeforeReading:
        close(fd);
        break;
      case Console::kResetsWithEveryByteIn:
        ASSERT_TRUE(testsupport::WaitUntil([&] { return QueuedAt(fd) == all; }));
        close(fd);  // with bytes unread: a reset
        break;
    }
    const std::string settled = "按已交出计，保留为未上传: " + name;
    const std::string missed = "答案包未送达(发送失败)，稍后重发: " + name;
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] { return queue.UploadedCount() == 1 || Log().find(missed) != std::string::npos; }));
    EXPECT_EQ(Log().find(c.handedOver ? missed : settled), std::string::npos);
    EXPECT_EQ(queue.UploadedCount(), c.handedOver ? 1 : 0);
    EXPECT_EQ(queue.PendingCount(), c.handedOver ? 0u : 1u);
    EXPECT_FALSE(AnswerWasSent(package));
    if (c.console == Console::kNeverReads) close(fd);
    queue.Stop();
    queue.Join();
  }
  FileLimits() = limits;
}

// The console held a package's transfer open past the wait, its bytes all
// in, and said nothing: the package was handed over silently. Its word
// comes only while the next package is on its way, before that package's
// own: it settles the package it names, not the next one, and neither goes
// again.
TEST_F(ChannelTest, ALateWordDuringTheNextPackageSettlesItsOwnPackage) {
  G_Uid = 7001;
  const FileChannelLimits limits = FileLimits();
  FileLimits().answerWordWaitMs = 300;
  FileLimits().answerWordGraceMs = 200;
  UploadQueue& queue = TheUploadQueue();
  const RetryPauses pauses(queue, 600000, 600000);
  const std::string first = logs_.Write("answers/9001_E1_0_7001_12.zip", "PK-first");
  const std::string second = logs_.Write("answers/9001_E1_0_7001_13.zip", "PK-second");
  queue.Start();
  QueueAnswer(queue, first);
  QueueAnswer(queue, second);
  ASSERT_NO_FATAL_FAILURE(LetTransferGo());
  const int held = console_.AcceptTransfer();
  ASSERT_GE(held, 0);
  EXPECT_EQ(ReadSlowly(held, 8 + 220 + 8, 4096, std::chrono::milliseconds(0)), 8u + 220u + 8u);
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] { return Log().find("按已交出计，保留为未上传: 9001_E1_0_7001_12.zip") != std::string::npos; }));
  ASSERT_NO_FATAL_FAILURE(LetTransferGo());
  const int next = console_.AcceptTransfer();
  ASSERT_GE(next, 0);
  EXPECT_EQ(ReadSlowly(next, 8 + 220 + 9, 4096, std::chrono::milliseconds(0)), 8u + 220u + 9u);
  console_.Send(Msg(8, TcpStuAnsCheckSuccess));  // the first package's
  console_.Send(Msg(8, TcpStuAnsCheckSuccess));  // the second's
  close(next);
  close(held);
  ASSERT_TRUE(testsupport::WaitUntil([&] {
    return AnswerWasSent(first) && AnswerWasSent(second) && queue.UploadedCount() == 2 && queue.PendingCount() == 0;
  }));
  EXPECT_EQ(Log().find("未确认的答案包重新上传"), std::string::npos);
  queue.Stop();
  queue.Join();
  FileLimits() = limits;
}

// The console stopped taking the package's bytes: the student gives up on
// the transfer, and it ends there, before the package's next transfer
// starts; its bytes do not go on beside those of the next.
TEST_F(ChannelTest, ATransferGivenUpWhileItsBytesWaitEndsBeforeTheNext) {
  G_Uid = 7001;
  const FileChannelLimits limits = FileLimits();
  FileLimits().answerWordWaitMs = 300;
  FileLimits().answerStallMs = 300;
  FileLimits().answerWordGraceMs = 200;
  console_.NarrowTransfers();
  const std::string bytes(10 * 1024, 'r');
  const std::string package = logs_.Write("answers/9001_E1_0_7001_12.zip", bytes);
  UploadQueue& queue = TheUploadQueue();
  const RetryPauses pauses(queue, 20, 40);
  queue.Start();
  console_.Send(Msg(8, TcpStuAnsCheckSuccess));  // this console confirms
  QueueAnswer(queue, package);
  ASSERT_NO_FATAL_FAILURE(LetTransferGo());
  const int first = console_.AcceptTransfer();
  ASSERT_GE(first, 0);
  // Nothing is read of the first until the second transfer is there.
  ASSERT_NO_FATAL_FAILURE(LetTransferGo());
  Bytes second = console_.ReceiveUpload([this] { console_.Send(Msg(8, TcpStuAnsCheckSuccess)); });
  EXPECT_EQ(second.size(), 8u + 220u + bytes.size());
  const size_t all = 8 + 220 + bytes.size();
  EXPECT_LT(ReadSlowly(first, all, 4096, std::chrono::milliseconds(0)), all);
  close(first);
  ASSERT_TRUE(testsupport::WaitUntil([&] { return queue.UploadedCount() == 1; }));
  EXPECT_TRUE(AnswerWasSent(package));
  queue.Stop();
  queue.Join();
  FileLimits() = limits;
}

// The console goes on talking on the command channel but takes nothing
// the student sends: a send that moves no byte for as long as the console
// may stay silent fails, and the channel is given up and connected anew,
// instead of holding the sender, and every sender behind it, for good.
TEST_F(ChannelTest, ACommandTheConsoleStopsTakingGivesTheChannelUp) {
  const ChannelKeptAlive alive(console_);
  const wire::Bytes many(8 << 20, 0);  // many times the sockets' buffers
  auto send = std::async(std::launch::async, [&many] { return SendLocked(many); });
  const bool ended = send.wait_for(testsupport::kPatience) == std::future_status::ready;
  if (!ended) console_.Drop();  // wakes the send
  ASSERT_TRUE(ended) << "the send waited on the console without a bound";
  EXPECT_FALSE(send.get());
  EXPECT_TRUE(PumpUntil([&] { return main_.Has(Mt_Reconn); })) << "the channel was not given up";
  EXPECT_NE(Log().find("ms未接收命令通道的数据，断开重连"), std::string::npos);
}

// The console's command channel lives (it answers every request to take
// the student back and never falls silent) while its file channel stops
// taking a package many times the sockets' buffers. Each attempt fails in
// the write, at the stall bound, as a miss; after three the hand-in goes
// with the package named as held, and the package stays queued.
TEST_F(ChannelTest, APackageTheConsoleStopsTakingFailsEachAttemptAtTheStallBound) {
  G_Uid = 7001;
  UploadQueue& queue = TheUploadQueue();
  const RetryPauses pauses(queue, 20, 40);
  const QueueStoppedAtEnd stopped(queue);
  FileLimits().answerWordWaitMs = 300;
  FileLimits().answerStallMs = 300;
  FileLimits().answerWordGraceMs = 200;
  const std::string bytes(6 << 20, 'm');
  const std::string package = logs_.Write("answers/9001_E1_0_7001_12.zip", bytes);
  queue.Start();
  HeldTransfers held;
  const ChannelKeptAlive alive(console_);
  console_.Send(Msg(8, TcpStuAnsCheckSuccess));  // this console confirms
  QueueAnswer(queue, package);
  queue.SetSubmitPending();
  for (int attempt = 1; attempt <= queue.setAsideAfter; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    ASSERT_NO_FATAL_FAILURE(LetTransferGo());
    const int fd = console_.AcceptTransfer();
    ASSERT_GE(fd, 0);
    held.fds.push_back(fd);
  }
  ASSERT_TRUE(testsupport::WaitUntil([&] { return Log().find("SendSubmitAns ok =1") != std::string::npos; }))
      << "the hand-in did not go";
  const std::string log = Log();
  const std::string stalled = "sendFile error file stream: 监考机300ms未接收答案包的数据";
  size_t stalls = 0;
  for (size_t at = log.find(stalled); at != std::string::npos; at = log.find(stalled, at + 1)) ++stalls;
  EXPECT_EQ(stalls, static_cast<size_t>(queue.setAsideAfter));
  EXPECT_NE(log.find("交卷时仍有1个答案包未送达"), std::string::npos);
  EXPECT_EQ(queue.PendingCount(), 1u);
  EXPECT_EQ(queue.UploadedCount(), 0);
  EXPECT_FALSE(AnswerWasSent(package));
}

// A transfer that the student stops before the console took its bytes (the
// console reads none until then): a new command channel after the old one
// was lost, or the program's end, closes the file socket, while the
// package's bytes wait in the student's send queue or while a package
// larger than that queue is still being written. The transfer is reset
// there; its queued bytes do not go on by themselves for the console to
// store after the student stopped waiting for its word. The student's log
// names his own side as the one that cut it, not the console.
struct Stop {
  const char* name;
  bool programEnd;    // else a new command channel
  size_t size;        // of the package
  const char* named;  // the student's log line
};
void PrintTo(const Stop& stop, std::ostream* out) { *out << stop.name; }

class StoppedTransfer : public ChannelTest, public ::testing::WithParamInterface<Stop> {
 protected:
  void StopTheTransfer() {
    if (GetParam().programEnd) {
      CloseFileSocket("程序退出");
      return;
    }
    // The command channel is lost, and the reconnection opens a new one.
    console_.Close();
    tcp_.join();
    main_.reports.clear();
    tcp_ = std::thread([] { RunTcp(7); });
    ASSERT_TRUE(console_.Accept());
    ASSERT_TRUE(PumpUntil([&] { return main_.Has(Mt_TcpOk); }));
  }
};

TEST_P(StoppedTransfer, IsResetNotLeftToGoOn) {
  G_Uid = 7001;
  UploadQueue& queue = TheUploadQueue();
  const RetryPauses pauses(queue, 600000, 600000);  // no second attempt while the test runs
  const QueueStoppedAtEnd stopped(queue);
  FileLimits().answerWordWaitMs = 600000;  // the student does not give up by itself
  FileLimits().answerStallMs = 600000;
  FileLimits().answerWordGraceMs = 200;
  console_.NarrowTransfers();
  const std::string bytes(GetParam().size, 'r');
  const std::string package = logs_.Write("answers/9001_E1_0_7001_12.zip", bytes);
  queue.Start();
  console_.Send(Msg(8, TcpStuAnsCheckSuccess));  // this console confirms
  QueueAnswer(queue, package);
  ASSERT_NO_FATAL_FAILURE(LetTransferGo());
  HeldTransfers held;
  const int fd = console_.AcceptTransfer();
  ASSERT_GE(fd, 0);
  held.fds.push_back(fd);
  // What did not reach the console waits in the student's send queue: all
  // of the package that it holds, or as much as it takes.
  const size_t all = 8 + 220 + bytes.size();
  ASSERT_TRUE(testsupport::WaitUntil([&] {
    const long unsent = net::UnsentBytes(m_tcpFileSocket.load());
    return unsent > 0 && (bytes.size() > (1u << 20) || static_cast<size_t>(unsent) + QueuedAt(fd) == all);
  }));
  ASSERT_NO_FATAL_FAILURE(StopTheTransfer());
  EXPECT_LT(ReadSlowly(fd, all, 4096, std::chrono::milliseconds(0)), all);
  ASSERT_TRUE(testsupport::WaitUntil([&] { return Log().find(GetParam().named) != std::string::npos; }))
      << "the log does not name the cut for what it was";
  // No miss: the console may have been taking it.
  ASSERT_TRUE(testsupport::WaitUntil([&] { return Log().find("答案包的传送被本机中断") != std::string::npos; }));
  EXPECT_EQ(Log().find("答案包未送达("), std::string::npos);
  const std::string log = Log();
  EXPECT_EQ(log.find("监考机中断了答案包的传送"), std::string::npos);
  EXPECT_EQ(log.find("答案包仍未发完"), std::string::npos);
  EXPECT_EQ(log.find("监考机没有确认答案包"), std::string::npos);
  EXPECT_FALSE(AnswerWasSent(package));
  EXPECT_EQ(queue.PendingCount(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    ChannelTest, StoppedTransfer,
    ::testing::Values(Stop{"ByANewCommandChannel", false, 10 * 1024, "本机中断了答案包的传送(命令通道重新连接)"},
                      Stop{"AtTheProgramsEnd", true, 10 * 1024, "本机中断了答案包的传送(程序退出)"},
                      Stop{"ByANewCommandChannelWhileItIsWritten", false, 6 << 20,
                           "sendFile error file stream: 本机中断了传送(命令通道重新连接)"}),
    [](const auto& info) { return std::string(info.param.name); });

// The console stops taking a package many times the sockets' buffers and,
// at its own stall window, refuses it on the command channel, or says
// nothing, and closes the transfer (or its close has not reached the
// student yet). The student's attempt ends there, as a miss, long before
// its own stall bound (minutes here), and writes nothing more into the
// closed transfer, also where its kernel would still take bytes (the
// console's side reads on after its close). After three such misses the
// hand-in goes, naming the package.
struct ConsoleEnd {
  const char* name;
  bool refuses;  // its word 11 goes first
  bool closes;
  bool readsOn;         // the student's bytes still find room after the close
  const char* sendEnd;  // why the student's log says the send ended
  const char* miss;
  bool refusalLast = false;  // its word comes only once the student saw its close
};
void PrintTo(const ConsoleEnd& end, std::ostream* out) { *out << end.name; }

class ConsoleEndsTransfer : public ChannelTest, public ::testing::WithParamInterface<ConsoleEnd> {};

TEST_P(ConsoleEndsTransfer, TheAttemptEndsThereAsAMiss) {
  const ConsoleEnd& c = GetParam();
  G_Uid = 7001;
  UploadQueue& queue = TheUploadQueue();
  const RetryPauses pauses(queue, 300, 600);
  const QueueStoppedAtEnd stopped(queue);
  // Only the console's own end can end an attempt within the test.
  FileLimits().answerWordWaitMs = 600000;
  FileLimits().answerStallMs = 600000;
  // A refusal may come just after the close is seen: it is waited for. A
  // close without one is a failed attempt after a short grace.
  FileLimits().answerWordGraceMs = c.refuses ? testsupport::kPatienceMs : 200;
  console_.NarrowTransfers();
  const ChannelKeptAlive alive(console_);
  console_.Send(Msg(8, TcpStuAnsCheckSuccess));  // this console confirms
  const std::string name = "9001_E1_0_7001_12.zip";
  const std::string package = logs_.Write("answers/" + name, std::string(6 << 20, 'm'));
  queue.Start();
  QueueAnswer(queue, package);
  queue.SetSubmitPending();
  for (int attempt = 1; attempt <= queue.setAsideAfter; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    ASSERT_NO_FATAL_FAILURE(LetTransferGo());
    const int fd = console_.AcceptTransfer();
    ASSERT_GE(fd, 0);
    const size_t written = WrittenOnceStill(fd);
    const std::string missed =
        std::string("答案包未送达(") + c.miss + ")，稍后重发: " + name + " 次数:" + std::to_string(attempt);
    if (c.refuses && !c.refusalLast) {
      console_.Send(Msg(8, TcpStuAnsCheckError));
      // The close follows once the student holds the refusal: both are
      // then in by the send's next look, or it ended on the refusal.
      ASSERT_TRUE(testsupport::WaitUntil([&] {
        return TheConsoleLink().WaitAnswerWord(0) == ConsoleLink::AnswerWord::kRefused ||
               Log().find(missed) != std::string::npos;
      }));
    }
    if (c.closes) shutdown(fd, SHUT_WR);  // what the student sees of the console's close
    if (c.refusalLast) {
      const std::string ended = std::string("sendFile error file stream: ") + c.sendEnd;
      ASSERT_TRUE(testsupport::WaitUntil([&] { return Occurrences(Log(), ended) == static_cast<size_t>(attempt); }));
      console_.Send(Msg(8, TcpStuAnsCheckError));
    }
    size_t taken = 0;
    if (c.readsOn) taken = ReadSlowly(fd, std::numeric_limits<size_t>::max(), 64 * 1024, std::chrono::milliseconds(0));
    EXPECT_TRUE(testsupport::WaitUntil([&] { return Log().find(missed) != std::string::npos; }))
        << "the attempt did not end as a miss";
    // A write under way when the close came may still have put its piece in.
    if (c.readsOn) {
      EXPECT_LE(taken, written + 8192) << "bytes were written after the console's close";
    }
    close(fd);
  }
  const std::string log = Log();
  EXPECT_EQ(log.find("未接收答案包的数据"), std::string::npos) << "an attempt ended as a stall";
  EXPECT_EQ(Occurrences(log, "sendFile error"), static_cast<size_t>(queue.setAsideAfter));
  EXPECT_EQ(Occurrences(log, std::string("sendFile error file stream: ") + c.sendEnd),
            static_cast<size_t>(queue.setAsideAfter));
  // The hand-in, behind the package named as held; the package's next
  // attempt may ask for the student meanwhile.
  std::vector<std::string> said;
  while (said.size() < 3) {
    const std::string next = console_.ReadSaid();
    if (next == "nothing") break;
    if (next != std::to_string(TcpStuReconnect)) said.push_back(next);
  }
  EXPECT_EQ(said, (std::vector<std::string>{"33 7001: 3 " + name, std::to_string(TcpSubmitAns),
                                            std::to_string(TcpStuPreSubmitAns)}));
  EXPECT_EQ(queue.PendingCount(), 1u);
  EXPECT_FALSE(AnswerWasSent(package));
}

INSTANTIATE_TEST_SUITE_P(
    ChannelTest, ConsoleEndsTransfer,
    ::testing::Values(
        // The refusal is the more specific word.
        ConsoleEnd{"RefusesThenCloses", true, true, false, "监考机未能保存答案包", "监考机未能保存"},
        ConsoleEnd{"ClosesWithoutAWord", false, true, false, "监考机关闭了传送", "发送失败"},
        ConsoleEnd{"RefusesThenClosesWhileBytesStillFindRoom", true, true, true, "监考机未能保存答案包", "监考机未能保存"},
        ConsoleEnd{"ClosesWithoutAWordWhileBytesStillFindRoom", false, true, true, "监考机关闭了传送", "发送失败"},
        ConsoleEnd{"RefusesBeforeItsCloseArrives", true, false, false, "监考机未能保存答案包", "监考机未能保存"},
        // The word travels on the command channel and may come after the
        // close: it is waited for.
        ConsoleEnd{"ClosesThenRefuses", true, true, false, "监考机关闭了传送", "监考机未能保存", true}),
    [](const auto& info) { return std::string(info.param.name); });

// Two packages stall: the console closes each transfer unread, whichever
// package it carries. After three such misses in all the hand-in goes,
// naming both while both are still queued, not after three misses of each;
// once the console takes them, each arrives once.
TEST_F(ChannelTest, TwoStalledPackagesHoldTheHandInForThreeMissesInAll) {
  G_Uid = 7001;
  UploadQueue& queue = TheUploadQueue();
  // Longer than a pass: the other package goes while one waits out its pause.
  const RetryPauses pauses(queue, 2000, 4000);
  const QueueStoppedAtEnd stopped(queue);
  // Every request is answered here, however late under load.
  struct LongRecoverWait {
    UploadQueue& queue;
    const int was = queue.recoverWaitMs;
    ~LongRecoverWait() { queue.recoverWaitMs = was; }
  } longWait{queue};
  queue.recoverWaitMs = testsupport::kPatienceMs;
  // Only the console's close ends an attempt within the test.
  FileLimits().answerWordWaitMs = 600000;
  FileLimits().answerStallMs = 600000;
  FileLimits().answerWordGraceMs = 200;
  const ChannelKeptAlive alive(console_);
  console_.Send(Msg(8, TcpStuAnsCheckSuccess));  // this console confirms
  const std::vector<std::string> names{"9001_E1_0_7001_12.zip", "9001_E1_0_7001_13.zip"};
  queue.Start();
  for (const std::string& name : names) QueueAnswer(queue, logs_.Write("answers/" + name, "PK" + name));
  queue.SetSubmitPending();
  for (int attempt = 1; attempt <= queue.setAsideAfter; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    ASSERT_NO_FATAL_FAILURE(LetTransferGo());
    const int fd = console_.AcceptTransfer();
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return QueuedAt(fd) > 0; }));
    close(fd);  // unread: a reset
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] { return Occurrences(Log(), "答案包未送达(") == static_cast<size_t>(attempt); }))
        << "the attempt did not end as a miss";
  }
  // Every request answered, the hand-in read out up to its end.
  std::vector<std::string> said;
  while (said.empty() || said.back() != std::to_string(TcpStuPreSubmitAns)) {
    const std::string next = console_.ReadSaid();
    if (next == "nothing") break;
    if (next == std::to_string(TcpStuReconnect)) {
      console_.Send(Msg(8, TcpStuReconnect));
      continue;
    }
    said.push_back(next);
  }
  EXPECT_EQ(said, (std::vector<std::string>{"33 7001: 3 " + names[0] + ", 3 " + names[1],
                                            std::to_string(TcpSubmitAns), std::to_string(TcpStuPreSubmitAns)}));
  const std::string log = Log();
  EXPECT_EQ(Occurrences(log, names[0] + " 次数:1") + Occurrences(log, names[1] + " 次数:1"), 2u)
      << "the misses did not take turns";
  EXPECT_EQ(queue.PendingCount(), 2u);
  EXPECT_EQ(queue.SetAsideCount(), 2u);
  // The console takes them now: each arrives once, behind the answer to
  // the request behind the hand-in and its own.
  ASSERT_NO_FATAL_FAILURE(LetTransferGo());  // the request behind the hand-in
  std::vector<std::string> received;
  for (size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE("package " + std::to_string(i + 1));
    ASSERT_NO_FATAL_FAILURE(LetTransferGo());
    const Bytes got = console_.ReceiveUpload([this] { console_.Send(Msg(8, TcpStuAnsCheckSuccess)); });
    ASSERT_GE(got.size(), 228u);
    received.emplace_back(reinterpret_cast<const char*>(got.data() + 20));
  }
  std::sort(received.begin(), received.end());
  EXPECT_EQ(received, names);
  ASSERT_TRUE(testsupport::WaitUntil([&] { return queue.PendingCount() == 0; }));
  EXPECT_EQ(queue.UploadedCount(), 2);
}

// The console's file port answers no connection: each attempt is given up
// at the stall bound, as a miss, not after the kernel's two minutes of
// retries.
TEST_F(ChannelTest, AFileConnectionTheConsoleNeverAnswersIsGivenUpAtTheStallBound) {
  G_Uid = 7001;
  UploadQueue& queue = TheUploadQueue();
  const RetryPauses pauses(queue, 600000, 600000);  // one attempt
  const QueueStoppedAtEnd stopped(queue);
  FileLimits().answerWordWaitMs = 1000;
  FileLimits().answerStallMs = 1000;
  const FullAcceptQueue full(console_.port + 1);
  ASSERT_TRUE(full.full);
  const std::string name = "9001_E1_0_7001_12.zip";
  queue.Start();
  QueueAnswer(queue, logs_.Write("answers/" + name, "PK-answer"));
  ASSERT_NO_FATAL_FAILURE(LetTransferGo());
  EXPECT_TRUE(testsupport::WaitUntil(
      [&] { return Log().find("答案包未送达(发送失败)，稍后重发: " + name) != std::string::npos; }));
  EXPECT_NE(Log().find("文件通道连接监考机失败 err:" + std::to_string(ETIMEDOUT)), std::string::npos);
}

// The console's command port answers no connection: the connect is given
// up after as long a silence as the channel may keep, and the main window
// hears of it, not after the kernel's two minutes of retries.
TEST_F(ChannelTest, ACommandConnectionTheConsoleNeverAnswersIsGivenUp) {
  const int listener = FakeConsole::Listen(0);
  ASSERT_GE(listener, 0);
  const int port = net::LocalPort(listener);
  const FullAcceptQueue full(port);
  ASSERT_TRUE(full.full);
  console_.Close();
  tcp_.join();
  main_.reports.clear();
  UseConsole("127.0.0.1", port);
  tcp_ = std::thread([] { RunTcp(7); });
  EXPECT_TRUE(PumpUntil([&] { return main_.Has(Mt_TcpErr); })) << "the connect was not given up";
  EXPECT_NE(Log().find("RunTcp end, connect error"), std::string::npos);
  close(listener);
}

}  // namespace
