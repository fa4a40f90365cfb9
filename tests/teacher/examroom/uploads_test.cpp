// Answer packages on their way to object storage: recorded before they are
// queued, marked uploaded only once the storage took them, retried by
// session from the upload table. Against a local storage that checks the
// signature and Content-MD5 and can be told to fail.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/payload.h"
#include "platform/win/win.h"
#include "teacher/examroom/answerupload.h"
#include "teacher/examroom/examroomuploads.h"
#include "teacher/database/database.h"
#include "teacher/foundation/globalstate.h"
#include "teacher/foundation/msgcb.h"
#include "teacher/remote/ossupload.h"
#include "teacher/foundation/threadpool.h"
#include "teacher/network/netparts.h"
#include "tests/support/tempdir.h"
#include "tests/support/wait.h"
#include "tests/teacher/remote/support/storage_server.h"

namespace {

using namespace std::chrono_literals;

const char* kBucket = "vudaze-answers";
const char* kKeyId = "KEYID0001";
const char* kSecret = "secret-of-exam-9001";

// The exam room's side of a finished job, as its handler applies it: each
// package that failed for good counts its student. Given the exam room's
// uploads object, the job goes to it instead, as the window hands it on.
class ExamRoom {
 public:
  explicit ExamRoom(ExamRoomUploads* uploads = nullptr) : uploads_(uploads) {
    hwnd_ = CreateMessageWindow([this](HWND, UINT msg, WPARAM wParam, LPARAM lParam) -> LRESULT {
      if (msg != WM_LISTWND_CB || wParam != UploadProgressCb) return 0;
      if (std::unique_ptr<UpOssTask> task = TakePayload<UpOssTask>(lParam)) {
        results_.push_back(*task);
        if (uploads_)
          uploads_->Finished(*task);
        else if (ApplyUploadResult(*task))
          failedForGood_[task->uid] += 1;
      }
      return 0;
    });
    g_hListWnd = hwnd_;
  }
  ~ExamRoom() {
    g_hListWnd = 0;
    DestroyWindow(hwnd_);
  }
  bool Pump(const std::function<bool()>& done, std::chrono::milliseconds limit = testsupport::kPatience) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      MSG msg;
      if (PeekMessage(&msg, 0, 0, 0, PM_REMOVE))
        DispatchMessage(&msg);
      else
        std::this_thread::sleep_for(2ms);
    }
    return done();
  }
  const std::vector<UpOssTask>& results() const { return results_; }
  const std::map<int32_t, int>& failedForGood() const { return failedForGood_; }

 private:
  ExamRoomUploads* uploads_;
  HWND hwnd_ = 0;
  std::vector<UpOssTask> results_;
  std::map<int32_t, int> failedForGood_;
};

class AnswerUploadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { g_threadPool.start(4); }

  void SetUp() override {
    ASSERT_TRUE(CDatabase::GetInstance()->Open(dir_.path()));
    COssUpload::Init();
    COssUpload::SetConfig(kBucket, storage_.endpoint(), kKeyId, kSecret);
    target_.examId = 9001;
    target_.examNum = 2;
    target_.examNo = "E7";
    target_.ossFolder = "answer/9001/E7";
    target_.answerDir = dir_.File("upload/9001/E7");
  }
  void TearDown() override {
    COssUpload::Uninit();
    CDatabase::GetInstance()->Close();
  }

  std::string Package(const std::string& name, const std::string& bytes) {
    return dir_.Write("upload/9001/E7/" + name, bytes);
  }
  std::vector<UploadData> Records() { return CDatabase::GetInstance()->GetUploadRecords("9001", false); }
  int Status(const std::string& fileName) {
    for (const UploadData& r : Records()) {
      if (r.file_name == fileName) return r.status;
    }
    return -1;
  }

  testsupport::TempDir dir_;
  StorageServer storage_{kBucket, kKeyId, kSecret};
  AnswerUploadTarget target_;
};

TEST_F(AnswerUploadTest, APackageIsRecordedThenStoredUnderItsKeyAndMarkedUploaded) {
  const std::string bytes = std::string(50000, 'x') + "tail";
  Package("9001_E7_88_7001_3.zip", bytes);
  // The result is applied only when the exam room handles it (the pump
  // below): until then the record is there and not uploaded, whatever the
  // storage did meanwhile.
  ExamRoom room;
  ASSERT_TRUE(QueueAnswerUpload(target_, 7001, "9001_E7_88_7001_3.zip"));
  const auto pending = Records();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].status, 0);
  EXPECT_EQ(pending[0].upload_type, 2);
  EXPECT_EQ(pending[0].upload_dir, "answer/9001/E7");
  EXPECT_EQ(pending[0].exam_num, 2);
  EXPECT_EQ(pending[0].exam_no, "E7");
  EXPECT_EQ(pending[0].uid, 7001);

  ASSERT_TRUE(room.Pump([&] { return room.results().size() == 1; }));
  EXPECT_TRUE(room.results()[0].success);
  EXPECT_EQ(storage_.Objects()["answer/9001/E7/9001_E7_88_7001_3.zip"], bytes);
  EXPECT_EQ(Status("9001_E7_88_7001_3.zip"), 1);
  EXPECT_EQ(COssUpload::GetSuccessCount(), 1);
}

TEST_F(AnswerUploadTest, FourFailedAttemptsLeaveTheRecordNotUploadedAndCountTheStudentOnce) {
  Package("a.zip", "first");
  Package("b.zip", "second");
  storage_.FailNext(8);
  ExamRoom room;
  ASSERT_TRUE(QueueAnswerUpload(target_, 7002, "a.zip"));
  ASSERT_TRUE(QueueAnswerUpload(target_, 7002, "b.zip"));
  ASSERT_TRUE(room.Pump([&] { return room.results().size() == 8; }));
  room.Pump([&] { return room.results().size() > 8; }, 300ms);  // a ninth attempt would be a fault
  ASSERT_EQ(room.results().size(), 8u);
  std::map<std::string, std::vector<int>> tries;
  for (const UpOssTask& t : room.results()) {
    EXPECT_FALSE(t.success);
    tries[t.fileName].push_back(t.tryNum);
  }
  EXPECT_EQ(tries["a.zip"], (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(tries["b.zip"], (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(storage_.Puts().size(), 8u);
  EXPECT_EQ(Status("a.zip"), 0);
  EXPECT_EQ(Status("b.zip"), 0);
  // Two packages failed for good; the one student is one entry.
  EXPECT_EQ(room.failedForGood(), (std::map<int32_t, int>{{7002, 2}}));
  EXPECT_EQ(COssUpload::GetFailCount(), 2);
}

// The session's end warns of the packages that failed for good since the
// last warning and of the students of this session they came from.
TEST_F(AnswerUploadTest, TheExamRoomCountsFailedPackagesUntilWarnedAndStudentsUntilTheNextSession) {
  for (const char* name : {"a.zip", "b.zip", "c.zip", "d.zip"}) Package(name, name);
  ExamRoomUploads uploads;
  ExamRoom room(&uploads);
  storage_.FailNext(12);  // four attempts each for a, b and c; d goes up
  ASSERT_TRUE(QueueAnswerUpload(target_, 7002, "a.zip"));
  ASSERT_TRUE(QueueAnswerUpload(target_, 7002, "b.zip"));
  ASSERT_TRUE(QueueAnswerUpload(target_, 7003, "c.zip"));
  ASSERT_TRUE(room.Pump([&] { return room.results().size() == 12; }));
  ASSERT_TRUE(QueueAnswerUpload(target_, 7004, "d.zip"));
  ASSERT_TRUE(room.Pump([&] { return room.results().size() == 13; }));

  const AnswerUploader::Counts counts = uploads.UploadCounts();
  EXPECT_EQ(counts.failed, 3);
  EXPECT_EQ(counts.success, 1);
  EXPECT_EQ(counts.total, 4);
  const ExamRoomUploads::Failures first = uploads.TakeFailures();
  EXPECT_EQ(first.packages, 3);
  EXPECT_EQ(first.students, 2);
  const ExamRoomUploads::Failures again = uploads.TakeFailures();
  EXPECT_EQ(again.packages, 0) << "each package is warned of once";
  EXPECT_EQ(again.students, 2);
  uploads.ForgetFailedStudents();
  EXPECT_EQ(uploads.TakeFailures().students, 0);
  uploads.ResetCounts();
  EXPECT_EQ(uploads.UploadCounts().total, 0);
}

// The session ended (its number raised) while its scoring went on: a failed
// package handed over now is recorded under the session it was received in.
TEST_F(AnswerUploadTest, APackageHandedOverAfterTheEndIsRecordedUnderItsOwnSession) {
  classroom::SetProgramFolder(dir_.path());
  g_examIdStr = std::string("9001");
  g_examNoStr = std::string("E7");
  g_examNum = 3;
  const std::string name = "9001_E7_88_7001_3.zip";
  Package(name, "late failure");
  UploadData received;
  received.exam_id = 9001;
  received.exam_num = 2;
  received.exam_no = "E7";
  received.uid = 7001;
  received.file_name = name;
  received.upload_type = 1;
  ASSERT_TRUE(CDatabase::GetInstance()->AddUploadRecordExplain(received));
  ExamRoomUploads uploads;
  ExamRoom room(&uploads);
  uploads.Queue(7001, name, "answer/9001");
  ASSERT_TRUE(room.Pump([&] { return room.results().size() == 1; }));
  EXPECT_EQ(room.results()[0].examNum, 2);
  for (const UploadData& r : Records()) EXPECT_EQ(r.exam_num, 2) << r.upload_type;
  EXPECT_EQ(storage_.Objects().count("answer/9001/E7/" + name), 1u);
  classroom::SetProgramFolder("");
  g_examNum = 0;
}

// Imported packages are queued without a record. One that uploads leaves
// none; one whose four attempts fail is recorded as not uploaded, so that the
// retry (and the kit and the reports) find it.
TEST_F(AnswerUploadTest, AnImportedPackageThatFailedForGoodIsRecordedForTheRetry) {
  Package("9001_E7_88_7005_1.zip", "imported, fails");
  Package("9001_E7_88_7006_1.zip", "imported, uploads");
  auto imported = [&](int32_t uid, const std::string& name) {
    UpOssTask task;
    task.ossDir = target_.ossFolder;
    task.filePath = target_.answerDir + "/" + name;
    task.fileName = name;
    task.examId = target_.examId;
    task.examNum = target_.examNum;
    task.examNo = target_.examNo;
    task.uid = uid;
    return task;
  };
  storage_.FailNext(4);
  ExamRoom room;
  COssUpload::AddUpload(imported(7005, "9001_E7_88_7005_1.zip"));
  ASSERT_TRUE(room.Pump([&] { return room.failedForGood().size() == 1; }));
  COssUpload::AddUpload(imported(7006, "9001_E7_88_7006_1.zip"));
  ASSERT_TRUE(room.Pump([&] { return room.results().size() == 5; }));
  const auto records = Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].file_name, "9001_E7_88_7005_1.zip");
  EXPECT_EQ(records[0].uid, 7005);
  EXPECT_EQ(records[0].exam_num, 2);
  EXPECT_EQ(records[0].exam_no, "E7");
  EXPECT_EQ(records[0].upload_type, 2);
  EXPECT_EQ(records[0].upload_dir, "answer/9001/E7");
  EXPECT_EQ(records[0].status, 0);

  EXPECT_EQ(RetrySessionUploads(dir_.path(), "9001", 2, "answer/9001"), 1);
  ASSERT_TRUE(room.Pump([&] { return room.results().size() == 6; }));
  EXPECT_EQ(Status("9001_E7_88_7005_1.zip"), 1);
  EXPECT_EQ(storage_.Objects()["answer/9001/E7/9001_E7_88_7005_1.zip"], "imported, fails");
  EXPECT_EQ(Records().size(), 1u);
}

TEST_F(AnswerUploadTest, TheSamePackageTwiceIsOneRecordAndTwoJobs) {
  Package("c.zip", "bytes");
  ExamRoom room;
  ASSERT_TRUE(QueueAnswerUpload(target_, 7003, "c.zip"));
  ASSERT_TRUE(QueueAnswerUpload(target_, 7003, "c.zip"));
  ASSERT_TRUE(room.Pump([&] { return room.results().size() == 2; }));
  EXPECT_EQ(Records().size(), 1u);
  EXPECT_EQ(Status("c.zip"), 1);
  EXPECT_EQ(storage_.Puts().size(), 2u);
  // One package: it counts once, as uploaded.
  EXPECT_EQ(COssUpload::GetTotalCount(), 1);
  EXPECT_EQ(COssUpload::GetSuccessCount(), 1);
}

// Packages given up, retried by hand from the upload list, go up: each
// counts once in the total, as uploaded, and nothing is left failed to warn
// of or to export.
TEST_F(AnswerUploadTest, AManualRetryThatSucceedsCountsEachPackageOnceAsUploaded) {
  for (const char* name : {"a.zip", "b.zip"}) Package(name, name);
  ExamRoomUploads uploads;
  ExamRoom room(&uploads);
  storage_.FailNext(8);
  ASSERT_TRUE(QueueAnswerUpload(target_, 7002, "a.zip"));
  ASSERT_TRUE(QueueAnswerUpload(target_, 7003, "b.zip"));
  ASSERT_TRUE(room.Pump([&] { return room.results().size() == 8; }));
  AnswerUploader::Counts counts = uploads.UploadCounts();
  EXPECT_EQ(counts.total, 2);
  EXPECT_EQ(counts.failed, 2);

  EXPECT_EQ(RetrySessionUploads(dir_.path(), "9001", 2, "answer/9001"), 2);
  ASSERT_TRUE(room.Pump([&] { return room.results().size() == 10; }));
  counts = uploads.UploadCounts();
  EXPECT_EQ(counts.total, 2);
  EXPECT_EQ(counts.success, 2);
  EXPECT_EQ(counts.failed, 0);
  EXPECT_EQ(Status("a.zip"), 1);
  EXPECT_EQ(Status("b.zip"), 1);
  const ExamRoomUploads::Failures failures = uploads.TakeFailures();
  EXPECT_EQ(failures.packages, 0);
  EXPECT_EQ(failures.students, 0);
}

TEST_F(AnswerUploadTest, AMissingPackageOrABadNameIsNeitherRecordedNorQueued) {
  Package("elsewhere.zip", "bytes");
  ExamRoom room;
  for (const char* name : {"gone.zip", "../E7/elsewhere.zip", "", "..", "sub/x.zip"}) {
    EXPECT_FALSE(QueueAnswerUpload(target_, 7004, name)) << name;
  }
  room.Pump([&] { return !room.results().empty(); }, 300ms);
  EXPECT_TRUE(room.results().empty());
  EXPECT_TRUE(Records().empty());
  EXPECT_EQ(COssUpload::GetTotalCount(), 0);
}

TEST_F(AnswerUploadTest, ARetryQueuesOnlyThatSessionsPackagesNotUploaded) {
  // Session 2: one package failed for good, one uploaded, one received from
  // its student and never queued. Session 3: one failed, not asked for.
  auto record = [](int32_t session, const std::string& no, const std::string& name, int type, int status) {
    UploadData u;
    u.exam_id = 9001;
    u.exam_num = session;
    u.exam_no = no;
    u.uid = 7100 + session;
    u.file_name = name;
    u.upload_dir = type == 2 ? "answer/9001/" + no : "upload/9001/" + no + "/" + name;
    u.upload_type = type;
    u.status = status;
    return u;
  };
  for (const UploadData& u : {record(2, "E7", "failed.zip", 2, 0), record(2, "E7", "done.zip", 2, 1),
                              record(2, "E7", "received.zip", 1, 0), record(3, "E8", "other.zip", 2, 0)}) {
    ASSERT_TRUE(CDatabase::GetInstance()->InsertUploadReocrd(u));
  }
  Package("failed.zip", "f");
  Package("done.zip", "d");
  Package("received.zip", "r");
  dir_.Write("upload/9001/E8/other.zip", "o");
  ExamRoom room;
  EXPECT_EQ(RetrySessionUploads(dir_.path(), "9001", 2, "answer/9001"), 2);
  ASSERT_TRUE(room.Pump([&] { return room.results().size() == 2; }));
  const auto objects = storage_.Objects();
  EXPECT_EQ(objects.size(), 2u);
  EXPECT_EQ(objects.count("answer/9001/E7/failed.zip"), 1u);
  EXPECT_EQ(objects.count("answer/9001/E7/received.zip"), 1u);
  EXPECT_EQ(Status("failed.zip"), 1);
  EXPECT_EQ(Status("received.zip"), 1);
  EXPECT_EQ(Status("other.zip"), 0);
  // Without the exam's storage folder a package known only as received has
  // nowhere to go.
  EXPECT_EQ(RetrySessionUploads(dir_.path(), "9001", 3, ""), 1);
  ASSERT_TRUE(room.Pump([&] { return room.results().size() == 3; }));
  EXPECT_EQ(Status("other.zip"), 1);
}

}  // namespace
