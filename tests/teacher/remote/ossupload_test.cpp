/*
 * Drives the answer-package uploader against an in-process object store and checks the stored
 * objects, the retry rule and the counters. A task built by Package goes to AddUpload under the
 * settings last given to SetConfig. Its result returns either as a window message, which
 * ExamRoomWindow records and passes to OnUploadResult, or through the task's own callback. Tests
 * that use the window must keep calling WaitFor, because results are dispatched, and retries
 * started, only while it pumps messages. Counters and failure records are shared by the whole
 * process, so the fixture starts and stops the uploader around each test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "teacher/database/database.h"
#include "teacher/foundation/globalstate.h"
#include "teacher/remote/inforeport/inforeport.h"
#include "teacher/foundation/msgcb.h"
#include "teacher/remote/ossupload.h"
#include "tests/support/wait.h"
#include "tests/teacher/remote/support/client.h"
#include "tests/teacher/remote/support/storage_server.h"
#include "tests/teacher/remote/support/tempdir.h"
#include "tests/teacher/remote/support/testca.h"

namespace {

using namespace std::chrono_literals;

const char* kBucket = "vudaze-answers";
const char* kKeyId = "KEYID0001";
const char* kSecret = "secret-of-exam-9001";

// The exam-room window's side of the upload result: every 2025/41 goes
// through the retry rule, as the window does.
class ExamRoomWindow {
 public:
  ExamRoomWindow() {
    hwnd_ = CreateMessageWindow([this](HWND, UINT msg, WPARAM wParam, LPARAM lParam) -> LRESULT {
      if (msg == WM_LISTWND_CB && wParam == UploadProgressCb) {
        // lParam carries an owned object. TakePayload hands it over as a unique_ptr, so it is
        // freed at the end of this branch and the list keeps a copy.
        std::unique_ptr<UpOssTask> task = TakePayload<UpOssTask>(lParam);
        if (task) {
          // Recorded before the retry rule runs, so results_ holds each attempt in order,
          // including those that lead to another one.
          results_.push_back(*task);
          COssUpload::OnUploadResult(*task);
        }
      }
      return 0;
    });
    // The uploader is given no window handle by these tests; this global is where it finds the
    // receiver.
    g_hListWnd = hwnd_;
  }
  ~ExamRoomWindow() {
    // Cleared before the window is destroyed, so that a result finishing late does not find the
    // handle of a dead window.
    g_hListWnd = 0;
    DestroyWindow(hwnd_);
  }
  // Dispatches until n results came or the time is up.
  bool WaitFor(size_t n, std::chrono::milliseconds limit = testsupport::kPatience) {
    // n is a running total since construction, not a number of further results: WaitFor(1)
    // followed by WaitFor(3) waits for two more. The loop stops as soon as n is reached and leaves
    // later messages queued. A false return is useful too, for showing that nothing else arrives.
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (results_.size() < n && std::chrono::steady_clock::now() < deadline) {
      MSG msg;
      if (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) {
        DispatchMessage(&msg);
      } else {
        std::this_thread::sleep_for(2ms);
      }
    }
    return results_.size() >= n;
  }
  std::vector<UpOssTask>& results() { return results_; }

 private:
  HWND hwnd_ = 0;
  std::vector<UpOssTask> results_;
};

class OssUploadTest : public ::testing::Test {
 protected:
  // Started once and shared by the tests of this suite; no test here stops it.
  static void SetUpTestSuite() { g_threadPool.start(10); }

  void SetUp() override {
    // A fatal failure here makes the framework skip the test body, though TearDown still runs.
    ASSERT_TRUE(CDatabase::GetInstance()->Open(dir_.path()));
    COssUpload::Init();
    // The test that gives a package up leaves these globals filled, so each test clears them for
    // itself.
    g_ossFailCount = 0;
    g_ossFailUidMap.clear();
  }
  void TearDown() override {
    // Uninit waits for running jobs, and a job may update its upload record, so the database is
    // closed after it.
    COssUpload::Uninit();
    CDatabase::GetInstance()->Close();
  }

  UpOssTask Package(const std::string& name, const std::string& bytes, int32_t uid) {
    UpOssTask task;
    task.ossDir = "answer/9001/E1";
    task.fileName = name;
    // Empty bytes mean a missing package: the path is filled in but no file is written. This
    // helper therefore cannot produce an existing file of zero length.
    task.filePath = bytes.empty() ? dir_.File("upload/9001/E1/" + name) : dir_.Write("upload/9001/E1/" + name, bytes);
    task.examId = 9001;
    task.examNum = 1;
    task.examNo = "E1";
    task.uid = uid;
    return task;
  }

  TempDir dir_;
};

TEST_F(OssUploadTest, PackagesAreStoredUnderTheirKeysAndCounted) {
  StorageServer storage(kBucket, kKeyId, kSecret);
  COssUpload::SetConfig(kBucket, storage.endpoint(), kKeyId, kSecret);
  ExamRoomWindow window;
  // One body is 70003 bytes long, the other short with control characters, so both size and binary
  // content must survive the trip.
  const std::string a = std::string(70000, 'a') + "end";
  const std::string b = "PK\x03\x04 second package";
  COssUpload::AddUpload(Package("9001_E1_8801_7001_1.zip", a, 7001));
  COssUpload::AddUpload(Package("9001_E1_8801_7002_1.zip", b, 7002));
  // The total rises when a package is added, before any result has been dispatched.
  EXPECT_EQ(COssUpload::GetTotalCount(), 2);
  ASSERT_TRUE(window.WaitFor(2));
  for (const auto& result : window.results()) {
    EXPECT_TRUE(result.success) << result.fileName;
    EXPECT_EQ(result.tryNum, 0);
  }
  auto objects = storage.Objects();
  EXPECT_EQ(objects["answer/9001/E1/9001_E1_8801_7001_1.zip"], a);
  EXPECT_EQ(objects["answer/9001/E1/9001_E1_8801_7002_1.zip"], b);
  EXPECT_EQ(COssUpload::GetSuccessCount(), 2);
  EXPECT_EQ(COssUpload::GetFailCount(), 0);
  COssUpload::ResetCount();
  EXPECT_EQ(COssUpload::GetTotalCount() + COssUpload::GetSuccessCount() + COssUpload::GetFailCount(), 0);
}

TEST_F(OssUploadTest, AFailingPackageIsTriedFourTimesThenGivenUp) {
  StorageServer storage(kBucket, kKeyId, kSecret);
  // Far more failures than attempts, so the retry limit ends the test rather than the storage
  // recovering.
  storage.FailNext(1000);
  COssUpload::SetConfig(kBucket, storage.endpoint(), kKeyId, kSecret);
  ExamRoomWindow window;
  COssUpload::AddUpload(Package("p.zip", "bytes", 7003));
  ASSERT_TRUE(window.WaitFor(4));
  // Gives an unwanted fifth attempt time to run before the window is pumped again.
  std::this_thread::sleep_for(300ms);
  window.WaitFor(5, 200ms);  // a fifth would be a fault
  ASSERT_EQ(window.results().size(), 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(window.results()[i].tryNum, i);
    EXPECT_FALSE(window.results()[i].success);
  }
  EXPECT_EQ(storage.Puts().size(), 4u);
  // Four puts but one package: attempts do not raise the total, and the failure is counted once,
  // after the last one.
  EXPECT_EQ(COssUpload::GetTotalCount(), 1);
  EXPECT_EQ(COssUpload::GetSuccessCount(), 0);
  EXPECT_EQ(COssUpload::GetFailCount(), 1);
  EXPECT_EQ(g_ossFailCount, 1);
  // count comes first because operator[] would itself insert an entry for a missing uid.
  EXPECT_TRUE(g_ossFailUidMap.count(7003) == 1 && g_ossFailUidMap[7003]);
}

TEST_F(OssUploadTest, ARetryThatSucceedsCountsOnce) {
  StorageServer storage(kBucket, kKeyId, kSecret);
  // Attempts 0 and 1 fail and attempt 2 succeeds, giving three results but one success. The two
  // earlier failures must leave no trace in the failure counts.
  storage.FailNext(2);
  COssUpload::SetConfig(kBucket, storage.endpoint(), kKeyId, kSecret);
  ExamRoomWindow window;
  COssUpload::AddUpload(Package("p.zip", "bytes", 7004));
  ASSERT_TRUE(window.WaitFor(3));
  EXPECT_TRUE(window.results()[2].success);
  EXPECT_EQ(window.results()[2].tryNum, 2);
  EXPECT_EQ(COssUpload::GetTotalCount(), 1);
  EXPECT_EQ(COssUpload::GetSuccessCount(), 1);
  EXPECT_EQ(COssUpload::GetFailCount(), 0);
  EXPECT_EQ(g_ossFailCount, 0);
}

TEST_F(OssUploadTest, AMissingPackageCountsAsUploadedWithoutTraffic) {
  StorageServer storage(kBucket, kKeyId, kSecret);
  COssUpload::SetConfig(kBucket, storage.endpoint(), kKeyId, kSecret);
  // The row repeats the exam, uid and file name that Package puts into the task, so the job can
  // find it and set its status to 1.
  UploadData row;
  row.exam_id = 9001;
  row.exam_num = 1;
  row.exam_no = "E1";
  row.uid = 7005;
  row.file_name = "gone.zip";
  row.upload_type = 2;
  ASSERT_TRUE(CDatabase::GetInstance()->InsertUploadReocrd(row));
  ExamRoomWindow window;
  COssUpload::AddUpload(Package("gone.zip", "", 7005));
  // Waits on the counter rather than the window, because a missing package posts no result.
  testsupport::WaitUntil([] { return COssUpload::GetSuccessCount() != 0; });
  EXPECT_EQ(COssUpload::GetSuccessCount(), 1);
  window.WaitFor(1, 300ms);
  EXPECT_TRUE(window.results().empty());
  EXPECT_TRUE(storage.Puts().empty());
  auto rows = CDatabase::GetInstance()->GetUploadRecords("9001", false);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].status, 1);
}

TEST_F(OssUploadTest, AJobWithACallbackLeavesTheCountersAndTheWindowAlone) {
  StorageServer storage(kBucket, kKeyId, kSecret);
  COssUpload::SetConfig(kBucket, storage.endpoint(), kKeyId, kSecret);
  ExamRoomWindow window;
  std::mutex lock;
  std::vector<UpOssTask> called;
  for (const bool fail : {false, true}) {
    // A single failure is enough: were the job retried, the second try would succeed and called[1]
    // would show success.
    storage.FailNext(fail ? 1 : 0);
    UpOssTask task = Package(fail ? "f.zip" : "s.zip", "bytes", 7006);
    task.callback = [&](const UpOssTask& done) {
      // The callback runs outside the test's thread, so the list is guarded on both sides.
      std::lock_guard<std::mutex> guard(lock);
      called.push_back(done);
    };
    COssUpload::AddUpload(task);
    // Waits at most 500 times 10 ms. The inner block releases the lock before sleeping; otherwise
    // the callback could not add its result.
    for (int i = 0; i < 500; ++i) {
      {
        std::lock_guard<std::mutex> guard(lock);
        if (called.size() == (fail ? 2u : 1u)) break;
      }
      std::this_thread::sleep_for(10ms);
    }
  }
  std::lock_guard<std::mutex> guard(lock);
  ASSERT_EQ(called.size(), 2u);
  EXPECT_TRUE(called[0].success);
  EXPECT_FALSE(called[1].success);
  window.WaitFor(1, 200ms);
  EXPECT_TRUE(window.results().empty());
  EXPECT_EQ(COssUpload::GetTotalCount() + COssUpload::GetSuccessCount() + COssUpload::GetFailCount(), 0);
}

TEST_F(OssUploadTest, EachPackageUsesTheSettingsOfItsExam) {
  StorageServer first(kBucket, kKeyId, kSecret);
  StorageServer second("bucket-9002", "KEYID0002", "secret-of-exam-9002");
  first.FailNext(1);  // the first exam's package needs a retry
  ExamRoomWindow window;
  COssUpload::SetConfig(kBucket, first.endpoint(), kKeyId, kSecret);
  COssUpload::AddUpload(Package("exam1.zip", "one", 7007));
  // Dispatches the first failure, and with it the retry rule, before the settings change.
  ASSERT_TRUE(window.WaitFor(1));
  // The teacher opens the next exam before the retry runs.
  COssUpload::SetConfig("bucket-9002", second.endpoint(), "KEYID0002", "secret-of-exam-9002");
  COssUpload::AddUpload(Package("exam2.zip", "two", 7008));
  // Three results in total: the failed try and the retry of exam1.zip, and the one try of
  // exam2.zip. Both tasks carry exam id 9001, so what separates them is the configuration in force
  // when each was added; the retry must keep the first one.
  ASSERT_TRUE(window.WaitFor(3));
  EXPECT_EQ(first.Objects().count("answer/9001/E1/exam1.zip"), 1u);
  EXPECT_EQ(second.Objects().count("answer/9001/E1/exam2.zip"), 1u);
  EXPECT_EQ(first.Puts().size(), 2u);
  EXPECT_EQ(second.Puts().size(), 1u);
  EXPECT_EQ(COssUpload::GetSuccessCount(), 2);
}

TEST_F(OssUploadTest, CountersHoldUnderManyParallelJobs) {
  StorageServer storage(kBucket, kKeyId, kSecret);
  COssUpload::SetConfig(kBucket, storage.endpoint(), kKeyId, kSecret);
  constexpr int kJobs = 300;
  // Missing files finish without network traffic, so 300 jobs reach the counters close together
  // and a lost update would leave the sum short.
  for (int i = 0; i < kJobs; ++i) {
    UpOssTask task = Package("missing-" + std::to_string(i) + ".zip", "", 8000 + i);
    COssUpload::AddUpload(task);
  }
  testsupport::WaitUntil([] { return COssUpload::GetSuccessCount() >= kJobs; });
  EXPECT_EQ(COssUpload::GetSuccessCount(), kJobs);
  EXPECT_EQ(COssUpload::GetTotalCount(), kJobs);
}

TEST_F(OssUploadTest, ShutdownWaitsForARunningUploadAndRefusesLaterOnes) {
  StorageServer storage(kBucket, kKeyId, kSecret);
  // Keeps the upload running long enough for the test to see it in RunningJobs and call Uninit in
  // the middle of it.
  storage.Delay(800);
  COssUpload::SetConfig(kBucket, storage.endpoint(), kKeyId, kSecret);
  std::atomic<int> done{0};
  UpOssTask task = Package("slow.zip", "slow bytes", 7009);
  task.callback = [&](const UpOssTask&) { ++done; };
  COssUpload::AddUpload(task);
  testsupport::WaitUntil([] { return COssUpload::RunningJobs() != 0; }, testsupport::kPatience, 2ms);
  ASSERT_EQ(COssUpload::RunningJobs(), 1);
  // Returns only after the running job has stored its object and called back, which the next three
  // checks rely on without further waiting.
  COssUpload::Uninit();
  EXPECT_EQ(COssUpload::RunningJobs(), 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(storage.Objects().count("answer/9001/E1/slow.zip"), 1u);
  // After the shutdown a job no longer reaches the storage.
  UpOssTask late = Package("late.zip", "late", 7010);
  late.callback = [&](const UpOssTask&) { ++done; };
  COssUpload::AddUpload(late);
  // A refused job gives no sign, so the test allows time for a callback or a put that must not
  // come.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(storage.Puts().size(), 1u);
  COssUpload::Init();  // for TearDown
}

TEST_F(OssUploadTest, HttpsStorageIsVerifiedAgainstTheSitesCa) {
  TestCa ca;
  ASSERT_TRUE(ca.ok());
  StorageServer storage(kBucket, kKeyId, kSecret, ca.cert(), ca.key());
  ExamRoomWindow window;
  for (const bool trusted : {true, false}) {
    // SetUp has already started the uploader. It is restarted so that Init runs with this pass's
    // CA setting in place.
    COssUpload::Uninit();
    SiteEnv site({{"ca_file", trusted ? ca.ca() : std::string()}});
    COssUpload::Init();
    COssUpload::SetConfig(kBucket, storage.endpoint(), kKeyId, kSecret);
    // -1 means no answer yet. The callback holds a reference to this local, so the wait below must
    // see the answer before the pass ends.
    std::atomic<int> result{-1};
    UpOssTask task = Package(trusted ? "t.zip" : "u.zip", "tls", 7011);
    task.callback = [&](const UpOssTask& done) { result = done.success ? 1 : 0; };
    COssUpload::AddUpload(task);
    testsupport::WaitUntil([&] { return result >= 0; });
    EXPECT_EQ(result, trusted ? 1 : 0);
  }
  // Just t.zip: the refused connection stored nothing.
  EXPECT_EQ(storage.Objects().size(), 1u);
}

// A redirect such as 302 counts as a failure, as do 0 and negative codes. A null status answers
// false instead of being read.
TEST(OssUploadStatus, OnlyTwoHundredsAreOk) {
  const std::pair<int, bool> cases[] = {{200, true},  {204, true},  {0, false},
                                        {302, false}, {403, false}, {-996, false}};
  for (const auto& [code, ok] : cases) {
    oss::Status status;
    status.code = code;
    EXPECT_EQ(COssUpload::IsStatusOk(&status), ok) << code;
  }
  EXPECT_FALSE(COssUpload::IsStatusOk(nullptr));
}

// Init and Uninit must work as repeatable pairs; the test ends stopped, leaving nothing running
// for later tests.
TEST(InfoReportTest, StartsAndStopsWithTheUploader) {
  InfoReport::Init();
  EXPECT_TRUE(InfoReport::IsStarted());
  EXPECT_EQ(InfoReport::GetTotalCount() + InfoReport::GetSuccessCount() + InfoReport::GetFailCount(), 0);
  InfoReport::Uninit();
  EXPECT_FALSE(InfoReport::IsStarted());
  InfoReport::Init();  // and again, as after a restart of the console's services
  EXPECT_TRUE(InfoReport::IsStarted());
  InfoReport::Uninit();
}

}  // namespace
