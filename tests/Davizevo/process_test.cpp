// The whole scoring process against a console of the test's own and the web
// and cloud stand-ins: the link, the reference answers, scoring, the upload
// and what reaches the console.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <fstream>
#include <map>
#include <memory>
#include <set>

#include "platform/win/window.h"
#include "Davizevo/voxemevaluate.h"
#include "tests/Davizevo/scoring_peers.h"
#include "tests/support/child_process.h"

namespace {

using namespace scoringtest;

class ScoringProcessTest : public ::testing::Test {
 protected:
  explicit ScoringProcessTest(const std::string& settingIni = kSettingIni) : scoring_(settingIni) {}
  void StartAll(std::vector<std::string> webFaults = {}, const std::string& cloudScript = "", HWND window = 0,
                const std::vector<std::string>& extraEnv = {}) {
    web_ = std::make_unique<WebStandin>(webFaults, "", webSeedSql_);
    cloud_ = std::make_unique<CloudStandin>(cloudScript);
    ASSERT_FALSE(web_->host().empty());
    ASSERT_NE(cloud_->port(), 0);
    scoring_.Start(console_.port(), *web_, *cloud_, window, extraEnv);
    ASSERT_TRUE(WaitUntil([&] { return console_.Connections() == 1; }));
  }
  // 101 and 113 as the console sends them when instant scoring starts.
  void OpenExam(bool testMode = false) {
    ASSERT_TRUE(console_.Send(AnswerInfo()));
    ASSERT_TRUE(scoring_.WaitLog("获取标准答案成功"));
    ASSERT_TRUE(scoring_.WaitLog("获取口语题型配置信息成功"));
    ASSERT_TRUE(console_.Send(ExamInfo(testMode)));
    ASSERT_TRUE(scoring_.WaitLog("oldExamNo："));
  }
  void SubmitStudent(int uid) {
    SendJobs(uid);
    ASSERT_TRUE(console_.Send(StuFinish(uid)));
  }
  void SendJobs(int uid) {
    scoring_.WritePackages(uid);
    ASSERT_TRUE(console_.Send(Job(EvaluateSpeakJob, uid, 12, 3).Encode()));
    ASSERT_TRUE(console_.Send(Job(EvaluateSpeakJob, uid, 13, 5).Encode()));
    ASSERT_TRUE(console_.Send(Job(EvaluateListenJob, uid, 30, 2202).Encode()));
  }
  // The answer documents posted for a student, in order.
  std::vector<std::string> Documents(int uid) {
    std::vector<std::string> out;
    for (const auto& line : web_->Calls("substuanswer")) {
      auto record = Json(line);
      if (std::string(record["params"]["stu_id"].GetString()) == std::to_string(uid)) {
        out.push_back(record["params"]["answer"].GetString());
      }
    }
    return out;
  }
  // A recording that the package lists but that cannot be opened when its
  // turn comes.
  static void BreakRecording(const std::string& path) {
    std::filesystem::remove(path);
    std::filesystem::create_symlink("gone.wav", path);
  }
  // The models of a document, each with the ids of its questions that hold
  // a scoring result (sorted); "errId" when a result is an error text.
  std::map<std::string, std::vector<std::string>> ScoredQuestions(const std::string& document) {
    std::map<std::string, std::vector<std::string>> models;
    auto doc = Json(document);
    if (!doc.IsObject() || !doc.HasMember("data") || !doc["data"].IsArray()) return {{"<bad>", {document}}};
    for (const auto& entry : doc["data"].GetArray()) {
      auto& questions = models[entry["model_id"].GetString()];
      for (const auto& q : entry["ques_list"].GetArray()) {
        if (!q.HasMember("lines")) continue;
        const std::string lines = q["lines"].GetString();
        questions.push_back(lines.find("errId") != std::string::npos ? "errId" : q["ques_id"].GetString());
      }
      std::sort(questions.begin(), questions.end());
    }
    return models;
  }
  std::vector<proto::StudentEvaluateStatus> StatusesOf(int uid, int reportType) {
    std::vector<proto::StudentEvaluateStatus> out;
    for (const auto& s : console_.Statuses()) {
      if (s.uid == uid && s.report_type == reportType) out.push_back(s);
    }
    return out;
  }

  std::string webSeedSql_;
  TestConsole console_;
  ScoringProcess scoring_;
  std::unique_ptr<WebStandin> web_;
  std::unique_ptr<CloudStandin> cloud_;
};

TEST_F(ScoringProcessTest, ScoresAStudentUploadsTheDocumentAndReportsToTheConsole) {
  StartAll();
  // The heartbeat runs from the first moment.
  ASSERT_TRUE(WaitUntil([&] { return console_.Received(EvaluateHeartbeat).size() >= 2; }));
  OpenExam();
  SubmitStudent(7001);
  ASSERT_TRUE(WaitUntil([&] { return !StatusesOf(7001, 1).empty(); }));
  auto status = StatusesOf(7001, 1).front();
  EXPECT_EQ(status.status, 1);
  EXPECT_EQ(status.exam_no, kExamNo);
  EXPECT_EQ(status.err_code, 0);
  EXPECT_EQ(status.msg, "");
  EXPECT_TRUE(StatusesOf(7001, 2).empty());
  // Before it, the console heard of each model the accepted document holds.
  std::set<int32_t> posted;
  for (const auto& record : StatusesOf(7001, proto::kReportAnswerPosted)) {
    EXPECT_EQ(record.status, 1);
    EXPECT_EQ(record.exam_no, kExamNo);
    posted.insert(record.model_id);
  }
  EXPECT_EQ(posted, (std::set<int32_t>{12, 13, 30}));
  EXPECT_EQ(cloud_->Evaluations(), 3u);

  auto posts = web_->Calls("substuanswer");
  ASSERT_EQ(posts.size(), 1u);
  auto record = Json(posts[0]);
  const auto& params = record["params"];
  EXPECT_STREQ(params["exam_id"].GetString(), "9001");
  EXPECT_STREQ(params["exam_no"].GetString(), kExamNo);
  EXPECT_STREQ(params["stu_id"].GetString(), "7001");
  EXPECT_STREQ(params["content_id"].GetString(), "8801");
  EXPECT_STREQ(params["engine_type"].GetString(), "vx");
  EXPECT_STREQ(params["_token"].GetString(), kToken);
  EXPECT_STREQ(params["client_version"].GetString(), "Davizevo_v3.2.5");
  // The body is percent-encoded: no raw brace or quote travels.
  std::string body = record["body"].GetString();
  EXPECT_EQ(body.rfind("&answer=%7B", 0), 0u) << body;
  auto doc = Json(params["answer"].GetString());
  ASSERT_TRUE(doc.IsObject() && doc["data"].IsArray());
  const auto& data = doc["data"];
  ASSERT_EQ(data.Size(), 3u);
  EXPECT_STREQ(data[0]["model_id"].GetString(), "13");
  EXPECT_STREQ(data[0]["model_type"].GetString(), "5");
  ASSERT_EQ(data[0]["ques_list"].Size(), 2u);
  // The questions come in the order their results arrived.
  std::map<std::string, std::string> refTexts;
  for (const auto& q : data[0]["ques_list"].GetArray()) {
    auto lines = Json(q["lines"].GetString());
    EXPECT_EQ(lines["eof"].GetInt(), 1);
    refTexts[q["ques_id"].GetString()] = lines["refText"].GetString();
  }
  EXPECT_EQ(refTexts,
            (std::map<std::string, std::string>{{"1", "It is sunny today."}, {"2", "We will go to the park."}}));
  EXPECT_STREQ(data[1]["model_id"].GetString(), "12");
  EXPECT_STREQ(data[1]["ques_list"][0]["ques_id"].GetString(), "0");
  EXPECT_STREQ(Json(data[1]["ques_list"][0]["lines"].GetString())["refText"].GetString(),
               "I like reading books in the evening.");
  EXPECT_STREQ(data[1]["other_list"][0]["ques_id"].GetString(), "5");
  EXPECT_STREQ(data[1]["other_list"][0]["answer"].GetString(), "more");
  EXPECT_STREQ(data[2]["model_id"].GetString(), "30");
  EXPECT_STREQ(data[2]["ques_list"][0]["ques_id"].GetString(), "1");
  EXPECT_STREQ(data[2]["ques_list"][0]["choose_list"][1].GetString(), "B");

  // The end of the exam: 113 comes back and only the zips stay.
  ASSERT_TRUE(console_.Send(proto::EvalEndInfo{kExamId, kExamNo}.Encode()));
  ASSERT_TRUE(WaitUntil([&] { return !console_.Received(EvaluateExamInfo).empty(); }));
  auto echo = proto::EvalExamInfo::Decode(console_.Received(EvaluateExamInfo).front());
  EXPECT_EQ(echo->exam_no, kExamNo);
  EXPECT_EQ(echo->exam_num, 1);
  EXPECT_EQ(echo->exam_name, "期中口语考试");
  const std::vector<std::string> zipsOnly{"7001.zip", kExamNo};
  EXPECT_TRUE(WaitUntil([&] { return TreeNames(scoring_.dir() / "upload/9001") == zipsOnly; }))
      << testing::PrintToString(TreeNames(scoring_.dir() / "upload/9001"));

  // Neither the token nor the engine keys reach the day log.
  const std::string log = scoring_.Log();
  EXPECT_NE(log.find("端口连接成功"), std::string::npos);
  EXPECT_EQ(log.find(kToken), std::string::npos);
  EXPECT_EQ(log.find("standin-secret"), std::string::npos);
}

TEST_F(ScoringProcessTest, NetworkFailuresAndARefusedUploadReachTheConsoleAsFailures) {
  StartAll({"datafalse:substuanswer"}, "mode=error\nerror_id=20009\n");
  OpenExam();
  SubmitStudent(7002);
  // Each of the three answers: four tries, then one failure record.
  ASSERT_TRUE(WaitUntil([&] { return StatusesOf(7002, 2).size() == 3; }));
  for (const auto& failure : StatusesOf(7002, 2)) {
    EXPECT_EQ(failure.status, 0);
    EXPECT_EQ(failure.err_code, 20009);
    EXPECT_NE(failure.model_id, 0);
    EXPECT_EQ(failure.file_name.rfind("9001_" + std::string(kExamNo) + "_8801_7002_", 0), 0u) << failure.file_name;
  }
  EXPECT_EQ(cloud_->Evaluations(), 12u);
  ASSERT_TRUE(WaitUntil([&] { return web_->Calls("warningemail").size() == 3; }));
  auto warning = Json(web_->Calls("warningemail")[0]);
  EXPECT_STREQ(warning["params"]["type"].GetString(), "unusual_st");
  EXPECT_STREQ(warning["params"]["student_id"].GetString(), "7002");
  EXPECT_NE(std::string(warning["params"]["err_msg"].GetString()).find("SonvarerrId：20009"), std::string::npos)
      << warning["params"]["err_msg"].GetString();
  // The upload is refused four times, then given up.
  ASSERT_TRUE(WaitUntil([&] { return !StatusesOf(7002, 1).empty(); }));
  EXPECT_EQ(web_->Calls("substuanswer").size(), 4u);
  auto given = StatusesOf(7002, 1).front();
  EXPECT_EQ(given.status, 0);
  EXPECT_EQ(given.err_code, 0);
  EXPECT_EQ(given.msg, "评分数据为空，请重新提交答案");
}

TEST_F(ScoringProcessTest, BadReferenceRepliesBringMessages102And116) {
  StartAll({"nonjson:getkyanswer", "fail:getmodelconfig"});
  ASSERT_TRUE(console_.Send(AnswerInfo()));
  ASSERT_TRUE(WaitUntil([&] { return !console_.Received(EvaluateAnswerFail).empty(); }));
  ASSERT_TRUE(WaitUntil([&] { return !console_.Received(EvaluateModelConfigFail).empty(); }));
  EXPECT_EQ(web_->Calls("getkyanswer").size(), 4u);
  EXPECT_EQ(web_->Calls("getmodelconfig").size(), 2u);
  EXPECT_EQ(console_.Received(EvaluateAnswerFail).size(), 1u);
  EXPECT_EQ(console_.Received(EvaluateModelConfigFail).size(), 1u);
}

// A header that comes in pieces is said so in the log, completed, and its
// message handled once.
TEST_F(ScoringProcessTest, AHeaderInPiecesIsCompletedAndHandledOnce) {
  StartAll();
  const wire::Bytes info = AnswerInfo();
  ASSERT_TRUE(console_.Send(wire::Bytes(info.begin(), info.begin() + 3)));
  ASSERT_TRUE(scoring_.WaitLog("recv len less then TcpMsg!"));
  ASSERT_TRUE(console_.Send(wire::Bytes(info.begin() + 3, info.end())));
  ASSERT_TRUE(scoring_.WaitLog("获取标准答案成功"));
  EXPECT_EQ(web_->Calls("getkyanswer").size(), 1u);
}

TEST_F(ScoringProcessTest, ExamNumbersThatCannotNameAFolderAreRefused) {
  StartAll();
  scoring_.WritePackages(7003);
  const std::string outside = scoring_.dir().Write("upload/9001/keep/x.txt", "stay");
  for (const char* bad : {"../keep", "E/..", "a b"}) {
    ASSERT_TRUE(console_.Send(Job(EvaluateSpeakJob, 7003, 12, 3, bad).Encode()));
    ASSERT_TRUE(console_.Send(proto::EvalEndInfo{kExamId, bad}.Encode()));
    ASSERT_TRUE(console_.Send(StuFinish(7003, bad)));
  }
  // A good message after them is still read and handled.
  ASSERT_TRUE(console_.Send(AnswerInfo()));
  ASSERT_TRUE(scoring_.WaitLog("获取标准答案成功"));
  EXPECT_TRUE(std::filesystem::exists(outside));
  EXPECT_TRUE(console_.Received(EvaluateExamInfo).empty());
  EXPECT_NE(scoring_.Log().find("考试编号不合法"), std::string::npos);
}

TEST_F(ScoringProcessTest, ALinkThatClosesIsResetAndReconnected) {
  StartAll();
  ASSERT_TRUE(WaitUntil([&] { return !console_.Received(EvaluateHeartbeat).empty(); }));
  // The console drops the connection and keeps listening: the 0-byte read
  // is a reset, and the next heartbeat connects again.
  console_.CloseConnection();
  ASSERT_TRUE(WaitUntil([&] { return console_.Connections() == 2; }));
  const size_t beats = console_.Received(EvaluateHeartbeat).size();
  ASSERT_TRUE(WaitUntil([&] { return console_.Received(EvaluateHeartbeat).size() > beats; }));
  ASSERT_TRUE(console_.Send(AnswerInfo()));
  ASSERT_TRUE(scoring_.WaitLog("获取标准答案成功"));
  EXPECT_NE(scoring_.Log().find("重置socket成功"), std::string::npos);
  // The closed link was read a few times, a second apart, not in a spin.
  EXPECT_LE(scoring_.CountLog("recvEvaluatMsg::recv失败"), 10u);
}

TEST_F(ScoringProcessTest, ResultsMissedWhileTheLinkWasDownAreSentAfterTheReconnection) {
  StartAll({}, "mode=slow\ndelay_ms=4000\n");
  OpenExam();
  SubmitStudent(7004);
  ASSERT_TRUE(
      WaitUntil([&] { return cloud_->Evaluations() >= 1 || scoring_.Log().find("fclose file") != std::string::npos; }));
  console_.StopListening();
  console_.CloseConnection();
  // Results come while nobody listens; then the console listens again.
  ASSERT_TRUE(scoring_.WaitLog("重置socket失败"));
  ASSERT_TRUE(scoring_.WaitLog("发送学生评分状态失败"));
  ASSERT_TRUE(console_.Relisten());
  ASSERT_TRUE(WaitUntil([&] { return !StatusesOf(7004, 1).empty(); }));
  EXPECT_EQ(StatusesOf(7004, 1).front().status, 1);
}

TEST_F(ScoringProcessTest, WithTheConsoleGoneForGoodTheProcessEnds) {
  StartAll();
  ASSERT_TRUE(WaitUntil([&] { return !console_.Received(EvaluateHeartbeat).empty(); }));
  console_.StopListening();
  console_.CloseConnection();
  EXPECT_EQ(scoring_.child().WaitExit(testsupport::kPatienceMs), 0);
  const std::string log = scoring_.Log();
  EXPECT_NE(log.find("评分进程尝试发送心跳失败5次，退出程序"), std::string::npos);
  size_t failedResets = 0;
  for (size_t at = log.find("重置socket失败"); at != std::string::npos; at = log.find("重置socket失败", at + 1)) {
    ++failedResets;
  }
  EXPECT_EQ(failedResets, 6u);
}

// A student's answer file and listening file nested 200,000 deep are refused
// like any file that cannot be read; the rest of that student's answers and
// the next student are scored and uploaded, and that student is reported as
// not scored.
TEST_F(ScoringProcessTest, AnswerFilesNested200000DeepAreRefusedAndScoringGoesOn) {
  StartAll();
  OpenExam();
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  scoring_.WritePackages(7001);
  std::ofstream(AnswerFolder(scoring_.dir().path(), kExamNo, 7001, 12) + "/answer.txt") << deep;
  std::ofstream(AnswerFolder(scoring_.dir().path(), kExamNo, 7001, 30) + "/30.txt")
      << "[{\"model_id\":\"30\",\"model_type\":\"2202\",\"ques_list\":[{\"ques_id\":1,\"answer\":" + deep + "}]}]";
  ASSERT_TRUE(console_.Send(Job(EvaluateSpeakJob, 7001, 12, 3).Encode()));
  ASSERT_TRUE(console_.Send(Job(EvaluateSpeakJob, 7001, 13, 5).Encode()));
  ASSERT_TRUE(console_.Send(Job(EvaluateListenJob, 7001, 30, 2202).Encode()));
  ASSERT_TRUE(console_.Send(StuFinish(7001)));
  SubmitStudent(7002);
  ASSERT_TRUE(WaitUntil([&] { return !StatusesOf(7001, 1).empty() && !StatusesOf(7002, 1).empty(); }));
  // The refused answer file is a failed answer of its model.
  ASSERT_EQ(StatusesOf(7001, 2).size(), 1u);
  EXPECT_EQ(StatusesOf(7001, 2).front().model_id, 12);
  EXPECT_EQ(StatusesOf(7001, 1).front().status, 0);
  EXPECT_EQ(StatusesOf(7002, 1).front().status, 1);
  ASSERT_EQ(Documents(7001).size(), 1u);
  auto doc = Json(Documents(7001)[0]);
  ASSERT_TRUE(doc.IsObject() && doc["data"].IsArray());
  ASSERT_EQ(doc["data"].Size(), 1u) << Documents(7001)[0];
  EXPECT_STREQ(doc["data"][0]["model_id"].GetString(), "13");
  ASSERT_EQ(Documents(7002).size(), 1u);
  EXPECT_EQ(Json(Documents(7002)[0])["data"].Size(), 3u);
  EXPECT_NE(scoring_.Log().find("Array==NULL"), std::string::npos);
  EXPECT_EQ(scoring_.child().WaitExit(0), -1) << "the scoring process ended";
}

// With no descriptor to be had, a reconnection cannot even make its socket.
// Such a reset counts as failed like one whose connection is refused, the
// next one is tried, and the sixth failure in a row ends the process.
TEST_F(ScoringProcessTest, AResetThatCannotMakeASocketCountsAsFailed) {
  StartAll();
  ASSERT_TRUE(WaitUntil([&] { return !console_.Received(EvaluateHeartbeat).empty(); }));
  rlimit before{};
  ASSERT_EQ(prlimit(scoring_.child().pid(), RLIMIT_NOFILE, nullptr, &before), 0);
  const rlimit none{0, before.rlim_max};
  ASSERT_EQ(prlimit(scoring_.child().pid(), RLIMIT_NOFILE, &none, nullptr), 0);
  console_.StopListening();
  console_.CloseConnection();
  ASSERT_TRUE(scoring_.WaitLog("重置socket失败,errCode =" + std::to_string(EMFILE)));
  // Descriptors again, for the resets that follow and the process's end.
  ASSERT_EQ(prlimit(scoring_.child().pid(), RLIMIT_NOFILE, &before, nullptr), 0);
  const bool ended = scoring_.child().WaitExit(testsupport::kPatienceMs) != -1;
  const std::string log = scoring_.Log();
  EXPECT_TRUE(ended) << "the link hangs after a reset without a socket:\n"
                     << log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
  EXPECT_NE(log.find("评分进程尝试发送心跳失败5次，退出程序"), std::string::npos);
  EXPECT_EQ(scoring_.CountLog("重置socket失败"), 6u);
}

TEST_F(ScoringProcessTest, TheWaitForAStudentDoesNotHoldTheLink) {
  StartAll({}, "mode=slow\ndelay_ms=3000\n");
  OpenExam();
  SubmitStudent(7005);
  // The console goes on talking while the student's answers are scored.
  ASSERT_TRUE(console_.Send(AnswerInfo()));
  ASSERT_TRUE(WaitUntil([&] { return scoring_.CountLog("获取标准答案成功") == 2; }));
  EXPECT_EQ(scoring_.CountLog("start to upload"), 0u) << "the 101 waited for the student's results";
  ASSERT_TRUE(WaitUntil([&] { return !StatusesOf(7005, 1).empty(); }));
  EXPECT_EQ(StatusesOf(7005, 1).front().status, 1);
}

TEST_F(ScoringProcessTest, FilesGoneBeforeTheUploadLeaveOutOnlyWhatIsGone) {
  StartAll();
  OpenExam();
  SendJobs(7006);
  ASSERT_TRUE(WaitUntil([&] { return cloud_->Evaluations() == 3; }));
  ASSERT_TRUE(WaitUntil([&] {
    return scoring_.CountLog("cntEvaluatedPackNum is: 0") >= 1 && scoring_.CountLog("进入评分结果处理函数") == 3;
  }));
  // The other answers of model 12 and the listening answers are gone.
  std::filesystem::remove(AnswerFolder(scoring_.dir().path(), kExamNo, 7006, 12) + "/answer.txt");
  std::filesystem::remove(AnswerFolder(scoring_.dir().path(), kExamNo, 7006, 30) + "/30.txt");
  ASSERT_TRUE(console_.Send(StuFinish(7006)));
  ASSERT_TRUE(WaitUntil([&] { return !StatusesOf(7006, 1).empty(); }));
  EXPECT_EQ(StatusesOf(7006, 1).front().status, 1);
  ASSERT_EQ(Documents(7006).size(), 1u);
  auto doc = Json(Documents(7006)[0]);
  ASSERT_EQ(doc["data"].Size(), 2u);
  EXPECT_STREQ(doc["data"][1]["model_id"].GetString(), "12");
  EXPECT_FALSE(doc["data"][1].HasMember("other_list"));

  // A student whose only answers are gone hears of a failed upload.
  ASSERT_TRUE(console_.Send(Job(EvaluateListenJob, 7007, 30, 2202).Encode()));
  ASSERT_TRUE(console_.Send(StuFinish(7007)));
  ASSERT_TRUE(WaitUntil([&] { return !StatusesOf(7007, 1).empty(); }));
  EXPECT_EQ(StatusesOf(7007, 1).front().status, 0);
  EXPECT_TRUE(Documents(7007).empty());
}

// A submission whose answer could not be scored is reported failed; the
// student submits again, and this time every answer is scored: the earlier
// failure does not make the new clean results count as failed.
TEST_F(ScoringProcessTest, AnAnswerScoredInALaterSubmissionNoLongerFailsTheStudent) {
  StartAll();
  OpenExam();
  const std::string recording = AnswerFolder(scoring_.dir().path(), kExamNo, 7008, 12) + "/rec12.wav";
  scoring_.WritePackages(7008);
  std::filesystem::remove(recording);
  ASSERT_TRUE(console_.Send(Job(EvaluateSpeakJob, 7008, 12, 3).Encode()));
  ASSERT_TRUE(console_.Send(Job(EvaluateSpeakJob, 7008, 13, 5).Encode()));
  ASSERT_TRUE(console_.Send(StuFinish(7008)));
  ASSERT_TRUE(WaitUntil([&] { return StatusesOf(7008, 1).size() == 1; }));
  ASSERT_EQ(StatusesOf(7008, 2).size(), 1u);
  EXPECT_EQ(StatusesOf(7008, 2).front().err_code, local_error::kNoAudio);
  EXPECT_EQ(StatusesOf(7008, 1).back().status, 0);

  // The failed answer and its error text are not in the document.
  ASSERT_EQ(Documents(7008).size(), 1u);
  using Models = std::map<std::string, std::vector<std::string>>;
  EXPECT_EQ(ScoredQuestions(Documents(7008)[0]), (Models{{"13", {"1", "2"}}})) << Documents(7008)[0];

  // The second submission brings every package again, the recording with it.
  SubmitStudent(7008);
  ASSERT_TRUE(WaitUntil([&] { return StatusesOf(7008, 1).size() == 2; }));
  EXPECT_EQ(StatusesOf(7008, 1).back().status, 1);
  EXPECT_EQ(StatusesOf(7008, 2).size(), 1u);
  ASSERT_EQ(Documents(7008).size(), 2u);
  EXPECT_EQ(ScoredQuestions(Documents(7008)[1]), (Models{{"12", {"0"}}, {"13", {"1", "2"}}, {"30", {}}}))
      << Documents(7008)[1];
}

// An answer package that the scoring process cannot turn into scoring items.
// Its files: a name and its text; a ".wav" given "" gets a real recording.
struct UnscorablePackage {
  const char* name;
  int model;
  std::map<std::string, std::string> files;
};

void PrintTo(const UnscorablePackage& row, std::ostream* os) { *os << row.name; }

class UnscorablePackageTest : public ScoringProcessTest, public testing::WithParamInterface<UnscorablePackage> {
 protected:
  UnscorablePackageTest() {
    // Model 16 is an open question: its reference text is empty.
    webSeedSql_ = "INSERT INTO models VALUES (9001, 16, '3', '', NULL);";
  }
};

INSTANTIATE_TEST_SUITE_P(
    IntakeRows, UnscorablePackageTest,
    testing::Values(
        UnscorablePackage{"NoReferenceAnswer",
                          17,
                          {{"answer.txt", R"([{"model_id":"17","model_type":"3","ques_list":{"17":"rec17"}}])"},
                           {"rec17.wav", ""}}},
        UnscorablePackage{"EmptyAnswerText",
                          16,
                          {{"answer.txt", R"([{"model_id":"16","model_type":"3","ques_list":{"16":"rec16"}}])"},
                           {"rec16.wav", ""}}},
        UnscorablePackage{"NoItemFile", 12, {{"rec12.wav", ""}}},
        UnscorablePackage{"BadItemFile", 12, {{"answer.txt", "[{\"model_id\":12"}, {"rec12.wav", ""}}},
        UnscorablePackage{"NoQuesListEntry",
                          12,
                          {{"answer.txt", R"([{"model_id":"12","model_type":"3","ques_list":{"13":"rec12"}}])"},
                           {"rec12.wav", ""}}},
        UnscorablePackage{"RecordingWithoutReferenceText",
                          13,
                          {{"answer.txt", R"([{"model_id":"13","model_type":"5","ques_list":{}}])"},
                           {"13_1.wav", ""},
                           {"13_2.wav", ""},
                           {"13_3.wav", ""}}},
        UnscorablePackage{"NoRecording", 13, {{"answer.txt", R"([{"model_id":"13","model_type":"5","ques_list":{}}])"}}}),
    [](const testing::TestParamInfo<UnscorablePackage>& info) { return std::string(info.param.name); });

// The package is a failed answer of its model, reported to the console with
// the package's name so that it goes to the storage; it is in no posted
// document, and the student is not reported scored. His other answers are
// scored and posted.
TEST_P(UnscorablePackageTest, IsReportedAsAFailedAnswerAndTheStudentAsNotScored) {
  const UnscorablePackage& row = GetParam();
  StartAll();
  OpenExam();
  scoring_.WritePackages(7001);
  const std::string folder = AnswerFolder(scoring_.dir().path(), kExamNo, 7001, row.model);
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  for (const auto& [name, text] : row.files) {
    std::ofstream(folder + "/" + name, std::ios::binary) << (text.empty() ? ToneWav(1.0) : text);
  }
  std::set<int> speaking{12, 13, row.model};
  for (int model : speaking) ASSERT_TRUE(console_.Send(Job(EvaluateSpeakJob, 7001, model, 3).Encode()));
  ASSERT_TRUE(console_.Send(Job(EvaluateListenJob, 7001, 30, 2202).Encode()));
  ASSERT_TRUE(console_.Send(StuFinish(7001)));

  ASSERT_TRUE(WaitUntil([&] { return !StatusesOf(7001, 1).empty(); }));
  const auto failures = StatusesOf(7001, 2);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].model_id, row.model);
  EXPECT_EQ(failures[0].status, 0);
  EXPECT_EQ(failures[0].err_code, local_error::kUnloadablePackage);
  EXPECT_EQ(failures[0].exam_no, kExamNo);
  EXPECT_EQ(failures[0].file_name, std::filesystem::path(folder).filename().string() + ".zip");
  EXPECT_EQ(StatusesOf(7001, 1).front().status, 0);

  ASSERT_EQ(Documents(7001).size(), 1u);
  using Models = std::map<std::string, std::vector<std::string>>;
  Models expected{{"12", {"0"}}, {"13", {"1", "2"}}, {"30", {}}};
  expected.erase(std::to_string(row.model));
  EXPECT_EQ(ScoredQuestions(Documents(7001)[0]), expected) << Documents(7001)[0];
  for (const auto& record : StatusesOf(7001, proto::kReportAnswerPosted)) {
    EXPECT_NE(record.model_id, row.model) << "the console heard that the failed model was posted";
  }
}

// A retraining forgets the student's answers so far: when a recording of the
// new attempt cannot be scored, the earlier attempt's result of that answer
// is not posted in its place, and the student is reported as failed.
TEST_F(ScoringProcessTest, ARetrainingWithAFailedRecordingPostsNoEarlierResultOfIt) {
  StartAll();
  OpenExam();
  SubmitStudent(7011);
  ASSERT_TRUE(WaitUntil([&] { return StatusesOf(7011, 1).size() == 1; }));
  EXPECT_EQ(StatusesOf(7011, 1).back().status, 1);

  ASSERT_TRUE(console_.Send(proto::TcpMsg{EvaluateStuRetrain, 7011}.Encode()));
  ASSERT_TRUE(scoring_.WaitLog("学生重新训练，通知评测清空作答结果！uid=7011"));
  // The new attempt answers the speaking models again, no listening; the
  // first question's recording is listed but cannot be opened.
  scoring_.WritePackages(7011);
  BreakRecording(AnswerFolder(scoring_.dir().path(), kExamNo, 7011, 13) + "/13_1.wav");
  ASSERT_TRUE(console_.Send(Job(EvaluateSpeakJob, 7011, 12, 3).Encode()));
  ASSERT_TRUE(console_.Send(Job(EvaluateSpeakJob, 7011, 13, 5).Encode()));
  ASSERT_TRUE(console_.Send(StuFinish(7011)));
  ASSERT_TRUE(WaitUntil([&] { return StatusesOf(7011, 1).size() == 2; }));
  EXPECT_EQ(StatusesOf(7011, 1).back().status, 0);
  ASSERT_EQ(Documents(7011).size(), 2u);
  using Models = std::map<std::string, std::vector<std::string>>;
  EXPECT_EQ(ScoredQuestions(Documents(7011)[1]), (Models{{"12", {"0"}}})) << Documents(7011)[1];
}

// The service holds its answers until the test lets them go; its time-outs
// and the 118 wait are long enough for any machine to send what the test
// sends meanwhile.
class ScoringHeldAnswersTest : public ScoringProcessTest {
 protected:
  ScoringHeldAnswersTest()
      : ScoringProcessTest(
            "[config]\nShortVoxemEngineNum=2\nShortTime=120\nLongVoxemEngineNum=2\nLongTime=120\n"
            "ErrVoxemEngineNum=0\nErrTime=\n") {}
  void StartHeld() { StartAll({}, "hold_file=" + release_.path() + "/release\n"); }
  void Release() { std::ofstream(release_.path() + "/release") << "go"; }

  TempDir release_;
};

// The student hands in and trains again while his first round's answers are
// still at the service: once the retraining started, the first round's
// document is never posted; the new round's is posted and reported once.
TEST_F(ScoringHeldAnswersTest, ARetrainingWhileAnAnswerIsAtTheServicePostsOnlyTheNewRound) {
  StartHeld();
  OpenExam();
  scoring_.WritePackages(7012);
  // The first round answers models 12 and 13, the second model 12 alone:
  // the document says whose it is.
  ASSERT_TRUE(console_.Send(Job(EvaluateSpeakJob, 7012, 12, 3).Encode()));
  ASSERT_TRUE(console_.Send(Job(EvaluateSpeakJob, 7012, 13, 5).Encode()));
  ASSERT_TRUE(console_.Send(StuFinish(7012)));
  ASSERT_TRUE(scoring_.WaitLog("fclose file："));  // an answer is at the service
  ASSERT_TRUE(console_.Send(proto::TcpMsg{EvaluateStuRetrain, 7012}.Encode()));
  ASSERT_TRUE(scoring_.WaitLog("学生重新训练，通知评测清空作答结果！uid=7012"));
  ASSERT_TRUE(console_.Send(Job(EvaluateSpeakJob, 7012, 12, 3).Encode()));
  ASSERT_TRUE(console_.Send(StuFinish(7012)));
  Release();
  ASSERT_TRUE(WaitUntil([&] { return StatusesOf(7012, 1).size() == 1; }));
  EXPECT_EQ(StatusesOf(7012, 1).front().status, 1);
  // The first round's end of answering ends its wait once every answer is
  // back, and posts nothing.
  ASSERT_TRUE(scoring_.WaitLog("学生已重新训练，此次交卷不再上传，uid=7012"));
  using Models = std::map<std::string, std::vector<std::string>>;
  ASSERT_EQ(Documents(7012).size(), 1u);
  EXPECT_EQ(ScoredQuestions(Documents(7012)[0]), (Models{{"12", {"0"}}})) << Documents(7012)[0];
  EXPECT_EQ(StatusesOf(7012, 1).size(), 1u);
}

// An answer of the earlier attempt that fails after the retraining is no
// failure of the new attempt: the console hears nothing of it, and the new
// attempt, scored in full, is reported scored.
TEST_F(ScoringProcessTest, AnEarlierAttemptsAnswerThatFailsAfterARetrainingMarksNothing) {
  StartAll({}, "mode=slow\ndelay_ms=3000\n");
  OpenExam();
  scoring_.WritePackages(7014);
  const std::string recording = AnswerFolder(scoring_.dir().path(), kExamNo, 7014, 12) + "/rec12.wav";
  BreakRecording(recording);
  ASSERT_TRUE(console_.Send(Job(EvaluateSpeakJob, 7014, 12, 3).Encode()));
  ASSERT_TRUE(console_.Send(Job(EvaluateSpeakJob, 7014, 13, 5).Encode()));
  ASSERT_TRUE(WaitUntil([&] { return scoring_.CountLog("音频地址：") == 3; }));
  ASSERT_TRUE(console_.Send(proto::TcpMsg{EvaluateStuRetrain, 7014}.Encode()));
  ASSERT_TRUE(scoring_.WaitLog("学生重新训练，通知评测清空作答结果！uid=7014"));
  ASSERT_TRUE(scoring_.WaitLog("音频文件无法打开"));
  std::filesystem::remove(recording);
  SubmitStudent(7014);
  ASSERT_TRUE(WaitUntil([&] { return StatusesOf(7014, 1).size() == 1; }));
  EXPECT_EQ(StatusesOf(7014, 1).back().status, 1);
  EXPECT_TRUE(StatusesOf(7014, 2).empty()) << "a failure of the earlier attempt reached the console";
  ASSERT_EQ(Documents(7014).size(), 1u);
  using Models = std::map<std::string, std::vector<std::string>>;
  EXPECT_EQ(ScoredQuestions(Documents(7014)[0]), (Models{{"12", {"0"}}, {"13", {"1", "2"}}, {"30", {}}}))
      << Documents(7014)[0];
}

// An answer recorded again in one sitting whose new recording cannot be
// scored: its earlier result goes with it, in the next document too.
TEST_F(ScoringProcessTest, AnAnswerRecordedAgainThatFailsDropsItsEarlierResult) {
  StartAll();
  OpenExam();
  SubmitStudent(7012);
  ASSERT_TRUE(WaitUntil([&] { return StatusesOf(7012, 1).size() == 1; }));
  // Model 13 again, its first question's recording gone by the time it is
  // scored.
  BreakRecording(AnswerFolder(scoring_.dir().path(), kExamNo, 7012, 13) + "/13_1.wav");
  ASSERT_TRUE(console_.Send(Job(EvaluateSpeakJob, 7012, 13, 5).Encode()));
  ASSERT_TRUE(console_.Send(StuFinish(7012)));
  ASSERT_TRUE(WaitUntil([&] { return StatusesOf(7012, 1).size() == 2; }));
  EXPECT_EQ(StatusesOf(7012, 1).back().status, 0);
  ASSERT_EQ(Documents(7012).size(), 2u);
  using Models = std::map<std::string, std::vector<std::string>>;
  EXPECT_EQ(ScoredQuestions(Documents(7012)[1]), (Models{{"12", {"0"}}, {"30", {}}})) << Documents(7012)[1];
}

class ScoringShortBoundTest : public ScoringProcessTest {
 protected:
  // The 118 wait is bounded by LongTime (1 s); the second pool's engines
  // are error engines with a service time-out of 10 s.
  ScoringShortBoundTest()
      : ScoringProcessTest(
            "[config]\nShortVoxemEngineNum=2\nShortTime=10\nLongVoxemEngineNum=0\nLongTime=1\n"
            "ErrVoxemEngineNum=2\nErrTime=10\n") {}
};

// What was there when the bound passed goes up first, then everything once
// the last answer ended. An answer whose recording cannot be opened ends
// after the bound (its tries take about 2 s): it is in neither document, and
// the student is not reported scored.
TEST_F(ScoringShortBoundTest, ResultsThatComeAfterTheBoundAreStillUploaded) {
  using Models = std::map<std::string, std::vector<std::string>>;
  struct Case {
    int uid;
    bool brokenRecording;
    Models last;
    int lastStatus;
  };
  const Case cases[] = {
      {7008, false, {{"12", {"0"}}, {"13", {"1", "2"}}, {"30", {}}}, 1},
      {7018, true, {{"13", {"1", "2"}}, {"30", {}}}, 0},
  };
  StartAll({}, "mode=slow\ndelay_ms=3000\n");
  OpenExam();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uid);
    scoring_.WritePackages(c.uid);
    if (c.brokenRecording) {
      const std::string recording = AnswerFolder(scoring_.dir().path(), kExamNo, c.uid, 12) + "/rec12.wav";
      std::filesystem::remove(recording);
      std::filesystem::create_symlink("gone.wav", recording);
    }
    ASSERT_TRUE(console_.Send(Job(EvaluateSpeakJob, c.uid, 12, 3).Encode()));
    ASSERT_TRUE(console_.Send(Job(EvaluateSpeakJob, c.uid, 13, 5).Encode()));
    ASSERT_TRUE(console_.Send(Job(EvaluateListenJob, c.uid, 30, 2202).Encode()));
    ASSERT_TRUE(console_.Send(StuFinish(c.uid)));
    // The second document, and the status after it, come once every answer
    // ended.
    ASSERT_TRUE(WaitUntil([&] { return StatusesOf(c.uid, 1).size() == 2; }));
    ASSERT_EQ(Documents(c.uid).size(), 2u);
    EXPECT_EQ(ScoredQuestions(Documents(c.uid)[0]), (Models{{"30", {}}})) << Documents(c.uid)[0];
    EXPECT_EQ(ScoredQuestions(Documents(c.uid)[1]), c.last) << Documents(c.uid)[1];
    auto last = Json(Documents(c.uid)[1]);
    EXPECT_STREQ(last["data"][0]["model_id"].GetString(), "13");
    // The upload of what was there is no success: the student is reported
    // scored only once his last answer is in and uploaded.
    EXPECT_EQ(StatusesOf(c.uid, 1)[0].status, 0);
    EXPECT_EQ(StatusesOf(c.uid, 1)[1].status, c.lastStatus);
  }
}

// Waits out the answers of an exam whose end comes while they are being
// scored: a single engine in each pool, so that the third answer waits for
// the first two.
class ScoringOneEngineTest : public ScoringProcessTest {
 protected:
  ScoringOneEngineTest()
      : ScoringProcessTest(
            "[config]\nShortVoxemEngineNum=1\nShortTime=10\nLongVoxemEngineNum=0\nLongTime=1\n"
            "ErrVoxemEngineNum=1\nErrTime=10\n") {}
};

// The end of the exam's scoring comes after the first answers were scored
// and before the last: nothing in flight is lost. The last answer is still
// scored from its recording, the late document holds every answer of the
// student, the earlier ones with it, and only then does the scoring process
// confirm the end and remove the unpacked answers.
TEST_F(ScoringOneEngineTest, AnEndWithAnswersInFlightWaitsForThemAndLosesNothing) {
  StartAll({}, "mode=slow\ndelay_ms=3000\n");
  OpenExam();
  SubmitStudent(7013);
  ASSERT_TRUE(WaitUntil([&] { return scoring_.CountLog("进入评分结果处理函数") >= 1; }));
  ASSERT_LT(scoring_.CountLog("进入评分结果处理函数"), 3u) << "every answer ended before the end came";
  ASSERT_TRUE(console_.Send(proto::EvalEndInfo{kExamId, kExamNo}.Encode()));
  ASSERT_TRUE(WaitUntil([&] { return !console_.Received(EvaluateExamInfo).empty(); }));
  EXPECT_EQ(scoring_.CountLog("进入评分结果处理函数"), 3u) << "the end was confirmed with answers in flight";
  EXPECT_EQ(scoring_.Log().find("音频文件无法打开"), std::string::npos);
  ASSERT_TRUE(WaitUntil([&] { return StatusesOf(7013, 1).size() == 2; }));
  EXPECT_EQ(StatusesOf(7013, 1)[1].status, 1);
  ASSERT_EQ(Documents(7013).size(), 2u);
  using Models = std::map<std::string, std::vector<std::string>>;
  EXPECT_EQ(ScoredQuestions(Documents(7013)[1]), (Models{{"12", {"0"}}, {"13", {"1", "2"}}, {"30", {}}}))
      << Documents(7013)[1];
  const std::vector<std::string> zipsOnly{"7013.zip", kExamNo};
  EXPECT_TRUE(WaitUntil([&] { return TreeNames(scoring_.dir() / "upload/9001") == zipsOnly; }))
      << testing::PrintToString(TreeNames(scoring_.dir() / "upload/9001"));
}

class ScoringSilentServiceTest : public ScoringProcessTest {
 protected:
  // Service time-outs of 2 s in both pools; the 118 wait is bounded by 2 s too.
  ScoringSilentServiceTest()
      : ScoringProcessTest(
            "[config]\nShortVoxemEngineNum=2\nShortTime=2\nLongVoxemEngineNum=2\nLongTime=2\n"
            "ErrVoxemEngineNum=0\nErrTime=\n") {}
};

// The service pings after the stop and then says nothing more. Each answer
// still ends within its service time-out: four tries, then a failure record;
// nothing of it is posted, and the console never hears that the student was
// uploaded.
TEST_F(ScoringSilentServiceTest, AServiceThatFallsSilentAfterAPingFailsEveryAnswer) {
  StartAll({}, "mode=silence\ninterlude=ping\n");
  OpenExam();
  SubmitStudent(7010);
  ASSERT_TRUE(WaitUntil([&] { return StatusesOf(7010, 2).size() == 3; }))
      << StatusesOf(7010, 2).size() << " failure records";
  for (const auto& failure : StatusesOf(7010, 2)) {
    EXPECT_EQ(failure.status, 0);
    EXPECT_EQ(failure.err_code, 20013);
  }
  // Four tries for each answer, each ended by the service's silence. The
  // service records a try only once its start message is read: on a busy
  // machine a try may run out of time before, so it promises no more than
  // that each answer reached it.
  EXPECT_EQ(scoring_.CountLog("评分因网络失败，学生uid=7010"), 12u);
  EXPECT_GE(cloud_->Evaluations(), 3u);
  EXPECT_LE(cloud_->Evaluations(), 12u);
  // The ping reached the scoring process, deciphered, as a binary piece.
  EXPECT_NE(scoring_.Log().find("评分数据返回：(7 字节非文本数据)"), std::string::npos);
  // The document at the bound, then the one once the last answer ended.
  ASSERT_TRUE(WaitUntil([&] { return StatusesOf(7010, 1).size() == 2; }));
  for (const auto& whole : StatusesOf(7010, 1)) EXPECT_EQ(whole.status, 0);
  ASSERT_EQ(Documents(7010).size(), 2u);
  for (const std::string& document : Documents(7010)) {
    EXPECT_EQ(document.find("\"lines\""), std::string::npos) << document;
  }
}

// A window of the test's own, on a thread of its own, that keeps what the
// scoring process sends and posts to it.
class ConsoleWindow {
 public:
  ConsoleWindow() {
    thread_ = std::thread([this] {
      HWND hwnd = CreateMessageWindow([this](HWND h, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
        if (msg == WM_CLOSE) {
          DestroyWindow(h);
          PostQuitMessage(0);
          return 0;
        }
        std::lock_guard<std::mutex> guard(lock_);
        if (msg == WM_COPYDATA) {
          auto* cds = reinterpret_cast<COPYDATASTRUCT*>(l);
          copies_.push_back({cds->dwData, std::string(static_cast<const char*>(cds->lpData), cds->cbData)});
          return 1;
        }
        if (msg == WM_USER + 1) announcements_.push_back({w, l});
        return 0;
      });
      hwnd_ = hwnd;
      MSG m;
      while (GetMessage(&m, 0, 0, 0)) DispatchMessage(&m);
    });
    WaitUntil([this] { return hwnd_.load() != 0; });
  }
  ~ConsoleWindow() {
    PostMessage(hwnd_, WM_CLOSE, 0, 0);
    thread_.join();
  }
  HWND hwnd() const { return hwnd_; }
  std::vector<std::pair<uintptr_t, std::string>> Copies() {
    std::lock_guard<std::mutex> guard(lock_);
    return copies_;
  }
  std::vector<std::pair<WPARAM, LPARAM>> Announcements() {
    std::lock_guard<std::mutex> guard(lock_);
    return announcements_;
  }

 private:
  std::thread thread_;
  std::atomic<HWND> hwnd_{0};
  std::mutex lock_;
  std::vector<std::pair<uintptr_t, std::string>> copies_;
  std::vector<std::pair<WPARAM, LPARAM>> announcements_;
};

// Another program listening on a port: a child of the test's, so not the
// console that started the scoring process. It tells the test of each
// connection it takes and of each byte it is sent.
class StrangerListener {
 public:
  explicit StrangerListener(int port = 0) {
    int portPipe[2];
    int heardPipe[2];
    if (pipe(portPipe) != 0 || pipe2(heardPipe, O_NONBLOCK) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(portPipe[0]);
      close(heardPipe[0]);
      Serve(port, portPipe[1], heardPipe[1]);
      _exit(0);
    }
    close(portPipe[1]);
    close(heardPipe[1]);
    if (read(portPipe[0], &port_, sizeof port_) != static_cast<ssize_t>(sizeof port_)) port_ = 0;
    close(portPipe[0]);
    heard_ = heardPipe[0];
  }
  ~StrangerListener() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (heard_ >= 0) close(heard_);
  }
  int port() const { return port_; }
  int Connections() {
    Collect();
    return connections_;
  }
  size_t BytesHeard() {
    Collect();
    return bytes_;
  }

 private:
  static constexpr int32_t kConnection = -1;

  // In the forked child: system calls only.
  static void Serve(int port, int portOut, int heardOut) {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    at.sin_port = htons(static_cast<uint16_t>(port));
    socklen_t size = sizeof at;
    int32_t bound = 0;
    if (bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 && listen(listener, 16) == 0 &&
        getsockname(listener, reinterpret_cast<sockaddr*>(&at), &size) == 0) {
      bound = ntohs(at.sin_port);
    }
    if (write(portOut, &bound, sizeof bound) != static_cast<ssize_t>(sizeof bound) || bound == 0) return;
    pollfd fds[64] = {};
    int count = 1;
    fds[0] = {listener, POLLIN, 0};
    for (;;) {
      if (poll(fds, count, -1) < 0) continue;
      for (int i = count - 1; i >= 1; --i) {
        if (fds[i].revents == 0) continue;
        char buffer[4096];
        int32_t got = static_cast<int32_t>(read(fds[i].fd, buffer, sizeof buffer));
        if (got > 0) {
          (void)!write(heardOut, &got, sizeof got);
          continue;
        }
        close(fds[i].fd);
        fds[i] = fds[--count];
      }
      if ((fds[0].revents & POLLIN) != 0 && count < 64) {
        int taken = accept(listener, nullptr, nullptr);
        if (taken < 0) continue;
        fds[count++] = {taken, POLLIN, 0};
        int32_t note = kConnection;
        (void)!write(heardOut, &note, sizeof note);
      }
    }
  }
  void Collect() {
    int32_t note;
    while (heard_ >= 0 && read(heard_, &note, sizeof note) == static_cast<ssize_t>(sizeof note)) {
      if (note == kConnection) {
        ++connections_;
      } else {
        bytes_ += static_cast<size_t>(note);
      }
    }
  }

  pid_t pid_ = -1;
  int port_ = 0;
  int heard_ = -1;
  int connections_ = 0;
  size_t bytes_ = 0;
};

constexpr const char* kNotItsConsole = "不是启动本进程的监考机";

// With the link down, a result goes to the console's window. Another
// program that takes the console's port meanwhile is told nothing: it is
// not the console that started the process.
class ScoringLinkDownTest : public ScoringProcessTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ScoringLinkDownTest, AResultGoesByWindowMessage) {
  const bool strangerTakesThePort = GetParam();
  ConsoleWindow window;
  StartAll({}, "mode=slow\ndelay_ms=3000\n", window.hwnd());
  ASSERT_TRUE(WaitUntil([&] { return !window.Announcements().empty(); }));
  EXPECT_EQ(window.Announcements()[0].first, 1u);
  EXPECT_NE(window.Announcements()[0].second, 0);
  OpenExam();
  SubmitStudent(7009);
  console_.StopListening();
  console_.CloseConnection();
  std::unique_ptr<StrangerListener> stranger;
  if (strangerTakesThePort) {
    console_.LetThePortGo();
    stranger = std::make_unique<StrangerListener>(console_.port());
    ASSERT_EQ(stranger->port(), console_.port());
    ASSERT_TRUE(scoring_.WaitLog(kNotItsConsole));
  }
  // Each posted model, then the student's record.
  std::vector<proto::StudentEvaluateStatus> records;
  ASSERT_TRUE(WaitUntil([&] {
    records.clear();
    for (const auto& copy : window.Copies()) {
      EXPECT_EQ(copy.first, 1u);
      EXPECT_EQ(copy.second.size(), 340u);
      auto record =
          proto::StudentEvaluateStatus::DecodeBody(reinterpret_cast<const uint8_t*>(copy.second.data()), 340);
      if (record) records.push_back(*record);
    }
    return !records.empty() && records.back().report_type == proto::kReportStudentUpload;
  }));
  std::set<int32_t> posted;
  for (size_t i = 0; i + 1 < records.size(); ++i) {
    EXPECT_EQ(records[i].report_type, proto::kReportAnswerPosted);
    posted.insert(records[i].model_id);
  }
  EXPECT_EQ(posted, (std::set<int32_t>{12, 13, 30}));
  EXPECT_EQ(records.back().uid, 7009);
  EXPECT_EQ(records.back().status, 1);
  EXPECT_TRUE(StatusesOf(7009, 1).empty());
  if (stranger) {
    EXPECT_GE(stranger->Connections(), 1);
    EXPECT_EQ(stranger->BytesHeard(), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Ports, ScoringLinkDownTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "AnotherProgramTakesThePort" : "NobodyListens";
                         });

TEST_F(ScoringProcessTest, Message1026ShutsTheServicesDownAndEndsTheProcess) {
  ConsoleWindow window;
  StartAll({}, "", window.hwnd());
  ASSERT_TRUE(WaitUntil([&] { return !window.Announcements().empty(); }));
  const HWND own = static_cast<HWND>(window.Announcements()[0].second);
  ASSERT_TRUE(PostMessage(own, WM_USER + 2, 0, 0));
  EXPECT_EQ(scoring_.child().WaitExit(testsupport::kPatienceMs), 0);
  const std::string log = scoring_.Log();
  EXPECT_NE(log.find("EvaluateManager::Destroy"), std::string::npos);
  EXPECT_NE(log.find("CVoxemEvaluate::Run 测评循环退出..."), std::string::npos);
  EXPECT_NE(log.find("WM_DESTROY::退出程序!"), std::string::npos);
}

// A crash of the scoring process closes its link to the console before its
// box is shown, so that the console sees it gone; while the box is up the
// process neither beats nor connects again, and it ends once the box is
// closed.
TEST_F(ScoringProcessTest, ACrashClosesTheLinkBeforeTheBoxIsShown) {
  const std::string automation = scoring_.dir() / "ui.sock";
  StartAll({}, "", 0, {"UI_AUTOMATION=" + automation});
  ASSERT_TRUE(WaitUntil([&] { return !console_.Received(EvaluateHeartbeat).empty(); }));
  // A process left waiting for a box that nobody closes goes with its box.
  struct BoxReaper {
    pid_t pid;
    ~BoxReaper() {
      if (!testing::Test::HasFailure()) return;
      std::error_code error;
      for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream children(task.path() / "children");
        for (pid_t child; children >> child;) kill(child, SIGKILL);
      }
      kill(pid, SIGKILL);
    }
  } reaper{scoring_.child().pid()};
  ASSERT_EQ(kill(scoring_.child().pid(), SIGSEGV), 0);
  ASSERT_TRUE(WaitUntil([&] { return console_.Drops() == 1; })) << "the crashed process keeps its link";
  auto box = [&](const std::string& json) {
    return testsupport::AutomationRequest(automation + ".box", json, testsupport::kPatience);
  };
  ASSERT_TRUE(WaitUntil([&] { return box(R"({"op":"windows"})").find("\"#32770\"") != std::string::npos; }))
      << "no crash box";
  EXPECT_EQ(scoring_.child().WaitExit(0), -1) << "the crashed process waits for its box";
  const size_t beats = console_.Received(EvaluateHeartbeat).size();
  // A heartbeat would come within 3 s, a reconnection within 6 s.
  EXPECT_FALSE(WaitUntil([&] { return console_.Connections() > 1; }, 7000)) << "the crashed process connected again";
  EXPECT_EQ(console_.Received(EvaluateHeartbeat).size(), beats);
  ASSERT_NE(box(R"({"op":"click","window":"#32770","control":"okBtn"})").find("\"ok\":true"), std::string::npos);
  EXPECT_EQ(scoring_.child().WaitExit(testsupport::kPatienceMs), 0);
}

// A port on which another program listens is no console: the process
// tells it nothing and ends as on a refused connection.
TEST(ScoringProcessStart, AnotherProgramOnThePortEndsTheProcessUntold) {
  WebStandin web;
  CloudStandin cloud;
  StrangerListener stranger;
  ASSERT_NE(stranger.port(), 0);
  ConsoleWindow window;
  ScoringProcess scoring;
  scoring.Start(stranger.port(), web, cloud, window.hwnd());
  EXPECT_EQ(scoring.child().WaitExit(testsupport::kPatienceMs), 0);
  EXPECT_NE(scoring.Log().find(kNotItsConsole), std::string::npos);
  EXPECT_GE(stranger.Connections(), 1);
  EXPECT_EQ(stranger.BytesHeard(), 0u);
}

TEST(ScoringProcessStart, ARefusedConnectionEndsTheProcess) {
  WebStandin web;
  CloudStandin cloud;
  int port;
  {
    TestConsole gone;
    port = gone.port();
  }
  ConsoleWindow window;
  ScoringProcess scoring;
  scoring.Start(port, web, cloud, window.hwnd());
  EXPECT_EQ(scoring.child().WaitExit(testsupport::kPatienceMs), 0);
  // Announced once at its start, then told the console that it closes.
  ASSERT_TRUE(WaitUntil([&] { return window.Announcements().size() == 2; }));
  EXPECT_EQ(window.Announcements()[0].first, 1u);
  EXPECT_EQ(window.Announcements()[1], (std::pair<WPARAM, LPARAM>{0, 0}));
  EXPECT_NE(scoring.Log().find("connect失败,errCode ="), std::string::npos);
  EXPECT_NE(scoring.Log().find("shortVoxemEngineNum=2；shortTime=10；longVoxemEngineNum=2；longTime=20"),
            std::string::npos);
}

}  // namespace
