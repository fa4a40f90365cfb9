// The session of the entered exam without its window: the state's
// transitions, the counts of the header, the leave rule with the uploader's
// counts and instant scoring, and the exam's database row.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "teacher/database/database.h"
#include "teacher/examroom/examroomsession.h"
#include "teacher/foundation/globalstate.h"
#include "tests/support/tempdir.h"

namespace {

class FakeUploader : public AnswerUploader {
 public:
  Counts UploadCounts() const override { return counts; }
  void ResetCounts() override { counts = {}; }
  Counts counts;
};

StudentData Student(const std::string& uid, int connSt, int stuSt) {
  StudentData s;
  s.uidStr = uid;
  s.connSt = connSt;
  s.stuSt = stuSt;
  return s;
}

class Session : public ::testing::Test {
 protected:
  void TearDown() override { ResetGlobalState(); }

  CDatabase db_;
  FakeUploader uploader_;
  ExamRoomSession session_{db_, uploader_};
};

TEST(ExamStateValues, AreTheNumbersOnTheWireAndInTheDatabase) {
  const std::pair<ExamState, int32_t> values[] = {
      {ExamState::kNone, 0},
      {ExamState::kReady, 1},
      {ExamState::kLoginAllowed, 2},
      {ExamState::kStarted, 3},
      {ExamState::kTrainingCollected, 4},
      {ExamState::kEnded, 5},
      {ExamState::kCancelled, 6},
      {ExamState::kSubmitted, 7},
      {ExamState::kReviewEnded, 8},
  };
  for (const auto& [state, wire] : values) {
    EXPECT_EQ(WireValue(state), wire);
    EXPECT_EQ(ExamStateOf(wire), state);
  }
}

TEST_F(Session, TheStudentsHearEachStateAndAnEndedSessionOnlyOnce) {
  struct Case {
    ExamState entered;
    ExamState afterAnnounced;
  } cases[] = {
      {ExamState::kLoginAllowed, ExamState::kLoginAllowed},
      {ExamState::kStarted, ExamState::kStarted},
      {ExamState::kTrainingCollected, ExamState::kTrainingCollected},
      {ExamState::kEnded, ExamState::kReady},
      {ExamState::kSubmitted, ExamState::kSubmitted},
  };
  for (const Case& c : cases) {
    session_.Enter(c.entered);
    EXPECT_EQ(g_examStatus.load(), WireValue(c.entered)) << "the network reads the state it sends";
    session_.Announced();
    EXPECT_EQ(session_.State(), c.afterAnnounced) << WireValue(c.entered);
  }
}

TEST_F(Session, ReopeningTheDetailPageStartsOverUnlessASessionIsRestored) {
  struct Case {
    ExamState before;
    bool restoring;
    ExamState after;
  } cases[] = {
      {ExamState::kNone, false, ExamState::kNone},
      {ExamState::kReady, false, ExamState::kReady},
      {ExamState::kLoginAllowed, false, ExamState::kLoginAllowed},
      {ExamState::kStarted, false, ExamState::kNone},
      {ExamState::kStarted, true, ExamState::kStarted},
      {ExamState::kTrainingCollected, false, ExamState::kTrainingCollected},
      {ExamState::kEnded, false, ExamState::kReady},
      {ExamState::kSubmitted, true, ExamState::kReady},
      {ExamState::kReviewEnded, false, ExamState::kReady},
  };
  for (const Case& c : cases) {
    session_.Enter(c.before);
    session_.Reopen(c.restoring);
    EXPECT_EQ(session_.State(), c.after) << WireValue(c.before) << " restoring " << c.restoring;
  }
}

TEST_F(Session, CountsAndRecordsSkipPlacesWithoutAStudent) {
  session_.Students()[7001] = Student("7001", 1, 4);
  session_.Students()[7002] = Student("7002", 0, 5);
  session_.Students()[7003] = Student("", 1, 0);  // a place some handler made, no student
  const SessionCounts c = session_.Counts();
  EXPECT_EQ(c.total, 2);
  EXPECT_EQ(c.connected, 1);
  ASSERT_EQ(session_.Records().size(), 2u);
  EXPECT_EQ(session_.Records()[1].uidStr, "7002");
  EXPECT_NE(session_.Find(7001), nullptr);
  EXPECT_EQ(session_.Find(7003), nullptr);
  EXPECT_EQ(session_.Find(7999), nullptr);
}

TEST_F(Session, LeavingWaitsForTheSessionTheUploadsAndTheStudents) {
  using R = LeaveRefusal;
  struct Case {
    const char* what;
    ExamState state;
    bool training;
    bool restoring;
    std::vector<StudentData> students;
    AnswerUploader::Counts uploads;
    bool exported;
    R refusal;
  } cases[] = {
      {"nothing entered", ExamState::kNone, false, false, {}, {}, false, R::kGo},
      {"an exam runs with students",
       ExamState::kStarted,
       false,
       false,
       {Student("7001", 0, 5)},
       {},
       false,
       R::kEndSessionFirst},
      {"a restored exam runs, nobody back yet", ExamState::kStarted, false, true, {}, {}, false, R::kEndSessionFirst},
      {"started, nobody logged in", ExamState::kStarted, false, false, {}, {}, false, R::kGo},
      {"a collected training", ExamState::kTrainingCollected, true, false, {}, {}, false, R::kEndSessionFirst},
      {"an ended exam's room", ExamState::kReady, false, false, {}, {}, false, R::kGo},
      {"uploads still running", ExamState::kReady, false, false, {}, {2, 5, 1}, false, R::kUploadsRunning},
      {"a student still logged in",
       ExamState::kLoginAllowed,
       false,
       false,
       {Student("7001", 1, 0)},
       {},
       false,
       R::kStudentsConnected},
      {"a student answering, unconnected",
       ExamState::kLoginAllowed,
       false,
       false,
       {Student("7001", 0, 4)},
       {},
       false,
       R::kStudentsConnected},
      {"students before login is allowed", ExamState::kReady, false, false, {Student("7001", 1, 1)}, {}, false, R::kGo},
      {"failed packages not yet exported",
       ExamState::kReady,
       false,
       false,
       {},
       {3, 4, 1},
       false,
       R::kExportFailedPackages},
      {"failed packages exported", ExamState::kReady, false, false, {}, {3, 4, 1}, true, R::kGo},
  };
  for (const Case& c : cases) {
    session_.Students().clear();
    for (const StudentData& s : c.students) session_.Students()[std::stoi(s.uidStr)] = s;
    session_.Enter(c.state);
    uploader_.counts = c.uploads;
    EXPECT_EQ(session_.CheckLeave({c.training, c.restoring, c.exported}), c.refusal) << c.what;
  }
}

// Instant scoring of the listed students holds exit and a new sign-in; once
// it ended, or with nobody listed, they may go.
TEST_F(Session, InstantScoringHoldsTheRoomWhileItsStudentsAreListed) {
  struct Case {
    bool scoringRuns;
    bool studentListed;
    int rows;
    bool held;
  } cases[] = {
      {true, true, 1, true},  {false, true, 1, false},  {true, false, 1, false},
      {true, true, 0, false}, {false, false, 0, false},
  };
  for (const Case& c : cases) {
    session_.Students().clear();
    if (c.studentListed) session_.Students()[7005] = Student("7005", 0, 5);
    EXPECT_EQ(session_.ScoringHoldsRoom(c.scoringRuns, c.rows), c.held) << c.scoringRuns << c.studentListed << c.rows;
  }
}

TEST_F(Session, TheExamRowTakesTheStateAndWhatWasAskedFor) {
  testsupport::TempDir dir;
  ASSERT_TRUE(db_.Open(dir.path()));
  ExamData exam;
  exam.exam_id = 9001;
  exam.exam_num = 1;
  exam.exam_no = "old";
  exam.exam_status = 1;
  exam.is_download = true;
  ASSERT_TRUE(db_.InsertExamRecord(exam));
  g_examIdStr = "9001";
  g_examNoStr = "2026121400000012345";
  g_examNum = 2;
  g_examMode = 1;

  ExamData row = session_.StoreExamRecord(ExamState::kSubmitted, false, false);
  EXPECT_EQ(db_.GetExamRecord("9001").exam_status, 7);
  EXPECT_EQ(db_.GetExamRecord("9001").exam_no, "old");
  EXPECT_EQ(db_.GetExamRecord("9001").exam_num, 1);

  row = session_.StoreExamRecord(ExamState::kStarted, true, true);
  const ExamData stored = db_.GetExamRecord("9001");
  EXPECT_EQ(stored.exam_status, 3);
  EXPECT_EQ(stored.exam_no, "2026121400000012345");
  EXPECT_EQ(stored.exam_num, 2);
  EXPECT_EQ(stored.exam_type, 1);
  EXPECT_EQ(g_examRecord.Get().exam_status, 3) << "the kept row follows the stored one";
  db_.Close();
}

}  // namespace
