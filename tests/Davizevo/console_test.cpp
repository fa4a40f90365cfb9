// The real scoring process started by the console's classroom network (the
// console's own link code, running in the test): it announces itself, gets
// the exam and the jobs the console sends, and its results reach the
// console's maps and the student.
#include <gtest/gtest.h>

#include "teacher/network/response.h"
#include "tests/Davizevo/scoring_peers.h"
#include "tests/teacher/network/support/fixture.h"

namespace {

using namespace nettest;
namespace fs = std::filesystem;

class ConsoleStartsScoring : public ::testing::Test {
 protected:
  void SetUp() override {
    web_ = std::make_unique<scoringtest::WebStandin>();
    cloud_ = std::make_unique<scoringtest::CloudStandin>();
    // The console's children inherit the settings.
    for (std::string pair : scoringtest::ScoringEnvironment(*web_, *cloud_)) {
      // Cuts at the first '=', so a value may hold one itself: "A=b=c" sets A to "b=c".
      size_t eq = pair.find('=');
      setenv(pair.substr(0, eq).c_str(), pair.substr(eq + 1).c_str(), 1);
    }
    net_ = std::make_unique<NetServer>();
    // The program and its settings go into the network's own folder, the one under which the test
    // looks for evaluateLogs and upload.
    fs::copy_file(DAVIZEVO_PATH, net_->dir.path() + "/Davizevo");
    fs::permissions(net_->dir.path() + "/Davizevo", fs::perms::owner_all);
    net_->dir.Write("setting.ini", scoringtest::kSettingIni);
    g_examMode = 1;
    g_examStatus = 3;
    g_tokenStr = scoringtest::kToken;
    g_contentId = scoringtest::kContentId;
    g_examNum = 1;
    g_ansNum = 3;
  }
  void TearDown() override {
    net_.reset();
    for (std::string pair : scoringtest::ScoringEnvironment(*web_, *cloud_))
      unsetenv(pair.substr(0, pair.find('=')).c_str());
  }
  std::string Log() const {
    std::string all;
    // With an error code the iterator does not throw while the folder is missing: the log then
    // reads as empty and WaitLog tries again.
    std::error_code error;
    for (const auto& e : fs::directory_iterator(net_->dir.path() + "/evaluateLogs", error)) {
      all += scoringtest::ReadWhole(e.path().string());
    }
    return all;
  }
  // Searches everything logged so far, so a text written before the call matches at once.
  bool WaitLog(const std::string& text) {
    return testsupport::WaitUntil([&] { return Log().find(text) != std::string::npos; });
  }
  // The student is known to the network and to stuMap before it connects, and the answered ping
  // shows the link works both ways.
  std::unique_ptr<Student> StudentOf(int32_t uid) {
    net_->AddStudent(uid);
    StudentData entry;
    entry.uidStr = std::to_string(uid);
    stuMap.Put(uid, entry);
    auto s = net_->ConnectAs(uid);
    s->Send(Header(TcpStuPing, uid));
    EXPECT_TRUE(s->Expect(TcpStuPing));
    return s;
  }
  // The answer packages are on disk before the first job is queued, and the finish message follows
  // the last job. The three parts match g_ansNum in SetUp and the three entries counted in the
  // posted answer.
  void Submit(int32_t uid) {
    const std::string examNo = g_examNoStr.Get();
    scoringtest::WriteAnswerPackages(net_->dir.path(), examNo, uid);
    struct Part {
      int32_t type, model, modelType;
    } parts[] = {{EvaluateSpeakJob, 12, 3}, {EvaluateSpeakJob, 13, 5}, {EvaluateListenJob, 30, 2202}};
    for (const auto& p : parts) PushEvaluateJob(scoringtest::Job(p.type, uid, p.model, p.modelType, examNo));
    sendStuAnswerFinish(std::to_string(uid));
  }

  std::unique_ptr<scoringtest::WebStandin> web_;
  std::unique_ptr<scoringtest::CloudStandin> cloud_;
  std::unique_ptr<NetServer> net_;
};

TEST_F(ConsoleStartsScoring, AStudentIsScoredAndTheExamEnds) {
  auto student = StudentOf(7001);
  CheckEvaluateProcess();
  auto up = net_->sink.WaitFor(WM_PEER_NOTIFY, 1);
  ASSERT_TRUE(up) << "1025 did not reach the console's window";
  EXPECT_NE(up->value, 0);
  ASSERT_TRUE(WaitLog("获取标准答案成功"));
  ASSERT_TRUE(WaitLog("获取口语题型配置信息成功"));
  ASSERT_TRUE(testsupport::WaitUntil([] { return m_evaluaetLastPingTime.load() != 0; }));
  sendEvaluateExamInfo();
  // The request id in the log shows that the exam information has arrived, so the jobs are not
  // sent ahead of it.
  ASSERT_TRUE(WaitLog("oldExamNo：" + g_evaluateRequestIdStr.Get()));

  Submit(7001);
  auto result = student->Expect(TcpStuEvaluteFinish);
  ASSERT_TRUE(result);
  auto decoded = proto::StuEvaluateResult::Decode(*result);
  EXPECT_EQ(decoded->success, 1);
  EXPECT_EQ(decoded->content_id, 0);
  ASSERT_EQ(web_->Calls("substuanswer").size(), 1u);
  auto posted = scoringtest::Json(web_->Calls("substuanswer")[0]);
  EXPECT_STREQ(posted["params"]["exam_no"].GetString(), g_examNoStr.Get().c_str());
  // The answer is JSON held as a string inside the posted JSON, so it is parsed a second time.
  EXPECT_EQ(scoringtest::Json(posted["params"]["answer"].GetString())["data"].Size(), 3u);
  {
    // The value is copied out under the lock that guards the map and checked after the release.
    g_evaluateLock.Lock();
    int handled = m_studenthandleMap[g_examNoStr.Get()][7001];
    g_evaluateLock.Unlock();
    EXPECT_EQ(handled, 1);
  }

  sendEvaluateFinish(proto::EvalEndInfo{scoringtest::kExamId, g_examNoStr.Get()});
  ASSERT_TRUE(net_->sink.WaitFor(WM_LISTWND_CB, EvaluteFinishCb));
  EXPECT_EQ(LastEvaluateEcho().examName, "期中口语考试");
  // The answer folders go after the echo; the zips stay.
  const std::vector<std::string> zipsOnly{g_examNoStr.Get(), "7001.zip"};
  // The whole list of names is compared, so a folder still left beside the zip keeps the wait
  // going.
  EXPECT_TRUE(testsupport::WaitUntil([&] {
    return scoringtest::TreeNames(net_->dir.path() + "/upload/9001") == zipsOnly;
  })) << testing::PrintToString(scoringtest::TreeNames(net_->dir.path() + "/upload/9001"));
}

}  // namespace
