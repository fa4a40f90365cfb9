// How the console books the scoring process's reports: each answer handed
// to scoring is settled by its own outcome, a student counts by the latest
// outcome of his answers, each student counts once whatever the order and
// number of reports, and what comes after the end of a session is booked
// under that session.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "protocol/scoring.h"
#include "teacher/foundation/globalstate.h"
#include "teacher/network/examroomstate.h"
#include "teacher/network/netparts.h"
#include "teacher/network/response.h"
#include "teacher/network/scoringanswers.h"
#include "tests/support/tempdir.h"
#include "tests/teacher/network/support/fixture.h"

namespace {

// What reaches the console of one student (7001): an answer handed as a
// job, his end of answering going out, the scoring process's reports (an
// answer in a posted document, the student's upload, a failure), a
// retraining, the scoring process lost with what it held, an answer failed
// by the console itself (its job could not be sent, nothing reported on it).
struct Event {
  enum Kind {
    kHanded,
    kFinishSent,
    kPosted,
    kUploaded,
    kUploadFailed,
    kAnswerFailed,
    kRetrain,
    kCounted,
    kProcessLost,
    kFailedHere
  } kind;
  int32_t item = 12;
};

std::string PackageName(const std::string& examNo, int32_t item) {
  return "9001_" + examNo + "_8801_7001_" + std::to_string(item) + ".zip";
}

proto::StudentEvaluateStatus Record(const std::string& examNo, const Event& e) {
  proto::StudentEvaluateStatus record;
  record.uid = 7001;
  record.exam_no = examNo;
  record.status = e.kind == Event::kUploaded || e.kind == Event::kPosted ? 1 : 0;
  record.report_type = e.kind == Event::kAnswerFailed ? proto::kReportAnswerFailed
                       : e.kind == Event::kPosted     ? proto::kReportAnswerPosted
                                                      : proto::kReportStudentUpload;
  record.model_id = e.kind == Event::kAnswerFailed || e.kind == Event::kPosted ? e.item : 0;
  if (e.kind == Event::kAnswerFailed)
    record.file_name = "9001_" + examNo + "_8801_7001_" + std::to_string(e.item) + ".zip";
  return record;
}

void Apply(const std::string& examNo, const Event& e) {
  switch (e.kind) {
    case Event::kHanded: {
      MutexLock guard(g_evaluateLock);
      HandAnswerToScoring(examNo, 7001, e.item, "9001_" + examNo + "_8801_7001_" + std::to_string(e.item) + ".zip");
      break;
    }
    case Event::kFinishSent: {
      MutexLock guard(g_evaluateLock);
      NoteAnswersFinished(examNo, 7001);
      break;
    }
    case Event::kRetrain: {
      MutexLock guard(g_evaluateLock);
      StartScoringRound(7001);
      break;
    }
    case Event::kProcessLost: {
      MutexLock guard(g_evaluateLock);
      TakeAnswersOfLostProcess({}, [](const std::string&) { return true; });
      break;
    }
    case Event::kFailedHere: {
      MutexLock guard(g_evaluateLock);
      FailAnswer(examNo, {7001, e.item, PackageName(examNo, e.item)});
      break;
    }
    case Event::kCounted: {
      // An import or a flag counts the student for the summary.
      MutexLock guard(g_evaluateLock);
      SetStudentResult(examNo, 7001, 0);
      break;
    }
    default:
      recvEvaluateStatus(Record(examNo, e));
  }
}

class ConsoleScoringCount : public ::testing::Test {
 protected:
  void SetUp() override {
    g_examMode = 0;
    ResetExamRoomState();
  }
  void TearDown() override { ResetExamRoomState(); }
};

TEST_F(ConsoleScoringCount, AStudentCountsByTheLatestOutcomeOfHisAnswers) {
  using K = Event::Kind;
  struct Case {
    const char* what;
    std::vector<Event> events;
    uint8_t result;  // the student's entry of the summary
    int32_t scored;  // students counted as scored
  } cases[] = {
      {"an upload", {{K::kUploaded}}, 1, 1},
      {"an upload reported twice", {{K::kUploaded}, {K::kUploaded}}, 1, 1},
      // The scoring process reports success once the failed answer is scored
      // again (a second submission).
      {"a failed answer, then the upload of everything",
       {{K::kAnswerFailed}, {K::kUploadFailed}, {K::kUploaded}},
       1,
       1},
      {"the upload, then a failed answer", {{K::kUploaded}, {K::kAnswerFailed}}, 0, 0},
      {"a failed upload, then the upload of everything", {{K::kUploadFailed}, {K::kUploaded}}, 1, 1},
      {"the upload, then a failed one", {{K::kUploaded}, {K::kUploadFailed}}, 0, 0},
      {"a failed answer, a retraining, then the upload", {{K::kAnswerFailed}, {K::kRetrain}, {K::kUploaded}}, 1, 1},
      // An answer of the round before the retraining fails only after the
      // new round was scored: the new round stays scored.
      {"an earlier round's answer failing after the new round's upload",
       {{K::kHanded, 12},
        {K::kRetrain},
        {K::kHanded, 13},
        {K::kFinishSent},
        {K::kPosted, 13},
        {K::kUploaded},
        {K::kAnswerFailed, 12}},
       1,
       1},
      // The same answer handed again in the new round is the new round's.
      {"an answer handed again after the retraining failing",
       {{K::kHanded, 12},
        {K::kRetrain},
        {K::kHanded, 12},
        {K::kFinishSent},
        {K::kPosted, 12},
        {K::kUploaded},
        {K::kAnswerFailed, 12}},
       0,
       0},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetExamRoomState();
    const std::string examNo = "E" + std::to_string(++n);
    for (const Event& e : c.events) Apply(examNo, e);
    MutexLock guard(g_evaluateLock);
    ASSERT_EQ(m_studenthandleMap[examNo].count(7001), 1u);
    EXPECT_EQ(m_studenthandleMap[examNo][7001], c.result);
    EXPECT_EQ(EvaluatNumMap[examNo], c.scored);
  }
}

// The student's answers 12, 13 and 15 went as jobs. Each one holds the
// wait until its own outcome settles it: one failed answer settles only
// itself, and a report answers only for what was handed before the end of
// answering it follows.
TEST_F(ConsoleScoringCount, EachHandedAnswerIsSettledByItsOwnOutcome) {
  using K = Event::Kind;
  const std::vector<Event> handed = {{K::kHanded, 12}, {K::kHanded, 13}, {K::kHanded, 15}};
  struct Case {
    const char* what;
    std::vector<Event> events;
    std::vector<int32_t> unsettled;
  } cases[] = {
      {"nothing yet", {}, {12, 13, 15}},
      {"one answer failed", {{K::kAnswerFailed, 12}}, {13, 15}},
      {"two answers failed", {{K::kAnswerFailed, 12}, {K::kAnswerFailed, 15}}, {13}},
      {"a report before the end of answering went out", {{K::kUploaded}}, {12, 13, 15}},
      {"the report of the end of answering with every answer posted",
       {{K::kFinishSent}, {K::kPosted, 12}, {K::kPosted, 13}, {K::kPosted, 15}, {K::kUploaded}},
       {}},
      // A success report answers only for the answers its document holds.
      {"the report of the end of answering, one answer in no document",
       {{K::kFinishSent}, {K::kPosted, 12}, {K::kPosted, 15}, {K::kUploaded}},
       {13}},
      {"a failed report of the end of answering", {{K::kFinishSent}, {K::kUploadFailed}}, {}},
      {"an answer handed after the end of answering",
       {{K::kFinishSent}, {K::kPosted, 12}, {K::kPosted, 13}, {K::kPosted, 15}, {K::kHanded, 16}, {K::kUploaded}},
       {16}},
      {"an answer failed and handed again", {{K::kAnswerFailed, 12}, {K::kHanded, 12}}, {12, 13, 15}},
      {"the student counted by an import or a flag", {{K::kCounted}}, {12, 13, 15}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetExamRoomState();
    const std::string examNo = "S" + std::to_string(++n);
    {
      MutexLock guard(g_evaluateLock);
      NoteScoringWaitStarted(examNo);
    }
    for (const Event& e : handed) Apply(examNo, e);
    for (const Event& e : c.events) Apply(examNo, e);
    MutexLock guard(g_evaluateLock);
    std::vector<int32_t> unsettled;
    for (const UnsettledAnswer& a : UnsettledAnswers(examNo)) unsettled.push_back(a.item);
    EXPECT_EQ(unsettled, c.unsettled);
    EXPECT_EQ(UnsettledStudents(examNo), c.unsettled.empty() ? 0 : 1);
  }
}

// A success report whose document lacks one of the student's answers does
// not score him: that answer stays open until its own failure sends its
// package to the storage, and only the posted answer counts as scored.
TEST_F(ConsoleScoringCount, ASuccessReportScoresNoAnswerItsDocumentLacks) {
  using K = Event::Kind;
  {
    MutexLock guard(g_evaluateLock);
    NoteScoringWaitStarted("E200");
  }
  for (const Event& e : std::vector<Event>{{K::kHanded, 12}, {K::kHanded, 13}, {K::kFinishSent}, {K::kPosted, 12},
                                           {K::kUploaded}}) {
    Apply("E200", e);
  }
  {
    MutexLock guard(g_evaluateLock);
    EXPECT_EQ(m_studenthandleMap["E200"].count(7001), 0u) << "scored with an answer in no document";
    EXPECT_EQ(EvaluatNumMap["E200"], 0);
    ASSERT_EQ(UnsettledAnswers("E200").size(), 1u);
    EXPECT_EQ(UnsettledAnswers("E200").front().item, 13);
    EXPECT_TRUE(IsPostedPackage("E200", 7001, 12, "9001_E200_8801_7001_12.zip"));
    EXPECT_FALSE(IsPostedPackage("E200", 7001, 13, "9001_E200_8801_7001_13.zip"));
  }
  Apply("E200", {K::kAnswerFailed, 13});
  {
    MutexLock guard(g_evaluateLock);
    EXPECT_EQ(UnsettledStudents("E200"), 0);
    ASSERT_EQ(g_uploadFailQueue.size(), 1u);
    EXPECT_EQ(g_uploadFailQueue.front().fileName, "9001_E200_8801_7001_13.zip");
  }
  // A report that comes after the failure does not score him either.
  Apply("E200", {K::kUploaded});
  MutexLock guard(g_evaluateLock);
  EXPECT_EQ(EvaluatNumMap["E200"], 0);
}

// An answer handed again after its first package went the upload path is a
// new answer: its failure sends its package again.
TEST_F(ConsoleScoringCount, AnAnswerHandedAgainGoesToTheStorageAgainWhenItFails) {
  using K = Event::Kind;
  {
    MutexLock guard(g_evaluateLock);
    NoteScoringWaitStarted("E1");
  }
  for (const Event& e : std::vector<Event>{{K::kHanded, 12},
                                           {K::kAnswerFailed, 12},
                                           {K::kAnswerFailed, 12},
                                           {K::kHanded, 12},
                                           {K::kAnswerFailed, 12}}) {
    Apply("E1", e);
  }
  MutexLock guard(g_evaluateLock);
  EXPECT_EQ(g_uploadFailQueue.size(), 2u);
}

// The answers a lost scoring process held go to the next one, each once: a
// second lost process in a row holding it fails it. A failed answer settles
// itself, not its student: he is settled once his end of answering came and
// nothing of his round is open, and then by what became of his answers.
TEST_F(ConsoleScoringCount, AStudentIsSettledOnceHisEndCameAndEachOfHisAnswersIsSettled) {
  using K = Event::Kind;
  constexpr int kNone = -1;
  struct Case {
    const char* what;
    std::vector<Event> events;
    int result;  // the student's entry of the summary, kNone without one
    std::vector<int32_t> unsettled;
    std::vector<int32_t> stored;  // answers whose packages go to the storage unscored
  } cases[] = {
      {"held by a lost process: it goes to the next one",
       {{K::kHanded, 12}, {K::kFinishSent}, {K::kProcessLost}},
       kNone,
       {12},
       {}},
      {"held by the next one, scored there",
       {{K::kHanded, 12}, {K::kFinishSent}, {K::kProcessLost}, {K::kFinishSent}, {K::kPosted, 12}, {K::kUploaded}},
       1,
       {},
       {}},
      {"held by two lost processes in a row",
       {{K::kHanded, 12}, {K::kFinishSent}, {K::kProcessLost}, {K::kFinishSent}, {K::kProcessLost}},
       0,
       {},
       {12}},
      {"held by the second lost one for the first time: it goes on",
       {{K::kHanded, 12}, {K::kFinishSent}, {K::kProcessLost}, {K::kHanded, 13}, {K::kProcessLost}},
       kNone,
       {13},
       {12}},
      {"failed before his end of answering came",
       {{K::kHanded, 12}, {K::kProcessLost}, {K::kProcessLost}},
       kNone,
       {},
       {12}},
      {"failed, then his end of answering",
       {{K::kHanded, 12}, {K::kProcessLost}, {K::kProcessLost}, {K::kFinishSent}},
       0,
       {},
       {12}},
      {"one failed while another of his is on its way",
       {{K::kHanded, 12}, {K::kHanded, 15}, {K::kFinishSent}, {K::kFailedHere, 12}},
       kNone,
       {15},
       {12}},
      {"the other scored after it",
       {{K::kHanded, 12}, {K::kHanded, 15}, {K::kFinishSent}, {K::kFailedHere, 12}, {K::kPosted, 15}, {K::kUploaded}},
       0,
       {},
       {12}},
      {"every answer posted, the report lost with the process",
       {{K::kHanded, 12}, {K::kFinishSent}, {K::kPosted, 12}, {K::kProcessLost}},
       1,
       {},
       {}},
      // The document that went up may hold the other answer: sent again, the
      // web service would get the student twice.
      {"one answer posted, the other of the same document held",
       {{K::kHanded, 12}, {K::kHanded, 13}, {K::kFinishSent}, {K::kPosted, 12}, {K::kProcessLost}},
       0,
       {},
       {13}},
      // The scoring process forgot the round before; the next one would
      // book the answer into the new round.
      {"an answer of the round before the retraining",
       {{K::kHanded, 12}, {K::kRetrain}, {K::kHanded, 13}, {K::kFinishSent}, {K::kProcessLost}},
       kNone,
       {13},
       {12}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetExamRoomState();
    const std::string examNo = "L" + std::to_string(++n);
    {
      MutexLock guard(g_evaluateLock);
      NoteScoringWaitStarted(examNo);
    }
    for (const Event& e : c.events) Apply(examNo, e);
    MutexLock guard(g_evaluateLock);
    const auto& results = m_studenthandleMap[examNo];
    EXPECT_EQ(results.count(7001) == 0 ? kNone : int{results.at(7001)}, c.result);
    EXPECT_EQ(EvaluatNumMap[examNo], c.result == 1 ? 1 : 0);
    std::vector<int32_t> unsettled;
    for (const UnsettledAnswer& a : UnsettledAnswers(examNo)) unsettled.push_back(a.item);
    EXPECT_EQ(unsettled, c.unsettled);
    std::vector<std::string> stored, expected;
    for (const auto& record : g_uploadFailQueue) stored.push_back(record.fileName);
    for (int32_t item : c.stored) expected.push_back(PackageName(examNo, item));
    EXPECT_EQ(stored, expected);
  }
}

// A student who never hands in: the session's end sends his end of
// answering for him, also once every answer of his failed (two lost
// processes held it), since nothing else would settle him; one whose end
// came is not sent another.
TEST_F(ConsoleScoringCount, TheSessionsEndSendsTheEndOfAnsweringOfAStudentWhoNeverHandedIn) {
  using K = Event::Kind;
  struct Case {
    const char* what;
    std::vector<Event> events;
    bool sent;
  } cases[] = {
      {"an answer open", {{K::kHanded, 12}}, true},
      {"every answer failed", {{K::kHanded, 12}, {K::kProcessLost}, {K::kProcessLost}}, true},
      {"his end of answering came", {{K::kHanded, 12}, {K::kFinishSent}, {K::kProcessLost}, {K::kProcessLost}}, false},
      {"nothing handed", {}, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetExamRoomState();
    const std::string examNo = "N" + std::to_string(++n);
    for (const Event& e : c.events) Apply(examNo, e);
    MutexLock guard(g_evaluateLock);
    EXPECT_EQ(StudentsWithUnfinishedAnswers(examNo), c.sent ? std::vector<int32_t>{7001} : std::vector<int32_t>{});
  }
}

// A failure of an answer alone does not yet give the student a result: the
// wait for the session's scoring still waits for his upload.
TEST_F(ConsoleScoringCount, AFailedAnswerAloneLeavesTheStudentAwaited) {
  {
    MutexLock guard(g_evaluateLock);
    NoteScoringWaitStarted("E100");
  }
  recvEvaluateStatus(Record("E100", {Event::kAnswerFailed}));
  MutexLock guard(g_evaluateLock);
  EXPECT_EQ(m_studenthandleMap["E100"].count(7001), 0u);
  EXPECT_EQ(g_uploadFailQueue.size(), 1u);
}

// Whatever the order and number of failure reports, each of a student's
// packages is queued for the object storage once.
TEST_F(ConsoleScoringCount, EachFailedPackageIsQueuedForTheStorageOnce) {
  using K = Event::Kind;
  testsupport::TempDir dir;
  classroom::SetProgramFolder(dir.path());
  g_examIdStr = std::string("9001");
  struct Case {
    const char* what;
    std::vector<Event> reports;
  } cases[] = {
      {"the student's failure, then an answer's", {{K::kUploadFailed}, {K::kAnswerFailed}}},
      {"an answer's failure, then the student's", {{K::kAnswerFailed}, {K::kUploadFailed}}},
      {"the student's failure twice", {{K::kUploadFailed}, {K::kUploadFailed}}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetExamRoomState();
    const std::string examNo = "E3" + std::to_string(++n);
    g_examNoStr = examNo;
    {
      MutexLock guard(g_evaluateLock);
      NoteScoringWaitStarted(examNo);
    }
    const std::vector<std::string> names = {"9001_" + examNo + "_8801_7001_12.zip",
                                            "9001_" + examNo + "_8801_7001_13.zip"};
    for (const std::string& name : names) dir.Write("upload/9001/" + examNo + "/" + name, "zip");
    for (const Event& e : c.reports) Apply(examNo, e);
    MutexLock guard(g_evaluateLock);
    std::vector<std::string> queued;
    for (const auto& record : g_uploadFailQueue) queued.push_back(record.fileName);
    std::sort(queued.begin(), queued.end());
    EXPECT_EQ(queued, names);
    g_uploadFailQueue.clear();
  }
  classroom::SetProgramFolder("");
}

// A student's failure report of an ended session comes while the next
// session is open: the packages it sends to the storage are that session's,
// from its own folder, not the open one's.
TEST_F(ConsoleScoringCount, ALateFailureReportSendsItsOwnSessionsPackages) {
  testsupport::TempDir dir;
  classroom::SetProgramFolder(dir.path());
  g_examIdStr = std::string("9001");
  g_examNoStr = std::string("E5");
  for (const char* no : {"E4", "E5"}) {
    const std::string name = std::string("9001_") + no + "_8801_7001_12.zip";
    dir.Write("upload/9001/" + std::string(no) + "/" + name, "zip");
  }
  {
    MutexLock guard(g_evaluateLock);
    NoteScoringSession("E4", {9001, 4});
    NoteScoringWaitStarted("E4");
  }
  recvEvaluateStatus(Record("E4", {Event::kUploadFailed}));
  {
    MutexLock guard(g_evaluateLock);
    std::vector<std::string> queued;
    for (const auto& record : g_uploadFailQueue) queued.push_back(record.fileName);
    EXPECT_EQ(queued, std::vector<std::string>{"9001_E4_8801_7001_12.zip"});
  }
  classroom::SetProgramFolder("");
}

// The session ended (its number raised) while its scoring goes on: a failed
// package of it whose wait is over goes to the exam room at once, one whose
// wait still runs waits for that wait's end, and a posted answer of a
// training gets its upload row of that session marked, not the next one's.
TEST(ConsoleScoringAfterTheEnd, ReportsAreBookedUnderTheirOwnSession) {
  nettest::NetServer net(false);
  g_examMode = 1;
  g_examStatus = 5;
  g_examNum = 4;  // the ended session was the third
  g_examNoStr = std::string("E3");
  CDatabase* db = CDatabase::GetInstance();
  struct Row {
    int32_t num;
    const char* no;
    int32_t item;
  };
  // Item 13 of the session is in no posted document.
  for (const Row& r : {Row{3, "E3", 12}, Row{4, "E3", 12}, Row{3, "E2", 12}, Row{3, "E3", 13}}) {
    const char* no = r.no;
    UploadData row;
    row.exam_id = 9001;
    row.exam_num = r.num;
    row.exam_no = no;
    row.uid = 7001;
    row.file_name = std::string("9001_") + no + "_8801_7001_" + std::to_string(r.item) + ".zip";
    row.upload_dir = "upload/9001/" + std::string(no) + "/" + row.file_name;
    row.upload_type = 1;
    ASSERT_TRUE(db->AddUploadRecordExplain(row));
  }
  {
    MutexLock guard(g_evaluateLock);
    NoteScoringSession("E3", {9001, 3});
    NoteScoringWaitStarted("E2");
    HandAnswerToScoring("E3", 7001, 12, "9001_E3_8801_7001_12.zip");
  }
  recvEvaluateStatus(Record("E3", {Event::kPosted, 12}));
  recvEvaluateStatus(Record("E3", {Event::kUploaded}));
  std::map<std::string, int32_t> status;
  for (const UploadData& r : db->GetUploadRecords("9001", false))
    status[std::to_string(r.exam_num) + " " + r.file_name] = r.status;
  EXPECT_EQ(status["3 9001_E3_8801_7001_12.zip"], 1);
  EXPECT_EQ(status["4 9001_E3_8801_7001_12.zip"], 0);
  EXPECT_EQ(status["3 9001_E3_8801_7001_13.zip"], 0) << "a row of an answer in no posted document was marked";

  recvEvaluateStatus(Record("E3", {Event::kAnswerFailed, 13}));
  recvEvaluateStatus(Record("E2", {Event::kAnswerFailed, 14}));
  auto posted = net.sink.WaitFor(WM_LISTWND_CB, AddUploadCb);
  ASSERT_TRUE(posted);
  EXPECT_EQ(posted->text, "9001_E3_8801_7001_13.zip");
  EXPECT_EQ(net.sink.Count(WM_LISTWND_CB, AddUploadCb), 1);
  MutexLock guard(g_evaluateLock);
  ASSERT_EQ(g_uploadFailQueue.size(), 1u);
  EXPECT_EQ(g_uploadFailQueue.front().fileName, "9001_E2_8801_7001_14.zip");
}

}  // namespace
