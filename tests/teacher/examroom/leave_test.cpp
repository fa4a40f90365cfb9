// Going back to the exam list, handled without a window: what the exam
// left behind does not reach the next one.
#include <gtest/gtest.h>

#include <memory>

#include "platform/win/payload.h"
#include "teacher/database/database.h"
#include "teacher/examroom/listwnd.h"
#include "teacher/foundation/globalstate.h"
#include "teacher/remote/ossupload.h"
#include "tests/support/tempdir.h"

namespace {

LPARAM Posted(std::unique_ptr<UpOssTask> task) {
  return win_payload::Box(
      task.release(), [](void* p) { delete static_cast<UpOssTask*>(p); }, typeid(UpOssTask));
}

// The last of the four attempts of a package of the open exam failed.
std::unique_ptr<UpOssTask> FailedForGood(int32_t uid) {
  auto task = std::make_unique<UpOssTask>();
  task->examId = 9001;
  task->examNum = 1;
  task->examNo = "E1";
  task->uid = uid;
  task->fileName = "9001_E1_8801_" + std::to_string(uid) + "_1.zip";
  task->tryNum = COssUpload::kMaxRetries;
  task->success = false;
  return task;
}

// The students whose packages failed are those of the exam the warning mail
// is sent for: going back to the list forgets the earlier exam's.
TEST(BackToExamList, ForgetsTheStudentsWhosePackagesFailed) {
  testsupport::TempDir dir;
  ASSERT_TRUE(CDatabase::GetInstance()->Open(dir.path()));
  g_examIdStr = "9001";
  CListWnd wnd;
  wnd.onUploadProgress(Posted(FailedForGood(7005)));
  wnd.onUploadProgress(Posted(FailedForGood(7006)));
  ASSERT_EQ(wnd.uploads().FailedStudents(), 2);
  wnd.gotoExamListTab();
  EXPECT_EQ(wnd.uploads().FailedStudents(), 0);
  wnd.onUploadProgress(Posted(FailedForGood(7007)));
  EXPECT_EQ(wnd.uploads().FailedStudents(), 1);
  g_examIdStr = "";
  CDatabase::GetInstance()->Close();
}

}  // namespace
