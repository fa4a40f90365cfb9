// The scoring link against the scoring stand-in, which writes the link's
// layouts itself: the console starts it, and every message of the link is
// read by the other side as it is meant.
#include <gtest/gtest.h>

#include "standins/scoring/control_client.h"
#include "teacher/network/response.h"
#include "tests/teacher/network/support/fixture.h"

namespace {

using namespace nettest;
namespace fs = std::filesystem;

// Only the start is compared, as an answer may carry more text after "ok"; an empty answer is not
// ok.
bool Ok(const std::string& answer) { return answer.rfind("ok", 0) == 0; }

TEST(ClassroomScoringStandin, EveryLinkMessageIsUnderstood) {
  NetServer net;
  fs::copy_file(SCORING_STANDIN_PATH, net.dir.path() + "/Davizevo");
  fs::permissions(net.dir.path() + "/Davizevo", fs::perms::owner_all);
  std::string control = net.dir.path() + "/ctl.sock";
  // Set before the start below, because the process inherits the environment it finds then; it is
  // removed once the control connection is up.
  setenv("SCORING_STANDIN_CONTROL", control.c_str(), 1);
  g_examMode = 1;
  g_examStatus = 3;
  g_examIdStr = "9001";
  net.AddStudent(7001);
  StudentData entry;
  entry.uidStr = "7001";
  stuMap.Put(7001, entry);
  auto s = net.ConnectAs(7001);
  s->Send(Header(TcpStuPing, 7001));
  ASSERT_TRUE(s->Expect(TcpStuPing));

  CheckEvaluateProcess();
  scoring::ControlClient c;
  ASSERT_TRUE(c.Connect(control, testsupport::kPatienceMs));
  unsetenv("SCORING_STANDIN_CONTROL");
  EXPECT_TRUE(Ok(c.Command("wait 101")));
  auto up = net.sink.WaitFor(WM_PEER_NOTIFY, 1);
  EXPECT_TRUE(up) << "the stand-in did not find the console's window from hWnd:";

  proto::EvaluateJob job;
  job.type = EvaluateListenJob;
  job.uid = 7001;
  job.exam_id = 9001;
  job.model_type = 4;
  job.exam_no = "20261213093000";
  job.content_id = 8801;
  job.model_id = 12;
  PushEvaluateJob(job);
  std::string jobSeen = c.Command("wait 104");
  EXPECT_NE(jobSeen.find("\"model_id\":12"), std::string::npos) << jobSeen;
  EXPECT_NE(jobSeen.find("\"model_type\":4"), std::string::npos) << jobSeen;

  sendStuUpdateTotals(7001, 3);
  std::string totals = c.Command("wait 207");
  EXPECT_NE(totals.find("\"total\":3"), std::string::npos) << totals;
  sendStuAnswerFinish("7001");
  EXPECT_TRUE(Ok(c.Command("wait 118")));

  EXPECT_TRUE(Ok(c.Command("status 7001 ok model 12 msg 评分完成")));
  auto result = s->Expect(TcpStuEvaluteFinish);
  ASSERT_TRUE(result);
  EXPECT_EQ(proto::StuEvaluateResult::Decode(*result)->message, "评分完成");

  EXPECT_TRUE(Ok(c.Command("examinfo 20261213093000 session 2 name 期中口语考试")));
  // The posted window message shows that the echo was handled, so its name and session number can
  // be read after it.
  auto finished = net.sink.WaitFor(WM_LISTWND_CB, EvaluteFinishCb);
  ASSERT_TRUE(finished);
  EXPECT_EQ(LastEvaluateEcho().examName, "期中口语考试");
  EXPECT_EQ(LastEvaluateEcho().examNum, 2);

  EXPECT_TRUE(Ok(c.Command("fail-answers")));
  // The flag is set when the console gets round to the message, so it is polled for.
  EXPECT_TRUE(testsupport::WaitUntil([] { return g_isGetErr.load(); }));
  // A report of failed answers must leave the link itself up.
  std::string state = c.Command("state");
  EXPECT_NE(state.find("\"connected\":true"), std::string::npos) << state;
}

}  // namespace
