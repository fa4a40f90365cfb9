// The scoring of a training run end to end: the real console starts the
// scoring stand-in as its scoring process, harness students log in and send
// their answers, and the stand-in reports results over the link and by the
// WM_COPYDATA fallback. The students hear of their results, the end of the
// training ends the scoring wait (115), and the stand-in's answer (113)
// brings the summary.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "protocol/command.h"
#include "standins/harness/student.h"
#include "standins/scoring/control_client.h"
#include "teacher/zipwrapper.h"
#include "tests/teacher/program/examroom_harness.h"

namespace {

namespace fs = std::filesystem;
using examroom_test::ExamRoom;

constexpr int kWaitMs = 30000;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Where the pictures go: VUDAZE_KEEP_PNG names a folder to keep them in.
std::string PngPath(const console_test::ConsoleFolder& folder, const std::string& name) {
  if (const char* keep = std::getenv("VUDAZE_KEEP_PNG"); keep != nullptr && *keep != '\0') {
    return std::string(keep) + "/" + name;
  }
  return folder.File(name);
}

class ExamResults : public ExamRoom {
 protected:
  void TearDown() override {
    pinging_ = false;
    if (pinger_.joinable()) pinger_.join();
    if (scoring_) scoring_->Command("quit");
    ExamRoom::TearDown();
  }

  // The console's scoring process is the stand-in, reachable on its control
  // socket once the console started it.
  void UseScoringStandin() {
    fs::copy_file(SCORING_STANDIN_PATH, folder_->File("Davizevo"), fs::copy_options::overwrite_existing);
    fs::permissions(folder_->File("Davizevo"), fs::perms::owner_all);
    control_ = folder_->File("scoring.sock");
  }
  std::vector<std::string> ScoringEnv() { return {"SCORING_STANDIN_CONTROL=" + control_}; }

  bool ConnectScoring() {
    scoring_ = std::make_unique<scoring::ControlClient>();
    return scoring_->Connect(control_, kWaitMs);
  }
  std::string Scoring(const std::string& line) { return scoring_->Command(line); }

  // Enters the training exam 9002 and allows login, which starts it.
  void StartTraining(const std::vector<std::string>& env) {
    SignIn(env);
    WaitListShown();
    ASSERT_TRUE(console_.Click(list_, "examPracticeBtn"));
    ASSERT_TRUE(console_test::WaitUntil([&] { return ExamTitles() == std::vector<std::string>{"听说训练一"}; }));
    WaitListShown();
    ASSERT_TRUE(console_.Click(list_, "enterBtn"));
    ASSERT_TRUE(WaitDetailPage());
    port_ = std::stoi(folder_->Ini("history.ini", "config", "port"));
    ASSERT_TRUE(console_.Click(list_, "setLoginBtn"));
    ASSERT_TRUE(console_test::WaitUntil([&] { return console_.Enabled(list_, "setPracticeBtn"); }));
  }

  // A student machine that took its seat and logged in; examNo_ is the
  // session's exam number as the console tells its students.
  harness::Student& LogIn(const std::string& name, int seat, const std::string& account) {
    students_.push_back(std::make_unique<harness::Student>(name));
    harness::Student& s = *students_.back();
    EXPECT_TRUE(s.Connect("127.0.0.1", port_));
    auto info = s.Receive(TcpExamInfo, kWaitMs);
    EXPECT_TRUE(info);
    if (info) {
      auto decoded = proto::ExamInfo::Decode(wire::Bytes(info->bytes.begin(), info->bytes.end()));
      if (decoded) examNo_ = decoded->exam_no;
    }
    char mac[18];
    std::snprintf(mac, sizeof mac, "00-1A-2B-3C-4D-%02X", seat);
    EXPECT_TRUE(s.SendSeatCheck(mac, seat));
    EXPECT_TRUE(s.Receive(TcpStuCheckUpdate, kWaitMs));
    EXPECT_TRUE(s.SendLogin(account, "123456"));
    EXPECT_TRUE(s.Receive(TcpStuLogin, kWaitMs));
    return s;
  }
  void StartPinging() {
    pinging_ = true;
    pinger_ = std::thread([this] {
      while (pinging_) {
        for (auto& s : students_) {
          if (s->uid() != 0 && s->connected()) s->SendPing();
        }
        for (int i = 0; i < 20 && pinging_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
  }

  // A package of one spoken item (model 12) of content 8802.
  std::string Package(int uid) {
    const std::string item = sql_.path() + "/12.txt";
    std::ofstream(item) << R"([{"first_type":1,"model_type":"3"}])";
    const std::string archive = sql_.path() + "/pkg" + std::to_string(uid) + ".zip";
    EXPECT_TRUE(ZipFolder(archive, {item}));
    return ReadAll(archive);
  }
  std::string PackageName(int uid) { return "9002_" + examNo_ + "_8802_" + std::to_string(uid) + "_12.zip"; }

  // The result the student hears next.
  std::optional<proto::StuEvaluateResult> ResultOf(harness::Student& s) {
    auto r = s.Receive(TcpStuEvaluteFinish, kWaitMs);
    if (!r) return std::nullopt;
    return proto::StuEvaluateResult::Decode(wire::Bytes(r->bytes.begin(), r->bytes.end()));
  }

  std::string control_;
  std::unique_ptr<scoring::ControlClient> scoring_;
  int port_ = 0;
  std::string examNo_;
  std::vector<std::unique_ptr<harness::Student>> students_;
  std::atomic<bool> pinging_{false};
  std::thread pinger_;
};

TEST_F(ExamResults, ATrainingIsScoredOverTheLinkAndTheFallbackThenSummed) {
  StartWeb();
  UseScoringStandin();
  StartTraining(ScoringEnv());
  ASSERT_TRUE(ConnectScoring());
  harness::Student& a = LogIn("a", 1, "s7005");
  harness::Student& b = LogIn("b", 2, "s7006");
  ASSERT_FALSE(examNo_.empty());
  StartPinging();

  // The answers reach the scoring process as jobs.
  harness::UploadOptions wait;
  wait.timeout_ms = kWaitMs;
  EXPECT_TRUE(a.Upload("127.0.0.1", port_ + 1, PackageName(7005), Package(7005), wait).closed);
  EXPECT_TRUE(b.Upload("127.0.0.1", port_ + 1, PackageName(7006), Package(7006), wait).closed);
  for (int uid : {7005, 7006}) {
    const std::string job = Scoring("wait 103 " + std::to_string(kWaitMs));
    ASSERT_EQ(job.rfind("ok ", 0), 0u) << job;
    EXPECT_NE(job.find("\"uid\":"), std::string::npos) << uid;
  }

  // Over the link: a's item scored.
  ASSERT_EQ(Scoring("status 7005 ok model 12 exam " + examNo_ + " msg 很好"), "ok {\"via\":\"socket\"}");
  auto ra = ResultOf(a);
  ASSERT_TRUE(ra);
  EXPECT_EQ(ra->success, 1);
  EXPECT_EQ(ra->content_id, 12);

  // By WM_COPYDATA: records of another data word or of another size are
  // refused (and still answered 0); only the 340-byte one with data word 1
  // counts, and b hears of that one alone.
  for (const std::string bad : {"data 0", "data 2", "size 339", "size 341"}) {
    const std::string answer = Scoring("copydata 7006 ok model 11 exam " + examNo_ + " " + bad);
    EXPECT_EQ(answer, "ok {\"delivered\":true,\"result\":0}") << bad;
  }
  EXPECT_EQ(Scoring("copydata 7006 fail exam " + examNo_ + " file " + PackageName(7006)),
            "ok {\"delivered\":true,\"result\":0}");
  auto rb = ResultOf(b);
  ASSERT_TRUE(rb);
  EXPECT_EQ(rb->success, 0);
  EXPECT_EQ(rb->content_id, 0);
  EXPECT_TRUE(b.NoneOf(TcpStuEvaluteFinish, 300));

  // Every result is in; only the end of the training ends the wait.
  EXPECT_EQ(Scoring("wait 115 300").rfind("fail", 0), 0u);
  ASSERT_TRUE(console_.Click(list_, "setPracticeBtn"));
  ASSERT_TRUE(AnswerBox(true));
  const std::string end = Scoring("wait 115 " + std::to_string(kWaitMs));
  ASSERT_EQ(end.rfind("ok ", 0), 0u) << end;
  EXPECT_NE(end.find(examNo_), std::string::npos) << end;

  // The scoring process's answer brings the training's summary: one scored,
  // one failed.
  ASSERT_EQ(Scoring("examinfo " + examNo_ + " session 1 name 听说训练一"), "ok");
  const std::string summary = console_.WaitWindowWithSkin("evalute_wndEx.xml");
  ASSERT_FALSE(summary.empty());
  EXPECT_NE(console_.Text(summary, "content0").find("1人评分完成，1人评分异常"), std::string::npos)
      << console_.Text(summary, "content0");
  EXPECT_TRUE(console_.Visible(summary, "lookGrade"));
  EXPECT_TRUE(console_.Png(summary, PngPath(*folder_, "training_summary.png")));

  // The package whose scoring failed was handed to the upload path.
  const std::string logs = folder_->Logs();
  EXPECT_NE(logs.find("WM_COPYDATA::评分进程发来上传失败状态信息"), std::string::npos);
  EXPECT_NE(logs.find("WM_NOTIFY_MSG::评分进程发来评测句柄"), std::string::npos);
}

}  // namespace
