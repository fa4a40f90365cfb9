// Student logins relayed to the web stand-in.
#include <gtest/gtest.h>

#include "protocol/proxy.h"
#include "teacher/network/response.h"
#include "tests/standins/web/client.h"
#include "tests/teacher/database/fileholder.h"
#include "tests/teacher/database/smalldisk.h"
#include "tests/teacher/network/support/fixture.h"
#include "tests/teacher/network/support/uploads.h"
#include "tests/teacher/network/support/webclient.h"
#include "tests/teacher/network/support/webstandin.h"

namespace {

using namespace nettest;

proto::LoginMsg Login(int32_t type, const std::string& name, const std::string& password) {
  proto::LoginMsg m;
  m.type = type;
  m.user_name = name;
  m.password = password;
  return m;
}

std::optional<proto::LoginReply> LoginOnce(Student& s, const std::string& name, const std::string& password,
                                           int32_t type = TcpStuLogin) {
  s.Send(Login(type, name, password).Encode());
  auto reply = s.Expect(type);
  if (!reply) return std::nullopt;
  EXPECT_EQ(reply->size(), proto::LoginReply::kSize);
  return proto::LoginReply::Decode(*reply);
}

class ClassroomStudentLogin : public ::testing::Test {
 protected:
  explicit ClassroomStudentLogin(std::vector<std::string> faults = {}) : web_(faults), client_(web_.host()) {}
  WebStandin web_;
  WebClient client_;
  NetServer net_;
};

TEST_F(ClassroomStudentLogin, AcceptedLoginIsHandedToTheExamRoom) {
  ASSERT_FALSE(web_.host().empty());
  net_.AddStudent(7001);
  auto s = net_.Connect();
  auto reply = LoginOnce(*s, "s7001", "123456");
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->ok);
  EXPECT_EQ(reply->message, "");
  EXPECT_EQ(reply->uid, 7001);
  EXPECT_EQ(reply->uname, "s7001");
  EXPECT_EQ(reply->student_no, "20267001");
  EXPECT_EQ(reply->token, "st7001token");
  EXPECT_EQ(reply->login_type, 0);
  auto posted = net_.sink.WaitFor(WM_LISTWND_CB, StuLoginCb);
  ASSERT_TRUE(posted);
  EXPECT_EQ(posted->uid, 7001);
  EXPECT_EQ(posted->text.substr(0, 12), "st7001token|");
  ConnPtr conn = FindUidSocket(7001);
  ASSERT_TRUE(conn);
  EXPECT_TRUE(conn->sock.IsOpen());
}

// A student acts as soon as his login is answered, while the exam room may
// not have taken the login in yet (here it never does): his answer package
// is counted for him, and his hand-in of the uploads and his hand-in reach
// the exam room.
TEST_F(ClassroomStudentLogin, AStudentWhoActsAtOnceAfterHisLoginIsKnownForEachAct) {
  net_.AddStudent(7001);
  auto s = net_.Connect();
  auto reply = LoginOnce(*s, "s7001", "123456");
  ASSERT_TRUE(reply);
  ASSERT_TRUE(reply->ok);

  Upload(net_.port, 7001, "9001_20261213093000_8801_7001_12.zip", "an answer");
  EXPECT_TRUE(s->Expect(TcpStuAnsCheckSuccess));
  const auto entry = stuMap.Get(7001);
  ASSERT_TRUE(entry) << "the network does not know the student it let in";
  EXPECT_EQ(entry->uploadNum, 1);
  EXPECT_EQ(entry->tokenStr, "st7001token");

  const auto forHim = [](const Post& p) { return p.value == 7001; };
  g_examStatus = 3;  // started: a hand-in is of a session begun
  s->Send(Header(TcpStuPreSubmitAns, 7001));
  EXPECT_TRUE(net_.sink.WaitFor(WM_LISTWND_CB, StuUploadAnsEndCb, testsupport::kPatienceMs, forHim));
  EXPECT_TRUE(stuMap.Get(7001)->sendTotals);
  s->Send(Header(TcpSubmitAns, 7001));
  EXPECT_TRUE(net_.sink.WaitFor(WM_LISTWND_CB, StuAnswerEndCb, testsupport::kPatienceMs, forHim));
}

TEST_F(ClassroomStudentLogin, RefusalsOfTheServiceAndOfTheConsole) {
  net_.AddStudent(7001);
  auto s = net_.Connect();
  struct Case {
    std::string name, password, message;
  };
  const Case cases[] = {
      {"s7001", "wrong", "用户名或者密码错误"},   // the service's own text reaches the student
      {"s7002", "123456", "不在本次考试名单中"},  // the service knows the account, the exam list does not
      {"s7001", "", "用户名或密码不能为空"},
  };
  for (const auto& c : cases) {
    auto reply = LoginOnce(*s, c.name, c.password);
    ASSERT_TRUE(reply) << c.name;
    EXPECT_FALSE(reply->ok) << c.name;
    EXPECT_EQ(reply->message, c.message) << c.name;
  }
  StudentData finished;
  finished.uidStr = "7003";
  finished.stuSt = 5;
  finished.handleSt = 2;
  CDatabase::GetInstance()->InsertStudentRecords("9001", 1, {finished});
  auto reply = LoginOnce(*s, "s7003", "123456");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->message, "已参加过该考试");

  // Once a formal exam has started, a login is told so (its students come
  // back by their tokens).
  g_examStatus = 3;
  reply = LoginOnce(*s, "s7001", "123456");
  ASSERT_TRUE(reply);
  EXPECT_FALSE(reply->ok);
  EXPECT_EQ(reply->message, "考试已经开始，不能登录");

  g_examIdStr = "";
  g_examStatus = 0;
  reply = LoginOnce(*s, "s7001", "123456");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->message, "监考机未选择考试");
  EXPECT_EQ(net_.sink.Count(WM_LISTWND_CB, StuLoginCb), 0);
  EXPECT_EQ(FindUidSocket(7001), nullptr);
}

// Another program holds the database: a student on the list is asked to try
// again, never told that he is not on it, and gets in once the file is let
// go. The console goes on answering meanwhile.
TEST_F(ClassroomStudentLogin, AListThatCannotBeReadAsksToTryAgain) {
  net_.AddStudent(7001);
  auto s = net_.Connect();
  CDatabase::GetInstance()->Close();
  FileHolder holder(CDatabase::DatabasePath(net_.dir.path()));
  ASSERT_TRUE(CDatabase::GetInstance()->Open(net_.dir.path()));
  for (const char* account : {"s7001", "s7002"}) {
    auto reply = LoginOnce(*s, account, "123456");
    ASSERT_TRUE(reply) << account;
    EXPECT_FALSE(reply->ok) << account;
    EXPECT_EQ(reply->message, "请求失败，请重试") << account;
  }
  EXPECT_EQ(net_.sink.Count(WM_LISTWND_CB, StuLoginCb), 0);

  holder.Release();
  auto reply = LoginOnce(*s, "s7001", "123456");
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->ok);
  EXPECT_TRUE(net_.sink.WaitFor(WM_LISTWND_CB, StuLoginCb));
}

// The console's database disk is full when the exam's roster comes: the
// students log in all the same, and what the console owes of them (a
// hand-in, a disqualification) refuses them as the file would once written.
TEST_F(ClassroomStudentLogin, WhatTheConsoleOwesOfTheStudentsDecidesTheirLogins) {
  CDatabase* db = CDatabase::GetInstance();
  db->Close();
  SmallDisk disk(net_.dir.path() + "/database");
  if (!disk.mounted()) GTEST_SKIP() << "the database folder needs a small disk of its own: " << disk.error();
  ASSERT_TRUE(db->Open(net_.dir.path()));
  net_.AddStudent(7003);
  SmallDisk::FoldJournal(CDatabase::DatabasePath(net_.dir.path()));
  disk.Fill();

  auto student = [](int32_t uid, int32_t stuSt, int32_t handleSt) {
    StudentData s;
    s.uidStr = std::to_string(uid);
    s.unameStr = "s" + s.uidStr;
    s.stuSt = stuSt;
    s.handleSt = handleSt;
    return s;
  };
  ASSERT_FALSE(db->InsertStudentRecords("9001", 1, {student(7001, 0, 0), student(7002, 0, 0)}));
  db->UpdateStudentRecord("9001", 1, student(7002, 5, 0));
  db->UpdateStudentRecord("9001", 1, student(7003, 0, 2));
  ASSERT_EQ(db->Owed().students, 3u);

  struct Case {
    const char* account;
    bool ok;
    const char* message;
  };
  const Case cases[] = {
      {"s7001", true, ""},
      {"s7002", false, "已参加过该考试"},
      {"s7003", false, "已被取消考试资格"},
  };
  for (bool roomMade : {false, true}) {
    if (roomMade) {
      disk.MakeRoom();
      ASSERT_TRUE(db->WriteOwed());
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.account) + (roomMade ? " from the file" : " while the disk is full"));
      auto s = net_.Connect();
      auto reply = LoginOnce(*s, c.account, "123456");
      ASSERT_TRUE(reply);
      EXPECT_EQ(reply->ok, c.ok);
      EXPECT_EQ(reply->message, c.message);
    }
  }
  EXPECT_EQ(net_.sink.Count(WM_LISTWND_CB, StuLoginCb), 2);
}

TEST_F(ClassroomStudentLogin, NameThatIsNotGbkTextIsRefusedWithoutAWebCall) {
  net_.AddStudent(7001);
  auto s = net_.Connect();
  struct Case {
    int32_t type;
    size_t offset;  // of the field that carries the bad bytes
  };
  // The web stand-in would answer a relayed call with its own wrong-password
  // text; the console's refusal shows that no call was made.
  const Case cases[] = {{TcpStuLogin, 8}, {TcpStuMultiConfirm, 8}, {TcpStuLogin, 109}};
  for (const auto& c : cases) {
    wire::Bytes msg = Login(c.type, "s7001", "123456").Encode();
    msg[c.offset] = 0xff;  // never a GBK byte
    s->Send(msg);
    auto reply = s->Expect(c.type, 10000);
    ASSERT_TRUE(reply) << c.type << "@" << c.offset;
    auto decoded = proto::LoginReply::Decode(*reply);
    ASSERT_TRUE(decoded);
    EXPECT_FALSE(decoded->ok);
    EXPECT_EQ(decoded->message, "请求失败");
    EXPECT_EQ(decoded->uid, 0);
  }
  EXPECT_EQ(net_.sink.Count(WM_LISTWND_CB, StuLoginCb), 0);
  EXPECT_EQ(FindUidSocket(7001), nullptr);
  // The connection stays usable: a readable login goes through.
  auto reply = LoginOnce(*s, "s7001", "123456");
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->ok);
}

TEST_F(ClassroomStudentLogin, SeveralAccountsAreListedAndOneIsPicked) {
  g_examIdStr = "9002";
  StudentData twin;
  twin.uidStr = "7102";
  CDatabase::GetInstance()->InsertStudentRecords("9002", 1, {twin});
  auto s = net_.Connect();
  s->Send(Login(TcpStuLogin, "twin", "123456").Encode());
  auto list = s->Expect(TcpStuMultiLogin);
  ASSERT_TRUE(list);
  auto accounts = proto::AccountList::Decode(*list);
  ASSERT_TRUE(accounts);
  ASSERT_EQ(accounts->accounts.size(), 2u);
  EXPECT_EQ(accounts->accounts[1].uid, "7102");
  EXPECT_EQ(accounts->accounts[1].uname, "twin02");
  EXPECT_TRUE(s->ExpectNone(TcpStuLogin, 200));

  auto reply = LoginOnce(*s, "twin02", "123456", TcpStuMultiConfirm);
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->ok);
  EXPECT_EQ(reply->uid, 7102);
}

TEST_F(ClassroomStudentLogin, ReviewLoginGoesToTheReviewWindowWithTheProxyPort) {
  g_isConsultMode = 1;
  g_proxyPort = 6003;
  ConsultStudentData row;
  row.uid = 7001;
  CDatabase::GetInstance()->InsertConsulStudentRecords("9001", {row});
  auto s = net_.Connect();
  auto reply = LoginOnce(*s, "s7001", "123456");
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->ok);
  EXPECT_EQ(reply->login_type, 1);
  auto info = s->Expect(TcpProxyInfo);
  ASSERT_TRUE(info);
  EXPECT_EQ(proto::ProxyInfo::Decode(*info)->port, 6003);
  EXPECT_TRUE(m_consultLoginMap.Get(7001).has_value());
  EXPECT_EQ(net_.sink.Count(WM_LISTWND_CB, StuLoginCb), 0);
  reply = LoginOnce(*s, "s7002", "123456");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->message, "不在本次查阅名单中");
}

// A student listed as connected logs in again: refused while its connection
// is open, on that connection or another; accepted once it closed.
TEST_F(ClassroomStudentLogin, ALoginOfAConnectedStudentWaitsForItsConnectionToClose) {
  net_.AddStudent(7001);
  auto old = net_.Connect();
  auto first = LoginOnce(*old, "s7001", "123456");
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->ok);
  // The exam room lists the student as connected.
  StudentData entry;
  entry.uidStr = "7001";
  entry.tokenStr = "st7001token";
  entry.connSt = 1;
  entry.stuSt = 1;
  stuMap.Put(7001, entry);

  auto fresh = net_.Connect();
  for (Student* s : {fresh.get(), old.get()}) {
    auto again = LoginOnce(*s, "s7001", "123456");
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->ok);
    EXPECT_EQ(again->message, "已经登录该考试了");
  }
  SendHandle(7001, 1, 2);
  EXPECT_TRUE(old->Expect(TcpStuHandle));

  old->Close();
  ASSERT_TRUE(net_.sink.WaitFor(WM_LISTWND_CB, StuDisConnectCb));
  auto after = LoginOnce(*fresh, "s7001", "123456");
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->ok) << after->message;
  SendHandle(7001, 1, 2);
  EXPECT_TRUE(fresh->Expect(TcpStuHandle));
}

TEST_F(ClassroomStudentLogin, ConfirmationsPassTheChecksOfALogin) {
  net_.AddStudent(7001);
  auto s = net_.Connect();
  struct Case {
    std::string what, name, password;
    int32_t status;
    std::string examId;
    std::optional<std::string> message;  // none: no answer
  };
  const Case cases[] = {
      {"empty password", "s7001", "", 2, "9001", "用户名或密码不能为空"},
      {"no exam entered", "s7001", "123456", 0, "", "监考机未选择考试"},
      {"logins not yet allowed", "s7001", "123456", 1, "9001", std::nullopt},
      {"exam started", "s7001", "123456", 3, "9001", "考试已经开始，不能登录"},
      {"exam ended", "s7001", "123456", 5, "9001", std::nullopt},
  };
  for (const auto& c : cases) {
    g_examStatus = c.status;
    g_examIdStr = c.examId;
    s->Send(Login(TcpStuMultiConfirm, c.name, c.password).Encode());
    if (c.message) {
      auto reply = s->Expect(TcpStuMultiConfirm, 10000);
      ASSERT_TRUE(reply) << c.what;
      auto decoded = proto::LoginReply::Decode(*reply);
      EXPECT_FALSE(decoded->ok) << c.what;
      EXPECT_EQ(decoded->message, *c.message) << c.what;
    } else {
      EXPECT_TRUE(s->ExpectNone(TcpStuMultiConfirm, 1000)) << c.what;
    }
  }
  EXPECT_EQ(net_.sink.Count(WM_LISTWND_CB, StuLoginCb), 0);
}

// The service holds the first confirmation until the test lets it go.
class ClassroomStudentLoginSlowService : public ClassroomStudentLogin {
 protected:
  ClassroomStudentLoginSlowService() : ClassroomStudentLogin({"--fault", "hold:Loginuserconfirm:1"}) {}
  std::string WebBase() const { return "http://" + web_.host(); }
};

TEST_F(ClassroomStudentLoginSlowService, RepeatedLoginsOfAConnectionArePaced) {
  net_.AddStudent(7001);
  auto s = net_.Connect();
  // A burst while the first call waits for the service: one web call, one
  // answer. A login without a password after it is refused at once, so its
  // answer comes once the console has dealt with the whole burst.
  Bytes burst;
  for (int i = 0; i < 50; ++i) {
    Bytes one = Login(TcpStuMultiConfirm, "s7001", "123456").Encode();
    burst.insert(burst.end(), one.begin(), one.end());
  }
  Bytes last = Login(TcpStuMultiConfirm, "s7001", "").Encode();
  burst.insert(burst.end(), last.begin(), last.end());
  s->Send(burst);
  ASSERT_TRUE(standin_test::WaitHeld(WebBase(), "Loginuserconfirm"));
  auto empty = s->Expect(TcpStuMultiConfirm, 30000);
  ASSERT_TRUE(empty);
  EXPECT_EQ(proto::LoginReply::Decode(*empty)->message, "用户名或密码不能为空");
  ASSERT_EQ(standin_test::Release(WebBase(), "Loginuserconfirm"), 1);
  auto answer = s->Expect(TcpStuMultiConfirm, 30000);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(proto::LoginReply::Decode(*answer)->ok);
  EXPECT_TRUE(s->ExpectNone(TcpStuMultiConfirm, 1000));

  // Logins one after the other: a few reach the service (and are refused by
  // the console, which has the student logged in on this connection), the
  // rest are refused before it until the pace allows more.
  auto start = std::chrono::steady_clock::now();
  int reached = 0, refused = 0;
  for (int i = 0; i < 20; ++i) {
    auto reply = LoginOnce(*s, "s7001", "123456", TcpStuMultiConfirm);
    ASSERT_TRUE(reply) << i;
    EXPECT_FALSE(reply->ok) << i;
    if (reply->message == "请求失败") {
      ++refused;
    } else {
      EXPECT_EQ(reply->message, "已经登录该考试了") << i;
      ++reached;
    }
  }
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LE(reached, LoginPace::kBurst + 1 + seconds / 2);
  EXPECT_EQ(reached + refused, 20);
}

class ClassroomStudentLoginBehindNotice : public ClassroomStudentLogin {
 protected:
  ClassroomStudentLoginBehindNotice() : ClassroomStudentLogin({"--fault", "notice:loginUser"}) {}
};

TEST_F(ClassroomStudentLoginBehindNotice, ServerNoticeAheadOfTheReplyIsSkipped) {
  net_.AddStudent(7001);
  auto s = net_.Connect();
  auto reply = LoginOnce(*s, "s7001", "123456");
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->ok);
  EXPECT_EQ(reply->uid, 7001);
}

}  // namespace
