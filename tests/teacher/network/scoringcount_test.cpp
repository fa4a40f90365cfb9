// How the console counts the scoring process's reports of a student: a
// student is scored only while his upload succeeded and none of his answers
// failed; each student counts once, whatever the order and number of reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "protocol/scoring.h"
#include "teacher/foundation/globalstate.h"
#include "teacher/network/examroomstate.h"
#include "teacher/network/netparts.h"
#include "teacher/network/response.h"
#include "tests/support/tempdir.h"

namespace {

struct Report {
  enum Kind { kUploaded, kUploadFailed, kAnswerFailed, kRetrain } kind;
};

proto::StudentEvaluateStatus Record(const std::string& examNo, int32_t uid, Report::Kind kind) {
  proto::StudentEvaluateStatus record;
  record.uid = uid;
  record.exam_no = examNo;
  record.status = kind == Report::kUploaded ? 1 : 0;
  record.report_type = kind == Report::kAnswerFailed ? 2 : 1;
  record.model_id = kind == Report::kAnswerFailed ? 12 : 0;
  if (kind == Report::kAnswerFailed) record.file_name = "9001_" + examNo + "_8801_7001_12.zip";
  return record;
}

TEST(ConsoleScoringCount, AStudentWithAnUnscoredAnswerIsNeverCountedScored) {
  using K = Report::Kind;
  struct Case {
    const char* what;
    std::vector<K> reports;
    uint8_t result;  // the student's entry of the summary
    int32_t scored;  // students counted as scored
  } cases[] = {
      {"an upload", {K::kUploaded}, 1, 1},
      {"an upload reported twice", {K::kUploaded, K::kUploaded}, 1, 1},
      {"a failed answer, then the upload of the rest", {K::kAnswerFailed, K::kUploaded}, 0, 0},
      {"the upload, then a failed answer", {K::kUploaded, K::kAnswerFailed}, 0, 0},
      {"a failed upload, then the upload of everything", {K::kUploadFailed, K::kUploaded}, 1, 1},
      {"the upload, then a failed one", {K::kUploaded, K::kUploadFailed}, 0, 0},
      {"a failed answer, a retraining, then the upload", {K::kAnswerFailed, K::kRetrain, K::kUploaded}, 1, 1},
  };
  g_examMode = 0;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetExamRoomState();
    const std::string examNo = "E" + std::to_string(++n);
    for (K kind : c.reports) {
      if (kind == K::kRetrain) {
        ForgetUnscoredAnswers(7001);
      } else {
        recvEvaluateStatus(Record(examNo, 7001, kind));
      }
    }
    MutexLock guard(g_evaluateLock);
    ASSERT_EQ(m_studenthandleMap[examNo].count(7001), 1u);
    EXPECT_EQ(m_studenthandleMap[examNo][7001], c.result);
    EXPECT_EQ(EvaluatNumMap[examNo], c.scored);
  }
}

// A failure of an answer alone does not yet give the student a result: the
// wait for the session's scoring still waits for his upload.
TEST(ConsoleScoringCount, AFailedAnswerAloneLeavesTheStudentAwaited) {
  g_examMode = 0;
  ResetExamRoomState();
  recvEvaluateStatus(Record("E100", 7001, Report::kAnswerFailed));
  MutexLock guard(g_evaluateLock);
  EXPECT_EQ(m_studenthandleMap["E100"].count(7001), 0u);
  EXPECT_EQ(g_uploadFailQueue.size(), 1u);
}

// The end of an exam's scoring forgets its failed answers: the same exam
// number scored again starts from nothing.
TEST(ConsoleScoringCount, TheEndOfScoringForgetsTheFailedAnswers) {
  g_examMode = 0;
  ResetExamRoomState();
  recvEvaluateStatus(Record("E200", 7001, Report::kAnswerFailed));
  ForgetUnscoredAnswersOfExam("E200");
  recvEvaluateStatus(Record("E200", 7001, Report::kUploaded));
  MutexLock guard(g_evaluateLock);
  EXPECT_EQ(m_studenthandleMap["E200"][7001], 1);
}

// Whatever the order and number of failure reports, each of a student's
// packages is queued for the object storage once.
TEST(ConsoleScoringCount, EachFailedPackageIsQueuedForTheStorageOnce) {
  using K = Report::Kind;
  testsupport::TempDir dir;
  classroom::SetProgramFolder(dir.path());
  g_examIdStr = std::string("9001");
  struct Case {
    const char* what;
    std::vector<K> reports;
  } cases[] = {
      {"the student's failure, then an answer's", {K::kUploadFailed, K::kAnswerFailed}},
      {"an answer's failure, then the student's", {K::kAnswerFailed, K::kUploadFailed}},
      {"the student's failure twice", {K::kUploadFailed, K::kUploadFailed}},
  };
  g_examMode = 0;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetExamRoomState();
    const std::string examNo = "E3" + std::to_string(++n);
    g_examNoStr = examNo;
    const std::vector<std::string> names = {"9001_" + examNo + "_8801_7001_12.zip",
                                            "9001_" + examNo + "_8801_7001_13.zip"};
    for (const std::string& name : names) dir.Write("upload/9001/" + examNo + "/" + name, "zip");
    for (K kind : c.reports) recvEvaluateStatus(Record(examNo, 7001, kind));
    MutexLock guard(g_evaluateLock);
    std::vector<std::string> queued;
    for (const auto& record : g_uploadFailQueue) queued.push_back(record.fileName);
    std::sort(queued.begin(), queued.end());
    EXPECT_EQ(queued, names);
    g_uploadFailQueue.clear();
  }
  classroom::SetProgramFolder("");
}

}  // namespace
