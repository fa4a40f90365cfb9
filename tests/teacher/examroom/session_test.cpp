// The session of the entered exam without its window: the content reply
// read once and applied, the state's transitions, the counts of the header, the leave rule with the uploader's
// counts and instant scoring, and the exam's database row.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "teacher/database/database.h"
#include "teacher/examroom/examroomsession.h"
#include "teacher/foundation/globalstate.h"
#include "teacher/network/examroomstate.h"
#include "tests/support/tempdir.h"

namespace {

// Takes the uploader's place without sending anything. Tests write the counts directly, and the
// session reads them through UploadCounts. Configure only keeps the last settings and counts its
// calls, so a test can tell a repeated configuration from a missing one.
class FakeUploader : public AnswerUploader {
 public:
  Counts UploadCounts() const override { return counts; }
  void ResetCounts() override { counts = {}; }
  void Configure(const OssUploadConfig& cfg) override {
    configured = cfg;
    ++configureCalls;
  }
  Counts counts;
  OssUploadConfig configured;
  int configureCalls = 0;
};

StudentData Student(const std::string& uid, int connSt, int stuSt) {
  StudentData s;
  s.uidStr = uid;
  s.connSt = connSt;
  s.stuSt = stuSt;
  return s;
}

// Gives each test its own database object, uploader and session. The order of the members matters:
// they are built in the order of declaration, and session_ is given the two before it. The
// database isn't opened here, so a test that stores rows must open it first.
class Session : public ::testing::Test {
 protected:
  // The session writes to globals such as g_examStatus and stuMap, which outlive the fixture.
  // Without the reset, one test's students and state would show up in the next.
  void TearDown() override { ResetGlobalState(); }

  CDatabase db_;
  FakeUploader uploader_;
  ExamRoomSession session_{db_, uploader_};
};

// Checks both directions, so a state survives being sent or stored and read back. Inserting a
// state in the middle of the enum would give existing numbers a new meaning.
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

// Enter publishes the state to the global at once, and Announced is called after it was sent. Only
// an ended session moves on then, from 5 to ready, so the end isn't announced again; the other
// states here stay and can be repeated.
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

// A started session falls back to none unless it is being restored, as reopening would otherwise
// lose the running exam. The finished states go to ready, and restoring doesn't hold a submitted
// one. Login allowed and a collected training survive the reopening.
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

// Two of the three updates carry a uid. One of those is connected, so the counts are 2 and 1; the
// third has connSt 1 as well and would make both wrong if it were let in.
TEST_F(Session, CountsAndRecordsSkipPlacesWithoutAStudent) {
  session_.Update(Student("7001", 1, 4));
  session_.Update(Student("7002", 0, 5));
  session_.Update(Student("", 1, 0));  // a record without a student makes no place
  const SessionCounts c = session_.Counts();
  EXPECT_EQ(c.total, 2);
  EXPECT_EQ(c.connected, 1);
  ASSERT_EQ(session_.Records().size(), 2u);
  // The records keep the order in which the students were added.
  EXPECT_EQ(session_.Records()[1].uidStr, "7002");
  EXPECT_NE(session_.Find(7001), nullptr);
  // An unknown number gives null, so a caller has to check before using the result. The size is
  // compared after these searches, which shows that a search doesn't add a place.
  EXPECT_EQ(session_.Find(7003), nullptr);
  EXPECT_EQ(session_.Find(7999), nullptr);
  EXPECT_EQ(session_.Students().size(), 2u);
}

// The network counts answer packages and rounds in its own copy as they
// arrive; the session's copy of a student may be older and must not undo them.
TEST_F(Session, TheNetworksCopyFollowsEveryChangeButKeepsWhatItCounted) {
  // A student lives in two places: the session's own record and stuMap, which the network uses.
  // The first Update copies the whole student there, counts included.
  StudentData s = Student("7001", 1, 4);
  s.uploadNum = 1;
  s.practiceNumSt = 2;
  session_.Update(s);
  ASSERT_TRUE(stuMap.Has(7001)) << "a student the network did not know yet";
  EXPECT_EQ(stuMap.Get(7001)->uploadNum, 1);

  // Plays the network's part: it raises the counts in its own copy, and the session isn't told.
  stuMap.Update(7001, [](StudentData& held) {
    held.uploadNum = 3;
    held.practiceNumSt = 4;
    held.ansTotal = 9;
  });
  // Changes the state on a copy that still has lower counts (2 against 3, 1 against 4, 0 against
  // 9). Copying it whole would lose packages that have already arrived.
  s.stuSt = 5;
  s.uploadNum = 2;
  s.practiceNumSt = 1;
  s.ansTotal = 0;
  session_.Update(s);
  const StudentData held = *stuMap.Get(7001);
  EXPECT_EQ(held.stuSt, 5) << "the change reaches the network";
  EXPECT_EQ(held.uploadNum, 3);
  EXPECT_EQ(held.practiceNumSt, 4);
  EXPECT_EQ(held.ansTotal, 9);
  // The lower count stays in the session's record, so the two copies may differ and the network's
  // is the one to ask for what arrived.
  EXPECT_EQ(session_.Find(7001)->uploadNum, 2) << "the session keeps its own record";

  // Clearing empties both copies; otherwise the network would still know students of the session
  // before.
  session_.ClearStudents();
  EXPECT_FALSE(session_.HasStudents());
  EXPECT_EQ(stuMap.Size(), 0u);
}

// A round's end is heard from the answer event and again from the upload;
// it counts once a round, and a new round (the instructions) counts afresh.
TEST_F(Session, ATrainingRoundCountsItsEndOnce) {
  // Each row follows on from the one before, so the order matters. The first end raises the rounds
  // from 0 to 1 and sets the mark, the second finds the mark and changes nothing, and a start
  // removes the mark but leaves the number. Two starts in a row still lead to just one more round,
  // from 2 to 3.
  struct Step {
    char event;  // 's' round started, 'e' round ended, 'c' students cleared
    int32_t rounds;
    bool counted;
  } steps[] = {
      {'e', 1, true}, {'e', 1, true},  {'s', 1, false}, {'e', 2, true},
      {'e', 2, true}, {'s', 2, false}, {'s', 2, false}, {'e', 3, true},
  };
  // Starts unconnected and in state 1, so the values 1 and 4 checked after a start can only come
  // from the start itself.
  session_.Update(Student("7001", 0, 1));
  for (const Step& step : steps) {
    if (step.event == 's') {
      // Starting a round returns the changed student and also writes the change to the network's
      // copy.
      const StudentData started = session_.TrainingRoundStarted(7001);
      EXPECT_EQ(started.stuSt, 4);
      EXPECT_EQ(started.tranSt, 4);
      EXPECT_EQ(started.connSt, 1);
      EXPECT_EQ(stuMap.Get(7001)->stuSt, 4) << "the network hears of the new round";
    } else {
      session_.TrainingRoundEnded(7001);
    }
    EXPECT_EQ(session_.Find(7001)->practiceNumSt, step.rounds) << step.event;
    EXPECT_EQ(session_.RoundCounted(7001), step.counted) << step.event;
  }
  // The mark has to go with the students: if it stayed, the first round of the same student in the
  // next session wouldn't be counted.
  session_.ClearStudents();
  EXPECT_FALSE(session_.RoundCounted(7001)) << "the next session counts afresh";
}

// A login without a token must not wipe out the one already held, but a new token replaces it:
// "t0" then "" keeps "t0", "t0" then "t1" gives "t1". With no earlier login an empty token is
// simply kept.
TEST_F(Session, ALoginSeenAgainKeepsTheTokenWhenItBringsNone) {
  struct Case {
    const char* first;  // token of the earlier login; null: none
    const char* again;
    const char* kept;
  } cases[] = {
      {nullptr, "t1", "t1"},
      {"t0", "", "t0"},
      {"t0", "t1", "t1"},
      {nullptr, "", ""},
  };
  for (const Case& c : cases) {
    // Drops the student of the last row, so that its token can't count as an earlier login.
    session_.ClearStudents();
    if (c.first) {
      StudentData earlier = Student("7001", 1, 1);
      earlier.tokenStr = c.first;
      session_.LoginSeen(earlier);
    }
    StudentData login = Student("7001", 1, 1);
    login.tokenStr = c.again;
    // The returned student carries the token that was kept, not the one that came in, so a caller
    // should go on with the result and not with its own copy.
    EXPECT_EQ(session_.LoginSeen(login).tokenStr, c.kept) << c.again;
    EXPECT_EQ(session_.Find(7001)->tokenStr, c.kept);
    // Unlike Update, LoginSeen leaves stuMap alone. Code that reads the network's copy right after
    // a login won't find the student there.
    EXPECT_FALSE(stuMap.Has(7001)) << "the network's copy follows when the row is drawn";
  }
}

// Each row gives one reason to stay or shows where that reason ends. A started exam holds the room
// only with students listed or while restoring; a collected training holds it without either.
// Students hold it once login is allowed, by being connected or by state 4, but not in the ready
// state.
TEST_F(Session, LeavingWaitsForTheSessionTheUploadsAndTheStudents) {
  using R = LeaveRefusal;
  struct Case {
    const char* what;
    ExamState state;
    bool training;
    bool restoring;
    std::vector<StudentData> students;
    // Uploads count as running while finished and failed together are below the total: 2 + 1 is
    // less than 5. With 3 + 1 of 4 nothing runs any more, but the failed package must be exported
    // before leaving.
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
    // One session serves all the rows, so students, state and upload counts are each set anew; a
    // student left over from one row would change the refusal of the next.
    session_.ClearStudents();
    for (const StudentData& s : c.students) session_.Update(s);
    session_.Enter(c.state);
    uploader_.counts = c.uploads;
    EXPECT_EQ(session_.CheckLeave({c.training, c.restoring, c.exported}), c.refusal) << c.what;
  }
}

// Instant scoring of the listed students holds exit and a new sign-in; once
// it ended, or with nobody listed, they may go. Answers still being scored
// hold them whatever is listed.
TEST_F(Session, InstantScoringHoldsTheRoomWhileItsStudentsAreListed) {
  // Without unscored answers it takes three things together to hold the room: scoring runs, a row
  // is listed and the session knows a student. The rows drop one of them at a time. Unscored
  // answers hold it alone, even with no rows and no student.
  struct Case {
    bool scoringRuns;
    bool studentListed;
    int rows;
    bool unscored;
    bool held;
  } cases[] = {
      {true, true, 1, false, true},   {false, true, 1, false, false}, {true, false, 1, false, false},
      {true, true, 0, false, false},  {false, false, 0, false, false}, {false, false, 0, true, true},
      {true, false, 0, true, true},
  };
  for (const Case& c : cases) {
    session_.ClearStudents();
    // The student is neither connected nor answering, so it is the listing that counts here and
    // not the connection.
    if (c.studentListed) session_.Update(Student("7005", 0, 5));
    EXPECT_EQ(session_.ScoringHoldsRoom(c.scoringRuns, c.rows, c.unscored), c.held)
        << c.scoringRuns << c.studentListed << c.rows << c.unscored;
  }
}

TEST_F(Session, TheExamRowTakesTheStateAndWhatWasAskedFor) {
  // The directory lives until the end of the test body, while db_ belongs to the fixture and lives
  // longer. That is why the database is closed by hand at the end.
  testsupport::TempDir dir;
  ASSERT_TRUE(db_.Open(dir.path()));
  // The stored row starts with values that differ from the globals set below ("old" and 1 against
  // a new number and 2), so it shows whether a call took the globals over.
  ExamData exam;
  exam.exam_id = 9001;
  exam.exam_num = 1;
  exam.exam_no = "old";
  exam.exam_status = 1;
  exam.is_download = true;
  ASSERT_TRUE(db_.InsertExamRecord(exam));
  // The row to change is chosen by this global; StoreExamRecord isn't given an exam id.
  g_examIdStr = "9001";
  g_examNoStr = "2026121400000012345";
  g_examNum = 2;
  g_examMode = 1;

  // With both flags false only the state reaches the row: the status becomes 7 while number and
  // count stay, although the globals hold others.
  ExamData row = session_.StoreExamRecord(ExamState::kSubmitted, false, false);
  EXPECT_EQ(db_.GetExamRecord("9001").exam_status, 7);
  EXPECT_EQ(db_.GetExamRecord("9001").exam_no, "old");
  EXPECT_EQ(db_.GetExamRecord("9001").exam_num, 1);

  // With both flags true the exam number and count are taken from the globals too. The row is read
  // back from the database, so the values checked are the stored ones.
  row = session_.StoreExamRecord(ExamState::kStarted, true, true);
  const ExamData stored = db_.GetExamRecord("9001");
  EXPECT_EQ(stored.exam_status, 3);
  EXPECT_EQ(stored.exam_no, "2026121400000012345");
  EXPECT_EQ(stored.exam_num, 2);
  EXPECT_EQ(stored.exam_type, 1);
  // g_examRecord holds a copy of the row, and code that reads it would see the old status if only
  // the database were written.
  EXPECT_EQ(g_examRecord.Get().exam_status, 3) << "the kept row follows the stored one";
  db_.Close();
}

// A content reply of exam 9001 as the web service sends it; mode_type comes
// as a number from some services.
constexpr char kContentReply[] = R"({"status":0,"data":{"type":1,"upload_path":"/answer/9001/x",
    "bucket_name":"bucket-9001","endpoint":"http://127.0.0.1:1","key_id":"KEYID0001","key_secret":"s3cret",
    "total_num":"4","mode_type":41,
    "paper_info":[{"paper_id":"1","paper_name":"甲","content_id":"c1"},{"paper_id":"2","paper_name":"乙"}],
    "student_list":[{"uid":"7001","uname":"s1","real_name":"?张?","class_id":"301","class_name":"一班"},
                    {"uid":"7002","uname":"s2","real_name":"李","class_id":"301","class_name":"一班"}],
    "res_path":"https://www.x/9001.zip","res_md5":"0123abcd"}})";

// One read fills settings, mode, papers, students and package together, so they all come from the
// same reply. The mode arrives as the number 41 and is kept as text, and the total arrives as text
// and becomes a number.
TEST(ExamContentReply, IsReadOnceIntoOneValue) {
  const ExamContent c = ReadExamContent(kContentReply, "口语试卷A");
  EXPECT_EQ(c.upload.bucket_name, "bucket-9001");
  EXPECT_EQ(c.upload.total_num, 4);
  EXPECT_EQ(c.modeType, "41");
  ASSERT_EQ(c.papers.size(), 2u);
  EXPECT_EQ(c.papers[0].contentId, "c1");
  ASSERT_EQ(c.students.size(), 2u);
  EXPECT_EQ(c.students[0].realNameStr, "张");
  EXPECT_EQ(c.students[1].paperStr, "口语试卷A");
  EXPECT_EQ(c.resource.md5, "0123abcd");

  // Each reply here lacks a usable data object, the last one having text in its place. All parts
  // then stay empty together, so nothing half-read can be applied.
  for (const char* bad : {"", "not json", "[]", R"({"status":0})", R"({"status":0,"data":"x"})"}) {
    const ExamContent empty = ReadExamContent(bad, "A");
    EXPECT_EQ(empty.upload.total_num, 0) << bad;
    EXPECT_TRUE(empty.modeType.empty()) << bad;
    EXPECT_TRUE(empty.papers.empty()) << bad;
    EXPECT_TRUE(empty.students.empty()) << bad;
    EXPECT_TRUE(empty.resource.path.empty()) << bad;
  }
}

// Every value the reply brings has one home: the session, or the global the
// network threads read, written only here.
TEST_F(Session, AContentReplyConfiguresTheRoomAndListsTheStudentsOfANewPaper) {
  testsupport::TempDir dir;
  ASSERT_TRUE(db_.Open(dir.path()));
  g_examIdStr = "9001";
  // Stands for a package checked for an earlier exam, so the rows can show whether the content
  // replaced it.
  g_examResMd5Str = "from-an-earlier-exam";
  struct Case {
    // For a paper already downloaded, the upload settings are still applied, but no student rows
    // are inserted and the package's checksum stays. For a new one both students are stored and
    // the checksum becomes the reply's.
    bool paperDownloaded;
    int32_t rowsAfter;
    const char* md5After;
  } cases[] = {
      // A downloaded paper leaves the students and the checked package alone.
      {true, 0, "from-an-earlier-exam"},
      {false, 2, "0123abcd"},
      // A second reply inserts nothing twice.
      {false, 2, "0123abcd"},
  };
  // Goes up by one for each row, so a reply that skipped the uploader because nothing seemed to
  // change would fail.
  int calls = 0;
  for (const Case& c : cases) {
    // Cleared before each reply, so that the 4 and the "41" found afterwards come from this call
    // and not from the row before.
    g_ansNum = 0;
    g_modeType = "";
    session_.ApplyContent(ReadExamContent(kContentReply, "口语试卷A"), c.paperDownloaded);
    EXPECT_EQ(uploader_.configureCalls, ++calls) << "each exam's settings replace the last";
    EXPECT_EQ(uploader_.configured.key_secret, "s3cret");
    EXPECT_EQ(uploader_.configured.endpoint, "http://127.0.0.1:1");
    // The folder is kept without the leading slash of the reply's path.
    EXPECT_EQ(session_.OssFolder(), "answer/9001/x");
    EXPECT_EQ(g_ansNum.load(), 4) << "the network sends the answer count to the students";
    EXPECT_EQ(session_.AnswerCount(), 4);
    EXPECT_EQ(g_modeType.Get(), "41");
    EXPECT_TRUE(session_.UnifiedExam());
    EXPECT_EQ(session_.Papers().size(), 2u);
    // The second row inserts both students, and the third applies the same reply again and must
    // still find 2 and not 4.
    EXPECT_EQ(db_.GetStudentCount("9001"), c.rowsAfter) << c.paperDownloaded;
    EXPECT_EQ(session_.PackageMd5(), c.md5After) << c.paperDownloaded;
  }
  db_.Close();
}

// After a restart of the session the count is known before any reply is, so it is put in place
// first and reaches the global at once. The content then overrules it: 6 becomes 3.
TEST_F(Session, TheRestoredAnswerCountHoldsUntilTheContentArrives) {
  session_.RestoreAnswerCount(6);
  EXPECT_EQ(g_ansNum.load(), 6);
  // The reply holds nothing but a count, and the missing path and mode must give an empty folder
  // and no unified exam. The database isn't open in this test; passing true for the downloaded
  // paper leaves the student rows out of it.
  session_.ApplyContent(ReadExamContent(R"({"status":0,"data":{"total_num":3}})", "A"), true);
  EXPECT_EQ(session_.AnswerCount(), 3);
  EXPECT_EQ(session_.OssFolder(), "");
  EXPECT_FALSE(session_.UnifiedExam());
}

}  // namespace
