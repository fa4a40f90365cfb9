// The client's main window, headless, against a console in this process,
// with the window's messages held back where the receive thread must act
// before the window hears of what came.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Student/consolelink.h"
#include "Student/daylog.h"
#include "Student/examwnd.h"
#include "Student/fileutil.h"
#include "Student/mainwnd.h"
#include "Student/sessionstate.h"
#include "Student/uploadlink.h"
#include "Student/uploadqueue.h"
#include "Student/versionini.h"
#include "tests/Student/program/fake_console.h"
#include "tests/Student/student_test_support.h"
#include "tests/support/tempdir.h"
#include "tests/support/wait.h"

namespace {

using testsupport::PumpUntil;
using testsupport::WaitUntil;

const std::string kPackage = "9001_E20261213_0_7001_14.zip";

class StudentMainWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    OpenLogFile(logs_.path());
    UseRealSkins();
    SessionFolder() = folder_.path();
    // The console the client last used: the window connects to it at once.
    history_ = GetModuleDir() + "/history.ini";
    WriteVersionIni("config", "ip", "127.0.0.1", history_);
    WriteVersionIni("config", "port", std::to_string(console_.port()), history_);
    // The student was logged in: the new connection shows his token first.
    TheConsoleLink().SetAccount(7001, "tok-SECRET-7");
    // A repeat's wait for its answer lasts as long as the test may.
    TheUploadQueue().recoverWaitMs = testsupport::kPatienceMs;
    console_.examStatus = 3;
  }
  void TearDown() override {
    CloseWnd(main_.GetHWND());
    TheUploadQueue().recoverWaitMs = 5000;
    TheConsoleLink().SetAccount(0, "");
    std::filesystem::remove(history_);
    CloseLogFile();
  }
  bool OpenMainWindow() { return OpenFrame(main_) != 0; }
  // The packages and the hand-in the console got since the start, in order.
  std::vector<std::string> PackagesAndHandIns() {
    std::vector<std::string> got;
    for (const std::string& e : console_.Events()) {
      if (e == "205" || e == "206" || e.rfind("9:", 0) == 0) got.push_back(e);
    }
    return got;
  }

  testsupport::TempDir logs_, folder_;
  std::string history_;
  student_test::FakeConsole console_;
  CMainWnd main_{TheStudentSession()};
};

// A restored console asks for every package again while a hand-in repeat
// waits for its answer to 26, and answers that 26 right behind the request.
// The window has not seen the request yet (its messages are not handled
// here until the receive thread is past both): the hand-in is held by then
// all the same, and goes once, after the package the window queued again.
TEST_F(StudentMainWindow, ARequestForEveryPackageHoldsTheHandInUntilTheWindowQueuedThePackages) {
  console_.holdReconnect = true;
  ASSERT_TRUE(OpenMainWindow());
  // The student is in his session after his hand-in, his package on disk.
  StudentSession& session = TheStudentSession();
  session.isStartExam = true;
  session.handedIn = true;
  session.checkUpdateFlag = true;
  session.progressType = 4;
  session.examStatus = 3;
  session.examIdText = "9001";
  session.examNoText = "E20261213";
  session.uidText = "7001";
  folder_.Write("stu_ans/9001/7001/" + kPackage, "the answers to item 14");
  // The repeat that the window asks for on a new connection.
  TheUploadQueue().SubmitAgainWhenTakenBack();
  ASSERT_TRUE(WaitUntil([&] { return console_.Count(26) >= 1; })) << "the repeat never asked for the student";

  const int progress = console_.Count(18);
  console_.AskPackagesAgain();
  console_.AnswerHeldReconnects();
  // The receive thread has read both: it tells its progress after the answer.
  ASSERT_TRUE(WaitUntil([&] { return console_.Count(18) > progress; }));
  EXPECT_TRUE(TheUploadQueue().SubmitsHeld()) << "the hand-in is free to go ahead of the packages";
  EXPECT_FALSE(TheUploadQueue().SubmitAgainPending());

  ASSERT_TRUE(PumpUntil([&] { return !TheUploadQueue().SubmitsHeld(); })) << "the window never ended the hold";
  ASSERT_TRUE(PumpUntil([&] { return console_.Count(206) >= 1; })) << "the hand-in was not told again";
  EXPECT_EQ(PackagesAndHandIns(), (std::vector<std::string>{"9:" + kPackage, "205", "206"}));
}

}  // namespace
