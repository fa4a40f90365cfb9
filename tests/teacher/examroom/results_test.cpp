// The scoring results of the exam room without its window: the WM_COPYDATA
// record, the rule that ends the wait for a session's scoring, and the wait
// itself with its posts and its message to the scoring process.
#include <glog/logging.h>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/payload.h"
#include "platform/win/process.h"
#include "platform/win/win.h"
#include "protocol/scoring.h"
#include "teacher/network/examroomstate.h"
#include "teacher/network/response.h"
#include "teacher/network/scoringanswers.h"
#include "teacher/examroom/listwnd.h"
#include "teacher/foundation/msgcb.h"
#include "teacher/examroom/scoringwait.h"
#include "teacher/foundation/settingsfiles.h"
#include "tests/support/loglines.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;

// A record written out by hand at its offsets: uid 0, model id 4, exam
// number 8 (20 bytes), message 28 (100), file name 128 (200), status 329.
std::string RecordBytes(int32_t uid, int32_t model, const std::string& examNo, const std::string& file,
                        uint8_t status) {
  std::string b(340, '\0');
  std::memcpy(b.data(), &uid, 4);
  std::memcpy(b.data() + 4, &model, 4);
  std::memcpy(b.data() + 8, examNo.data(), std::min<size_t>(examNo.size(), 20));
  std::memcpy(b.data() + 128, file.data(), std::min<size_t>(file.size(), 200));
  b[329] = static_cast<char>(status);
  return b;
}

TEST(ScoringCopyData, OnlyDataWordOneWithExactly340BytesIsARecord) {
  std::string bytes = RecordBytes(7001, 3, "E1", "9001_E1_88_7001_3.zip", 1);
  bytes.resize(400, 'z');
  struct Case {
    uintptr_t word;
    size_t size;
    bool taken;
  } cases[] = {
      {1, 340, true},  {0, 340, false}, {2, 340, false}, {1, 339, false},
      {1, 341, false}, {1, 348, false}, {1, 0, false},
  };
  for (const Case& c : cases) {
    auto es = proto::StudentEvaluateStatus::FromCopyData(c.word, bytes.data(), c.size);
    EXPECT_EQ(es.has_value(), c.taken) << "data " << c.word << ", size " << c.size;
    if (!es) continue;
    EXPECT_EQ(es->uid, 7001);
    EXPECT_EQ(es->model_id, 3);
    EXPECT_EQ(es->exam_no, "E1");
    EXPECT_EQ(es->file_name, "9001_E1_88_7001_3.zip");
    EXPECT_EQ(es->status, 1);
  }
  EXPECT_FALSE(proto::StudentEvaluateStatus::FromCopyData(1, nullptr, 340));
}

TEST(ScoringCopyData, TextFieldsWithoutTheirEndStopAtTheirWidth) {
  // Every text field full to its last byte: none runs into the next field.
  std::string bytes(340, '\0');
  std::memset(bytes.data() + 8, 'N', 20);
  std::memset(bytes.data() + 28, 'M', 100);
  std::memset(bytes.data() + 128, 'F', 200);
  bytes[328] = 'X';
  bytes[329] = 1;
  auto es = proto::StudentEvaluateStatus::FromCopyData(1, bytes.data(), bytes.size());
  ASSERT_TRUE(es);
  EXPECT_EQ(es->exam_no, std::string(20, 'N'));
  EXPECT_EQ(es->msg, std::string(100, 'M'));
  EXPECT_EQ(es->file_name, std::string(200, 'F'));
}

TEST(ScoringWaitRule, ExamEndsWhenEveryExpectedResultIsInTrainingOnlyOnceItEnded) {
  struct Case {
    bool training;
    int32_t n, expected;
    ScoringWaitView view;
    bool gone;
    ScoringWaitExit exit;
  } cases[] = {
      {false, 0, 0, {0, 0}, false, ScoringWaitExit::kAllScored},  // nobody to score
      {false, 2, 3, {5, 0}, false, ScoringWaitExit::kNotYet},
      {false, 3, 3, {3, 0}, false, ScoringWaitExit::kAllScored},  // the exam state does not matter
      {true, 3, 3, {3, 3}, false, ScoringWaitExit::kNotYet},      // training still running
      {true, 3, 3, {4, 0}, false, ScoringWaitExit::kAllScored},
      {true, 2, 5, {4, 2}, false, ScoringWaitExit::kAnswersScored},  // the others never answered
      {true, 2, 5, {3, 2}, false, ScoringWaitExit::kNotYet},
      {true, 1, 5, {5, 2}, false, ScoringWaitExit::kNotYet},
      {true, 0, 4, {4, 0}, false, ScoringWaitExit::kAnswersScored},
      // The scoring process is gone: the wait ends once the session is
      // collected, not before, and results that are all in still count.
      {false, 1, 3, {3, 0}, true, ScoringWaitExit::kNotYet},
      {false, 1, 3, {4, 0}, true, ScoringWaitExit::kScoringGone},
      {true, 1, 5, {3, 3}, true, ScoringWaitExit::kNotYet},
      {true, 1, 5, {4, 3}, true, ScoringWaitExit::kScoringGone},
      {true, 3, 3, {4, 3}, true, ScoringWaitExit::kAllScored},
      {false, 3, 3, {0, 0}, true, ScoringWaitExit::kAllScored},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecideScoringWait(c.training, {c.n, c.expected, 0, true, c.gone}, c.view), c.exit)
        << c.training << " " << c.n << "/" << c.expected << " es " << c.view.requestEs << " T " << c.view.answering
        << " gone " << c.gone;
  }
}

// Answers handed to the scoring process hold the wait whatever the window
// shows: the end of a training empties its list (T 0) while they are being
// scored. Once the exam is no longer open, only they count.
TEST(ScoringWaitRule, HandedAnswersWithoutAResultHoldTheWait) {
  struct Case {
    bool training;
    ScoringPoll poll;
    ScoringWaitView view;
    ScoringWaitExit exit;
  } cases[] = {
      {true, {0, 1, 1, true, false}, {4, 0}, ScoringWaitExit::kNotYet},  // ended before its result
      {true, {0, 1, 1, true, false}, {6, 0}, ScoringWaitExit::kNotYet},  // reset, likewise
      {true, {1, 1, 0, true, false}, {4, 0}, ScoringWaitExit::kAllScored},
      {true, {1, 2, 0, true, false}, {4, 0}, ScoringWaitExit::kAnswersScored},  // the list is gone
      // A flagged student's result does not stand for an answer on its way.
      {true, {3, 5, 0, true, false}, {4, 2}, ScoringWaitExit::kNotYet},
      {true, {2, 3, 1, true, false}, {4, 2}, ScoringWaitExit::kNotYet},
      {false, {2, 2, 1, true, false}, {0, 0}, ScoringWaitExit::kNotYet},
      {true, {0, 1, 1, true, true}, {4, 0}, ScoringWaitExit::kScoringGone},
      {true, {0, 1, 1, true, true}, {3, 1}, ScoringWaitExit::kNotYet},
      // Another exam or none is open: the window's state is not this exam's.
      {true, {0, 0, 0, false, false}, {3, 0}, ScoringWaitExit::kLeft},
      {true, {0, 3, 0, false, false}, {2, 0}, ScoringWaitExit::kLeft},
      {true, {0, 1, 1, false, false}, {4, 0}, ScoringWaitExit::kNotYet},
      {true, {0, 1, 1, false, true}, {1, 0}, ScoringWaitExit::kScoringGone},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecideScoringWait(c.training, c.poll, c.view), c.exit)
        << c.training << " n " << c.poll.n << "/" << c.poll.expected << " unscored " << c.poll.unscored << " open "
        << c.poll.open << " gone " << c.poll.scoringGone << " es " << c.view.requestEs << " T " << c.view.answering;
  }
}

TEST(ScoringWaitRule, StudentsWithAnswersCount) {
  auto student = [](int32_t stuSt, int32_t tranSt, int32_t uploadNum) {
    StudentData s;
    s.stuSt = stuSt;
    s.tranSt = tranSt;
    s.uploadNum = uploadNum;
    return s;
  };
  const std::map<int32_t, StudentData> students = {{1, student(1, 0, 0)}, {2, student(4, 0, 0)}, {3, student(5, 4, 0)},
                                                   {4, student(5, 5, 0)}, {5, student(5, 2, 1)}, {6, student(3, 3, 0)},
                                                   {7, student(6, 0, 0)}};
  EXPECT_EQ(CountAnswering(students), 4);
}

// Stands in for the exam-room window: keeps the packages posted to it.
class ExamRoom {
 public:
  ExamRoom() {
    hwnd_ = CreateMessageWindow([this](HWND, UINT msg, WPARAM wParam, LPARAM lParam) -> LRESULT {
      if (msg == WM_LISTWND_CB && wParam == AddUploadCb) {
        if (auto record = TakePayload<UploadFailRecord>(lParam)) posted_.push_back(*record);
      }
      if (msg == WM_LISTWND_CB && wParam == EvaluteFinishCb) {
        if (auto info = TakePayload<proto::EvalExamInfo>(lParam)) {
          summaries_.push_back(info->exam_no);
          summarySessions_.push_back(info->exam_num);
        }
      }
      return 0;
    });
  }
  ~ExamRoom() { DestroyWindow(hwnd_); }
  HWND hwnd() const { return hwnd_; }
  void Pump() {
    MSG msg;
    while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
  }
  const std::vector<UploadFailRecord>& posted() const { return posted_; }
  // The exam numbers of the summaries posted to the window.
  const std::vector<std::string>& summaries() const { return summaries_; }
  const std::vector<int32_t>& summarySessions() const { return summarySessions_; }

 private:
  HWND hwnd_ = 0;
  std::vector<UploadFailRecord> posted_;
  std::vector<std::string> summaries_;
  std::vector<int32_t> summarySessions_;
};

class ScoringWaitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetExamRoomState();
    Publish({0, 0});
  }
  void TearDown() override {
    ResetExamRoomState();
    Publish({0, 0});
  }

  static void Publish(ScoringWaitView view) {
    MutexLock guard(g_evaluateLock);
    g_scoringWaitView = view;
  }
  static void Expect(const std::string& examNo, int32_t n) {
    MutexLock guard(g_evaluateLock);
    m_studentEvaluateNumMap[examNo] = n;
  }
  static void Result(const std::string& examNo, int32_t uid, uint8_t status) {
    MutexLock guard(g_evaluateLock);
    m_studenthandleMap[examNo][uid] = status;
    if (status) EvaluatNumMap[examNo] += 1;
  }
  static std::string PackageOf(const std::string& examNo, int32_t uid, int32_t item) {
    return "9002_" + examNo + "_8802_" + std::to_string(uid) + "_" + std::to_string(item) + ".zip";
  }
  // The answer went as a job to the scoring process, and the student's end
  // of answering after it.
  static void Hand(const std::string& examNo, int32_t uid, int32_t item) {
    MutexLock guard(g_evaluateLock);
    HandAnswerToScoring(examNo, uid, item, PackageOf(examNo, uid, item));
    NoteAnswersFinished(examNo, uid);
  }
  // What the failure of one answer leaves, as the network books it.
  static void FailAnswer(const std::string& examNo, int32_t uid, int32_t item) {
    MutexLock guard(g_evaluateLock);
    SettleAnswer(examNo, uid, item);
    g_uploadFailQueue.push_back({true, uid, PackageOf(examNo, uid, item)});
    m_handledItemMap[examNo][uid][item] = 0;
  }
  // The student's report: every answer handed before it is settled.
  static void Report(const std::string& examNo, int32_t uid, uint8_t status) {
    MutexLock guard(g_evaluateLock);
    SettleReportedAnswers(examNo, uid);
    SetStudentResult(examNo, uid, status);
  }

  ScoringWaits::Hooks Hooks() {
    ScoringWaits::Hooks hooks;
    hooks.openExamNo = [this] {
      std::lock_guard<std::mutex> guard(lock_);
      return openNo_;
    };
    hooks.sendFinish = [this](const proto::EvalEndInfo& info) {
      std::lock_guard<std::mutex> guard(lock_);
      sent_.push_back(info);
    };
    hooks.period = 10ms;
    hooks.polled = [this] { ++polls_; };
    return hooks;
  }
  // Two more polls that did not end the wait: at least one of them read
  // everything the test set before this call, so whatever that state would
  // bring has come by now.
  bool PolledAgain() {
    const int from = polls_.load();
    return testsupport::WaitUntil([&] { return polls_.load() >= from + 2; });
  }
  std::vector<proto::EvalEndInfo> Sent() {
    std::lock_guard<std::mutex> guard(lock_);
    return sent_;
  }
  void SetOpenNo(const std::string& no) {
    std::lock_guard<std::mutex> guard(lock_);
    openNo_ = no;
  }

  std::mutex lock_;
  std::atomic<int> polls_{0};
  std::string openNo_ = "E1";
  std::vector<proto::EvalEndInfo> sent_;
  ExamRoom room_;
};

TEST_F(ScoringWaitTest, AnExamWithNobodyToScoreEndsAtOnce) {
  ScoringWaits waits(Hooks());
  waits.Start({"E1", 9001, false, room_.hwnd()});
  ASSERT_TRUE(testsupport::WaitUntil([&] { return Sent().size() == 1; }));
  EXPECT_EQ(Sent()[0].exam_id, 9001);
  EXPECT_EQ(Sent()[0].exam_no, "E1");
}

TEST_F(ScoringWaitTest, TheEndHandsOverTheFailedPackagesInOrderAndCountsTheFailures) {
  Expect("E1", 3);
  {
    MutexLock guard(g_evaluateLock);
    g_uploadFailQueue.push_back({true, 7002, "9001_E1_88_7002_1.zip"});
    g_uploadFailQueue.push_back({true, 7002, "9001_E1_88_7002_2.zip"});
    g_uploadFailQueue.push_back({true, 7003, "9001_E1_88_7003_4.zip"});
  }
  ScoringWaits waits(Hooks());
  waits.Start({"E1", 9001, false, room_.hwnd()});
  Result("E1", 7001, 1);
  Result("E1", 7002, 0);
  ASSERT_TRUE(PolledAgain());
  EXPECT_TRUE(Sent().empty());
  Result("E1", 7003, 0);
  ASSERT_TRUE(testsupport::WaitUntil([&] { return Sent().size() == 1; }));
  ASSERT_TRUE(testsupport::WaitUntil([&] {
    room_.Pump();
    return room_.posted().size() == 3;
  }));
  EXPECT_EQ(room_.posted()[0].fileName, "9001_E1_88_7002_1.zip");
  EXPECT_EQ(room_.posted()[1].fileName, "9001_E1_88_7002_2.zip");
  EXPECT_EQ(room_.posted()[2].uid, 7003);
  MutexLock guard(g_evaluateLock);
  EXPECT_TRUE(g_uploadFailQueue.empty());
  EXPECT_EQ(EvaluatErrNumMap["E1"], 2);
}

TEST_F(ScoringWaitTest, ATrainingWaitsForItsEndEvenWithEveryResultIn) {
  Expect("E1", 2);
  Result("E1", 7001, 1);
  Result("E1", 7002, 1);
  Publish({3, 2});
  ScoringWaits waits(Hooks());
  waits.Start({"E1", 9001, true, room_.hwnd()});
  ASSERT_TRUE(PolledAgain());
  EXPECT_TRUE(Sent().empty());
  Publish({4, 2});
  ASSERT_TRUE(testsupport::WaitUntil([&] { return Sent().size() == 1; }));
}

TEST_F(ScoringWaitTest, ATrainingEndsWhenEveryStudentWithAnswersHasAResult) {
  Expect("E1", 5);  // three logged in and never answered
  Result("E1", 7001, 1);
  Publish({4, 2});
  ScoringWaits waits(Hooks());
  waits.Start({"E1", 9001, true, room_.hwnd()});
  ASSERT_TRUE(PolledAgain());
  EXPECT_TRUE(Sent().empty());
  Result("E1", 7002, 0);
  ASSERT_TRUE(testsupport::WaitUntil([&] { return Sent().size() == 1; }));
  MutexLock guard(g_evaluateLock);
  EXPECT_EQ(EvaluatErrNumMap["E1"], 4);
}

// The next session opened at once: the ended one's failed packages are
// handed over and it still gets its end (115), whose confirmation brings no
// summary over the open session.
TEST_F(ScoringWaitTest, AnEndedSessionGetsItsEndWhileTheNextIsOpen) {
  SetOpenNo("E2");
  {
    MutexLock guard(g_evaluateLock);
    g_uploadFailQueue.push_back({true, 7002, "p.zip"});
  }
  ScoringWaits waits(Hooks());
  waits.Start({"E1", 9001, false, room_.hwnd()});
  ASSERT_TRUE(testsupport::WaitUntil([&] {
    room_.Pump();
    return room_.posted().size() == 1;
  }));
  ASSERT_TRUE(testsupport::WaitUntil([&] { return Sent().size() == 1; }));
  EXPECT_EQ(Sent()[0].exam_id, 9001);
  EXPECT_EQ(Sent()[0].exam_no, "E1");
  ASSERT_TRUE(testsupport::WaitUntil([&] { return !waits.IsRunning("E1"); }));
  MutexLock guard(g_evaluateLock);
  EXPECT_TRUE(TakeSummaryWithoutConfirmation("E1")) << "its confirmation would bring a summary";
}

// The scoring process died in the session: 7001 was scored, 7002's failure
// came from it with its package queued, 7003 got no result for two packages
// and 7004's package went the upload path when it arrived.
TEST_F(ScoringWaitTest, AGoneScoringProcessLeavesItsPackagesToTheUploadOnceTheSessionIsCollected) {
  Expect("E1", 4);
  Result("E1", 7001, 1);
  Result("E1", 7002, 0);
  {
    MutexLock guard(g_evaluateLock);
    g_uploadFailQueue.push_back({true, 7002, "9001_E1_88_7002_1.zip"});
    m_handledItemMap["E1"][7004][0] = 0;
    // Scored on his first submission, his second one is lost with the
    // process.
    HandAnswerToScoring("E1", 7001, 2, "9001_E1_88_7001_2.zip");
  }
  const std::vector<AnswerPackageFile> folder = {
      {"9001_E1_88_7001_1.zip", "E1", 7001, 1}, {"9001_E1_88_7002_1.zip", "E1", 7002, 1},
      {"9001_E1_88_7003_1.zip", "E1", 7003, 1}, {"9001_E1_88_7003_2.zip", "E1", 7003, 2},
      {"9001_E1_88_7004_1.zip", "E1", 7004, 1}, {"9001_E2_88_7005_1.zip", "E2", 7005, 1}};
  ScoringWaits::Hooks hooks = Hooks();
  std::atomic<bool> gone{false};
  hooks.scoringGone = [&] { return gone.load(); };
  hooks.packagesOf = [&](const std::string& examNo) {
    EXPECT_EQ(examNo, "E1");
    return folder;
  };
  Publish({3, 4});
  ScoringWaits waits(hooks);
  waits.Start({"E1", 9001, true, room_.hwnd()});
  gone = true;
  // Still answering: whatever comes now goes the upload path as it arrives.
  ASSERT_TRUE(PolledAgain());
  room_.Pump();
  EXPECT_TRUE(room_.summaries().empty());
  Publish({4, 4});
  ASSERT_TRUE(testsupport::WaitUntil([&] {
    room_.Pump();
    return !room_.summaries().empty();
  }));
  EXPECT_EQ(room_.summaries(), std::vector<std::string>{"E1"});
  std::vector<std::string> posted;
  for (const UploadFailRecord& r : room_.posted()) posted.push_back(r.fileName);
  EXPECT_EQ(posted, (std::vector<std::string>{"9001_E1_88_7002_1.zip", "9001_E1_88_7001_2.zip", "9001_E1_88_7003_1.zip",
                                              "9001_E1_88_7003_2.zip"}));
  EXPECT_TRUE(Sent().empty()) << "a scoring end went to a process that is gone";
  MutexLock guard(g_evaluateLock);
  EXPECT_EQ(m_studenthandleMap["E1"], (std::map<int32_t, uint8_t>{{7001, 0}, {7002, 0}, {7003, 0}, {7004, 0}}));
  EXPECT_EQ(EvaluatErrNumMap["E1"], 4);
  EXPECT_EQ(UnsettledStudents("E1"), 0);
  EXPECT_TRUE(m_handledItemMap["E1"][7003].count(2)) << "handed over, it must not be deleted as scored";
}

// The training ended before its student's answers were scored: its list is
// empty (T 0). One answer fails at once; the wait still waits for the
// other, holding the room, then hands the failed package over and only then
// ends the scoring.
TEST_F(ScoringWaitTest, EveryAnswerHandedBeforeTheEndIsWaitedForAfterIt) {
  Expect("E1", 1);
  Hand("E1", 7005, 12);
  Hand("E1", 7005, 15);
  Publish({4, 0});
  ScoringWaits waits(Hooks());
  waits.Start({"E1", 9002, true, room_.hwnd()});
  ASSERT_TRUE(PolledAgain());
  EXPECT_TRUE(waits.HoldsUnscoredAnswers());
  FailAnswer("E1", 7005, 12);
  ASSERT_TRUE(PolledAgain());
  EXPECT_TRUE(Sent().empty()) << "the scoring ended with answer 15 still being scored";
  EXPECT_TRUE(waits.IsRunning("E1"));
  EXPECT_TRUE(waits.HoldsUnscoredAnswers());
  Report("E1", 7005, 0);
  ASSERT_TRUE(testsupport::WaitUntil([&] { return Sent().size() == 1; }));
  ASSERT_TRUE(testsupport::WaitUntil([&] {
    room_.Pump();
    return room_.posted().size() == 1;
  }));
  EXPECT_EQ(room_.posted()[0].fileName, PackageOf("E1", 7005, 12));
  EXPECT_FALSE(waits.HoldsUnscoredAnswers());
}

// The training has ended while one student still sends (his end of
// answering has not come). The answer of his that two lost scoring
// processes held in a row fails, and settles only itself: the wait waits
// for his other answer, which comes and is scored, and the summary then
// counts him as not scored in full.
TEST_F(ScoringWaitTest, AFailedAnswerLeavesItsStudentAwaitedWhileAnotherOfHisIsOnItsWay) {
  g_examMode = 0;
  Expect("E1", 1);
  {
    MutexLock guard(g_evaluateLock);
    HandAnswerToScoring("E1", 7005, 12, PackageOf("E1", 7005, 12));
    for (int lost = 0; lost < 2; ++lost) TakeAnswersOfLostProcess({}, [](const std::string&) { return true; });
    ASSERT_TRUE(UnsettledAnswers("E1").empty());
  }
  Publish({4, 1});
  ScoringWaits waits(Hooks());
  waits.Start({"E1", 9002, true, room_.hwnd()});
  ASSERT_TRUE(PolledAgain());
  EXPECT_TRUE(Sent().empty()) << "the scoring ended while the student's other answer was on its way";

  {
    MutexLock guard(g_evaluateLock);
    HandAnswerToScoring("E1", 7005, 15, PackageOf("E1", 7005, 15));
    NoteAnswersFinished("E1", 7005);
  }
  ASSERT_TRUE(PolledAgain());
  EXPECT_TRUE(Sent().empty());
  proto::StudentEvaluateStatus report;
  report.uid = 7005;
  report.exam_no = "E1";
  report.status = 1;
  report.model_id = 15;
  report.report_type = proto::kReportAnswerPosted;
  recvEvaluateStatus(report);
  report.model_id = 0;
  report.report_type = proto::kReportStudentUpload;
  recvEvaluateStatus(report);
  ASSERT_TRUE(testsupport::WaitUntil([&] { return Sent().size() == 1; })) << "the settled student held the wait";
  ASSERT_TRUE(testsupport::WaitUntil([&] {
    room_.Pump();
    return room_.posted().size() == 1;
  }));
  EXPECT_EQ(room_.posted()[0].fileName, PackageOf("E1", 7005, 12));
  MutexLock guard(g_evaluateLock);
  EXPECT_EQ(m_studenthandleMap["E1"], (std::map<int32_t, uint8_t>{{7005, 0}}));
  EXPECT_EQ(EvaluatErrNumMap["E1"], 1);
}

// A training left for the exam list before anything of it was scored: its
// wait ends by itself without a scoring end and forgets the exam number.
TEST_F(ScoringWaitTest, ALeftTrainingWithNothingToScoreEndsItsWait) {
  Expect("E1", 0);
  Publish({3, 0});
  ScoringWaits waits(Hooks());
  waits.Start({"E1", 9002, true, room_.hwnd()});
  ASSERT_TRUE(PolledAgain());
  EXPECT_TRUE(waits.IsRunning("E1"));
  EXPECT_FALSE(waits.HoldsUnscoredAnswers());
  SetOpenNo("");
  ASSERT_TRUE(testsupport::WaitUntil([&] { return !waits.IsRunning("E1"); }));
  EXPECT_TRUE(Sent().empty());
  MutexLock guard(g_evaluateLock);
  EXPECT_EQ(m_studentEvaluateNumMap.count("E1"), 0u);
}

// The room closes (a re-login, allowed once nothing handed is unsettled)
// while its training waits for students who never answered, and the
// training is restored in a new room under the same exam number: the first
// room's results and answers must not settle what the second one hands.
TEST_F(ScoringWaitTest, ARestoredSessionOfTheSameExamNumberInheritsNothingOfTheClosedRoom) {
  Expect("E1", 2);
  Hand("E1", 7005, 12);
  Report("E1", 7005, 1);
  Publish({3, 2});
  auto first = std::make_unique<ScoringWaits>(Hooks());
  first->Start({"E1", 9002, true, room_.hwnd()});
  ASSERT_TRUE(PolledAgain());
  EXPECT_FALSE(first->HoldsUnscoredAnswers()) << "the room may close";
  first.reset();  // the room closed: its wait is stopped
  {
    MutexLock guard(g_evaluateLock);
    EXPECT_EQ(m_studenthandleMap.count("E1"), 0u);
    EXPECT_EQ(m_handedAnswers.count("E1"), 0u);
    EXPECT_EQ(EvaluatNumMap.count("E1"), 0u);
  }

  // The restored session: 7005 hands the same answer in again and the
  // training ends before its result.
  Expect("E1", 1);
  Hand("E1", 7005, 12);
  Publish({4, 0});
  ScoringWaits second(Hooks());
  second.Start({"E1", 9002, true, room_.hwnd()});
  EXPECT_TRUE(second.HoldsUnscoredAnswers());
  ASSERT_TRUE(PolledAgain());
  EXPECT_TRUE(Sent().empty());
  Report("E1", 7005, 1);
  ASSERT_TRUE(testsupport::WaitUntil([&] { return Sent().size() == 1; }));
  EXPECT_FALSE(second.HoldsUnscoredAnswers());
}

// After the scoring end (115) the scoring process answers with 113, which
// brings the summary; one that dies before it answers leaves the summary to
// the wait.
// Answer 12 gave the scoring process nothing to score: it reports nothing
// on it by itself. Whatever else it sends, or nothing at all, each answer
// ends settled, and one left open past the bound after the end of
// answering goes to object storage.
// The short bound runs from the end of answering, before the wait starts,
// and the wait's first poll may find the answers overdue already: what the
// scoring process sends under it comes before the wait, or the bound could
// overtake it however short the way.
TEST_F(ScoringWaitTest, EveryHandedAnswerEndsSettledWhateverTheScoringProcessSends) {
  struct Case {
    const char* name;
    std::chrono::milliseconds bound;
    std::function<void()> sends;
    bool sentBeforeTheWait;
    std::vector<int32_t> uploaded;
    uint8_t result;
  };
  const std::vector<Case> cases = {
      {"the student's report of success", 1h, [] { Report("E1", 7005, 1); }, false, {}, 1},
      {"a success of the other answer with its id, then the report",
       1h,
       [] {
         {
           MutexLock guard(g_evaluateLock);
           SettleAnswer("E1", 7005, 15);
         }
         Report("E1", 7005, 1);
       },
       false,
       {},
       1},
      {"a failure of the other answer, then nothing", 100ms, [] { FailAnswer("E1", 7005, 15); }, true, {15, 12}, 0},
      {"nothing at all", 100ms, [] {}, true, {12, 15}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetExamRoomState();
    {
      std::lock_guard<std::mutex> guard(lock_);
      sent_.clear();
    }
    room_.Pump();
    const size_t postedBefore = room_.posted().size();
    Expect("E1", 1);
    Hand("E1", 7005, 12);
    Hand("E1", 7005, 15);
    ScoringWaits::Hooks hooks = Hooks();
    hooks.answerBound = c.bound;
    ScoringWaits waits(hooks);
    if (c.sentBeforeTheWait) c.sends();
    waits.Start({"E1", 9002, false, room_.hwnd()});
    if (!c.sentBeforeTheWait) {
      ASSERT_TRUE(PolledAgain());
      c.sends();
    }
    ASSERT_TRUE(testsupport::WaitUntil([&] { return Sent().size() == 1; })) << "an answer stayed open";
    {
      MutexLock guard(g_evaluateLock);
      EXPECT_EQ(UnsettledStudents("E1"), 0);
      EXPECT_EQ(m_studenthandleMap["E1"][7005], c.result);
    }
    ASSERT_TRUE(testsupport::WaitUntil([&] {
      room_.Pump();
      return room_.posted().size() == postedBefore + c.uploaded.size();
    }));
    std::vector<std::string> expected, posted;
    for (int32_t item : c.uploaded) expected.push_back(PackageOf("E1", 7005, item));
    for (size_t i = postedBefore; i < room_.posted().size(); ++i) posted.push_back(room_.posted()[i].fileName);
    EXPECT_EQ(posted, expected);
  }
}

TEST_F(ScoringWaitTest, TheSummaryComesEvenWhenTheScoringProcessDiesBeforeConfirmingTheEnd) {
  // kIsReplaced: the process that had the end is replaced by one that never
  // had it, which the wait does not wait for past a few of its looks.
  enum class Then { kConfirms, kDies, kIsSilent, kIsReplaced };
  for (Then then : {Then::kConfirms, Then::kDies, Then::kIsSilent, Then::kIsReplaced}) {
    const bool confirms = then == Then::kConfirms;
    SCOPED_TRACE(confirms                  ? "confirmed"
                 : then == Then::kDies     ? "died first"
                 : then == Then::kIsSilent ? "silent past the bound"
                                           : "replaced first");
    ResetExamRoomState();
    {
      std::lock_guard<std::mutex> guard(lock_);
      sent_.clear();
    }
    Expect("E1", 1);
    Result("E1", 7005, 1);
    {
      // The session was the third; its end raised the open number.
      MutexLock guard(g_evaluateLock);
      NoteScoringSession("E1", {9002, 3});
    }
    g_examNum = 4;
    ScoringWaits::Hooks hooks = Hooks();
    std::atomic<bool> gone{false};
    hooks.scoringGone = [&] { return gone.load(); };
    std::atomic<uint32_t> process{4711};
    hooks.scoringProcess = [&] { return process.load(); };
    // Looks a second apart: the bound of the confirmation is a minute.
    if (then == Then::kIsReplaced) hooks.period = 1s;
    ScoringWaits waits(hooks);
    waits.Start({"E1", 9002, false, room_.hwnd()});
    ASSERT_TRUE(testsupport::WaitUntil([&] { return Sent().size() == 1; }));
    const size_t before = room_.summaries().size();
    if (confirms) {
      MutexLock guard(g_evaluateLock);
      NoteScoringEndConfirmed("E1");
    } else if (then == Then::kDies) {
      gone = true;
    } else if (then == Then::kIsReplaced) {
      process = 4712;
    }
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !waits.IsRunning("E1"); }, 20s));
    room_.Pump();
    EXPECT_EQ(room_.summaries().size(), before + (confirms ? 0u : 1u)) << "the confirmation brings its own summary";
    if (!confirms) {
      EXPECT_EQ(room_.summarySessions().back(), 3);
    }
    if (then == Then::kIsSilent) {
      // Its confirmation comes after all: the teacher saw the summary once.
      proto::EvalExamInfo late;
      late.exam_no = "E1";
      late.exam_num = 3;
      g_hListWnd = room_.hwnd();
      HandleEvaluateMessage(late.Encode());
      g_hListWnd = 0;
      room_.Pump();
      EXPECT_EQ(room_.summaries().size(), before + 1) << "a second summary for one end";
    }
  }
  g_examNum = 0;
}

TEST_F(ScoringWaitTest, WaitsStillRunningEndWithTheirOwner) {
  Expect("E1", 1);
  auto waits = std::make_unique<ScoringWaits>(Hooks());
  waits->Start({"E1", 9001, false, room_.hwnd()});
  waits->Start({"E1", 9001, false, room_.hwnd()});
  waits.reset();  // joins both without a result ever coming
  EXPECT_TRUE(Sent().empty());
}

// A score review opened from the exam list hands the student logins to the
// review; a session saved afterwards (a training, or an interrupted one
// restored) takes them back, or its students would log in to the review.
TEST(ExamRoomSessionStart, ASavedSessionTakesTheLoginsBackFromAReview) {
  const std::string history = HistoryIniPath();
  const bool hadHistory = std::filesystem::exists(history);
  g_isConsultMode = 1;
  {
    CListWnd wnd;
    wnd.saveExamProgress(false);
  }
  EXPECT_EQ(g_isConsultMode.load(), 0);
  if (!hadHistory) std::filesystem::remove(history);
}

// The exam-room window's procedure takes the scoring process's messages
// first: both are consumed with 0, and only a whole record changes the maps.
TEST(ExamRoomRouting, ScoringMessagesAreConsumedAndOnlyAWholeRecordCounts) {
  ResetExamRoomState();
  const std::string record = RecordBytes(7001, 0, "E9", "", 1);
  struct Case {
    const char* what;
    UINT msg;
    WPARAM wParam;
    uintptr_t dataWord;
    size_t size;
    bool counted;
  } cases[] = {
      {"scoring process up", WM_PEER_NOTIFY, 1, 0, 0, false},
      {"scoring process closed", WM_PEER_NOTIFY, 0, 0, 0, false},
      {"data word 0", WM_COPYDATA, 0, 0, 340, false},
      {"short record", WM_COPYDATA, 0, 1, 339, false},
      {"long record", WM_COPYDATA, 0, 1, 348, false},
      {"whole record", WM_COPYDATA, 0, 1, 340, true},
  };
  CListWnd wnd;
  for (const Case& c : cases) {
    std::string bytes = record;
    bytes.resize(400, '\0');
    COPYDATASTRUCT cds;
    cds.dwData = c.dataWord;
    cds.cbData = static_cast<DWORD>(c.size);
    cds.lpData = bytes.data();
    const LPARAM lParam = c.msg == WM_COPYDATA ? reinterpret_cast<LPARAM>(&cds) : 42;
    EXPECT_EQ(wnd.HandleMessage(c.msg, c.wParam, lParam), 0) << c.what;
    MutexLock guard(g_evaluateLock);
    EXPECT_EQ(m_studenthandleMap["E9"].count(7001), c.counted ? 1u : 0u) << c.what;
    EXPECT_EQ(EvaluatNumMap["E9"], c.counted ? 1 : 0) << c.what;
  }
  ResetExamRoomState();
}

}  // namespace

namespace {

// A record by WM_COPYDATA from a process that is not the scoring process
// the console counts on (here: none runs) is refused: a process given up on
// may have sent its record before it was ended.
TEST(ExamRoomRouting, ARecordFromAnotherProcessThanTheScoringProcessIsRefused) {
  ResetExamRoomState();
  testsupport::LogLines lines;
  CListWnd wnd;
  bool arrived = false;
  HWND peerWindow = 0;
  HWND own = CreateMessageWindow([&](HWND, UINT msg, WPARAM wParam, LPARAM lParam) -> LRESULT {
    if (msg != WM_COPYDATA) return 0;
    wnd.HandleMessage(msg, wParam, lParam);
    arrived = true;
    peerWindow = static_cast<HWND>(wParam);
    return 340;
  });
  ASSERT_NE(own, 0u);
  const ProcessId peer = SpawnProcess(WIN_PEER_PATH, {"hWnd:" + std::to_string(own)});
  ASSERT_NE(peer, 0u);
  const auto deadline = std::chrono::steady_clock::now() + testsupport::kPatience;
  MSG msg;
  while (!arrived && std::chrono::steady_clock::now() < deadline) {
    if (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) {
      DispatchMessage(&msg);
    } else {
      std::this_thread::sleep_for(10ms);
    }
  }
  ASSERT_TRUE(arrived) << "the peer's record never came";
  PostMessage(peerWindow, WM_USER + 2, 77, 0);
  WaitProcess(peer, 10000);
  EXPECT_EQ(lines.Count("WM_COPYDATA::uid="), 0) << "the record of another process was applied";
  EXPECT_EQ(lines.Count("不是当前评分进程发来的记录"), 1);
  DestroyWindow(own);
  ResetExamRoomState();
}

}  // namespace
