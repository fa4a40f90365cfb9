// A training scored instantly, end to end: the real console starts the real
// scoring process from its folder, harness students upload answer packages,
// the console hands them over as jobs, the scoring process scores every
// recording against the cloud stand-in, posts each student's answer
// document to the web stand-in and reports back to the console, which tells
// the student.
#include <gtest/gtest.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

#include "teacher/database/database.h"
#include "base/zip.h"
#include "tests/Davizevo/scoring_peers.h"
#include "tests/teacher/program/training_harness.h"

namespace {

namespace fs = std::filesystem;
using examroom_test::kWaitMs;
using examroom_test::TrainingRoom;

// Class 302 takes the training with its students 7005 and 7006 alone; the
// training's model 15 has three questions, each answered by a recording.
const std::string kTrainingSql =
    "UPDATE students SET class_id = 301 WHERE uid IN (7101, 7102);"
    "INSERT INTO models VALUES (9002, 15, '5', NULL,"
    " '{\"1\":\"It is sunny today.\",\"2\":\"We will go to the park.\",\"3\":\"See you tomorrow.\"}');"
    "INSERT INTO model_config VALUES (9002, 15, 1, 'en.pred.exam', 1), (9002, 15, 2, 'en.pred.exam', 1),"
    " (9002, 15, 3, 'en.pred.exam', 1);";

// Class 302 with student 7005 alone: 7006 goes to class 301.
constexpr const char* kAloneSql = "UPDATE students SET class_id = 301 WHERE uid = 7006;";

// One engine in each pool, so that the answers of a model are scored, and
// booked, in the order of their questions.
constexpr const char* kOneEngineEach =
    "[config]\nShortVoxemEngineNum=1\nShortTime=10\nLongVoxemEngineNum=1\nLongTime=60\n"
    "ErrVoxemEngineNum=0\nErrTime=\n";

// The answer document a student's packages give, each scored answer shown
// by the reference text the cloud stand-in scored it against.
constexpr const char* kExpectedDocument =
    R"({"data":[)"
    R"({"model_id":"15","model_type":"5","ques_list":[{"ques_id":"1","lines":"It is sunny today."},)"
    R"({"ques_id":"2","lines":"We will go to the park."},{"ques_id":"3","lines":"See you tomorrow."}]},)"
    R"({"model_id":"12","model_type":"3","ques_list":[{"ques_id":"0","lines":"I like reading books in the evening."}],)"
    R"("other_list":[{"ques_id":"5","answer":"more"}]},)"
    R"({"model_id":"14","model_type":"2202","ques_list":[{"ques_id":"1","answer":["A"],"choose_list":["A","B"]},)"
    R"({"ques_id":"2","answer":["C"],"choose_list":["C","D"]}]}]})";

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool IsFinal(const rapidjson::Value& eof) { return eof.IsTrue() || (eof.IsNumber() && eof.GetDouble() != 0); }

// The document with each "lines" (a scoring result as JSON text) replaced
// by the reference text of that result; "" when a result is not final.
std::string WithReferenceTexts(const std::string& document) {
  rapidjson::Document doc = scoringtest::Json(document);
  if (!doc.IsObject() || !doc.HasMember("data") || !doc["data"].IsArray()) return "";
  for (auto& entry : doc["data"].GetArray()) {
    for (auto& question : entry["ques_list"].GetArray()) {
      if (!question.HasMember("lines")) continue;
      rapidjson::Document result = scoringtest::Json(question["lines"].GetString());
      if (!result.IsObject() || !result.HasMember("eof") || !IsFinal(result["eof"]) || !result.HasMember("refText")) {
        return "";
      }
      question["lines"].SetString(result["refText"].GetString(), doc.GetAllocator());
    }
  }
  rapidjson::StringBuffer out;
  rapidjson::Writer<rapidjson::StringBuffer> writer(out);
  doc.Accept(writer);
  return out.GetString();
}

class TrainingScoring : public TrainingRoom {
 protected:
  void TearDown() override {
    if (folder_ && HasFailure()) {
      const std::string log = ScoringLog();
      std::cerr << "---- the scoring process's log (its end):\n"
                << (log.size() > 20000 ? log.substr(log.size() - 20000) : log) << "----\n";
    }
    TrainingRoom::TearDown();
    // The scoring process outlives a console that was killed.
    if (folder_) {
      if (pid_t pid = ScoringPid(); pid != 0) kill(pid, SIGKILL);
    }
  }

  // The web stand-in, the cloud stand-in and the console's folder with the
  // real scoring process beside the console; both programs find the
  // stand-ins through the folder's site.ini.
  void StartPeers(const std::string& cloudScript = "", const std::string& extraSql = "",
                  const char* settingIni = kOneEngineEach) {
    StartWeb(kTrainingSql + extraSql);
    cloud_ = std::make_unique<scoringtest::CloudStandin>(cloudScript);
    ASSERT_NE(cloud_->port(), 0);
    fs::copy_file(DAVIZEVO_PATH, folder_->File("Davizevo"));
    fs::permissions(folder_->File("Davizevo"), fs::perms::owner_all);
    std::ofstream(folder_->File("setting.ini")) << settingIni;
    const std::string cloud = "127.0.0.1:" + std::to_string(cloud_->port());
    folder_->SetIni("site.ini", "site", "voxem_server", "ws://" + cloud + "/");
    folder_->SetIni("site.ini", "site", "voxem_server_list", "http://" + cloud + "/serverlist.txt");
    folder_->SetIni("site.ini", "site", "scoring_secret_key", "standin-secret");
    folder_->SetIni("site.ini", "site", "scoring_ping_host", "127.0.0.1");
  }

  // Starts the training; the console starts its scoring process, which
  // announces itself and fetches the reference answers.
  void StartScoredTraining() {
    ASSERT_NO_FATAL_FAILURE(StartTraining());
    ASSERT_TRUE(WaitScoringLog("获取标准答案成功"));
    ASSERT_TRUE(WaitScoringLog("获取口语题型配置信息成功"));
  }

  // Student a (s7005) logs in, keeps pinging, sends his three packages once
  // the scoring process has the session, and hands them in.
  void HandInAlone(harness::Student** student) {
    harness::Student& a = LogIn("a", 1, "s7005");
    *student = &a;
    ASSERT_FALSE(examNo_.empty());
    StartPinging();
    ASSERT_TRUE(WaitScoringLog("ExamNo：" + examNo_));
    UploadAnswers(a, 7005);
    Submit(a);
  }

  // The scoring process's day logs.
  std::string ScoringLog() const {
    std::string all;
    std::error_code error;
    for (const auto& e : fs::directory_iterator(folder_->File("evaluateLogs"), error)) {
      all += ReadAll(e.path().string());
    }
    return all;
  }
  bool WaitScoringLog(const std::string& text, int timeoutMs = kWaitMs) {
    return console_test::WaitUntil([&] { return ScoringLog().find(text) != std::string::npos; }, timeoutMs);
  }
  size_t CountScoringLog(const std::string& text) const {
    const std::string log = ScoringLog();
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }
  bool WaitConsoleLog(const std::string& text) {
    return console_test::WaitUntil([&] { return folder_->Logs().find(text) != std::string::npos; }, kWaitMs);
  }

  // The process id of the scoring process running from the console's
  // folder; 0 when there is none.
  pid_t ScoringPid() const {
    std::error_code missing;
    const fs::path program = fs::canonical(folder_->File("Davizevo"), missing);
    if (missing) return 0;
    std::error_code error;
    for (const auto& e : fs::directory_iterator("/proc", error)) {
      const std::string name = e.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::error_code gone;
      if (fs::read_symlink(e.path() / "exe", gone) == program) return static_cast<pid_t>(std::stoi(name));
    }
    return 0;
  }

  std::string PackageName(int uid, int model) const {
    return "9002_" + examNo_ + "_8802_" + std::to_string(uid) + "_" + std::to_string(model) + ".zip";
  }
  // One answer package as the student client zips it: the model's answer
  // file and its recordings.
  std::string Package(int uid, int model, const std::map<std::string, std::string>& files) {
    const fs::path dir = fs::path(sql_.path()) / (std::to_string(uid) + "_" + std::to_string(model));
    fs::create_directories(dir);
    std::vector<std::string> paths;
    for (const auto& [name, bytes] : files) {
      std::ofstream(dir / name, std::ios::binary) << bytes;
      paths.push_back((dir / name).string());
    }
    const std::string archive = dir.string() + ".zip";
    EXPECT_TRUE(ZipFolder(archive, paths));
    return ReadAll(archive);
  }
  // The student's three packages: the single answer of model 12 with one
  // further answer, the three recordings of model 15 and the listening
  // answers of model 14.
  void UploadAnswers(harness::Student& s, int uid) {
    const std::string wav = scoringtest::ToneWav(1.0);
    Upload(s, PackageName(uid, 12),
           Package(uid, 12,
                   {{"12.txt", R"([{"first_type":1,"model_id":"12","model_type":"3","ques_list":{"12":"12_0"},)"
                               R"("other_list":[{"ques_id":"005","answer":["more"]}]}])"},
                    {"12_0.wav", wav}}));
    Upload(s, PackageName(uid, 15),
           Package(uid, 15,
                   {{"15.txt", R"([{"first_type":1,"model_id":"15","model_type":"5","ques_list":{}}])"},
                    {"15_1.wav", wav},
                    {"15_2.wav", wav},
                    {"15_3.wav", wav}}));
    Upload(s, PackageName(uid, 14),
           Package(uid, 14,
                   {{"14.txt", R"([{"first_type":2,"model_id":"14","model_type":"2202","ques_list":[)"
                               R"({"ques_id":"01","answer":["A"],"choose_list":["A","B"]},)"
                               R"({"ques_id":2,"answer":["C"],"choose_list":["C","D"]}]}])"}}));
  }

  // The student hands in: the pre-submit, which ends the student's scoring,
  // then the submit.
  void Submit(harness::Student& s) {
    ASSERT_TRUE(s.SendHeader(TcpStuPreSubmitAns));
    ASSERT_TRUE(s.SendHeader(TcpSubmitAns));
  }

  // The answer documents posted for a student, in order.
  std::vector<std::string> Documents(int uid) {
    std::vector<std::string> out;
    for (const std::string& line : console_test::CallRecords(web_, "substuanswer")) {
      if (console_test::RecordParam(line, "stu_id") == std::to_string(uid)) {
        out.push_back(console_test::RecordParam(line, "answer"));
      }
    }
    return out;
  }

  // The console's upload records of the training: package name -> status
  // (1 uploaded or scored, 0 not yet).
  std::map<std::string, int> UploadStatuses() const {
    std::map<std::string, int> status;
    if (!CDatabase::GetInstance()->Open(folder_->path())) return status;
    for (const auto& r : CDatabase::GetInstance()->GetUploadRecords("9002", false)) status[r.file_name] = r.status;
    CDatabase::GetInstance()->Close();
    return status;
  }

  // The session's answer folder.
  std::string ExamFolder() const { return folder_->File("upload/9002/" + examNo_); }

  // Ends the training and then the session, closing the boxes on the way.
  void EndTrainingAndSession() {
    ASSERT_TRUE(console_.Click(list_, "setPracticeBtn"));
    ASSERT_TRUE(AnswerBox(true));
    ASSERT_TRUE(console_test::WaitUntil([&] { return console_.Enabled(list_, "setEndBtn"); }));
    ASSERT_TRUE(console_.Click(list_, "setEndBtn"));
    const std::string question = console_.WaitWindowWithSkin(examroom_test::kPopSkin);
    ASSERT_FALSE(question.empty());
    ASSERT_EQ(console_.Text(question, "msgText"), "是否结束本场");
    ASSERT_TRUE(console_.Click(question, "confirmBtn"));
    ASSERT_TRUE(console_test::WaitUntil([&] {
      const std::string box = console_.WindowWithSkin(examroom_test::kPopSkin);
      return !box.empty() && box != question && console_.Text(box, "msgText").find("本场考试参与总人数") == 0;
    }));
    ASSERT_TRUE(AnswerBox(true));
  }

  // The port the console gave the scoring process on its command line; 0
  // when there is no scoring process.
  int ScoringPort() const {
    const pid_t pid = ScoringPid();
    if (pid == 0) return 0;
    std::istringstream cmdline(ReadAll("/proc/" + std::to_string(pid) + "/cmdline"));
    for (std::string arg; std::getline(cmdline, arg, '\0');) {
      if (arg.rfind("port:", 0) == 0) return std::atoi(arg.c_str() + 5);
    }
    return 0;
  }

  // The bytes the console's end of the scoring link has received, as the
  // kernel counts them; -1 when the link is not found.
  long long BytesFromScoringProcess(int port) const {
    const std::string command = "ss -tinH state established '( sport = :" + std::to_string(port) + " )' 2>/dev/null";
    FILE* ss = popen(command.c_str(), "r");
    if (!ss) return -1;
    std::string out;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, ss)) > 0;) out.append(buf, n);
    pclose(ss);
    const std::string key = "bytes_received:";
    const size_t at = out.find(key);
    if (at == std::string::npos) return out.find(std::to_string(port)) == std::string::npos ? -1 : 0;
    return std::atoll(out.c_str() + at + key.size());
  }

  // The student's answers that were not scored end as failures he hears of
  // by their model (at least `failed` of them), and his whole result is a
  // failure too; what was posted holds final results only, and the summary
  // of the training counts him under 评分异常.
  void ExpectUnscoredAnswersCountedAsFailed(harness::Student& s, int uid, int failed) {
    std::optional<proto::StuEvaluateResult> whole;
    int failures = 0;
    while (!whole || failures < failed) {
      auto result = ResultOf(s);
      ASSERT_TRUE(result) << failures << " failures, whole result " << (whole ? "in" : "not in");
      EXPECT_EQ(result->success, 0) << result->content_id;
      if (result->content_id == 0) {
        if (!whole) whole = result;
      } else {
        ++failures;
      }
    }
    EXPECT_EQ(whole->message, "评分失败，请检查网络后交卷重试");
    // Every document the scoring process started to upload is posted: the
    // one at the bound of the wait and, when that bound passed, the one
    // after the last answer ended.
    const std::string starts = "开始上传评分结果，学生uid=" + std::to_string(uid);
    EXPECT_TRUE(console_test::WaitUntil(
        [&] {
          return CountScoringLog("future_status is:0") == CountScoringLog("迟到的评分结果已全部返回，重新上传") &&
                 CountScoringLog(starts) == Documents(uid).size();
        },
        kWaitMs))
        << CountScoringLog(starts) << " uploads started, " << Documents(uid).size() << " posted";
    for (const std::string& document : Documents(uid)) {
      EXPECT_NE(WithReferenceTexts(document), "") << document;
      EXPECT_EQ(document.find("errId"), std::string::npos) << document;
    }
    EXPECT_EQ(folder_->Logs().find("评分进程发来上传成功状态信息"), std::string::npos);

    ASSERT_NO_FATAL_FAILURE(CollectWithOneFailed());
  }

  // Collects the training: its summary counts the one student, his scoring
  // failed.
  void CollectWithOneFailed() {
    ASSERT_TRUE(console_.Click(list_, "setPracticeBtn"));
    ASSERT_TRUE(AnswerBox(true));
    const std::string summary = console_.WaitWindowWithSkin("evalute_wndEx.xml");
    ASSERT_FALSE(summary.empty());
    EXPECT_NE(console_.Text(summary, "content0").find("0人评分完成，1人评分异常"), std::string::npos)
        << console_.Text(summary, "content0");
  }

  // The student's three packages with the recording of model 12 missing:
  // that answer fails at once.
  void UploadAnswersWithABrokenRecording(harness::Student& s, int uid) {
    Upload(s, PackageName(uid, 12),
           Package(uid, 12,
                   {{"12.txt", R"([{"first_type":1,"model_id":"12","model_type":"3","ques_list":{"12":"12_0"},)"
                               R"("other_list":[{"ques_id":"005","answer":["more"]}]}])"}}));
    const std::string wav = scoringtest::ToneWav(1.0);
    Upload(s, PackageName(uid, 15),
           Package(uid, 15,
                   {{"15.txt", R"([{"first_type":1,"model_id":"15","model_type":"5","ques_list":{}}])"},
                    {"15_1.wav", wav},
                    {"15_2.wav", wav},
                    {"15_3.wav", wav}}));
    Upload(s, PackageName(uid, 14),
           Package(uid, 14,
                   {{"14.txt", R"([{"first_type":2,"model_id":"14","model_type":"2202","ques_list":[)"
                               R"({"ques_id":"01","answer":["A"],"choose_list":["A","B"]}]}])"}}));
  }

  // The next result the student hears of that model.
  std::optional<proto::StuEvaluateResult> ResultOfModel(harness::Student& s, int model) {
    while (auto result = ResultOf(s)) {
      if (result->content_id == model) return result;
    }
    return std::nullopt;
  }

  // Clicks the close button and answers its box, a question with cancel:
  // the box's text.
  std::string TryToExit() {
    if (!console_.Click(list_, "closeBtn")) return "<no button>";
    const std::string box = console_.WaitWindowWithSkin(examroom_test::kPopSkin);
    if (box.empty()) return "";
    const std::string text = console_.Text(box, "msgText");
    const bool question = console_.Visible(box, "cancelBtn");
    EXPECT_TRUE(console_.Click(box, question ? "cancelBtn" : "confirmBtn"));
    EXPECT_TRUE(console_.WaitClosed(box));
    return text;
  }

  std::unique_ptr<scoringtest::CloudStandin> cloud_;
};

// The shapes the cloud's answers may take: a final result's eof as 1, true
// or 1.0, and a ping or a binary frame while the result is awaited.
class TrainingScoringShapes : public TrainingScoring, public testing::WithParamInterface<const char*> {};

INSTANTIATE_TEST_SUITE_P(CloudShapes, TrainingScoringShapes,
                         testing::Values("eof=1", "eof=true", "eof=1.0", "interlude=ping", "interlude=binary"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

TEST_P(TrainingScoringShapes, EveryAnswerIsScoredUploadedAndReportedToTheConsoleAndTheStudent) {
  ASSERT_NO_FATAL_FAILURE(StartPeers(std::string(GetParam()) + "\n"));
  ASSERT_NO_FATAL_FAILURE(StartScoredTraining());
  // The scoring process announced itself to the exam-room window.
  ASSERT_TRUE(WaitConsoleLog("WM_NOTIFY_MSG::评分进程发来评测句柄"));
  harness::Student& a = LogIn("a", 1, "s7005");
  harness::Student& b = LogIn("b", 2, "s7006");
  ASSERT_FALSE(examNo_.empty());
  StartPinging();
  // The training's exam information reached it under the session's number.
  ASSERT_TRUE(WaitScoringLog("ExamNo：" + examNo_));

  UploadAnswers(a, 7005);
  UploadAnswers(b, 7006);
  Submit(a);
  Submit(b);

  // Each student hears of the whole result: uploaded.
  for (harness::Student* s : {&a, &b}) {
    auto result = ResultOf(*s);
    ASSERT_TRUE(result) << s->name();
    EXPECT_EQ(result->success, 1) << s->name();
    EXPECT_EQ(result->content_id, 0) << s->name();
  }
  EXPECT_EQ(CountScoringLog("收到监考机传来的口语信息"), 4u);
  EXPECT_EQ(CountScoringLog("收到监考机传来的听力信息"), 2u);
  // Every recording went to the cloud once: four per student.
  EXPECT_EQ(cloud_->Evaluations(), 8u);
  for (int uid : {7005, 7006}) {
    const auto documents = Documents(uid);
    ASSERT_EQ(documents.size(), 1u) << uid;
    EXPECT_EQ(WithReferenceTexts(documents[0]), kExpectedDocument) << documents[0];
  }
  const std::string consoleLog = folder_->Logs();
  EXPECT_NE(consoleLog.find("评分进程发来上传成功状态信息，m_studenthandleMap[ExamNo].size="), std::string::npos);
  for (int uid : {7005, 7006}) {
    EXPECT_NE(consoleLog.find(",examNo=" + examNo_ + ",uid=" + std::to_string(uid)), std::string::npos) << uid;
  }
  const std::string post = console_test::CallRecords(web_, "substuanswer").front();
  EXPECT_EQ(console_test::RecordParam(post, "exam_id"), "9002");
  EXPECT_EQ(console_test::RecordParam(post, "exam_no"), examNo_);
  EXPECT_EQ(console_test::RecordParam(post, "engine_type"), "vx");
  EXPECT_EQ(console_test::RecordParam(post, "_token"), "tk5001teacher0000001");
  // The console counts every package of both students as scored.
  EXPECT_TRUE(console_test::WaitUntil([&] {
    const auto status = UploadStatuses();
    return status.size() == 6 && std::all_of(status.begin(), status.end(), [](const auto& s) { return s.second == 1; });
  })) << testing::PrintToString(UploadStatuses());
  // A scored student's packages are done with: the console removes them.
  EXPECT_TRUE(console_test::WaitUntil([&] { return scoringtest::TreeNames(ExamFolder()).empty(); }))
      << testing::PrintToString(scoringtest::TreeNames(ExamFolder()));

  // The end of the training ends the scoring: the scoring process answers
  // with the exam information and the summary counts both students.
  ASSERT_TRUE(console_.Click(list_, "setPracticeBtn"));
  ASSERT_TRUE(AnswerBox(true));
  ASSERT_TRUE(WaitScoringLog("收到监考机传来的评分结束消息"));
  const std::string summary = console_.WaitWindowWithSkin("evalute_wndEx.xml");
  ASSERT_FALSE(summary.empty());
  EXPECT_NE(console_.Text(summary, "content0").find("2人评分完成，0人评分异常"), std::string::npos)
      << console_.Text(summary, "content0");
  EXPECT_NE(ScoringLog().find("向监考机发送考试信息"), std::string::npos);

  // The scoring process keeps beating while it is idle: three more
  // heartbeats reach the console.
  const int port = ScoringPort();
  ASSERT_NE(port, 0);
  const long long before = BytesFromScoringProcess(port);
  ASSERT_GE(before, 0) << "no link on port " << port;
  EXPECT_TRUE(console_test::WaitUntil(
      [&] { return BytesFromScoringProcess(port) >= before + 3 * static_cast<long long>(proto::kHeaderSize); },
      kWaitMs))
      << BytesFromScoringProcess(port) - before << " bytes since " << before;

  // The link held throughout: the console never saw the heartbeat stop for
  // fifteen seconds, never a reconnection; and no key or token in the
  // scoring process's log.
  EXPECT_EQ(folder_->Logs().find("评分进程距离上次发送心跳已过去"), std::string::npos);
  const std::string log = ScoringLog();
  EXPECT_EQ(log.find("评分进程尝试发送心跳失败"), std::string::npos);
  EXPECT_EQ(log.find("重置socket"), std::string::npos);
  EXPECT_EQ(log.find("standin-secret"), std::string::npos);
  EXPECT_EQ(log.find("tk5001teacher0000001"), std::string::npos);
}

TEST_F(TrainingScoring, FailedAnswersAndARefusedUploadSendEveryPackageToTheStorage) {
  // The cloud answers every recording with error 20009, and the web service
  // refuses the answer document four times.
  ASSERT_NO_FATAL_FAILURE(StartPeers("mode=error\nerror_id=20009\n", kAloneSql));
  ASSERT_NO_FATAL_FAILURE(StartScoredTraining());
  ASSERT_TRUE(console_test::Control(web_, R"({"fault":"datafalse","match":"substuanswer","count":4})"));
  harness::Student* handedIn = nullptr;
  ASSERT_NO_FATAL_FAILURE(HandInAlone(&handedIn));
  harness::Student& a = *handedIn;

  // The student hears of each failed answer by its model, then of the
  // whole result, given up with the text for the student.
  std::map<int, int> failedModels;
  for (int i = 0; i < 4; ++i) {
    auto failure = ResultOf(a);
    ASSERT_TRUE(failure) << i;
    EXPECT_EQ(failure->success, 0);
    failedModels[failure->content_id] += 1;
  }
  EXPECT_EQ(failedModels, (std::map<int, int>{{12, 1}, {15, 3}}));
  auto whole = ResultOf(a);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->success, 0);
  EXPECT_EQ(whole->content_id, 0);
  EXPECT_EQ(whole->message, "评分数据为空，请重新提交答案");
  // Four tries of each recording, a warning for each failed answer, and
  // four posts of the document.
  EXPECT_EQ(cloud_->Evaluations(), 16u);
  ASSERT_TRUE(console_test::WaitUntil([&] { return console_test::CallRecords(web_, "warningemail").size() == 4; }));
  EXPECT_EQ(console_test::RecordParam(console_test::CallRecords(web_, "warningemail")[0], "type"), "unusual_st");
  EXPECT_EQ(Documents(7005).size(), 4u);

  // The end of the training sends every package of the student to the
  // storage: the failed answers' packages and, for the refused document,
  // the rest.
  ASSERT_NO_FATAL_FAILURE(CollectWithOneFailed());
  for (int model : {12, 15, 14}) {
    EXPECT_TRUE(console_test::WaitUntil([&] { return !Puts(PackageName(7005, model)).empty(); }))
        << PackageName(7005, model);
  }
}

// The cloud service goes away while the answers are being scored: the one
// answer it scored first is posted, the others fail after their tries and
// are never posted as results; the student hears of a failure, and the
// summary counts him under 评分异常, not as scored.
TEST_F(TrainingScoring, AServiceThatStopsDuringScoringLeavesItsAnswersUnscoredAndCountedSo) {
  // Each answer takes the cloud a second, so it stops while the rest wait.
  ASSERT_NO_FATAL_FAILURE(StartPeers("mode=slow\ndelay_ms=1000\n", kAloneSql));
  ASSERT_NO_FATAL_FAILURE(StartScoredTraining());
  harness::Student* handedIn = nullptr;
  ASSERT_NO_FATAL_FAILURE(HandInAlone(&handedIn));
  harness::Student& a = *handedIn;
  ASSERT_TRUE(console_test::WaitUntil([&] { return cloud_->Evaluations() >= 1; }, kWaitMs));
  cloud_->Stop();
  ASSERT_NO_FATAL_FAILURE(ExpectUnscoredAnswersCountedAsFailed(a, 7005, 1));
}

// The service sends a binary frame after the stop and then nothing more:
// every answer ends within its service time-out of 2 s, unscored.
TEST_F(TrainingScoring, AServiceSilentAfterASignOfLifeLeavesEveryAnswerUnscoredAndCountedSo) {
  ASSERT_NO_FATAL_FAILURE(StartPeers("mode=silence\ninterlude=binary\n", kAloneSql,
                                     "[config]\nShortVoxemEngineNum=1\nShortTime=2\nLongVoxemEngineNum=3\nLongTime=2\n"
                                     "ErrVoxemEngineNum=0\nErrTime=\n"));
  ASSERT_NO_FATAL_FAILURE(StartScoredTraining());
  harness::Student* handedIn = nullptr;
  ASSERT_NO_FATAL_FAILURE(HandInAlone(&handedIn));
  harness::Student& a = *handedIn;
  // The answers of models 12 and 15: four failures.
  ASSERT_NO_FATAL_FAILURE(ExpectUnscoredAnswersCountedAsFailed(a, 7005, 4));
  EXPECT_TRUE(console_test::WaitUntil([&] { return CountScoringLog("\"errId\": 20013") >= 16; }, kWaitMs))
      << CountScoringLog("\"errId\": 20013");
}

// One answer fails at once while the others take the service seconds each.
// The teacher collects, ends the session and tries to leave on that first
// result: he is held until every answer is settled, and each one is scored
// in a posted document or its package is in object storage.
TEST_F(TrainingScoring, AnAnswerFailedAtOnceHoldsTheEndedSessionUntilEveryAnswerIsSettled) {
  ASSERT_NO_FATAL_FAILURE(StartPeers("mode=slow\ndelay_ms=4000\n", kAloneSql));
  ASSERT_NO_FATAL_FAILURE(StartScoredTraining());
  harness::Student& a = LogIn("a", 1, "s7005");
  ASSERT_FALSE(examNo_.empty());
  StartPinging();
  ASSERT_TRUE(WaitScoringLog("ExamNo：" + examNo_));
  UploadAnswersWithABrokenRecording(a, 7005);
  Submit(a);
  auto failed = ResultOfModel(a, 12);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->success, 0);

  ASSERT_NO_FATAL_FAILURE(EndTrainingAndSession());
  EXPECT_EQ(TryToExit(), "正在评分中，不能退出监考机");
  ASSERT_TRUE(console_test::WaitUntil([&] { return TryToExit() == "是否确定退出监考机"; }, 3 * kWaitMs));

  // The end of scoring went to the scoring process only after every answer
  // was settled: nothing was taken from under an answer being scored.
  ASSERT_TRUE(WaitScoringLog("收到监考机传来的评分结束消息"));
  EXPECT_EQ(cloud_->Evaluations(), 3u);
  bool model15Posted = false;
  for (const std::string& document : Documents(7005)) {
    EXPECT_NE(WithReferenceTexts(document), "") << document;
    if (document.find("\"model_id\":\"15\"") != std::string::npos) model15Posted = true;
  }
  for (int model : {12, 15, 14}) {
    if (model == 15 && model15Posted) continue;
    EXPECT_TRUE(console_test::WaitUntil([&] { return !Puts(PackageName(7005, model)).empty(); }))
        << PackageName(7005, model) << " is in no posted document and not in object storage";
  }
}

// The answer that failed in the first submission is scored in the second:
// the student hears that he is scored, and the summary counts him so.
TEST_F(TrainingScoring, AFailedAnswerScoredInASecondSubmissionCountsTheStudentScored) {
  ASSERT_NO_FATAL_FAILURE(StartPeers("", kAloneSql));
  ASSERT_NO_FATAL_FAILURE(StartScoredTraining());
  harness::Student& a = LogIn("a", 1, "s7005");
  ASSERT_FALSE(examNo_.empty());
  StartPinging();
  ASSERT_TRUE(WaitScoringLog("ExamNo：" + examNo_));
  UploadAnswersWithABrokenRecording(a, 7005);
  Submit(a);
  auto first = ResultOfModel(a, 0);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->success, 0);

  // The second submission brings model 12 again, recorded.
  Upload(a, PackageName(7005, 12),
         Package(7005, 12,
                 {{"12.txt", R"([{"first_type":1,"model_id":"12","model_type":"3","ques_list":{"12":"12_0"},)"
                             R"("other_list":[{"ques_id":"005","answer":["more"]}]}])"},
                  {"12_0.wav", scoringtest::ToneWav(1.0)}}));
  Submit(a);
  auto second = ResultOfModel(a, 0);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->success, 1) << second->message;
  const auto documents = Documents(7005);
  ASSERT_FALSE(documents.empty());
  EXPECT_NE(WithReferenceTexts(documents.back()).find("I like reading books in the evening."), std::string::npos)
      << documents.back();

  ASSERT_TRUE(console_.Click(list_, "setPracticeBtn"));
  ASSERT_TRUE(AnswerBox(true));
  const std::string summary = console_.WaitWindowWithSkin("evalute_wndEx.xml");
  ASSERT_FALSE(summary.empty());
  EXPECT_NE(console_.Text(summary, "content0").find("1人评分完成，0人评分异常"), std::string::npos)
      << console_.Text(summary, "content0");
}

// A student whose answers went to scoring hands in without his end of
// answering (his machine sends only the submit): the end of the session
// sends it for him, so that his answers are reported on and the teacher is
// not held for good.
TEST_F(TrainingScoring, AnswersWithoutAnEndOfAnsweringAreReportedOnAfterTheEnd) {
  ASSERT_NO_FATAL_FAILURE(StartPeers("", kAloneSql));
  ASSERT_NO_FATAL_FAILURE(StartScoredTraining());
  harness::Student& a = LogIn("a", 1, "s7005");
  ASSERT_FALSE(examNo_.empty());
  StartPinging();
  ASSERT_TRUE(WaitScoringLog("ExamNo：" + examNo_));
  UploadAnswers(a, 7005);
  ASSERT_TRUE(a.SendHeader(TcpSubmitAns));
  ASSERT_TRUE(WaitAccount("李五", "答卷完毕"));
  ASSERT_TRUE(console_test::WaitUntil([&] { return cloud_->Evaluations() == 4; }, kWaitMs));

  ASSERT_NO_FATAL_FAILURE(EndTrainingAndSession());
  ASSERT_TRUE(console_test::WaitUntil([&] { return TryToExit() == "是否确定退出监考机"; }, 2 * kWaitMs));
  const auto documents = Documents(7005);
  ASSERT_EQ(documents.size(), 1u);
  EXPECT_EQ(WithReferenceTexts(documents[0]), kExpectedDocument) << documents[0];
  EXPECT_TRUE(WaitScoringLog("收到监考机传来的评分结束消息"));
}

// The student hands in three spoken items, one of which (model 16) has no
// reference answer: that item is a failure he hears of, its package reaches
// the object storage, and he is not told he was scored; the other two are
// scored in the posted document.
TEST_F(TrainingScoring, AnItemWithoutAReferenceAnswerGoesToTheStorageAndScoresNobody) {
  ASSERT_NO_FATAL_FAILURE(StartPeers("", kAloneSql));
  ASSERT_NO_FATAL_FAILURE(StartScoredTraining());
  harness::Student& a = LogIn("a", 1, "s7005");
  ASSERT_FALSE(examNo_.empty());
  StartPinging();
  ASSERT_TRUE(WaitScoringLog("ExamNo：" + examNo_));
  UploadAnswers(a, 7005);
  Upload(a, PackageName(7005, 16),
         Package(7005, 16,
                 {{"16.txt", R"([{"first_type":1,"model_id":"16","model_type":"3","ques_list":{"16":"16_0"}}])"},
                  {"16_0.wav", scoringtest::ToneWav(1.0)}}));
  Submit(a);

  auto failed = ResultOfModel(a, 16);
  ASSERT_TRUE(failed) << "the item without a reference answer was never reported";
  EXPECT_EQ(failed->success, 0);
  auto whole = ResultOfModel(a, 0);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->success, 0) << "told scored with an item in no document";

  const auto documents = Documents(7005);
  ASSERT_EQ(documents.size(), 1u);
  EXPECT_EQ(documents[0].find("\"model_id\":\"16\""), std::string::npos) << documents[0];
  for (const char* model : {"\"model_id\":\"12\"", "\"model_id\":\"15\""}) {
    EXPECT_NE(documents[0].find(model), std::string::npos) << model << " is not in " << documents[0];
  }
  EXPECT_NE(WithReferenceTexts(documents[0]), "") << documents[0];

  ASSERT_NO_FATAL_FAILURE(CollectWithOneFailed());
  EXPECT_TRUE(console_test::WaitUntil([&] { return !Puts(PackageName(7005, 16)).empty(); }))
      << "the package of model 16 is in no posted document and not in object storage";
}

// The scoring process is killed in the middle of the training, after it took
// student a's answers. The console starts another in its place, which gets
// the session before any answer, then a's answers and his end of answering
// again: they are scored and posted once, and so are student b's answers,
// handed to it afterwards. Nothing goes to the object storage.
TEST_F(TrainingScoring, AProcessStartedInPlaceOfALostOneScoresTheAnswersHandedToIt) {
  ASSERT_NO_FATAL_FAILURE(StartPeers("mode=slow\ndelay_ms=3000\n"));
  // Beyond the process's 3 s heartbeat: a bound below it would take every
  // healthy process for a hung one.
  folder_->SetIni("site.ini", "site", "scoring_link_lost_ms", "10000");
  ASSERT_NO_FATAL_FAILURE(StartScoredTraining());
  harness::Student& a = LogIn("a", 1, "s7005");
  harness::Student& b = LogIn("b", 2, "s7006");
  ASSERT_FALSE(examNo_.empty());
  StartPinging();
  ASSERT_TRUE(WaitScoringLog("ExamNo：" + examNo_));
  UploadAnswers(a, 7005);
  Submit(a);
  ASSERT_TRUE(console_test::WaitUntil([&] { return CountScoringLog("收到监考机传来的口语信息") == 2; }, kWaitMs));
  const pid_t first = ScoringPid();
  ASSERT_NE(first, 0);
  ASSERT_EQ(kill(first, SIGKILL), 0);
  ASSERT_TRUE(WaitConsoleLog("评分进程连接断开"));

  // The replacement connects and is given the session's exam information.
  ASSERT_TRUE(console_test::WaitUntil([&] {
    const pid_t now = ScoringPid();
    return now != 0 && now != first;
  }));
  ASSERT_TRUE(console_test::WaitUntil(
      [&] { return CountScoringLog("监考机开始考试，收到监考机传来的考试信息") == 2; }, kWaitMs))
      << "the replacement never got the session's exam information";

  UploadAnswers(b, 7006);
  Submit(b);
  for (harness::Student* s : {&a, &b}) {
    auto whole = ResultOfModel(*s, 0);
    ASSERT_TRUE(whole) << s->name();
    EXPECT_EQ(whole->success, 1) << s->name() << ": " << whole->message;
  }
  for (int uid : {7005, 7006}) {
    const auto documents = Documents(uid);
    ASSERT_EQ(documents.size(), 1u) << uid;
    EXPECT_EQ(WithReferenceTexts(documents[0]), kExpectedDocument) << documents[0];
  }

  ASSERT_TRUE(console_.Click(list_, "setPracticeBtn"));
  ASSERT_TRUE(AnswerBox(true));
  const std::string summary = console_.WaitWindowWithSkin("evalute_wndEx.xml");
  ASSERT_FALSE(summary.empty());
  EXPECT_NE(console_.Text(summary, "content0").find("2人评分完成，0人评分异常"), std::string::npos)
      << console_.Text(summary, "content0");
  EXPECT_EQ(Documents(7005).size(), 1u) << "student a was posted twice";
  for (int model : {12, 15, 14}) EXPECT_TRUE(Puts(PackageName(7005, model)).empty()) << PackageName(7005, model);
}

// A scoring process stopped with its link up (SIGSTOP) sends no heartbeat
// any more: once the bound has passed the console ends it, stopped as it is,
// and starts another, which gets the session and scores what comes next.
TEST_F(TrainingScoring, AStoppedProcessIsEndedAndTheOneInItsPlaceScores) {
  ASSERT_NO_FATAL_FAILURE(StartPeers());
  folder_->SetIni("site.ini", "site", "scoring_link_lost_ms", "8000");
  ASSERT_NO_FATAL_FAILURE(StartScoredTraining());
  harness::Student& a = LogIn("a", 1, "s7005");
  ASSERT_FALSE(examNo_.empty());
  StartPinging();
  ASSERT_TRUE(WaitScoringLog("ExamNo：" + examNo_));
  const pid_t first = ScoringPid();
  ASSERT_NE(first, 0);
  ASSERT_EQ(kill(first, SIGSTOP), 0);
  ASSERT_TRUE(WaitConsoleLog("未发送心跳, 视为已异常终止, pid=" + std::to_string(first)));
  ASSERT_TRUE(console_test::WaitUntil([&] {
    const pid_t now = ScoringPid();
    return now != 0 && now != first;
  }));
  EXPECT_NE(kill(first, 0), 0) << "the stopped process still exists";
  ASSERT_TRUE(console_test::WaitUntil(
      [&] { return CountScoringLog("监考机开始考试，收到监考机传来的考试信息") == 2; }, kWaitMs))
      << "the replacement never got the session's exam information";

  UploadAnswers(a, 7005);
  Submit(a);
  auto whole = ResultOfModel(a, 0);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->success, 1) << whole->message;
}

TEST_F(TrainingScoring, AProcessKilledWhileScoringIsStartedAgainAndNoPackageIsLost) {
  // Each answer takes the cloud four seconds, so the kill comes while the
  // first ones are being scored.
  // Student a takes it alone.
  ASSERT_NO_FATAL_FAILURE(StartPeers("mode=slow\ndelay_ms=4000\n", kAloneSql));
  // The link's bound for a process that stays away is far beyond the test:
  // only the end of the process itself can bring the next one.
  folder_->SetIni("site.ini", "site", "scoring_link_lost_ms", "600000");
  ASSERT_NO_FATAL_FAILURE(StartScoredTraining());
  harness::Student* a = nullptr;
  ASSERT_NO_FATAL_FAILURE(HandInAlone(&a));
  const std::string firstExamNo = examNo_;
  ASSERT_TRUE(WaitAccount("李五", "答卷完毕"));
  ASSERT_TRUE(console_test::WaitUntil([&] { return CountScoringLog("收到监考机传来的口语信息") == 2; }, kWaitMs));
  const pid_t first = ScoringPid();
  ASSERT_NE(first, 0);
  ASSERT_EQ(kill(first, SIGKILL), 0);
  ASSERT_TRUE(WaitConsoleLog("评分进程连接断开"));

  // The console starts another at once, briefed with the reference answers'
  // request and the open session's exam information.
  ASSERT_TRUE(console_test::WaitUntil([&] {
    const pid_t now = ScoringPid();
    return now != 0 && now != first;
  }));
  ASSERT_TRUE(console_test::WaitUntil([&] { return CountScoringLog("获取标准答案成功") == 2; }, kWaitMs));
  ASSERT_TRUE(console_test::WaitUntil([&] { return CountScoringLog("监考机开始考试，收到监考机传来的考试信息") == 2; },
                                      kWaitMs));
  ASSERT_NO_FATAL_FAILURE(EndTrainingAndSession());

  // Every package of the first session is scored (its record uploaded) or
  // still kept beside its record for the upload; none is gone.
  std::map<std::string, int> status = UploadStatuses();
  for (int model : {12, 15, 14}) {
    const std::string name = "9002_" + firstExamNo + "_8802_7005_" + std::to_string(model) + ".zip";
    ASSERT_EQ(status.count(name), 1u) << name;
    if (status[name] == 0) {
      EXPECT_TRUE(fs::exists(folder_->File("upload/9002/" + firstExamNo + "/" + name))) << name;
    }
  }
}

}  // namespace
