// Whom a connection speaks for, played by scripted student machines (the
// student harness) against the console's network and the web stand-in: a
// connection speaks for the student it logged in as, or whose token it
// showed, and for nobody else, whatever uid its headers name. Each machine
// connects from a loopback address of its own.
#include <glog/logging.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "protocol/command.h"
#include "protocol/proxy.h"
#include "standins/harness/student.h"
#include "teacher/network/response.h"
#include "teacher/network/reuploadasks.h"
#include "tests/support/loglines.h"
#include "tests/teacher/network/support/fixture.h"
#include "tests/teacher/network/support/webclient.h"
#include "tests/teacher/network/support/webstandin.h"

namespace {

using namespace nettest;

constexpr int kPatience = testsupport::kPatienceMs;
// How long a machine waits to be sure that something does not come.
constexpr int kQuiet = 400;

Bytes AsBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

class ClassroomIdentity : public ::testing::Test {
 protected:
  ClassroomIdentity() : web_({"--record", record_.path() + "/web.jsonl"}), client_(web_.host()) {
    net_.AddStudent(7001);
    net_.AddStudent(7002);
  }

  // A student machine at address from that logged in as the student (the
  // web stand-in's account s<uid>, password 123456) and that the exam room
  // lists as connected, with the token of its login.
  std::unique_ptr<harness::Student> LoggedIn(int32_t uid, const std::string& from) {
    auto s = Machine(from);
    if (!s) return nullptr;
    EXPECT_TRUE(s->SendLogin("s" + std::to_string(uid), "123456"));
    auto reply = s->Receive(TcpStuLogin, kPatience);
    EXPECT_TRUE(reply);
    if (!reply) return nullptr;
    auto login = proto::LoginReply::Decode(AsBytes(reply->bytes));
    EXPECT_TRUE(login && login->ok) << (login ? login->message : "no reply");
    if (!login || !login->ok) return nullptr;
    // The exam room hears of the login after the machine has its answer:
    // wait for it, so that it is not taken for something said later.
    EXPECT_TRUE(net_.sink.WaitFor(WM_LISTWND_CB, StuLoginCb)) << "the exam room never heard of the login";
    PutListed(uid, from, login->token);
    return s;
  }
  // The exam room's entry of a connected student seen at from; without a
  // token it is the entry a restarted console restores.
  static void PutListed(int32_t uid, const std::string& from, const std::string& token = "") {
    StudentData entry;
    entry.uidStr = std::to_string(uid);
    entry.tokenStr = token;
    entry.ipStr = from;
    entry.connSt = 1;
    entry.stuSt = token.empty() ? 0 : 1;
    stuMap.Put(uid, entry);
  }
  // A machine at address from, connected, that has read its exam information;
  // given a uid, it names that student in what it sends.
  std::unique_ptr<harness::Student> Machine(const std::string& from, int32_t uid = 0) {
    auto s = std::make_unique<harness::Student>(from);
    EXPECT_TRUE(s->Connect("127.0.0.1", net_.port, 5000, from));
    EXPECT_TRUE(s->Receive(TcpExamInfo, kPatience));
    if (uid != 0) s->set_uid(uid);
    return s;
  }
  // Every message the machine sent before this one has been handled: the
  // console handles a connection's messages in order.
  static void Settle(harness::Student& s) {
    ASSERT_TRUE(s.SendPing());
    ASSERT_TRUE(s.Receive(TcpStuPing, kPatience));
  }
  // Posts to the exam room that name uid.
  int PostsNaming(int32_t uid) {
    int n = 0;
    for (const Post& p : net_.sink.All()) n += p.value == uid || p.uid == uid;
    return n;
  }
  std::string WebRecord() {
    std::ifstream in(record_.path() + "/web.jsonl");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::string UploadDir() const { return net_.dir.path() + "/upload/9001/20261213093000/"; }

  TempDir record_;
  WebStandin web_;
  WebClient client_;
  NetServer net_;
};

// A second login of a live student, from another machine or from its own
// connection, is refused with the exam's text; the first machine keeps the
// student. Once the first machine's connection has closed, the student may
// log in again.
TEST_F(ClassroomIdentity, ASecondLoginOfALiveStudentIsRefused) {
  auto first = LoggedIn(7001, "127.0.0.2");
  ASSERT_TRUE(first);
  for (const char* from : {"127.0.0.3", "127.0.0.2"}) {
    SCOPED_TRACE(from);
    auto second = Machine(from);
    ASSERT_TRUE(second->SendLogin("s7001", "123456"));
    auto reply = second->Receive(TcpStuLogin, kPatience);
    ASSERT_TRUE(reply);
    auto login = proto::LoginReply::Decode(AsBytes(reply->bytes));
    ASSERT_TRUE(login);
    EXPECT_FALSE(login->ok);
    EXPECT_EQ(login->message, "已经登录该考试了");
    SendHandle(7001, 1, 2);
    EXPECT_TRUE(first->Receive(TcpStuHandle, kPatience)) << "the first machine lost the student";
    EXPECT_TRUE(second->NoneOf(TcpStuHandle, kQuiet));
    EXPECT_FALSE(first->WaitClosed(kQuiet));
  }
  ASSERT_TRUE(first->SendLogin("s7001", "123456"));
  auto again = first->Receive(TcpStuLogin, kPatience);
  ASSERT_TRUE(again);
  EXPECT_EQ(proto::LoginReply::Decode(AsBytes(again->bytes))->message, "已经登录该考试了");

  first->Close();
  ASSERT_TRUE(
      net_.sink.WaitFor(WM_LISTWND_CB, StuDisConnectCb, kPatience, [](const Post& p) { return p.value == 7001; }));
  auto back = Machine("127.0.0.3");
  ASSERT_TRUE(back->SendLogin("s7001", "123456"));
  auto reply = back->Receive(TcpStuLogin, kPatience);
  ASSERT_TRUE(reply);
  EXPECT_TRUE(proto::LoginReply::Decode(AsBytes(reply->bytes))->ok);
}

// A machine that never logged in names a logged-in student's uid in every
// header it can send: nothing reaches the exam room for the student, no web
// call carries the student's token, and nothing meant for the student comes
// back to it.
TEST_F(ClassroomIdentity, AMachineThatNeverLoggedInSpeaksForNobody) {
  auto student = LoggedIn(7001, "127.0.0.2");
  ASSERT_TRUE(student);
  net_.sink.Clear();
  testsupport::LogLines lines;
  harness::Student intruder("intruder");
  ASSERT_TRUE(intruder.Connect("127.0.0.1", net_.port, 5000, "127.0.0.9"));
  ASSERT_TRUE(intruder.Receive(TcpExamInfo, kPatience));
  intruder.set_uid(7001);
  for (int32_t type : {TcpStuLogout, TcpStuDeviceTestStart, TcpStuDeviceTestEnd, TcpStuConsultLogin, TcpStuReconnect,
                       TcpStuUploadAnsEnd, TcpSubmitAns, TcpStuPreSubmitAns, TcpStuRetrain}) {
    ASSERT_TRUE(intruder.SendHeader(type));
  }
  ASSERT_TRUE(intruder.SendProgress("第 9 题"));
  const std::string request =
      "{\"url\":\"http://" + web_.host() + "/dorozi/api/common\",\"data\":{\"who\":\"intruder\"},\"type\":\"GET\"}";
  ASSERT_TRUE(intruder.SendProxyRequest(41, request));
  Settle(intruder);

  // The student's own relay goes out with its token: the relay works.
  const std::string own =
      "{\"url\":\"http://" + web_.host() + "/dorozi/api/common\",\"data\":{\"who\":\"student\"},\"type\":\"GET\"}";
  ASSERT_TRUE(student->SendProxyRequest(42, own));
  ASSERT_TRUE(student->Receive(TcpProxyRes, kPatience));
  ASSERT_TRUE(testsupport::WaitUntil([&] { return WebRecord().find("who=student") != std::string::npos; }));
  EXPECT_EQ(WebRecord().find("who=intruder"), std::string::npos) << "a web call went out for the intruder";

  EXPECT_EQ(lines.Count("names uid 7001; the header's uid is ignored"), 1) << "the intruder's headers are logged once";
  EXPECT_EQ(PostsNaming(7001), 0) << "the exam room heard of uid 7001 from the intruder";
  EXPECT_EQ(net_.sink.Count(WM_LISTWND_CB, StuLogoutCb), 0);
  EXPECT_EQ(net_.sink.Count(WM_LISTWND_CB, StuProgressCb), 0);
  SendHandle(7001, 1, 2);
  SendReconnectResult(7001, 0);
  EXPECT_TRUE(student->Receive(TcpStuHandle, kPatience));
  EXPECT_TRUE(student->Receive(TcpStuReconnect, kPatience));
  for (int32_t type : {TcpStuHandle, TcpStuReconnect, TcpProxyRes}) {
    EXPECT_TRUE(intruder.NoneOf(type, kQuiet)) << "type " << type << " reached the intruder";
  }
  // The student is still logged in on its own connection.
  ASSERT_TRUE(student->SendHeader(TcpStuPing));
  ASSERT_TRUE(student->Receive(TcpStuPing, kPatience));
  auto ping = net_.sink.WaitFor(WM_LISTWND_CB, StuPingCb);
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->value, 7001);
}

// A student whose connection closed is not claimed by a machine that names
// its uid, nor by a wrong token; the student itself comes back by showing
// its token on a new connection.
TEST_F(ClassroomIdentity, AClosedStudentIsTakenBackOnlyByItsToken) {
  auto student = LoggedIn(7001, "127.0.0.2");
  ASSERT_TRUE(student);
  student->Close();
  ASSERT_TRUE(
      net_.sink.WaitFor(WM_LISTWND_CB, StuDisConnectCb, kPatience, [](const Post& p) { return p.value == 7001; }));
  net_.sink.Clear();

  auto claimer = Machine("127.0.0.9", 7001);
  ASSERT_TRUE(claimer->SendPing());
  ASSERT_TRUE(claimer->SendHeader(TcpStuReconnect));
  ASSERT_TRUE(claimer->SendToken("not-the-token"));
  Settle(*claimer);
  EXPECT_EQ(FindStudentSocket(7001), nullptr);
  SendHandle(7001, 1, 2);
  EXPECT_TRUE(claimer->NoneOf(TcpStuHandle, kQuiet));
  EXPECT_TRUE(claimer->NoneOf(TcpStuReconnect, kQuiet));
  EXPECT_EQ(PostsNaming(7001), 0);

  auto back = Machine("127.0.0.2", 7001);
  ASSERT_TRUE(back->SendToken("st7001token"));
  ASSERT_TRUE(back->SendHeader(TcpStuReconnect));
  EXPECT_TRUE(back->Receive(TcpStuReconnect, kPatience)) << "the student was not taken back";
  ASSERT_TRUE(FindStudentSocket(7001));
  SendHandle(7001, 1, 2);
  EXPECT_TRUE(back->Receive(TcpStuHandle, kPatience));
  EXPECT_TRUE(claimer->NoneOf(TcpStuHandle, kQuiet));
}

// A student whose old connection still looks open (its cable was pulled)
// comes back on a new one with its token: the new one takes the student
// over and the old one is closed; answers go to the new one.
TEST_F(ClassroomIdentity, ATokenTakesTheStudentOverFromAConnectionThatLooksOpen) {
  auto old = LoggedIn(7001, "127.0.0.2");
  ASSERT_TRUE(old);
  auto fresh = Machine("127.0.0.2", 7001);
  ASSERT_TRUE(fresh->SendToken("st7001token"));
  ASSERT_TRUE(fresh->SendHeader(TcpStuReconnect));
  EXPECT_TRUE(fresh->Receive(TcpStuReconnect, kPatience));
  EXPECT_TRUE(old->WaitClosed(kPatience)) << "the old connection was left open";
  auto gone = net_.sink.WaitFor(WM_LISTWND_CB, StuDisConnectCb);
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->value, 0) << "the student was marked as gone";
  EXPECT_TRUE(old->NoneOf(TcpStuReconnect, kQuiet));
}

// A student's own token shown from another machine (copied off the
// student's disk, where his client keeps it across a restart) is not
// believed, whether the student's connection still looks open or has
// closed; from his own machine it takes him back.
TEST_F(ClassroomIdentity, TheStudentsTokenIsBelievedOnlyFromTheStudentsMachine) {
  auto student = LoggedIn(7001, "127.0.0.2");
  ASSERT_TRUE(student);
  net_.sink.Clear();

  auto copier = Machine("127.0.0.9", 7001);
  ASSERT_TRUE(copier->SendToken("st7001token"));
  ASSERT_TRUE(copier->SendHeader(TcpStuReconnect));
  Settle(*copier);
  EXPECT_TRUE(copier->NoneOf(TcpStuReconnect, kQuiet));
  SendHandle(7001, 1, 2);
  EXPECT_TRUE(student->Receive(TcpStuHandle, kPatience));
  EXPECT_TRUE(copier->NoneOf(TcpStuHandle, kQuiet));

  student->Close();
  ASSERT_TRUE(
      net_.sink.WaitFor(WM_LISTWND_CB, StuDisConnectCb, kPatience, [](const Post& p) { return p.value == 7001; }));
  auto again = Machine("127.0.0.9", 7001);
  ASSERT_TRUE(again->SendToken("st7001token"));
  Settle(*again);
  EXPECT_EQ(FindStudentSocket(7001), nullptr);

  auto back = Machine("127.0.0.2", 7001);
  ASSERT_TRUE(back->SendToken("st7001token"));
  ASSERT_TRUE(back->SendHeader(TcpStuReconnect));
  EXPECT_TRUE(back->Receive(TcpStuReconnect, kPatience)) << "the student was not taken back";
}

// After a restart the console keeps no tokens: the first token shown for a
// student is believed only from the address the student was seen at, and
// only while nobody speaks for the student; later tokens must match it.
TEST_F(ClassroomIdentity, AfterARestartTheFirstTokenIsBelievedOnlyFromTheStudentsMachine) {
  PutListed(7001, "127.0.0.2");

  // A machine elsewhere names the student and shows his token.
  auto elsewhere = Machine("127.0.0.9", 7001);
  ASSERT_TRUE(elsewhere->SendToken("st7001token"));
  ASSERT_TRUE(elsewhere->SendHeader(TcpStuReconnect));
  Settle(*elsewhere);
  ASSERT_EQ(FindStudentSocket(7001), nullptr) << "a machine elsewhere was believed";
  EXPECT_EQ(stuMap.Get(7001)->tokenStr, "");
  EXPECT_TRUE(elsewhere->Receive(TcpLogoutStu, kPatience));
  EXPECT_TRUE(elsewhere->NoneOf(TcpStuReconnect, 0));

  auto own = Machine("127.0.0.2", 7001);
  ASSERT_TRUE(own->SendToken("st7001token"));
  Settle(*own);
  ASSERT_TRUE(FindStudentSocket(7001));
  EXPECT_EQ(stuMap.Get(7001)->tokenStr, "st7001token");

  auto third = Machine("127.0.0.2", 7001);
  ASSERT_TRUE(third->SendToken("another"));
  Settle(*third);
  SendHandle(7001, 1, 2);
  EXPECT_TRUE(own->Receive(TcpStuHandle, kPatience));
  EXPECT_TRUE(third->NoneOf(TcpStuHandle, kQuiet));
}

// An answer package is taken only from the machine of the student's
// logged-in command connection. Every other upload naming the student is
// refused, stores nothing, tells the exam room nothing, and its refusal
// goes to the uploading machine, never to the student.
TEST_F(ClassroomIdentity, AnAnswerPackageIsTakenOnlyFromTheStudentsMachine) {
  auto student = LoggedIn(7001, "127.0.0.2");
  ASSERT_TRUE(student);
  auto other = LoggedIn(7002, "127.0.0.3");
  ASSERT_TRUE(other);
  auto stranger = Machine("127.0.0.9");
  net_.sink.Clear();

  struct Case {
    const char* what;
    harness::Student* uploader;  // its command connection, if any, gets the refusal
    std::string from;
    int32_t uid;
  };
  const std::vector<Case> cases = {
      {"a machine that never logged in, for a logged-in student", stranger.get(), "127.0.0.9", 7001},
      {"a machine that never logged in, for an absent student", stranger.get(), "127.0.0.9", 7002},
      {"another student's machine, naming the student", other.get(), "127.0.0.3", 7001},
      {"a machine with no command connection", nullptr, "127.0.0.8", 7001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "9001_20261213093000_8801_" + std::to_string(c.uid) + "_12.zip";
    harness::UploadOptions options;
    options.from = c.from;
    harness::Upload("127.0.0.1", net_.port + 1, c.uid, name, "forged answers", options);
    if (c.uploader) {
      EXPECT_TRUE(c.uploader->Receive(TcpStuAnsCheckError, kPatience)) << "the uploader was not told";
    }
    EXPECT_FALSE(std::filesystem::exists(UploadDir() + name));
  }
  EXPECT_TRUE(student->NoneOf(TcpStuAnsCheckError, kQuiet)) << "the student was told of an upload it did not make";
  EXPECT_EQ(net_.sink.Count(WM_LISTWND_CB, StuUploadAnsStartCb), 0);
  EXPECT_EQ(net_.sink.Count(WM_LISTWND_CB, AddUploadCb), 0);
  EXPECT_EQ(net_.sink.Count(WM_LISTWND_CB, StuUploadAnsErrCb), 0);

  // The student's own package from its own machine is taken.
  const std::string name = "9001_20261213093000_8801_7001_12.zip";
  harness::UploadOptions options;
  options.from = "127.0.0.2";
  EXPECT_TRUE(harness::Upload("127.0.0.1", net_.port + 1, 7001, name, "answers", options).sent_all);
  auto added = net_.sink.WaitFor(WM_LISTWND_CB, AddUploadCb);
  ASSERT_TRUE(added);
  EXPECT_EQ(added->uid, 7001);
  EXPECT_EQ(ReadFile(UploadDir() + name), "answers");
}

// A download of the exam package names a student only from the student's
// machine: a stranger that names one gets the package but the exam room
// hears nothing of the student (no download marks, no logout on a failure).
TEST_F(ClassroomIdentity, ADownloadFromAStrangerNamesNoStudent) {
  auto student = LoggedIn(7001, "127.0.0.2");
  ASSERT_TRUE(student);
  WriteFile(net_.dir.path() + "/download/9001.zip", std::string(1000, 'x'));
  LoadExamPackage();
  net_.sink.Clear();
  harness::DownloadOptions options;
  options.from = "127.0.0.9";
  EXPECT_TRUE(harness::Download("127.0.0.1", net_.port + 1, 7001, options).complete);
  options.from = "127.0.0.2";
  EXPECT_TRUE(harness::Download("127.0.0.1", net_.port + 1, 7001, options).complete);
  auto end = net_.sink.WaitFor(WM_LISTWND_CB, StuDownloadEndCb);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->value, 7001);
  EXPECT_EQ(net_.sink.Count(WM_LISTWND_CB, StuDownloadEndCb), 1);
  EXPECT_EQ(net_.sink.Count(WM_LISTWND_CB, StuDownloadStartCb), 1);
}

// A student whose login ended, however it ended, is not taken back by the
// token of that login, from his own machine or any other: the machine is
// told to log in again (the console's logout, on that connection only), and
// so is its reconnect check. A new login brings the student back, and his
// token works again after it.
TEST_F(ClassroomIdentity, AnEndedLoginTakesNobodyBackByItsToken) {
  struct Case {
    const char* how;
    int32_t uid;
    std::function<void(harness::Student&, int32_t)> end;
    bool logsInAgain;
  };
  auto closed = [this](harness::Student& s, int32_t uid) {
    s.Close();
    ASSERT_TRUE(
        net_.sink.WaitFor(WM_LISTWND_CB, StuDisConnectCb, kPatience, [uid](const Post& p) { return p.value == uid; }));
  };
  const std::vector<Case> cases = {
      {"the student logged out", 7001,
       [](harness::Student& s, int32_t) {
         ASSERT_TRUE(s.SendHeader(TcpStuLogout));
         Settle(s);
       },
       true},
      {"the teacher cancelled the login", 7002,
       [](harness::Student& s, int32_t uid) {
         SendStuLogout(uid);
         ASSERT_TRUE(s.Receive(TcpLogoutStu, kPatience));
       },
       true},
      {"the teacher cancelled the login while the cable was out", 7003,
       [&closed](harness::Student& s, int32_t uid) {
         closed(s, uid);
         SendStuLogout(uid);
       },
       true},
      {"the teacher closed every client", 7004,
       [&closed](harness::Student& s, int32_t uid) {
         SendClientExit();
         ASSERT_TRUE(s.Receive(TcpClientExit, kPatience));
         closed(s, uid);  // the program closes itself
       },
       true},
      {"the student was disqualified while the cable was out", 7005,
       [&closed](harness::Student& s, int32_t uid) {
         closed(s, uid);
         stuMap.Update(uid, [](StudentData& e) { e.handleSt = 2; });
       },
       false},
  };
  for (int32_t uid : {7003, 7004, 7005}) net_.AddStudent(uid);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    const std::string token = "st" + std::to_string(c.uid) + "token";
    auto student = LoggedIn(c.uid, "127.0.0.2");
    ASSERT_TRUE(student);
    c.end(*student, c.uid);
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(FindStudentSocket(c.uid), nullptr) << "a connection still speaks for the student";

    auto back = Machine("127.0.0.2", c.uid);
    ASSERT_TRUE(back->SendToken(token));
    EXPECT_TRUE(back->Receive(TcpLogoutStu, kPatience)) << "the refused machine was not told to log in again";
    ASSERT_TRUE(back->SendHeader(TcpStuReconnect));
    EXPECT_TRUE(back->Receive(TcpLogoutStu, kPatience)) << "its reconnect check was not answered";
    EXPECT_TRUE(back->NoneOf(TcpStuReconnect, kQuiet));
    EXPECT_EQ(FindStudentSocket(c.uid), nullptr) << "the old token took the student back";
    SendHandle(c.uid, 1, 2);
    EXPECT_TRUE(back->NoneOf(TcpStuHandle, kQuiet));
    if (!c.logsInAgain) continue;

    // A new login, then a pulled cable: the token of the new login works.
    ASSERT_TRUE(back->SendLogin("s" + std::to_string(c.uid), "123456"));
    auto reply = back->Receive(TcpStuLogin, kPatience);
    ASSERT_TRUE(reply);
    EXPECT_TRUE(proto::LoginReply::Decode(AsBytes(reply->bytes))->ok);
    auto again = Machine("127.0.0.2", c.uid);
    ASSERT_TRUE(again->SendToken(token));
    ASSERT_TRUE(again->SendHeader(TcpStuReconnect));
    EXPECT_TRUE(again->Receive(TcpStuReconnect, kPatience)) << "the new login's token was refused";
    EXPECT_TRUE(again->NoneOf(TcpLogoutStu, kQuiet));
  }
}

// The teacher cancels a student's login: the student's machine hears it,
// the exam room hears it once, and what the machine sends afterwards acts
// for nobody, whatever uid it names, while the console's messages to every
// machine still reach it. A login on the same connection speaks for the
// student again.
TEST_F(ClassroomIdentity, AfterTheConsolesLogoutTheConnectionSpeaksForNobody) {
  auto student = LoggedIn(7001, "127.0.0.2");
  ASSERT_TRUE(student);
  net_.sink.Clear();
  SendStuLogout(7001);
  ASSERT_TRUE(student->Receive(TcpLogoutStu, kPatience));
  auto logout = net_.sink.WaitFor(WM_LISTWND_CB, StuLogoutCb);
  ASSERT_TRUE(logout);
  EXPECT_EQ(logout->value, 7001);

  for (int32_t type : {TcpStuLogout, TcpStuDeviceTestStart, TcpStuUploadAnsEnd, TcpSubmitAns, TcpStuRetrain}) {
    ASSERT_TRUE(student->SendHeader(type));
  }
  ASSERT_TRUE(student->SendProgress("第 3 题"));
  Settle(*student);
  EXPECT_EQ(PostsNaming(7001), 1) << "the connection still acted for the student";
  EXPECT_EQ(net_.sink.Count(WM_LISTWND_CB, StuLogoutCb), 1);
  SendHandle(7001, 1, 2);
  EXPECT_TRUE(student->NoneOf(TcpStuHandle, kQuiet));
  SendExamInfo({}, nullptr, false);
  EXPECT_TRUE(student->Receive(TcpExamInfo, kPatience)) << "the machine no longer hears the console";

  ASSERT_TRUE(student->SendLogin("s7001", "123456"));
  auto reply = student->Receive(TcpStuLogin, kPatience);
  ASSERT_TRUE(reply);
  EXPECT_TRUE(proto::LoginReply::Decode(AsBytes(reply->bytes))->ok);
  SendHandle(7001, 1, 2);
  EXPECT_TRUE(student->Receive(TcpStuHandle, kPatience));
}

// The test client, where the site allows it, never takes a real student's
// uid: not one whose connection closed for a moment, not one of the list
// who never logged in. A free number it may take, and take again after its
// own connection closed.
TEST_F(ClassroomIdentity, TheTestClientNeverTakesAStudentsUid) {
  setenv("SITE_ALLOW_TEST_CLIENT", "1", 1);
  auto student = LoggedIn(7001, "127.0.0.2");
  ASSERT_TRUE(student);
  student->Close();
  ASSERT_TRUE(
      net_.sink.WaitFor(WM_LISTWND_CB, StuDisConnectCb, kPatience, [](const Post& p) { return p.value == 7001; }));
  net_.sink.Clear();
  auto testLogin = [](int32_t number) {
    proto::LoginMsg login;
    login.type = TcpStuStartTest;
    login.uid = number;
    login.user_name = "测试机";
    const Bytes bytes = login.Encode();
    return std::string(bytes.begin(), bytes.end());
  };
  for (int32_t number : {7001, 7002}) {
    SCOPED_TRACE(number);
    auto tester = Machine("127.0.0.9");
    ASSERT_TRUE(tester->SendRaw(testLogin(number)));
    Settle(*tester);
    EXPECT_TRUE(tester->NoneOf(TcpStartTest, 0));
    EXPECT_EQ(FindStudentSocket(number), nullptr);
  }
  EXPECT_EQ(net_.sink.Count(WM_LISTWND_CB, StuLoginCb), 0);
  EXPECT_EQ(stuMap.Get(7001)->tokenStr, "st7001token");

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    auto tester = Machine("127.0.0.9");
    ASSERT_TRUE(tester->SendRaw(testLogin(42)));
    EXPECT_TRUE(tester->Receive(TcpStartTest, kPatience));
    auto login = net_.sink.WaitFor(WM_LISTWND_CB, StuLoginCb, kPatience);
    ASSERT_TRUE(login);
    // The exam room keeps the test client as it keeps a student.
    StudentData entry;
    entry.uidStr = "42";
    entry.tokenStr = "qazplmwsxokndcj";
    stuMap.Put(42, entry);
    tester->Close();
    ASSERT_TRUE(
        net_.sink.WaitFor(WM_LISTWND_CB, StuDisConnectCb, kPatience, [](const Post& p) { return p.value == 42; }));
    net_.sink.Clear();
  }
  unsetenv("SITE_ALLOW_TEST_CLIENT");

  auto back = Machine("127.0.0.2", 7001);
  ASSERT_TRUE(back->SendToken("st7001token"));
  ASSERT_TRUE(back->SendHeader(TcpStuReconnect));
  EXPECT_TRUE(back->Receive(TcpStuReconnect, kPatience)) << "the student was not taken back";
}

// The console was restarted and its teacher declined the restore: the
// student's token and reconnect check, held until then, find no student,
// and the machine is told to log in again instead of retrying for ever.
TEST_F(ClassroomIdentity, AfterADeclinedRestoreTheStudentIsToldToLogInAgain) {
  g_examIdStr = "";
  g_isRestorePending = true;
  auto back = Machine("127.0.0.2", 7001);
  ASSERT_TRUE(back->SendToken("st7001token"));
  ASSERT_TRUE(back->SendHeader(TcpStuReconnect));
  Settle(*back);
  EXPECT_TRUE(back->NoneOf(TcpLogoutStu, kQuiet)) << "answered before the restore was settled";
  g_isRestoreDeclined = true;
  g_isRestorePending = false;
  EXPECT_TRUE(back->Receive(TcpLogoutStu, kPatience));
  EXPECT_TRUE(back->NoneOf(TcpStuReconnect, kQuiet));
  EXPECT_EQ(FindStudentSocket(7001), nullptr);
}

// A student whose machine comes back while the restarted console has not
// yet entered the exam shows its token then, and only then: the token waits
// for the restore and takes the student back once the exam is restored.
TEST_F(ClassroomIdentity, ATokenShownBeforeTheExamIsEnteredAgainWaitsForTheRestore) {
  const HWND examRoom = g_hListWnd.load();
  g_hListWnd = 0;
  g_examIdStr = "";
  g_isRestorePending = true;
  auto back = Machine("127.0.0.2", 7001);
  ASSERT_TRUE(back->SendToken("st7001token"));
  ASSERT_TRUE(back->SendHeader(TcpStuReconnect));
  Settle(*back);
  // The teacher enters the exam and the student list comes back, without
  // tokens, as after a restart.
  g_hListWnd = examRoom;
  g_examIdStr = "9001";
  PutListed(7001, "127.0.0.2");
  g_isStuListRestored = true;
  EXPECT_TRUE(back->Receive(TcpStuReconnect, kPatience)) << "the reconnect check was not answered";
  EXPECT_TRUE(back->NoneOf(TcpLogoutStu, 0)) << "the student was sent back to the login";
  ASSERT_TRUE(FindStudentSocket(7001));
  EXPECT_EQ(stuMap.Get(7001)->tokenStr, "st7001token");
}

// A restored session asks each of its students once to send every package
// again (the console may have lost one it was storing when it went down):
// in the exam information to his connection once it speaks for him, by his
// token or when the exam information goes to all; and only once.
TEST_F(ClassroomIdentity, ARestoredSessionAsksEachStudentOnceForHisPackages) {
  const auto reupload = [](harness::Student& s) {
    auto info = s.Receive(TcpExamInfo, kPatience);
    EXPECT_TRUE(info) << "no exam information";
    return info ? static_cast<int>(proto::ExamInfo::Decode(AsBytes(info->bytes))->reupload) : -1;
  };
  // Connected and speaking for his student when the session is restored.
  auto second = LoggedIn(7002, "127.0.0.3");
  ASSERT_TRUE(second);
  // The exam information of an end asks nobody.
  g_examStatus = 5;
  classroom::TheReuploadAsks().Owe({7002});
  SendExamInfo({}, nullptr, false);
  EXPECT_EQ(reupload(*second), 0);
  g_examStatus = 3;  // the restored session runs
  g_examIdStr = "";
  g_isRestorePending = true;
  // Back before the restore: the token waits for it.
  auto first = Machine("127.0.0.2", 7001);
  ASSERT_TRUE(first->SendToken("st7001token"));
  Settle(*first);
  PutListed(7001, "127.0.0.2");
  g_examIdStr = "9001";
  classroom::TheReuploadAsks().Owe({7001, 7002});
  g_isStuListRestored = true;
  EXPECT_EQ(reupload(*first), 1) << "taken back by his token, the student is not asked";
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    SendExamInfo({}, nullptr, false);
    EXPECT_EQ(reupload(*first), 0);
    EXPECT_EQ(reupload(*second), round == 0 ? 1 : 0);
  }
  // The exam room hears of each ask: the hand-in counts again only once the
  // student repeats it after his packages.
  const auto asked = [this](int32_t uid) {
    int n = 0;
    for (const Post& p : net_.sink.All()) n += p.cb == AskedForPackagesCb && p.value == uid;
    return n;
  };
  EXPECT_TRUE(testsupport::WaitUntil([&] { return asked(7001) == 1 && asked(7002) == 1; }))
      << asked(7001) << " asks for 7001, " << asked(7002) << " for 7002";
  classroom::TheReuploadAsks().Clear();
}

// The restarted console has not restored its exam yet when students come
// back and act at once: each machine shows its token, then hands in (or
// ends its uploads, goes through its sound check, starts a training round
// again). Each act waits behind the token and, once the list is back, acts
// for the student the token brought back.
TEST_F(ClassroomIdentity, AStudentsActsBehindAWaitingTokenWaitWithItAndActForHim) {
  struct Case {
    int32_t type;
    WPARAM posts;
  };
  const Case cases[] = {{TcpSubmitAns, StuAnswerEndCb},
                        {TcpStuPreSubmitAns, StuUploadAnsEndCb},
                        {TcpStuUploadAnsEnd, StuUploadAnsEndCb},
                        {TcpStuDeviceTestStart, StuDeviceTestStartCb},
                        {TcpStuDeviceTestEnd, StuDeviceTestEndCb},
                        {TcpStuRetrain, StuAnswerStartCb}};
  g_examIdStr = "";
  g_isRestorePending = true;
  std::vector<std::unique_ptr<harness::Student>> machines;
  auto uidOf = [](size_t i) { return static_cast<int32_t>(7001 + i); };
  auto addressOf = [](size_t i) { return "127.0.0." + std::to_string(2 + i); };
  for (size_t i = 0; i < std::size(cases); ++i) {
    machines.push_back(Machine(addressOf(i), uidOf(i)));
    ASSERT_TRUE(machines[i]->SendToken("st" + std::to_string(uidOf(i)) + "token"));
    ASSERT_TRUE(machines[i]->SendHeader(cases[i].type));
  }
  for (auto& m : machines) Settle(*m);
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(PostsNaming(uidOf(i)), 0) << "message " << cases[i].type << " acted before the restore";

  g_examIdStr = "9001";
  g_examStatus = 3;  // the restored session runs
  for (size_t i = 0; i < std::size(cases); ++i) {
    PutListed(uidOf(i), addressOf(i));
    stuMap.Update(uidOf(i), [](StudentData& s) { s.uploadNum = 1; });
  }
  g_isStuListRestored = true;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const int32_t uid = uidOf(i);
    EXPECT_TRUE(net_.sink.WaitFor(WM_LISTWND_CB, cases[i].posts, kPatience,
                                  [uid](const Post& p) { return p.value == uid; }))
        << "message " << cases[i].type << " was lost";
    EXPECT_TRUE(FindStudentSocket(uid)) << "message " << cases[i].type;
  }
  EXPECT_TRUE(stuMap.Get(uidOf(1))->sendTotals) << "the hand-in of the uploads was not counted";
}

// A student logs out while his token waits for the restore: the logout
// waits behind it and ends the login the token brings back, so the console
// lists him logged out and his token takes nobody back any more.
TEST_F(ClassroomIdentity, ALogoutBehindAWaitingTokenEndsTheLoginItBringsBack) {
  g_examIdStr = "";
  g_isRestorePending = true;
  auto back = Machine("127.0.0.2", 7001);
  ASSERT_TRUE(back->SendToken("st7001token"));
  ASSERT_TRUE(back->SendHeader(TcpStuLogout));
  Settle(*back);
  g_examIdStr = "9001";
  PutListed(7001, "127.0.0.2");
  g_isStuListRestored = true;
  EXPECT_TRUE(net_.sink.WaitFor(WM_LISTWND_CB, StuLogoutCb, kPatience, [](const Post& p) { return p.value == 7001; }))
      << "the logout was lost";
  EXPECT_EQ(FindStudentSocket(7001), nullptr) << "the token took the student back";
  EXPECT_TRUE(LoginEnded(7001));
  auto again = Machine("127.0.0.2", 7001);
  ASSERT_TRUE(again->SendToken("st7001token"));
  EXPECT_TRUE(again->Receive(TcpLogoutStu, kPatience)) << "the token took the logged-out student back";
}

// The bound of a wait for a restore, shortened for a test.
class ShortRestoreBound {
 public:
  explicit ShortRestoreBound(std::chrono::milliseconds bound) { SetRestoreWaitBound(bound); }
  ~ShortRestoreBound() { SetRestoreWaitBound(kRestoreWaitBound); }
};

// The console restarted with an exam under way; the students come back
// long before the teacher has signed in and picked the exam, and he takes
// longer than any bound. Nobody is told to log in again meanwhile: once the
// list is back each student is taken back by his token from his machine,
// and a machine elsewhere that shows a student's token first is refused.
TEST_F(ClassroomIdentity, AnInterruptedExamRestoredAfterTheBoundTakesEveryStudentBack) {
  const ShortRestoreBound bound(std::chrono::milliseconds(100));
  g_examIdStr = "";
  g_isRestorePending = true;
  auto stranger = Machine("127.0.0.9", 7001);
  auto first = Machine("127.0.0.2", 7001);
  for (auto* m : {stranger.get(), first.get()}) {
    ASSERT_TRUE(m->SendToken("st7001token"));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(m->SendHeader(TcpStuReconnect));
    Settle(*m);
  }
  ASSERT_TRUE(first->NoneOf(TcpLogoutStu, kQuiet)) << "logged out while the restore was pending";
  ASSERT_TRUE(stranger->NoneOf(TcpLogoutStu, 0));
  ASSERT_TRUE(first->NoneOf(TcpCancelRecover, 0)) << "answered before the restore settled";

  g_examIdStr = "9001";
  PutListed(7001, "127.0.0.2");
  g_isStuListRestored = true;
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(first->Receive(TcpStuReconnect, kPatience)) << "check " << i;
  EXPECT_TRUE(stranger->Receive(TcpLogoutStu, kPatience));
  EXPECT_TRUE(stranger->NoneOf(TcpStuReconnect, 0));
  EXPECT_TRUE(first->NoneOf(TcpLogoutStu, 0));
  SendHandle(7001, 1, 2);
  EXPECT_TRUE(first->Receive(TcpStuHandle, kPatience));
  EXPECT_TRUE(stranger->NoneOf(TcpStuHandle, kQuiet));
}

// The teacher has clicked restore and the exam is entered, its list not yet
// back: a student who comes back now waits for the list too.
TEST_F(ClassroomIdentity, ATokenShownWhileTheRestoredListIsOnItsWayWaitsForIt) {
  g_isRestorePending = true;
  auto back = Machine("127.0.0.3", 7002);
  ASSERT_TRUE(back->SendToken("st7002token"));
  ASSERT_TRUE(back->SendHeader(TcpStuReconnect));
  Settle(*back);
  ASSERT_TRUE(back->NoneOf(TcpLogoutStu, kQuiet)) << "checked against the list before it was back";
  PutListed(7002, "127.0.0.3");
  g_isStuListRestored = true;
  EXPECT_TRUE(back->Receive(TcpStuReconnect, kPatience));
  EXPECT_TRUE(back->NoneOf(TcpLogoutStu, 0));
  EXPECT_TRUE(FindStudentSocket(7002));
}

// No exam is entered and none waits for its restore: a student's token and
// reconnect check wait for an exam only up to the bound, and then get the
// answer of a console that restored nothing, never a logout.
TEST_F(ClassroomIdentity, WithNothingToRestoreTheBoundEndsWithoutALogout) {
  const ShortRestoreBound bound(std::chrono::milliseconds(100));
  g_examIdStr = "";
  auto back = Machine("127.0.0.2", 7001);
  ASSERT_TRUE(back->SendToken("st7001token"));
  ASSERT_TRUE(back->SendHeader(TcpStuReconnect));
  // The first answer it gets, after the bound.
  auto answer = back->ReceiveAny(kPatience);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->type, TcpCancelRecover);
  EXPECT_TRUE(back->NoneOf(TcpLogoutStu, kQuiet));
  EXPECT_EQ(FindStudentSocket(7001), nullptr);
}

// Score review opened while a session runs: a student of that session whose
// cable was pulled comes back by his token; a review login does not, and
// logs in again.
TEST_F(ClassroomIdentity, InScoreReviewOnlyAReviewLoginIsRefusedItsToken) {
  auto student = LoggedIn(7001, "127.0.0.2");
  ASSERT_TRUE(student);
  StuLoginRecord review;
  review.uid = "7002";
  m_consultLoginMap.Put(7002, review);
  g_isConsultMode = 1;
  student->Close();
  ASSERT_TRUE(
      net_.sink.WaitFor(WM_LISTWND_CB, StuDisConnectCb, kPatience, [](const Post& p) { return p.value == 7001; }));

  auto back = Machine("127.0.0.2", 7001);
  ASSERT_TRUE(back->SendToken("st7001token"));
  ASSERT_TRUE(back->SendHeader(TcpStuReconnect));
  auto answer = back->ReceiveAny(kPatience);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->type, TcpStuReconnect) << "the session's student was not taken back";
  EXPECT_TRUE(FindStudentSocket(7001));

  PutListed(7002, "127.0.0.3", "st7002token");
  auto reviewer = Machine("127.0.0.3", 7002);
  ASSERT_TRUE(reviewer->SendToken("st7002token"));
  ASSERT_TRUE(reviewer->SendHeader(TcpStuReconnect));
  answer = reviewer->ReceiveAny(kPatience);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->type, TcpLogoutStu) << "a review login was taken back by its token";
  EXPECT_EQ(FindStudentSocket(7002), nullptr);
}

// A machine that names nobody, as a client that is not logged in does, is
// not answered on its reconnect check: a client on its login page is not
// sent to it again.
TEST_F(ClassroomIdentity, AReconnectCheckNamingNobodyIsNotAnswered) {
  auto machine = Machine("127.0.0.9");
  ASSERT_TRUE(machine->SendHeader(TcpStuReconnect));
  Settle(*machine);
  EXPECT_TRUE(machine->NoneOf(TcpLogoutStu, kQuiet));
  EXPECT_TRUE(machine->NoneOf(TcpStuReconnect, 0));
}

}  // namespace
