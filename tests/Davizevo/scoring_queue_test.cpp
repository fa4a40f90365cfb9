// The scoring queue and one answer's scoring with an engine of the test's
// own: every answer ends exactly once and its slot always comes back.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "Davizevo/daylog.h"
#include "Davizevo/voxemevaluate.h"
#include "tests/Davizevo/fake_engine.h"
#include "tests/support/tempdir.h"
#include "tests/support/wait.h"

namespace {

using testsupport::WaitUntil;

struct Ended {
  EvaluateAnswerItem info;
  std::string result;
};

class RecordingSink : public ScoringSink {
 public:
  void CountPending(const EvaluateAnswerItem&) override { ++pending; }
  void OnEvaluateResult(const EvaluateAnswerItem& info, const std::string& result) override {
    std::lock_guard<std::mutex> guard(lock);
    --pending;
    ended.push_back({info, result});
  }
  bool SendFailureRecord(const proto::StudentEvaluateStatus& record) override {
    std::lock_guard<std::mutex> guard(lock);
    failures.push_back(record);
    return true;
  }
  bool IsTestMode() override { return testMode; }
  bool TrainingEnded(const EvaluateAnswerItem&) override { return false; }
  std::string WarningCall(const EvaluateAnswerItem& info, int errId) override {
    return "warningemail&student_id=" + info.uid + "&err=" + std::to_string(errId);
  }
  void SendWarning(const EvaluateAnswerItem& info, int errId) override {
    std::lock_guard<std::mutex> guard(lock);
    warnings.push_back(WarningCall(info, errId));
  }
  size_t EndedCount() {
    std::lock_guard<std::mutex> guard(lock);
    return ended.size();
  }

  std::mutex lock;
  std::atomic<int> pending{0};
  std::atomic<bool> testMode{false};
  std::vector<Ended> ended;
  std::vector<proto::StudentEvaluateStatus> failures;
  std::vector<std::string> warnings;
};

class ScoringQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    OpenDayLog(dir_.path());
    audio_ = dir_.Write("upload/9001/E1/9001_E1_8801_7001_12/a_0.wav", std::string(3000, '\x01'));
  }
  void TearDown() override {
    scoring_.reset();
    CloseDayLog();
  }
  void Start(EngineSettings engines, int audioTries = 3) {
    CVoxemEvaluate::Options options;
    options.engines = engines;
    options.keys = SiteKeys{"1582869417000066", "3f9a1c7e5b2d4086af1e9c3b7d5a2e61", ""};
    options.api = fake_engine::Api();
    options.audioOpenTries = audioTries;
    options.audioRetryDelayMs = 20;
    scoring_ = std::make_unique<CVoxemEvaluate>(options, &sink_);
    CVoxemEvaluate::SetInstance(scoring_.get());
    scoring_->Init();
  }
  EvaluateAnswerItem Answer(const std::string& ref, const std::string& ansId = "0") {
    EvaluateAnswerItem info;
    info.uid = "7001";
    info.examNo = "E1";
    info.modelId = "12";
    info.modelType = "3";
    info.ansId = ansId;
    info.refText = ref;
    info.audioPath = audio_;
    info.coreType = "en.sent.score";
    return info;
  }
  bool WaitEnded(size_t count) {
    return WaitUntil([&] { return sink_.EndedCount() >= count; });
  }
  // Scores an answer of that shape and then a plain one on the same slot;
  // ended counts the answers ended so far.
  void ScoreThenOneMore(const char* shape, size_t* ended) {
    scoring_->BuildStartParam(Answer(shape));
    ASSERT_TRUE(WaitEnded(++*ended));
    scoring_->BuildStartParam(Answer("final", "1"));
    ASSERT_TRUE(WaitEnded(++*ended));
  }

  testsupport::TempDir dir_;
  std::string audio_;
  RecordingSink sink_;
  std::unique_ptr<CVoxemEvaluate> scoring_;
};

TEST_F(ScoringQueueTest, APushWakesTheScoringThreadWithoutAnyPing) {
  Start({1, "10", 0, "", 0, ""});
  for (size_t round = 1; round <= 3; ++round) {
    // The queue has run empty before each push; nothing but the push wakes.
    scoring_->BuildStartParam(Answer("final"));
    ASSERT_TRUE(WaitEnded(round)) << "answer " << round << " was never picked up";
  }
  EXPECT_EQ(sink_.pending, 0);
  EXPECT_TRUE(sink_.failures.empty());
  EXPECT_TRUE(sink_.ended.back().info.success);
  EXPECT_EQ(sink_.ended.back().result, "{\"eof\":1,\"result\":{\"overall\":80}}");
}

TEST_F(ScoringQueueTest, AnEvaluationThatDoesNotStartFailsTheAnswerAndReturnsItsSlot) {
  Start({1, "10", 0, "", 0, ""});
  scoring_->BuildStartParam(Answer("startfail"));
  ASSERT_TRUE(WaitEnded(1));
  {
    std::lock_guard<std::mutex> guard(sink_.lock);
    ASSERT_EQ(sink_.failures.size(), 1u);
    EXPECT_EQ(sink_.failures.back().status, 0);
    EXPECT_EQ(sink_.failures.back().report_type, 2);
    EXPECT_EQ(sink_.failures.back().err_code, local_error::kNoEngine);
    EXPECT_EQ(sink_.failures.back().file_name, "9001_E1_8801_7001_12.zip");
    EXPECT_FALSE(sink_.ended.back().info.success);
  }
  EXPECT_EQ(sink_.pending, 0);
  // The one slot is back: the next answer on it is scored.
  scoring_->BuildStartParam(Answer("final"));
  ASSERT_TRUE(WaitEnded(2));
  ASSERT_TRUE(WaitUntil([&] { return scoring_->GetEngineCount(1) == 1; }));
}

// What the speech library may hand over before the final result, and the
// ways its final result may say so: each answer ends once, scored with the
// final result, and its one slot comes back for the next answer.
TEST_F(ScoringQueueTest, EveryShapeOfAResultEndsTheAnswerScoredOnce) {
  const char* shapes[] = {"final:true", "final:1.0", "final:2",      "final:-1",
                          "type0",      "binary",    "finalkey:EOF", "finalkey:Eof"};
  Start({1, "10", 0, "", 0, ""});
  size_t ended = 0;
  for (const char* shape : shapes) {
    SCOPED_TRACE(shape);
    ASSERT_NO_FATAL_FAILURE(ScoreThenOneMore(shape, &ended));
    std::lock_guard<std::mutex> guard(sink_.lock);
    EXPECT_TRUE(sink_.failures.empty());
    const Ended& first = sink_.ended[ended - 2];
    EXPECT_EQ(first.info.ansId, "0");
    EXPECT_TRUE(first.info.success);
    EXPECT_NE(first.result.find("\"overall\":80"), std::string::npos) << first.result;
    EXPECT_EQ(sink_.ended[ended - 1].info.ansId, "1");
  }
  EXPECT_EQ(sink_.pending, 0);
  EXPECT_TRUE(WaitUntil([&] { return scoring_->GetEngineCount(1) == 1; }));
}

// A result the library hands over but the scoring cannot read (nested deeper
// than it reads, text after the JSON, no JSON at all) may have been the final
// one, or an error: the answer ends there, unscored, with its failure record,
// and its slot comes back. What the same run sends afterwards is not taken
// for a result.
TEST_F(ScoringQueueTest, AnUnreadableResultFailsTheAnswerAndFreesItsSlot) {
  const char* shapes[] = {"deep", "deepkey:EOF", "deeplast", "deeperror", "trailing", "notjson"};
  Start({1, "10", 0, "", 0, ""});
  size_t ended = 0;
  for (const char* shape : shapes) {
    SCOPED_TRACE(shape);
    ASSERT_NO_FATAL_FAILURE(ScoreThenOneMore(shape, &ended));
    std::lock_guard<std::mutex> guard(sink_.lock);
    ASSERT_EQ(sink_.failures.size(), ended / 2);
    EXPECT_EQ(sink_.failures.back().err_code, local_error::kUnreadableResult);
    EXPECT_EQ(sink_.failures.back().report_type, 2);
    const Ended& first = sink_.ended[ended - 2];
    EXPECT_EQ(first.info.ansId, "0");
    EXPECT_FALSE(first.info.success);
    EXPECT_EQ(first.result.find("\"overall\""), std::string::npos) << first.result;
    EXPECT_EQ(sink_.ended[ended - 1].info.ansId, "1");
    EXPECT_TRUE(sink_.ended[ended - 1].info.success);
  }
  EXPECT_EQ(sink_.pending, 0);
  EXPECT_TRUE(WaitUntil([&] { return scoring_->GetEngineCount(1) == 1; }));
}

// A partial result the library marked as partial ("eof" neither true nor a
// number but zero) is no end of the answer, even where the scoring cannot
// read it in full: it is logged and passed over, and the final result that
// follows scores the answer.
TEST_F(ScoringQueueTest, AnUnreadablePartialIsPassedOverAndTheFinalResultScores) {
  const char* shapes[] = {"deeppartial:0",    "deeppartial:false", "deeppartial:0.0",
                          "deeppartial:null", "deeppartial:[1]",   "deeppartiallast"};
  Start({1, "10", 0, "", 0, ""});
  size_t ended = 0;
  for (const char* shape : shapes) {
    SCOPED_TRACE(shape);
    ASSERT_NO_FATAL_FAILURE(ScoreThenOneMore(shape, &ended));
    std::lock_guard<std::mutex> guard(sink_.lock);
    EXPECT_TRUE(sink_.failures.empty());
    const Ended& first = sink_.ended[ended - 2];
    EXPECT_EQ(first.info.ansId, "0");
    EXPECT_TRUE(first.info.success);
    EXPECT_EQ(first.result, "{\"eof\":1,\"result\":{\"overall\":55}}");
  }
  EXPECT_EQ(sink_.pending, 0);
  std::ifstream log(DayLogPath());
  const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("中间评分结果无法读取"), std::string::npos);
}

// The final result of a run that ended on an unreadable text comes while the
// slot scores the next answer: it belongs to the old run and is dropped.
TEST_F(ScoringQueueTest, AResultOfAnEndedRunIsNotBookedForTheNextAnswer) {
  Start({1, "10", 0, "", 0, ""});
  scoring_->BuildStartParam(Answer("late"));
  scoring_->BuildStartParam(Answer("afterlate", "1"));
  ASSERT_TRUE(WaitEnded(2));
  std::lock_guard<std::mutex> guard(sink_.lock);
  ASSERT_EQ(sink_.ended.size(), 2u);
  EXPECT_FALSE(sink_.ended[0].info.success);
  EXPECT_EQ(sink_.ended[1].info.ansId, "1");
  EXPECT_TRUE(sink_.ended[1].info.success);
  EXPECT_NE(sink_.ended[1].result.find("\"overall\":80"), std::string::npos) << sink_.ended[1].result;
  std::ifstream log(DayLogPath());
  const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("评分回调不属于当前评分"), std::string::npos);
}

// A callback that is no result says what it is: type 0 is no data, a binary
// piece is no JSON object.
TEST_F(ScoringQueueTest, ACallbackThatIsNoResultIsLoggedForWhatItIs) {
  Start({1, "10", 0, "", 0, ""});
  auto logged = [] {
    std::ifstream log(DayLogPath());
    return std::string((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  };
  auto count = [](const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  scoring_->BuildStartParam(Answer("type0"));
  ASSERT_TRUE(WaitEnded(1));
  EXPECT_EQ(count(logged(), "回调返回无效数据"), 1u);
  EXPECT_EQ(count(logged(), "回调的数据不是jsonObject"), 0u);
  scoring_->BuildStartParam(Answer("binary"));
  ASSERT_TRUE(WaitEnded(2));
  const std::string log = logged();
  EXPECT_EQ(count(log, "回调返回无效数据"), 1u);
  EXPECT_EQ(count(log, "回调的数据不是jsonObject"), 2u);  // the piece and the empty end
  EXPECT_NE(log.find("评分数据返回：(3 字节非文本数据)"), std::string::npos);
}

// Each push and pop writes its line for whoever watches the process, not
// into the day log.
TEST_F(ScoringQueueTest, PushAndPopAreTracedOutsideTheDayLog) {
  Start({1, "10", 0, "", 0, ""});
  testing::internal::CaptureStderr();
  scoring_->BuildStartParam(Answer("final", "4"));
  const bool ended = WaitEnded(1);
  const std::string trace = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ended);
  EXPECT_NE(trace.find("pushQueue评分队列：uid=7001, modeId=12, modelType=3, ansId=4, size=1\n"), std::string::npos)
      << trace;
  EXPECT_NE(trace.find("---popQueue评分队列：uid=7001, modeId=12, modelType=3, ansId=4, size=0\n"), std::string::npos)
      << trace;
  std::ifstream log(DayLogPath());
  const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.find("评分队列："), std::string::npos);
}

TEST_F(ScoringQueueTest, SlotsWithoutEngineFailTheirAnswersInsteadOfKeepingThem) {
  const int created = fake_engine::g_created.load();
  Start({2, "", 0, "", 0, ""});
  for (int i = 0; i < 3; ++i) scoring_->BuildStartParam(Answer("final", std::to_string(i)));
  ASSERT_TRUE(WaitEnded(3));
  EXPECT_EQ(fake_engine::g_created.load(), created);
  for (const auto& f : sink_.failures) EXPECT_EQ(f.err_code, local_error::kNoEngine);
  EXPECT_EQ(sink_.pending, 0);
  EXPECT_TRUE(WaitUntil([&] { return scoring_->GetEngineCount(1) == 2; }));
}

TEST_F(ScoringQueueTest, APartialResultDoesNotEndTheAnswer) {
  Start({1, "10", 0, "", 0, ""});
  scoring_->BuildStartParam(Answer("partial"));
  ASSERT_TRUE(WaitEnded(1));
  scoring_->BuildStartParam(Answer("final", "1"));
  ASSERT_TRUE(WaitEnded(2));
  std::lock_guard<std::mutex> guard(sink_.lock);
  EXPECT_EQ(sink_.ended[0].result, "{\"eof\":1,\"result\":{\"overall\":90}}");
  EXPECT_EQ(sink_.ended[1].info.ansId, "1");
  EXPECT_TRUE(sink_.failures.empty());
}

TEST_F(ScoringQueueTest, AMissingRecordingIsTriedABoundedNumberOfTimesThenFails) {
  const int starts = fake_engine::g_starts.load();
  Start({1, "10", 0, "", 0, ""}, 3);
  EvaluateAnswerItem missing = Answer("final");
  missing.audioPath = dir_ / "upload/none/q.wav";
  scoring_->BuildStartParam(missing);
  ASSERT_TRUE(WaitEnded(1));
  {
    std::lock_guard<std::mutex> guard(sink_.lock);
    ASSERT_EQ(sink_.failures.size(), 1u);
    EXPECT_EQ(sink_.failures[0].err_code, local_error::kNoAudio);
    EXPECT_EQ(sink_.failures[0].file_name, "none.zip");
  }
  std::ifstream log(DayLogPath());
  std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("打开音频失败，第3次"), std::string::npos);
  EXPECT_EQ(text.find("打开音频失败，第4次"), std::string::npos);
  EXPECT_EQ(fake_engine::g_starts.load(), starts);
  scoring_->BuildStartParam(Answer("final"));
  ASSERT_TRUE(WaitEnded(2));
}

TEST_F(ScoringQueueTest, NetworkErrorsAreRetriedThreeTimesThenReported) {
  for (bool testMode : {false, true}) {
    SCOPED_TRACE(testMode);
    sink_.testMode = testMode;
    const size_t before = sink_.EndedCount();
    const int starts = fake_engine::g_starts.load();
    if (!scoring_) Start({1, "10", 0, "", 0, ""});
    scoring_->BuildStartParam(Answer(testMode ? "errtext:20013" : "err:20009"));
    ASSERT_TRUE(WaitEnded(before + 1));
    EXPECT_EQ(fake_engine::g_starts.load() - starts, 4);
    std::lock_guard<std::mutex> guard(sink_.lock);
    EXPECT_EQ(sink_.failures.back().err_code, testMode ? 20013 : 20009);
    EXPECT_EQ(sink_.warnings.size(), 1u);  // none in test mode
    EXPECT_EQ(sink_.ended.back().info.retryCount, "3");
    EXPECT_FALSE(sink_.ended.back().info.success);
  }
  EXPECT_EQ(sink_.pending, 0);
}

TEST_F(ScoringQueueTest, OtherServiceErrorsEndAtOnceWithAWarning) {
  Start({1, "10", 0, "", 0, ""});
  scoring_->BuildStartParam(Answer("err:20002"));
  ASSERT_TRUE(WaitEnded(1));
  std::lock_guard<std::mutex> guard(sink_.lock);
  EXPECT_EQ(sink_.failures.size(), 1u);
  EXPECT_EQ(sink_.failures[0].err_code, 20002);
  EXPECT_EQ(sink_.warnings.size(), 1u);
}

TEST_F(ScoringQueueTest, TheHeadWaitsForItsOwnPoolAndGoesOnWhenASlotComesBack) {
  Start({1, "10", 1, "10", 0, ""});
  EvaluateAnswerItem longAnswer = Answer("final", "1");
  longAnswer.poolFlag = "1";
  for (int i = 0; i < 4; ++i) scoring_->BuildStartParam(i % 2 ? Answer("final", "0") : longAnswer);
  ASSERT_TRUE(WaitEnded(4));
  EXPECT_TRUE(WaitUntil([&] { return scoring_->GetEngineCount(1) == 1 && scoring_->GetEngineCount(2) == 1; }));
  EXPECT_EQ(scoring_->GetEngineCount(3), 0);
}

TEST_F(ScoringQueueTest, TheEngineKeysNeverReachTheLog) {
  Start({1, "10", 0, "", 0, ""});
  {
    std::lock_guard<std::mutex> guard(fake_engine::g_configLock);
    ASSERT_FALSE(fake_engine::g_configs.empty());
    EXPECT_NE(fake_engine::g_configs.back().find("3f9a1c7e5b2d4086af1e9c3b7d5a2e61"), std::string::npos);
  }
  std::ifstream log(DayLogPath());
  std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("引擎："), std::string::npos);
  EXPECT_EQ(text.find("3f9a1c7e5b2d4086af1e9c3b7d5a2e61"), std::string::npos);
  EXPECT_EQ(text.find("1582869417000066"), std::string::npos);
}

}  // namespace
