// The command channel running in-process against raw student sockets.
#include <gtest/gtest.h>

#include "protocol/exitpassword.h"
#include "protocol/command.h"
#include "protocol/proxy.h"
#include "teacher/response.h"
#include "tests/teacher/network/support/fixture.h"
#include "teacher/tool.h"

namespace {

using namespace nettest;

int32_t BoundUid(NetServer&, int32_t uid) {
  ConnPtr c = FindUidSocket(uid);
  return c ? static_cast<int32_t>(c->sock.id) : 0;
}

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
  auto s = net.Connect();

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
  s->Send(Concat({Header(TcpStuPing, 0), Header(TcpStuLogout, 0), Header(999, 0), Header(TcpStuPing, 0),
                  Header(TcpStuDeviceTestStart, 0)}));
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
  auto s = net.Connect();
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
  auto a = net.Connect();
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
  auto old = net.Connect();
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

TEST(ClassroomCommandChannel, SendsToALostStudentNeverReachTheNextConnection) {
  NetServer net;
  net.AddStudent(7001);
  auto a = net.Connect();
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

TEST(ClassroomCommandChannel, ReconnectDuringARestoreWaitsWithoutHoldingOtherStudents) {
  NetServer net;
  net.AddStudent(7001);
  auto s = net.Connect();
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

TEST(ClassroomCommandChannel, ReconnectOnAFreshConnectionAfterARestartIsAnswered) {
  NetServer net;
  net.AddStudent(7001);
  g_examIdStr = "";  // the console was restarted; the student's uploader connects anew
  auto s = net.Connect();
  s->Send(Header(TcpStuReconnect, 7001));
  EXPECT_TRUE(s->ExpectNone(TcpStuReconnect, 300));
  g_examIdStr = "9001";
  g_isStuListRestored = true;
  auto answer = s->Expect(TcpStuReconnect);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, Header(TcpStuReconnect, 7001));
}

TEST(ClassroomCommandChannel, DeclinedRestoreCancelsTheReconnect) {
  NetServer net;
  net.AddStudent(7001);
  auto s = net.Connect();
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
  net.AddStudent(7001);
  StudentData entry;
  entry.uidStr = "7001";
  stuMap.Put(7001, entry);
  auto s = net.Connect();
  s->Send(Header(TcpStuPing, 7001));
  ASSERT_TRUE(s->Expect(TcpStuPing));
  s->Send(Header(TcpStuPreSubmitAns, 7001));
  s->Send(Header(TcpStuPing, 7001));
  ASSERT_TRUE(s->Expect(TcpStuPing, 2000));
  auto queue = EvaluateQueueSnapshot();
  ASSERT_EQ(queue.size(), 1u);
  EXPECT_TRUE(queue[0].stuFinish);
  EXPECT_EQ(queue[0].job.uid, 7001);
  EXPECT_EQ(queue[0].job.exam_no, "20261213093000");
  EXPECT_TRUE(stuMap.Get(7001)->sendTotals);
  EXPECT_EQ(stuMap.Get(7001)->practiceNumSt, 1);
  EXPECT_EQ(net.sink.Count(WM_LISTWND_CB, StuUploadAnsEndCb), 0);  // nothing was uploaded
}

TEST(ClassroomCommandChannel, TestClientOnlyWhenTheSettingAllowsIt) {
  NetServer net;
  proto::LoginMsg login;
  login.type = TcpStuStartTest;
  login.uid = 42;
  login.user_name = "测试机";
  auto s = net.Connect();
  s->Send(login.Encode());
  EXPECT_TRUE(s->ExpectNone(TcpStartTest, 300));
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

}  // namespace
