// The command channel running in-process against raw student sockets.
#include <glog/logging.h>
#include <gtest/gtest.h>
#include <map>
#include <thread>

#include "protocol/exitpassword.h"
#include "protocol/command.h"
#include "protocol/proxy.h"
#include "teacher/network/response.h"
#include "tests/support/loglines.h"
#include "tests/support/wakeups.h"
#include "tests/teacher/database/fileholder.h"
#include "tests/teacher/database/smalldisk.h"
#include "tests/teacher/network/support/fixture.h"
#include "teacher/foundation/tool.h"

namespace {

using namespace nettest;

int32_t BoundUid(NetServer&, int32_t uid) {
  ConnPtr c = FindUidSocket(uid);
  return c ? static_cast<int32_t>(c->sock.id) : 0;
}

// The console's send buffer of a connection made small, as on a slow link:
// what the student does not read backs up after a few kilobytes.
void ShrinkSendBuffer(const ConnPtr& conn) {
  int size = 4096;
  ASSERT_EQ(setsockopt(conn->sock.Socket(), SOL_SOCKET, SO_SNDBUF, &size, sizeof size), 0);
}

// Bytes sent by a thread of their own, which may block until the console
// reads them; the student's socket is shut down before the thread is joined.
class Flood {
 public:
  Flood(int fd, Bytes bytes)
      : fd_(fd), thread_([fd, b = std::move(bytes)] {
          size_t done = 0;
          while (done < b.size()) {
            ssize_t n = send(fd, b.data() + done, b.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return;
            done += static_cast<size_t>(n);
          }
        }) {}
  ~Flood() {
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
  }

 private:
  int fd_;
  std::thread thread_;
};

TEST(ClassroomCommandChannel, FirstMessageIsTheExamInformationWithAPasswordDigest) {
  NetServer net;
  g_passwordStr = "12345";
  g_examNum = 3;
  g_isRestoreDeclined = true;
  Student s;
  ASSERT_TRUE(s.Connect(net.port));
  auto first = s.Expect(TcpExamInfo);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->size(), 8192u);
  auto info = proto::ExamInfo::Decode(*first);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->exam_id, 9001);
  EXPECT_EQ(info->exam_no, "20261213093000");
  EXPECT_EQ(info->exam_num, 3);
  EXPECT_EQ(info->exam_status, 2);
  EXPECT_EQ(info->restore_declined, 1);
  EXPECT_EQ(info->exit_password, proto::ExitPasswordDigest("20261213093000", "12345"));
  std::string wire(first->begin(), first->end());
  EXPECT_EQ(wire.find("12345\0", 0), std::string::npos) << "the password itself never travels";
}

TEST(ClassroomCommandChannel, SplitAndMergedMessages) {
  NetServer net;
  auto s = net.ConnectAs(7001);

  // A header that arrives as 5 and 3 bytes is answered once.
  s->SendPieces(Header(TcpStuPing, 0), {5});
  auto pong = s->Expect(TcpStuPing);
  ASSERT_TRUE(pong);
  EXPECT_EQ(*pong, Header(TcpStuPing, 0));

  // A progress report that arrives as 100 and 116 bytes is posted once.
  proto::ProgressMsg progress{0, "第 2 题"};
  s->SendPieces(progress.Encode(), {100});
  auto posted = net.sink.WaitFor(WM_LISTWND_CB, StuProgressCb);
  ASSERT_TRUE(posted);
  EXPECT_EQ(posted->text, "第 2 题");

  // Several messages in one send: none is lost, an unknown type is read as a
  // bare header and the bytes after it are the next message.
  s->Send(Concat({Header(TcpStuPing, 0), Header(TcpStuDeviceTestStart, 0), Header(999, 0), Header(TcpStuPing, 0),
                  Header(TcpStuLogout, 0)}));
  EXPECT_TRUE(s->Expect(TcpStuPing));
  EXPECT_TRUE(s->Expect(TcpStuPing));
  EXPECT_TRUE(net.sink.WaitFor(WM_LISTWND_CB, StuLogoutCb));
  EXPECT_TRUE(net.sink.WaitFor(WM_LISTWND_CB, StuDeviceTestStartCb));
  EXPECT_EQ(net.sink.Count(WM_LISTWND_CB, StuProgressCb), 1);
}

TEST(ClassroomCommandChannel, ProxyLengthOutsideItsBoundsClosesTheConnection) {
  for (int32_t length : {8, 8185, -1}) {
    NetServer net;
    auto s = net.Connect();
    Bytes msg = Header(TcpProxyReq, 0);
    msg.resize(12);
    std::memcpy(msg.data() + 8, &length, 4);
    s->Send(msg);
    EXPECT_TRUE(s->ExpectClosed()) << length;
    auto gone = net.sink.WaitFor(WM_LISTWND_CB, StuDisConnectCb);
    ASSERT_TRUE(gone) << length;
    EXPECT_EQ(gone->value, 0);
  }
}

TEST(ClassroomCommandChannel, DisconnectIsPostedWithTheStudentsUid) {
  NetServer net;
  net.AddStudent(7001);
  auto s = net.ConnectAs(7001);
  s->Send(Header(TcpStuPing, 7001));
  ASSERT_TRUE(s->Expect(TcpStuPing));
  auto ping = net.sink.WaitFor(WM_LISTWND_CB, StuPingCb);
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->value, 7001);
  s->Close();
  auto gone = net.sink.WaitFor(WM_LISTWND_CB, StuDisConnectCb);
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->value, 7001);
  ConnPtr conn = FindUidSocket(7001);
  ASSERT_TRUE(conn);
  EXPECT_FALSE(conn->sock.IsOpen());
}

TEST(ClassroomCommandChannel, AHeaderUidCannotTakeAStudentOver) {
  NetServer net;
  net.AddStudent(7001);
  auto a = net.ConnectAs(7001);
  a->Send(Header(TcpStuPing, 7001));
  ASSERT_TRUE(a->Expect(TcpStuPing));
  int32_t holder = BoundUid(net, 7001);
  ASSERT_NE(holder, 0);

  auto b = net.Connect();
  b->Send(Header(TcpStuPing, 7001));
  ASSERT_TRUE(b->Expect(TcpStuPing));
  EXPECT_EQ(BoundUid(net, 7001), holder) << "a second connection took the student over";
  SendHandle(7001, 1, 2);
  auto handle = a->Expect(TcpStuHandle);
  ASSERT_TRUE(handle);
  EXPECT_EQ(I32(*handle, 8), 1);
  EXPECT_EQ(I32(*handle, 12), 2);
  EXPECT_TRUE(b->ExpectNone(TcpStuHandle, 300));

  // A uid that is no student of the entered exam binds nothing.
  b->Send(Header(TcpStuPing, 7999));
  ASSERT_TRUE(b->Expect(TcpStuPing));
  EXPECT_EQ(FindUidSocket(7999), nullptr);
}

TEST(ClassroomCommandChannel, LosingAnOldConnectionAfterALoginElsewhereKeepsTheStudent) {
  NetServer net;
  net.AddStudent(7001);
  auto old = net.ConnectAs(7001);
  old->Send(Header(TcpStuPing, 7001));
  ASSERT_TRUE(old->Expect(TcpStuPing));
  auto fresh = net.Connect();
  ConnPtr freshConn;
  for (const ConnPtr& c : GetAllSocketCtx()) {
    if (c != FindUidSocket(7001)) freshConn = c;
  }
  ASSERT_TRUE(freshConn);
  BindUid(freshConn, 7001);  // what a verified login does
  old->Close();
  auto gone = net.sink.WaitFor(WM_LISTWND_CB, StuDisConnectCb);
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->value, 0);
  EXPECT_EQ(FindUidSocket(7001), freshConn);
}

TEST(ClassroomCommandChannel, AStudentThatShowsItsTokenOnANewConnectionTakesItselfOver) {
  NetServer net;
  net.AddStudent(7001);
  StudentData entry;
  entry.uidStr = "7001";
  entry.tokenStr = "st7001token";
  entry.ipStr = "127.0.0.1";  // the machine the student logged in from
  entry.connSt = 1;
  stuMap.Put(7001, entry);
  auto old = net.ConnectAs(7001);
  old->Send(Header(TcpStuPing, 7001));
  ASSERT_TRUE(old->Expect(TcpStuPing));
  ConnPtr oldConn = FindUidSocket(7001);
  ASSERT_TRUE(oldConn);

  // The machine lost its cable and came back: the old connection still looks
  // open. A token that is not the student's takes nothing over.
  auto fresh = net.Connect();
  fresh->Send(proto::TokenInfo{7001, "st7002token"}.Encode());
  fresh->Send(Header(TcpStuPing, 7001));
  ASSERT_TRUE(fresh->Expect(TcpStuPing));
  EXPECT_EQ(FindUidSocket(7001), oldConn);
  ASSERT_TRUE(net.sink.WaitFor(WM_LISTWND_CB, StuPingCb)) << "the old connection's pong";
  net.sink.Clear();

  // The student's own token does: the old connection is closed, and what is
  // sent to the student reaches the new one. The exam room hears that he is
  // back as it hears a pong, before any message of his on the new one.
  fresh->Send(proto::TokenInfo{7001, "st7001token"}.Encode());
  auto back = net.sink.WaitFor(WM_LISTWND_CB, StuPingCb, 30000);
  ASSERT_TRUE(back) << "the exam room is not told that he is back";
  EXPECT_EQ(back->value, 7001);
  EXPECT_TRUE(old->ExpectClosed(30000)) << "the old connection was left open";
  auto gone = net.sink.WaitFor(WM_LISTWND_CB, StuDisConnectCb, 30000);
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->value, 0) << "the student did not leave";
  EXPECT_EQ(FindUidSocket(7001)->sock.id, NetServer::Newest()->sock.id);
  SendHandle(7001, 1, 2);
  EXPECT_TRUE(fresh->Expect(TcpStuHandle));
}

// The teacher marks a student whose machine is away: the mark is owed to
// him and goes on the connection his own token takes back, even when the
// mark disqualified him (his token no longer takes him back, but it proves
// him). A machine that cannot prove him is only asked to log in again; the
// student's logout, his machine's answer to a mark, settles it.
TEST(ClassroomCommandChannel, AMarkSetWhileTheStudentIsAwayGoesWhenHeIsBack) {
  struct Case {
    const char* what;
    int32_t handling;
    const char* shown;  // the token the machine shows on its return
    bool loggedOutBefore;  // the student's logout came before he went away
    bool marked;
  };
  const Case cases[] = {
      {"his token", 1, "st7001token", false, true},
      {"his token, disqualified", 2, "st7001token", false, true},
      {"another token", 1, "st7002token", false, false},
      {"his token after his logout", 1, "st7001token", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NetServer net;
    net.AddStudent(7001);
    StudentData entry;
    entry.uidStr = "7001";
    entry.tokenStr = "st7001token";
    entry.ipStr = "127.0.0.1";
    entry.connSt = 1;
    stuMap.Put(7001, entry);
    {
      auto away = net.ConnectAs(7001);
      if (c.loggedOutBefore) {
        // A mark he had: his machine logged out on it.
        SendHandle(7001, 2, c.handling);
        ASSERT_TRUE(away->Expect(TcpStuHandle));
        away->Send(Header(TcpStuLogout, 7001));
        ASSERT_TRUE(net.sink.WaitFor(WM_LISTWND_CB, StuLogoutCb));
      }
      away->Close();
      ASSERT_TRUE(net.sink.WaitFor(WM_LISTWND_CB, StuDisConnectCb));
    }
    if (!c.loggedOutBefore) SendHandle(7001, 2, c.handling);
    stuMap.Update(7001, [&](StudentData& e) { e.handleSt = c.handling; });

    auto back = net.Connect();
    back->Send(proto::TokenInfo{7001, c.shown}.Encode());
    back->Send(Header(TcpStuPing, 7001));
    ASSERT_TRUE(back->Expect(TcpStuPing));
    std::optional<Bytes> mark = back->Expect(TcpStuHandle, c.marked ? testsupport::kPatienceMs : 0);
    ASSERT_EQ(mark.has_value(), c.marked);
    if (mark) {
      auto body = proto::HandleMsg::Decode(*mark);
      ASSERT_TRUE(body);
      EXPECT_EQ(body->uid, 7001);
      EXPECT_EQ(body->flag, 2);
      EXPECT_EQ(body->result, c.handling);
    }
  }
}

// A retrain said again (the client could not tell whether the console read
// it before its connection broke) begins no second round: the exam room
// and the scoring process hear of one. Once something of the round came (a
// hand-in), a retrain begins the next round, but none once the training is
// collected.
TEST(ClassroomCommandChannel, ARetrainSaidAgainBeginsOneRound) {
  struct Case {
    const char* what;
    std::vector<int32_t> sent;
    int rounds;
    int32_t status = 3;  // a training running
  };
  const Case cases[] = {
      {"once", {TcpStuRetrain}, 1},
      {"again at once", {TcpStuRetrain, TcpStuRetrain}, 1},
      {"again after his hand-in", {TcpStuRetrain, TcpSubmitAns, TcpStuRetrain}, 2},
      {"again after his pre-submit", {TcpStuRetrain, TcpStuPreSubmitAns, TcpStuRetrain}, 2},
      {"after the training was collected", {TcpSubmitAns, TcpStuRetrain}, 0, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NetServer net;
    g_examStatus = c.status;
    net.AddStudent(7001);
    StudentData entry;
    entry.uidStr = "7001";
    stuMap.Put(7001, entry);
    auto s = net.ConnectAs(7001);
    for (int32_t type : c.sent) s->Send(Header(type, 7001));
    // The ping's own post comes after every post of what went before it.
    s->Send(Header(TcpStuPing, 7001));
    ASSERT_TRUE(s->Expect(TcpStuPing));
    ASSERT_TRUE(net.sink.WaitFor(WM_LISTWND_CB, StuPingCb));
    EXPECT_EQ(net.sink.Count(WM_LISTWND_CB, StuAnswerStartCb), c.rounds);
  }
}

TEST(ClassroomCommandChannel, AnIdleChannelSleepsUntilAStudentSends) {
  // The thread sanitizer's runtime starts a thread of its own, which wakes
  // ten times a second, when the program makes its first thread: make one
  // before the count so that it is not counted as the network's.
  std::thread([] {}).join();
  const auto earlier = testsupport::ContextSwitchesOfOtherThreads();
  NetServer net;
  auto s = net.Connect();
  // A student connected and silent, nothing to send: each of the network's
  // threads waits for its events.
  EXPECT_LE(testsupport::SteadyWakeupsOfNewThreads(earlier, 2500ms), 1);
  s->Send(Header(TcpStuPing, 0));
  EXPECT_TRUE(s->Expect(TcpStuPing));
}

TEST(ClassroomCommandChannel, ADeadStudentMachineIsNoticedWithinAMinute) {
  NetServer net;
  auto s = net.Connect();
  int fd = NetServer::Newest()->sock.Socket();
  int on = 0, idle = 0, interval = 0, probes = 0;
  unsigned int unacknowledgedMs = 0;
  socklen_t len = sizeof on;
  ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, &len), 0);
  ASSERT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, &len), 0);
  ASSERT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, &len), 0);
  ASSERT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, &len), 0);
  len = sizeof unacknowledgedMs;
  ASSERT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &unacknowledgedMs, &len), 0);
  EXPECT_EQ(on, 1);
  EXPECT_GT(probes, 0);
  EXPECT_LE(idle + interval * probes, 60) << "a silent peer is probed and given up within a minute";
  EXPECT_GT(unacknowledgedMs, 0u);
  EXPECT_LE(unacknowledgedMs, 60000u) << "also while replies wait for it";
}

TEST(ClassroomCommandChannel, ClientExitReturnsTheUidsAndTheirDisconnectsCarryThem) {
  NetServer net;
  net.AddStudent(7001);
  auto student = net.ConnectAs(7001);
  student->Send(Header(TcpStuPing, 7001));
  ASSERT_TRUE(student->Expect(TcpStuPing));
  auto machine = net.Connect();  // no student on it yet

  EXPECT_EQ(SendClientExit(), (std::vector<int32_t>{7001, 0}));
  for (Student* s : {student.get(), machine.get()}) {
    auto exit = s->Expect(TcpClientExit);
    ASSERT_TRUE(exit);
    EXPECT_EQ(*exit, Header(TcpClientExit, 0));
  }
  // The student programs close themselves: the exam room learns who left.
  student->Close();
  auto gone = net.sink.WaitFor(WM_LISTWND_CB, StuDisConnectCb, 30000);
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->value, 7001);
}

TEST(ClassroomCommandChannel, AStudentThatDoesNotReadHoldsUpNobodyAndIsClosedWhenFarBehind) {
  NetServer net;
  auto stalled = net.Connect(2048);
  ConnPtr stalledConn = NetServer::Newest();
  ShrinkSendBuffer(stalledConn);
  auto other = net.Connect();

  // Thousands of pings whose pongs the stalled machine never reads.
  Bytes pings;
  for (int i = 0; i < 20000; ++i) {
    Bytes ping = Header(TcpStuPing, 0);
    pings.insert(pings.end(), ping.begin(), ping.end());
  }
  Flood flood(stalled->fd(), pings);
  for (int i = 0; i < 3; ++i) {
    other->Send(Header(TcpStuPing, 0));
    ASSERT_TRUE(other->Expect(TcpStuPing, 30000)) << "a student that does not read held up another";
  }

  // Further behind than any reading student falls: its connection is closed
  // and the exam room told; the others go on.
  for (size_t i = 0; i < SocketContext::kMaxQueuedBytes / proto::ExamInfo::kSize + 10; ++i) {
    SendExamInfo({}, stalledConn, false);
  }
  ASSERT_TRUE(net.sink.WaitFor(WM_LISTWND_CB, StuDisConnectCb, 30000));
  EXPECT_FALSE(stalledConn->sock.IsOpen());
  other->Send(Header(TcpStuPing, 0));
  EXPECT_TRUE(other->Expect(TcpStuPing, 30000));
}

TEST(ClassroomCommandChannel, MessagesWaitForASlowStudentAndArriveWholeAndInOrder) {
  NetServer net;
  auto slow = net.Connect(2048);
  ConnPtr conn = NetServer::Newest();
  ShrinkSendBuffer(conn);
  // Far more than the socket buffers hold, sent before the student reads.
  for (int32_t i = 1; i <= 40; ++i) {
    g_examNum = i;
    SendExamInfo({}, conn, false);
  }
  for (int32_t i = 1; i <= 40; ++i) {
    auto info = slow->Expect(TcpExamInfo, 30000);
    ASSERT_TRUE(info) << i;
    ASSERT_EQ(info->size(), proto::ExamInfo::kSize);
    EXPECT_EQ(proto::ExamInfo::Decode(*info)->exam_num, i);
  }
}

// Messages that wait for the restore of an interrupted exam: a connection's
// progress reports replace each other, and a machine that floods the wait
// with reconnect checks is held back at the bound (and, speaking for no
// student, answered nothing once the restore is done).
TEST(ClassroomCommandChannel, ProgressBeforeAnExamIsEnteredKeepsTheLatestOfEachConnectionUpToABound) {
  NetServer net;
  testsupport::LogLines lines;
  auto s = net.ConnectAs(7001);
  g_examIdStr = "";  // no exam entered: the reports wait for one
  for (const char* text : {"第 1 题", "第 2 题", "第 3 题"}) s->Send(proto::ProgressMsg{7001, text}.Encode());
  s->Send(Header(TcpStuPing, 7001));
  ASSERT_TRUE(s->Expect(TcpStuPing, 30000));
  auto flood = net.Connect();
  Bytes many;
  for (size_t i = 0; i < kMaxHeldUntilRestored + 50; ++i) {
    Bytes one = Header(TcpStuReconnect, 7001);
    many.insert(many.end(), one.begin(), one.end());
  }
  flood->Send(many);
  flood->Send(Header(TcpStuPing, 0));
  ASSERT_TRUE(flood->Expect(TcpStuPing, 30000));
  EXPECT_EQ(net.sink.Count(WM_LISTWND_CB, StuProgressCb), 0);
  EXPECT_GE(lines.Count("messages wait for the restore of the exam already"), 1);

  g_examIdStr = "9001";
  g_isStuListRestored = true;
  testsupport::WaitUntil([] { return !IsWaitingForRestore(); });
  ASSERT_FALSE(IsWaitingForRestore());
  // Reports that come now are posted at once, after the held ones.
  s->Send(proto::ProgressMsg{7001, "第 4 题"}.Encode());
  ASSERT_TRUE(net.sink.WaitFor(WM_LISTWND_CB, StuProgressCb, 30000, [](const Post& p) { return p.text == "第 4 题"; }));
  std::vector<std::string> held;
  for (const Post& p : net.sink.All()) {
    if (p.cb != StuProgressCb || p.text == "第 4 题") continue;
    EXPECT_EQ(p.uid, 7001);
    held.push_back(p.text);
  }
  EXPECT_EQ(held, std::vector<std::string>{"第 3 题"});
  EXPECT_TRUE(flood->ExpectNone(TcpStuReconnect, 300));
}

// A restore that never settles (the offer left open) holds a student's
// message only for the bound; then the message is handled and the log says
// it waited.
TEST(ClassroomCommandChannel, AMessageWaitsForTheRestoreOnlyForItsBound) {
  NetServer net;
  g_examIdStr = "";
  g_isStuListRestored = false;
  g_isRestoreDeclined = false;
  SetRestoreWaitBound(std::chrono::milliseconds(300));
  struct Reset {
    ~Reset() { SetRestoreWaitBound(kRestoreWaitBound); }
  } reset;
  testsupport::LogLines lines;
  auto s = net.ConnectAs(7001);
  s->Send(proto::ProgressMsg{7001, "第 1 题"}.Encode());
  ASSERT_TRUE(net.sink.WaitFor(WM_LISTWND_CB, StuProgressCb, 30000, [](const Post& p) { return p.text == "第 1 题"; }));
  EXPECT_EQ(lines.Count("and no restore is pending"), 1);
  testsupport::WaitUntil([] { return !IsWaitingForRestore(); });
  EXPECT_FALSE(IsWaitingForRestore());
}

TEST(ClassroomCommandChannel, RefusedAndMalformedMessagesOfAConnectionLogALineASecond) {
  NetServer net;
  testsupport::LogLines lines;
  const auto refusals = [&] { return lines.Count("Tcp Unknown type: 999") + lines.Count("用户名或密码为空"); };
  auto s = net.Connect();
  Bytes flood;
  for (int i = 0; i < 300; ++i) {
    for (const Bytes& m : {Header(999, 0), proto::LoginMsg{}.Encode()}) flood.insert(flood.end(), m.begin(), m.end());
  }
  auto start = std::chrono::steady_clock::now();
  s->Send(flood);
  s->Send(Header(TcpStuPing, 0));
  ASSERT_TRUE(s->Expect(TcpStuPing, 30000));
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(refusals(), 1);
  EXPECT_LE(refusals(), 2 + seconds);

  // Another connection has a pace of its own.
  int before = refusals();
  auto other = net.Connect();
  other->Send(Header(999, 0));
  other->Send(Header(TcpStuPing, 0));
  ASSERT_TRUE(other->Expect(TcpStuPing, 30000));
  EXPECT_EQ(refusals(), before + 1);
}

TEST(ClassroomCommandChannel, SendsToALostStudentNeverReachTheNextConnection) {
  NetServer net;
  net.AddStudent(7001);
  auto a = net.ConnectAs(7001);
  a->Send(Header(TcpStuPing, 7001));
  ASSERT_TRUE(a->Expect(TcpStuPing));
  a->Close();
  ASSERT_TRUE(net.sink.WaitFor(WM_LISTWND_CB, StuDisConnectCb));
  // The next connections may get the lost one's descriptor number.
  std::vector<std::unique_ptr<Student>> others;
  for (int i = 0; i < 3; ++i) others.push_back(net.Connect());
  SendHandle(7001, 1, 1);
  SendReconnectResult(7001, 0);
  for (auto& o : others) {
    EXPECT_TRUE(o->ExpectNone(TcpStuHandle, 200));
    EXPECT_TRUE(o->ExpectNone(TcpStuReconnect, 50));
  }
  SendStuLogout(7001);
  auto posted = net.sink.WaitFor(WM_LISTWND_CB, StuLogoutCb);
  ASSERT_TRUE(posted) << "a student that cannot be reached is logged out by the console itself";
  EXPECT_EQ(posted->value, 7001);
}

TEST(ClassroomCommandChannel, SeatCheckAnswersVersionAndSeat) {
  NetServer net;
  WriteFile(net.dir.path() + "/version.ini", "[current]\nvevidaz=Vevidaz_v3.2.5\n");
  CDatabase* db = CDatabase::GetInstance();
  SeatData stored{12, 0, "10.0.0.12", "00-1A-2B-3C-4D-5E"};
  ASSERT_TRUE(db->InsertSeatReocrd(stored));
  ASSERT_TRUE(db->InsertSeatRecordSource(stored));
  struct Case {
    std::string mac;
    int32_t claimed, answered;
  };
  const Case cases[] = {
      {"00-1A-2B-3C-4D-5E", 0, 12},  // known machine
      {"00-1A-2B-3C-4D-5F", 0, 0},   // unknown machine
      {"00-1A-2B-3C-4D-60", 5, 5},   // claims a free seat
      {"00-1A-2B-3C-4D-61", 5, -1},  // claims a taken seat
      {"x' OR '1'='1", 0, 0},        // not a MAC address text
  };
  std::vector<std::unique_ptr<Student>> machines;
  for (const auto& c : cases) {
    machines.push_back(net.Connect());
    Student* s = machines.back().get();
    proto::SeatCheck check;
    check.mac = c.mac;
    check.seat_no = c.claimed;
    s->Send(check.Encode());
    auto reply = s->Expect(TcpStuCheckUpdate);
    ASSERT_TRUE(reply) << c.mac;
    auto version = proto::VersionReply::Decode(*reply);
    EXPECT_EQ(version->version, "Vevidaz_v3.2.5") << c.mac;
    EXPECT_EQ(version->seat_no, c.answered) << c.mac;
  }
  ConnPtr seat5 = FindSeatSocket(5);
  ASSERT_TRUE(seat5);
  EXPECT_EQ(FindSeatSocket(-1), nullptr);

  // The seat window moves the machine to seat 9: it leaves seat 5.
  SendUpdateSeatNo(seat5, 9);
  auto moved = machines[2]->Expect(TcpUpdateSeatNo);
  ASSERT_TRUE(moved);
  EXPECT_EQ(I32(*moved, 32), 9);
  EXPECT_EQ(FindSeatSocket(9), seat5);
  EXPECT_EQ(FindSeatSocket(5), nullptr);
}

// The seat a machine is answered when it claims seat (its MAC mac) on a new
// connection; nullopt when no reply came.
std::optional<int32_t> ClaimSeat(NetServer& net, const std::string& mac, int32_t seat) {
  auto s = net.Connect();
  proto::SeatCheck check;
  check.mac = mac;
  check.seat_no = seat;
  s->Send(check.Encode());
  auto reply = s->Expect(TcpStuCheckUpdate);
  if (!reply) return std::nullopt;
  return proto::VersionReply::Decode(*reply)->seat_no;
}

// The seat plan: the MAC of each seat.
std::map<int32_t, std::string> SeatPlan() {
  std::map<int32_t, std::string> plan;
  for (const SeatData& seat : CDatabase::GetInstance()->GetSeatRecordsOrdered()) plan[seat.seat_no] = seat.mac_addr;
  return plan;
}

// The teacher renumbers a machine's seat, and the machine misses its new
// number: it was away, or its connection broke with the message unread. At
// its next seat check it claims its old seat: the renumbering holds, and the
// reply tells the machine its new seat again, each time it claims the old
// one. Stored as a claim, the old seat would be the machine's again.
TEST(ClassroomCommandChannel, AMachineThatMissedItsNewSeatIsToldItAgainAtItsSeatCheck) {
  NetServer net;
  CDatabase* db = CDatabase::GetInstance();
  struct Case {
    const char* what;
    std::string mac;
    int32_t oldNo, newNo;
    bool connected;
  };
  const Case cases[] = {{"renumbered while the machine was away", "00-00-00-00-00-0C", 12, 20, false},
                        {"the new seat sent on a connection that broke", "00-00-00-00-00-0D", 13, 21, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(ClaimSeat(net, c.mac, c.oldNo), std::optional<int32_t>(c.oldNo));
    std::unique_ptr<Student> machine;
    if (c.connected) {
      machine = net.Connect();
      proto::SeatCheck check;
      check.mac = c.mac;
      check.seat_no = c.oldNo;
      machine->Send(check.Encode());
      ASSERT_TRUE(machine->Expect(TcpStuCheckUpdate));
    }
    ASSERT_TRUE(db->RenumberSeat(c.mac, c.newNo));
    TellNewSeat(c.mac, c.oldNo, c.newNo);
    if (c.connected) {
      auto told = machine->Expect(TcpUpdateSeatNo);
      ASSERT_TRUE(told);
      EXPECT_EQ(I32(*told, 32), c.newNo);
      machine.reset();  // unread, as far as the machine goes
    }
    EXPECT_EQ(ClaimSeat(net, c.mac, c.oldNo), std::optional<int32_t>(c.newNo)) << "the old seat was taken back";
    EXPECT_EQ(ClaimSeat(net, c.mac, c.oldNo), std::optional<int32_t>(c.newNo)) << "the reply before was lost too";
    EXPECT_EQ(ClaimSeat(net, c.mac, c.newNo), std::optional<int32_t>(c.newNo));
  }
  EXPECT_EQ(SeatPlan(), (std::map<int32_t, std::string>{{20, "00-00-00-00-00-0C"}, {21, "00-00-00-00-00-0D"}}));
}

// The old seat of a renumbered machine is free: another machine may take
// it, and the machine that missed its new number is told its new seat, not
// that its old one is taken. A seat its student types (none the teacher
// moved it from) is stored as any claim is.
TEST(ClassroomCommandChannel, ARenumberedMachinesOldSeatIsAnothersToTakeAndATypedSeatIsStored) {
  NetServer net;
  CDatabase* db = CDatabase::GetInstance();
  const std::string moved = "00-00-00-00-00-0C", other = "00-00-00-00-00-0E";
  ASSERT_EQ(ClaimSeat(net, moved, 12), std::optional<int32_t>(12));
  ASSERT_TRUE(db->RenumberSeat(moved, 20));
  TellNewSeat(moved, 12, 20);
  EXPECT_EQ(ClaimSeat(net, other, 12), std::optional<int32_t>(12)) << "the freed seat was refused";
  EXPECT_EQ(ClaimSeat(net, moved, 12), std::optional<int32_t>(20)) << "not told its new seat";
  EXPECT_EQ(ClaimSeat(net, moved, 31), std::optional<int32_t>(31)) << "the seat its student typed was not stored";
  EXPECT_EQ(db->SeatNoByMac(moved), 31);
  EXPECT_EQ(db->SeatNoByMac(other), 12);
}

// A renumbered machine that shows it knows where it sits settles the note of
// its old seat, whichever way it shows it: it claims its new seat (it got
// the number after all), or a seat its student typed is stored for it. A
// later claim of its old seat is then a claim as any other (its student
// typed it), not a machine that missed its new number.
TEST(ClassroomCommandChannel, ARenumberedSeatsNoteIsSettledEitherWayTheMachineShowsItsSeat) {
  struct Case {
    const char* what;
    int32_t shown;  // the seat it claims after the renumbering
  };
  const Case cases[] = {{"it claims its new seat", 20}, {"its student types another seat", 31}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NetServer net;
    const std::string mac = "00-00-00-00-00-0C";
    ASSERT_EQ(ClaimSeat(net, mac, 12), std::optional<int32_t>(12));
    ASSERT_TRUE(CDatabase::GetInstance()->RenumberSeat(mac, 20));
    TellNewSeat(mac, 12, 20);
    ASSERT_EQ(ClaimSeat(net, mac, c.shown), std::optional<int32_t>(c.shown));
    EXPECT_EQ(ClaimSeat(net, mac, 12), std::optional<int32_t>(12)) << "renumbered again after it showed its seat";
    EXPECT_EQ(CDatabase::GetInstance()->SeatNoByMac(mac), 12);
  }
}

// A seat plan that another program holds: the machine is answered on the
// network thread without a seat, also when it claims one (the seat is not
// another machine's: it is asked for its seat again), the console goes on,
// and its seat is found once the file is let go.
TEST(ClassroomCommandChannel, SeatCheckOfAHeldDatabaseIsAnsweredWithoutASeat) {
  NetServer net;
  CDatabase* db = CDatabase::GetInstance();
  ASSERT_TRUE(db->InsertSeatReocrd(SeatData{12, 0, "10.0.0.12", "00-1A-2B-3C-4D-5E"}));
  CDatabase::GetInstance()->Close();
  FileHolder holder(CDatabase::DatabasePath(net.dir.path()));
  ASSERT_TRUE(CDatabase::GetInstance()->Open(net.dir.path()));
  auto ask = [&](int32_t claimed) -> std::optional<int32_t> {
    auto s = net.Connect();
    proto::SeatCheck check;
    check.mac = "00-1A-2B-3C-4D-5E";
    check.seat_no = claimed;
    s->Send(check.Encode());
    auto reply = s->Expect(TcpStuCheckUpdate);
    if (!reply) return std::nullopt;
    return proto::VersionReply::Decode(*reply)->seat_no;
  };
  EXPECT_EQ(ask(0), std::optional<int32_t>(0));
  EXPECT_EQ(ask(7), std::optional<int32_t>(0));
  holder.Release();
  EXPECT_EQ(ask(0), std::optional<int32_t>(12));
}

// The database's disk is full when a machine claims a seat: a free seat that
// cannot be stored is no seat taken; the machine gets no seat and is asked
// for it again, and gets it once there is room. A seat that is taken is
// still told so.
TEST(ClassroomCommandChannel, ASeatThatCannotBeStoredIsNotToldAsTaken) {
  NetServer net;
  CDatabase* db = CDatabase::GetInstance();
  db->Close();
  SmallDisk disk(net.dir.path() + "/database");
  if (!disk.mounted()) GTEST_SKIP() << "the database folder needs a small disk of its own: " << disk.error();
  ASSERT_TRUE(db->Open(net.dir.path()));
  ASSERT_EQ(db->StoreNewSeat(SeatData{12, 0, "10.0.0.12", "00-1A-2B-3C-4D-5E"}), SeatStore::kStored);
  SmallDisk::FoldJournal(CDatabase::DatabasePath(net.dir.path()));
  disk.Fill();
  auto claim = [&](const std::string& mac, int32_t seat) -> std::optional<int32_t> {
    auto s = net.Connect();
    proto::SeatCheck check;
    check.mac = mac;
    check.seat_no = seat;
    s->Send(check.Encode());
    auto reply = s->Expect(TcpStuCheckUpdate);
    if (!reply) return std::nullopt;
    return proto::VersionReply::Decode(*reply)->seat_no;
  };
  EXPECT_EQ(claim("00-1A-2B-3C-4D-61", 7), std::optional<int32_t>(0));
  EXPECT_EQ(claim("00-1A-2B-3C-4D-61", 12), std::optional<int32_t>(-1));
  EXPECT_EQ(FindSeatSocket(7), nullptr);
  disk.MakeRoom();
  EXPECT_EQ(claim("00-1A-2B-3C-4D-61", 7), std::optional<int32_t>(7));
  EXPECT_EQ(db->SeatNoByMac("00-1A-2B-3C-4D-61"), 7);
}

TEST(ClassroomCommandChannel, LogoutOfAllAndMd5OfTheExamPackage) {
  NetServer net;
  std::vector<std::unique_ptr<Student>> all;
  for (int i = 0; i < 3; ++i) all.push_back(net.Connect());
  SendStuLogout(0);
  for (auto& s : all) {
    auto m = s->Expect(TcpLogoutStu);
    ASSERT_TRUE(m);
    EXPECT_EQ(*m, Header(TcpLogoutStu, 0));
  }

  all[0]->Send(Header(TcpExamMd5, 0));
  auto none = all[0]->Expect(TcpExamMd5);
  ASSERT_TRUE(none);
  EXPECT_EQ(proto::Md5Reply::Decode(*none)->md5, "");
  WriteFile(net.dir.path() + "/download/9001.zip", "exam package");
  all[0]->Send(Header(TcpExamMd5, 0));
  auto md5 = all[0]->Expect(TcpExamMd5);
  ASSERT_TRUE(md5);
  EXPECT_EQ(proto::Md5Reply::Decode(*md5)->md5, MD5HexOfString("exam package"));
}

TEST(ClassroomCommandChannel, ModeFortyOneGivesEachSeatItsPaper) {
  NetServer net;
  CDatabase* db = CDatabase::GetInstance();
  ASSERT_TRUE(db->InsertSeatReocrd({7, 3, "10.0.0.7", "00-00-00-00-00-07"}));
  ASSERT_TRUE(db->InsertSeatReocrd({8, 1, "10.0.0.8", "00-00-00-00-00-08"}));
  auto seven = net.Connect();
  auto eight = net.Connect();
  ConnPtr c7, c8;
  for (const ConnPtr& c : GetAllSocketCtx()) (c7 ? c8 : c7) = c;
  SendUpdateSeatNo(c7, 7);
  SendUpdateSeatNo(c8, 8);
  ASSERT_TRUE(seven->Expect(TcpUpdateSeatNo));
  ASSERT_TRUE(eight->Expect(TcpUpdateSeatNo));
  g_modeType = "41";
  SendExamInfo({{"A", "8803"}, {"B", "8804"}, {"C", "8805"}}, nullptr, false);
  auto i7 = seven->Expect(TcpExamInfo);
  auto i8 = eight->Expect(TcpExamInfo);
  ASSERT_TRUE(i7 && i8);
  EXPECT_EQ(proto::ExamInfo::Decode(*i7)->content_id, 8803);  // paper 3 of three: the first
  EXPECT_EQ(proto::ExamInfo::Decode(*i8)->content_id, 8804);
  EXPECT_EQ(proto::ExamInfo::Decode(*i8)->mode_type, 41);

  g_modeType = "11";
  SendExamInfo({{"A", "8803"}}, nullptr, false);
  EXPECT_EQ(proto::ExamInfo::Decode(*seven->Expect(TcpExamInfo))->content_id, 0);
  EXPECT_EQ(g_contentId.load(), 0);
}

// In a running unified exam a machine whose seat the console does not know
// yet is named no paper, not the first; once its seat check settles the seat
// (found by its MAC, or its own seat claimed again on a new connection) it
// gets its seat's paper, ahead of the version reply on which a client
// started again goes back into its exam. A refused claim, or an exam not
// running, names none.
TEST(ClassroomCommandChannel, ModeFortyOneNamesAMachinesPaperOnceItsSeatIsKnown) {
  NetServer net;
  CDatabase* db = CDatabase::GetInstance();
  ASSERT_TRUE(db->InsertSeatReocrd({1, 0, "10.0.0.1", "00-00-00-00-00-01"}));
  ASSERT_TRUE(db->InsertSeatReocrd({2, 1, "10.0.0.2", "00-00-00-00-00-02"}));
  g_modeType = "41";
  g_examStatus = 3;
  SendExamInfo({{"A", "8803"}, {"B", "8804"}}, nullptr, false);
  const auto paperOf = [](const std::optional<Bytes>& info) {
    return info ? proto::ExamInfo::Decode(*info)->content_id : -1;
  };
  // The seat check's answers: the paper named before the version reply (-1:
  // none), and the seat of that reply.
  const auto check = [&](Student& s, int32_t claimed, const std::string& mac) {
    proto::SeatCheck seatCheck;
    seatCheck.mac = mac;
    seatCheck.seat_no = claimed;
    s.Send(seatCheck.Encode());
    auto reply = s.Expect(TcpStuCheckUpdate);
    EXPECT_TRUE(reply);
    return std::make_pair(paperOf(s.Expect(TcpExamInfo, 0)), reply ? proto::VersionReply::Decode(*reply)->seat_no : 0);
  };

  Student second;
  ASSERT_TRUE(second.Connect(net.port));
  EXPECT_EQ(paperOf(second.Expect(TcpExamInfo)), 0) << "a new connection's seat is not known";
  SendExamInfo({{"A", "8803"}, {"B", "8804"}}, nullptr, false);
  EXPECT_EQ(paperOf(second.Expect(TcpExamInfo)), 0) << "the unknown seat was named a paper";
  EXPECT_EQ(check(second, 0, "00-00-00-00-00-02"), std::make_pair(8804, 2)) << "the seat found by the MAC";

  auto again = net.Connect();
  EXPECT_EQ(check(*again, 2, "00-00-00-00-00-02"), std::make_pair(8804, 2)) << "the machine's own seat claimed";
  auto other = net.Connect();
  EXPECT_EQ(check(*other, 2, "00-00-00-00-00-09"), std::make_pair(-1, -1)) << "another machine's seat claimed";
  EXPECT_EQ(check(*other, 0, "00-00-00-00-00-01"), std::make_pair(8803, 1));

  g_examStatus = 2;
  auto early = net.Connect();
  EXPECT_EQ(check(*early, 0, "00-00-00-00-00-02"), std::make_pair(-1, 2)) << "the exam had not started";
  g_modeType = "11";
}

TEST(ClassroomCommandChannel, ReconnectDuringARestoreWaitsWithoutHoldingOtherStudents) {
  NetServer net;
  net.AddStudent(7001);
  auto s = net.ConnectAs(7001);
  s->Send(Header(TcpStuPing, 7001));
  ASSERT_TRUE(s->Expect(TcpStuPing));
  auto other = net.Connect();

  g_examIdStr = "";  // the console was restarted and has not entered the exam
  s->Send(Header(TcpStuReconnect, 7001));
  s->Send(proto::ProgressMsg{7001, "第 3 题"}.Encode());
  other->Send(Header(TcpStuPing, 0));
  EXPECT_TRUE(other->Expect(TcpStuPing)) << "the waiting handler held up another student";
  EXPECT_TRUE(s->ExpectNone(TcpStuReconnect, 300));
  EXPECT_EQ(net.sink.Count(WM_LISTWND_CB, StuProgressCb), 0);

  g_isStuListRestored = true;
  auto answer = s->Expect(TcpStuReconnect);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, Header(TcpStuReconnect, 7001));
  EXPECT_TRUE(net.sink.WaitFor(WM_LISTWND_CB, StuProgressCb));
}

// The console was restarted and knows no student yet: the student comes
// back on a new connection with its token and its reconnect check, which
// wait for the restore. The restored list has no tokens; the student's
// machine is believed.
TEST(ClassroomCommandChannel, ReconnectOnAFreshConnectionAfterARestartIsAnswered) {
  NetServer net;
  net.AddStudent(7001);
  g_examIdStr = "";
  auto s = net.Connect();
  s->Send(proto::TokenInfo{7001, "st7001token"}.Encode());
  s->Send(Header(TcpStuReconnect, 7001));
  // The pong comes once the reconnect was handled (and held back).
  s->Send(Header(TcpStuPing, 0));
  ASSERT_TRUE(s->Expect(TcpStuPing));
  EXPECT_TRUE(s->ExpectNone(TcpStuReconnect, 300));
  StudentData restored;
  restored.uidStr = "7001";
  restored.ipStr = "127.0.0.1";
  stuMap.Put(7001, restored);
  g_examIdStr = "9001";
  g_isStuListRestored = true;
  auto answer = s->Expect(TcpStuReconnect);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, Header(TcpStuReconnect, 7001));
}

TEST(ClassroomCommandChannel, DeclinedRestoreCancelsTheReconnect) {
  NetServer net;
  net.AddStudent(7001);
  auto s = net.ConnectAs(7001);
  s->Send(Header(TcpStuPing, 7001));
  ASSERT_TRUE(s->Expect(TcpStuPing));
  g_examIdStr = "";
  s->Send(Header(TcpStuReconnect, 7001));
  g_isRestoreDeclined = true;
  auto answer = s->Expect(TcpCancelRecover);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, Header(TcpCancelRecover, 7001));
}

TEST(ClassroomCommandChannel, PreSubmitQueuesTheEndOfAnsweringWithoutWaiting) {
  NetServer net;
  g_examStatus = 3;
  net.AddStudent(7001);
  StudentData entry;
  entry.uidStr = "7001";
  stuMap.Put(7001, entry);
  auto s = net.ConnectAs(7001);
  s->Send(Header(TcpStuPing, 7001));
  ASSERT_TRUE(s->Expect(TcpStuPing));
  s->Send(Header(TcpStuPreSubmitAns, 7001));
  s->Send(Header(TcpStuPing, 7001));
  ASSERT_TRUE(s->Expect(TcpStuPing));
  auto queue = EvaluateQueueSnapshot();
  ASSERT_EQ(queue.size(), 1u);
  EXPECT_TRUE(queue[0].stuFinish);
  EXPECT_EQ(queue[0].job.uid, 7001);
  EXPECT_EQ(queue[0].job.exam_no, "20261213093000");
  EXPECT_TRUE(stuMap.Get(7001)->sendTotals);
  EXPECT_EQ(stuMap.Get(7001)->practiceNumSt, 1);
  EXPECT_EQ(net.sink.Count(WM_LISTWND_CB, StuUploadAnsEndCb), 0);  // nothing was uploaded
}

// A hand-in is of a session its student has begun. One that comes from a
// machine whose student just logged in, before the session started (its
// client still owed the hand-in of a login before), is refused and logged:
// his row, his record and the scoring process hear nothing of it. Once the
// session started, his hand-in is taken, one with no answers too.
TEST(ClassroomCommandChannel, AHandInIsTakenOnlyOnceTheSessionStarted) {
  struct Case {
    const char* what;
    int32_t mode;  // 1 a training
  };
  const Case cases[] = {{"an exam", 0}, {"a training", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NetServer net;
    g_examMode = c.mode;
    net.AddStudent(7001);
    StudentData entry;
    entry.uidStr = "7001";
    entry.uploadNum = 1;
    stuMap.Put(7001, entry);
    auto s = net.ConnectAs(7001);
    auto handIn = [&] {
      s->Send(Header(TcpStuPreSubmitAns, 7001));
      s->Send(Header(TcpSubmitAns, 7001));
      s->Send(Header(TcpStuPing, 7001));
      ASSERT_TRUE(s->Expect(TcpStuPing));
      ASSERT_TRUE(net.sink.WaitFor(WM_LISTWND_CB, StuPingCb));
    };
    testsupport::LogLines log;
    handIn();
    EXPECT_EQ(net.sink.Count(WM_LISTWND_CB, StuAnswerEndCb), 0);
    EXPECT_EQ(net.sink.Count(WM_LISTWND_CB, StuUploadAnsEndCb), 0);
    EXPECT_TRUE(EvaluateQueueSnapshot().empty()) << "his answering was ended";
    EXPECT_FALSE(stuMap.Get(7001)->sendTotals);
    EXPECT_EQ(stuMap.Get(7001)->practiceNumSt, 0);
    EXPECT_TRUE(log.Saw("has not started")) << "the refusal was not logged";

    g_examStatus = 3;
    net.sink.Clear();
    handIn();
    EXPECT_EQ(net.sink.Count(WM_LISTWND_CB, StuAnswerEndCb), 1);
    EXPECT_EQ(net.sink.Count(WM_LISTWND_CB, StuUploadAnsEndCb), 1);
    EXPECT_EQ(EvaluateQueueSnapshot().size(), 1u);
    EXPECT_TRUE(stuMap.Get(7001)->sendTotals);
  }
}

TEST(ClassroomCommandChannel, TestClientOnlyWhenTheSettingAllowsIt) {
  NetServer net;
  proto::LoginMsg login;
  login.type = TcpStuStartTest;
  login.uid = 42;
  login.user_name = "测试机";
  auto s = net.Connect();
  s->Send(login.Encode());
  // The pong comes after the login was handled: the setting changes only
  // once the reader no longer reads it.
  s->Send(Header(TcpStuPing, 0));
  ASSERT_TRUE(s->Expect(TcpStuPing));
  EXPECT_TRUE(s->ExpectNone(TcpStartTest, 0));
  EXPECT_EQ(net.sink.Count(WM_LISTWND_CB, StuLoginCb), 0);

  setenv("SITE_ALLOW_TEST_CLIENT", "1", 1);
  s->Send(login.Encode());
  auto reply = s->Expect(TcpStartTest);
  unsetenv("SITE_ALLOW_TEST_CLIENT");
  ASSERT_TRUE(reply);
  EXPECT_EQ(proto::StartTestReply::Decode(*reply)->exam_no, "20261213093000");
  auto posted = net.sink.WaitFor(WM_LISTWND_CB, StuLoginCb);
  ASSERT_TRUE(posted);
  EXPECT_EQ(posted->uid, 42);
}

TEST(ClassroomCommandChannel, TestClientLoginsNeedAnExamThatTakesLoginsAndArePaced) {
  NetServer net;
  setenv("SITE_ALLOW_TEST_CLIENT", "1", 1);
  proto::LoginMsg login;
  login.type = TcpStuStartTest;
  login.uid = 42;
  login.user_name = "测试机";
  auto s = net.Connect();
  g_examStatus = 3;  // started, not a training: no logins
  s->Send(login.Encode());
  EXPECT_TRUE(s->ExpectNone(TcpStartTest, 500));

  g_examStatus = 2;
  Bytes burst;
  for (int i = 0; i < 30; ++i) {
    Bytes one = login.Encode();
    burst.insert(burst.end(), one.begin(), one.end());
  }
  auto start = std::chrono::steady_clock::now();
  s->Send(burst);
  s->Send(Header(TcpStuPing, 0));
  ASSERT_TRUE(s->Expect(TcpStuPing, 30000));
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
  unsetenv("SITE_ALLOW_TEST_CLIENT");
  int answered = 0;
  while (s->Expect(TcpStartTest, 0)) ++answered;  // all came before the pong
  EXPECT_GE(answered, 1);
  EXPECT_LE(answered, LoginPace::kBurst + 1 + seconds / 2);
}

// The network stops while every student keeps sending: its reader is
// stopped before the connections are closed (the thread-sanitizer build sees
// a close that races a read), and every student sees its connection end.
TEST(ClassroomCommandChannel, StopsWhileStudentsKeepSending) {
  auto net = std::make_unique<NetServer>();
  std::vector<std::unique_ptr<Student>> students;
  for (int i = 0; i < 4; ++i) students.push_back(net->Connect());
  std::atomic<bool> stop{false};
  std::vector<std::thread> senders;
  const Bytes ping = Header(TcpStuPing, 0);
  for (auto& s : students) {
    senders.emplace_back([&stop, &ping, fd = s->fd()] {
      while (!stop.load() && send(fd, ping.data(), ping.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(ping.size())) {
      }
    });
  }
  ASSERT_TRUE(students[0]->Expect(TcpStuPing));
  net.reset();
  stop = true;
  for (auto& t : senders) t.join();
  for (auto& s : students) EXPECT_TRUE(s->ExpectClosed());
}

// Without a network (before the login window made it, after it went) the
// entry points do nothing and answer "none": a reply of the web client that
// comes late finds no connection instead of a network half gone.
TEST(ClassroomNetworkEntryPoints, AnswerNoneWithoutANetwork) {
  CSocketServer::Destroy();
  int socket = 7;
  EXPECT_FALSE(SendRelayAnswer(7001, Header(TcpProxyRes, 7001), &socket));
  EXPECT_EQ(socket, -1);
  EXPECT_TRUE(GetAllSocketCtx().empty());
  EXPECT_EQ(FindUidSocket(7001), nullptr);
  EXPECT_EQ(FindSeatSocket(1), nullptr);
  EXPECT_FALSE(RunWhenRestored([](RestoreWait) {}));
  EXPECT_FALSE(IsWaitingForRestore());
  EXPECT_FALSE(RunOnScoringLink([] {}));
  EXPECT_EQ(SendToEvaluate(Header(EvaluateHeartbeat, 0)), -1);
  EXPECT_FALSE(IsEvaluateConnected());
  EXPECT_EQ(EvaluateProcessId(), 0u);
  EXPECT_TRUE(EvaluateQueueSnapshot().empty());
  EXPECT_EQ(ExamPackageLength(), 0u);
  EXPECT_EQ(CSocketServer::ProgramDir(), GetExeDir());
  sendEvaluateExamInfoTask();  // ends at once: the server does not run
}

// The program folder is the running network's: gone with it, and not kept
// when set while no network runs.
TEST(ClassroomNetworkEntryPoints, TheProgramFolderIsTheRunningNetworks) {
  {
    NetServer server(false);
    EXPECT_EQ(CSocketServer::ProgramDir(), server.dir.path());
  }
  EXPECT_EQ(CSocketServer::ProgramDir(), GetExeDir());
  CSocketServer::SetProgramDir(GetExeDir() + "/elsewhere");
  EXPECT_EQ(CSocketServer::ProgramDir(), GetExeDir());
}

}  // namespace
