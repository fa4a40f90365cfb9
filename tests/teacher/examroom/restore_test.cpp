// The exam room over its real skin, headless, restoring a training that was
// running with instant scoring when the console went down: the teacher
// confirms the offer, the exam's content comes, and the room settles what
// the scoring process that went down with the console held before the
// handlers that wait for the student list go on.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <typeinfo>

#include "base/curlmulti.h"
#include "platform/win/payload.h"
#include "protocol/examstate.h"
#include "teacher/database/database.h"
#include "teacher/examroom/listwnd.h"
#include "teacher/foundation/globalstate.h"
#include "teacher/foundation/msgcb.h"
#include "teacher/foundation/settingsfiles.h"
#include "teacher/foundation/tool.h"
#include "teacher/network/examroomstate.h"
#include "teacher/network/handoffsteps.h"
#include "teacher/network/heldhandins.h"
#include "teacher/network/missinganswers.h"
#include "teacher/network/restoredhandins.h"
#include "teacher/network/scoringanswers.h"
#include "tests/support/tempdir.h"
#include "tests/teacher/windows/window_test_support.h"

namespace {

namespace fs = std::filesystem;

constexpr int32_t kExamId = 9001;
constexpr const char* kExamNo = "E1";
constexpr int32_t kUid = 7005;
constexpr int32_t kAnswering = 7006;
constexpr int32_t kItem = 3;
constexpr const char* kTeacher = "501";
const std::string kPackage = "9001_E1_88_7005_3.zip";
const std::string kAnsweringPackage = "9001_E1_88_7006_3.zip";

// What the handlers held for the student list would see as the settlement
// begins.
struct AtSettlement {
  std::atomic<bool> reached{false};
  std::atomic<bool> restorePending{false};
  std::atomic<bool> listRestored{false};
};
AtSettlement g_atSettlement;

void NoteSettlement(HandOffStep step) {
  if (step != HandOffStep::kSettlingRestoredScoring) return;
  g_atSettlement.restorePending = RestorePending();
  g_atSettlement.listRestored = g_isStuListRestored.load();
  g_atSettlement.reached = true;
}

LPARAM Reply(const std::string& text) {
  auto reply = std::make_unique<CurlRequest>();
  reply->response = text;
  return win_payload::Box(
      reply.release(), [](void* p) { delete static_cast<CurlRequest*>(p); }, typeid(CurlRequest));
}

std::optional<std::string> ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class RestoredTraining : public ::testing::Test {
 protected:
  void SetUp() override {
    UseRealSkins();
    // history.ini lies beside the program: the test's own goes back to what
    // was there.
    savedHistory_ = ReadWhole(HistoryIniPath());
    fs::remove(HistoryIniPath());
    ASSERT_TRUE(CDatabase::GetInstance()->Open(dir_.path()));
    g_atSettlement.reached = false;
    SetHandOffHook(NoteSettlement);
    h_ = OpenWnd(wnd_);
    ASSERT_NE(h_, 0u);
    // The console signed in again while a session was running.
    g_uidStr = std::string(kTeacher);
    g_isRestorePending = true;
  }
  void TearDown() override {
    SetHandOffHook(nullptr);
    if (contentTimer_) ::KillTimer(0, contentTimer_);
    if (::IsWindow(h_)) ::DestroyWindow(h_);
    {
      MutexLock guard(g_evaluateLock);
      ForgetHandedAnswers(kExamNo);
      ForgetOwedAnswerEnd(kUid);
      ForgetOwedAnswerEnd(kAnswering);
    }
    ResetExamRoomState();
    g_examIdStr = std::string();
    g_examNoStr = std::string();
    g_examMode = 0;
    g_examType = 0;
    g_examStatus = 0;
    g_modeType = std::string();
    g_uidStr = std::string();
    CDatabase::GetInstance()->Close();
    fs::remove(HistoryIniPath());
    if (savedHistory_) std::ofstream(HistoryIniPath(), std::ios::binary) << *savedHistory_;
  }

  // Training 9001, session 1, was running when the console went down; the
  // package of student 7005 had gone to its scoring process and was neither
  // scored nor uploaded.
  void RecordInterruptedTraining() {
    CDatabase* db = CDatabase::GetInstance();
    ExamData exam;
    exam.exam_id = kExamId;
    exam.exam_num = 1;
    exam.exam_no = kExamNo;
    exam.exam_status = WireValue(ExamState::kStarted);
    exam.is_download = true;
    exam.exam_type = 1;
    ASSERT_TRUE(db->InsertExamRecord(exam));
    UploadData upload;
    upload.exam_id = kExamId;
    upload.exam_num = 1;
    upload.exam_no = kExamNo;
    upload.uid = kUid;
    upload.file_name = kPackage;
    upload.upload_dir = "upload/9001/E1/" + kPackage;
    upload.upload_type = 1;
    upload.status = 0;
    ASSERT_TRUE(db->AddUploadRecordExplain(upload));
    const std::string history = HistoryIniPath();
    SetIniValue("exam", "exam_id", std::to_string(kExamId), history);
    SetIniValue("exam", "exam_num", "1", history);
    SetIniValue("exam", "teacher_id", kTeacher, history);
    SetIniValue("exam", "teacher_name", "王老师", history);
  }

  // Two students of the session with a lost answer each: kUid had handed
  // in (the console stored his hand-in), kAnswering still answered.
  void RecordTwoStudentsWithLostAnswers() {
    CDatabase* db = CDatabase::GetInstance();
    std::vector<StudentData> rows;
    for (const auto& [uid, progress] : {std::pair{kUid, 5}, std::pair{kAnswering, 4}}) {
      StudentData s;
      s.examNumStr = "1";
      s.uidStr = std::to_string(uid);
      s.realNameStr = "学生" + s.uidStr;
      s.stuSt = progress;
      s.uploadNum = 1;
      rows.push_back(s);
    }
    ASSERT_TRUE(db->InsertStudentRecords(std::to_string(kExamId), 1, rows));
    for (const StudentData& s : rows) ASSERT_TRUE(db->UpdateStudentRecord(std::to_string(kExamId), 1, s));
    UploadData upload;
    upload.exam_id = kExamId;
    upload.exam_num = 1;
    upload.exam_no = kExamNo;
    upload.uid = kAnswering;
    upload.file_name = kAnsweringPackage;
    upload.upload_dir = "upload/9001/E1/" + kAnsweringPackage;
    upload.upload_type = 1;
    ASSERT_TRUE(db->AddUploadRecordExplain(upload));
  }

  // The teacher confirms the offer to restore; once the offer has hidden
  // itself (the room asked for the exam's content), the content comes.
  void ConfirmRestoreWhenOffered() {
    WhenShownClick("excp_exam_wnd.xml", "confirmBtn");
    contentTimer_ = ::SetTimer(0, 0, 5, [](HWND, UINT, UINT_PTR id, DWORD) {
      HWND offer = FindShown("excp_exam_wnd.xml");
      if (!offer || ::IsWindowVisible(offer)) return;
      ::KillTimer(0, id);
      ::PostMessage(g_hListWnd.load(), WM_LISTWND_CB, ExamContentCb,
                    Reply(R"({"status":0,"data":{"upload":{"total_num":1,"upload_path":"/answer/9001"}}})"));
    });
  }

  testsupport::TempDir dir_;
  std::optional<std::string> savedHistory_;
  CListWnd wnd_;
  HWND h_ = 0;
  UINT_PTR contentTimer_ = 0;
};

// A student's machine that comes back to the restored console shows its
// token, which waits for the restore; let go, it asks him for every package
// again. A package that the lost scoring process held, arriving before the
// settlement marked it lost, would be taken as one the console holds
// already and never be scored, and the settlement would then store it
// unscored. So the handlers that wait are let go only after the settlement.
TEST_F(RestoredTraining, HandlersWaitForTheListUntilTheLostScoringIsSettled) {
  ASSERT_NO_FATAL_FAILURE(RecordInterruptedTraining());
  ConfirmRestoreWhenOffered();
  const int64_t now = GetNowTime();
  // The list brings the offer; its modal loop runs until the content came.
  wnd_.onExamList(Reply(R"({"status":0,"data":[{"id":9001,"title":"听说训练一","duration":1800,"start_time":)" +
                        std::to_string(now - 3600) + R"(,"end_time":)" + std::to_string(now + 3600) + "}]}"));
  ASSERT_TRUE(testsupport::PumpUntil([] { return g_atSettlement.reached.load(); }))
      << "the restored training never settled its lost scoring";
  EXPECT_TRUE(g_atSettlement.restorePending) << "held tokens and hand-ins went on before the settlement";
  EXPECT_FALSE(g_atSettlement.listRestored);
  {
    MutexLock guard(g_evaluateLock);
    EXPECT_TRUE(IsLostAnswer(kExamNo, kUid, kItem, kPackage));
  }
  EXPECT_TRUE(g_isStuListRestored.load());
  EXPECT_FALSE(RestorePending());
}

// A student stored as handed in when the console went down may never hand in
// again: the restore owes him his end of answering, sent once his lost
// answer is with the scoring process again. A student still answering
// hands in himself.
TEST_F(RestoredTraining, AStudentWhoHadHandedInIsOwedHisEndOfAnsweringOnceHisLostAnswerIsBack) {
  ASSERT_NO_FATAL_FAILURE(RecordInterruptedTraining());
  ASSERT_NO_FATAL_FAILURE(RecordTwoStudentsWithLostAnswers());
  ConfirmRestoreWhenOffered();
  const int64_t now = GetNowTime();
  wnd_.onExamList(Reply(R"({"status":0,"data":[{"id":9001,"title":"听说训练一","duration":1800,"start_time":)" +
                        std::to_string(now - 3600) + R"(,"end_time":)" + std::to_string(now + 3600) + "}]}"));
  ASSERT_TRUE(testsupport::PumpUntil([] { return g_isStuListRestored.load(); })) << "the training was not restored";
  MutexLock guard(g_evaluateLock);
  for (int32_t uid : {kUid, kAnswering}) EXPECT_FALSE(TakeOwedAnswerEnd(kExamNo, uid)) << uid << ": answer still lost";
  HandAnswerToScoring(kExamNo, kUid, kItem, kPackage);
  HandAnswerToScoring(kExamNo, kAnswering, kItem, kAnsweringPackage);
  EXPECT_TRUE(TakeOwedAnswerEnd(kExamNo, kUid));
  EXPECT_FALSE(TakeOwedAnswerEnd(kExamNo, kUid)) << "owed twice";
  EXPECT_FALSE(TakeOwedAnswerEnd(kExamNo, kAnswering));
}

// A student stored as handed in while a package of his was still on his
// machine (the record of it outlived the console) has his end of answering
// held for that package after the restore, as before it: his client may
// never hand in again. The package's arrival lets it go, once.
TEST_F(RestoredTraining, AHandInThatAwaitedAPackageAwaitsItAfterTheRestore) {
  ASSERT_NO_FATAL_FAILURE(RecordInterruptedTraining());
  constexpr int32_t kAwaiting = 7007;
  const std::string held = "9001_E1_88_7007_4.zip";
  CDatabase* db = CDatabase::GetInstance();
  StudentData s;
  s.examNumStr = "1";
  s.uidStr = std::to_string(kAwaiting);
  s.realNameStr = "学生" + s.uidStr;
  s.stuSt = 5;
  ASSERT_TRUE(db->InsertStudentRecords(std::to_string(kExamId), 1, {s}));
  ASSERT_TRUE(db->UpdateStudentRecord(std::to_string(kExamId), 1, s));
  ASSERT_TRUE(db->AddAnswerGap(
      {std::to_string(kExamId), kExamNo, kAwaiting, static_cast<int32_t>(classroom::GapKind::kHeld), held}));
  classroom::TheMissingAnswers().Clear();
  ConfirmRestoreWhenOffered();
  const int64_t now = GetNowTime();
  wnd_.onExamList(Reply(R"({"status":0,"data":[{"id":9001,"title":"听说训练一","duration":1800,"start_time":)" +
                        std::to_string(now - 3600) + R"(,"end_time":)" + std::to_string(now + 3600) + "}]}"));
  ASSERT_TRUE(testsupport::PumpUntil([] { return g_isStuListRestored.load(); })) << "the training was not restored";
  MutexLock guard(g_evaluateLock);
  EXPECT_EQ(StudentsWithHeldAnswerEnds(kExamNo), std::vector<int32_t>{kAwaiting});
  EXPECT_FALSE(TakeReleasedAnswerEnd(kExamNo, kAwaiting)) << "let go while his package is still to come";
  ASSERT_TRUE(classroom::TheMissingAnswers().Arrived(kExamNo, kAwaiting, held, nullptr));
  EXPECT_TRUE(TakeReleasedAnswerEnd(kExamNo, kAwaiting));
  EXPECT_FALSE(TakeReleasedAnswerEnd(kExamNo, kAwaiting)) << "let go twice";
}

}  // namespace
