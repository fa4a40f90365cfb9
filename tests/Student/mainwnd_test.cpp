// The client's main window, headless, against a console in this process,
// with the window's messages held back where the receive thread must act
// before the window hears of what came.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "Student/clientmsg.h"
#include "Student/consolelink.h"
#include "Student/daylog.h"
#include "Student/examsession.h"
#include "Student/examwnd.h"
#include "Student/filechannel.h"
#include "Student/filemd5.h"
#include "Student/fileutil.h"
#include "Student/keptlogin.h"
#include "Student/mainwnd.h"
#include "Student/pages.h"
#include "Student/sentanswers.h"
#include "Student/socketclient.h"
#include "Student/sessionstate.h"
#include "Student/uploadlink.h"
#include "Student/uploadqueue.h"
#include "Student/versionini.h"
#include "protocol/command.h"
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
  // The console says on every connection how the session ended.
  void ConsoleEnded(int examStatus, bool training) {
    console_.examStatus = examStatus;
    console_.trainingFlag = training ? 1 : 0;
  }
  // The student after the end of his session, still logged in to it (set
  // once the window is open: its set-up starts a run afresh).
  void EndedSession(int examStatus, bool training, bool handedIn) {
    StudentSession& session = TheStudentSession();
    session.isStartExam = false;
    session.handedIn = handedIn;
    session.checkUpdateFlag = true;
    session.progressType = 4;
    session.isTrainMode = training ? 1 : 0;
    session.examStatus = examStatus;
    session.examIdText = "9001";
    session.examNoText = "E20261213";
    session.uidText = "7001";
  }
  std::string PackagePath(const std::string& name) { return folder_.path() + "/stu_ans/9001/7001/" + name; }
  // A package of his on its way to the console.
  void QueuePackage(const std::string& name) {
    folder_.Write("stu_ans/9001/7001/" + name, "the answers of " + name);
    UpTask task;
    task.path = PackagePath(name);
    task.fileName = name;
    task.examId = "9001";
    task.examNo = "E20261213";
    task.uid = 7001;
    TheUploadQueue().AddAnswer();
    TheUploadQueue().Push(task);
  }
  // The window handled a new connection: it asked for its seat there.
  ::testing::AssertionResult HandledConnection(int n) {
    if (PumpUntil([&] { return console_.Count(2) >= n; })) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the window never handled connection " << n;
  }
  // The packages, the hand-ins and the logout the console got, in order.
  std::vector<std::string> PackagesHandInsAndLogout() {
    std::vector<std::string> got;
    for (const std::string& e : console_.Events()) {
      if (e == "203" || e == "205" || e == "206" || e == "7" || e.rfind("9:", 0) == 0) got.push_back(e);
    }
    return got;
  }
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

// After the end of his session a student on a new connection goes back to
// his login; with anything still owed to the console (a package, his
// hand-in, something he said on a connection that broke) he does so only
// once the console has it, on the connection that speaks for him. His
// hand-in counts as owed: the connection it went out on broke, and only the
// console's answer to a request sent behind it would show that it was read.
enum class Owed { kNothing, kPackage, kHandIn, kSaying };
struct EndCase {
  const char* name;
  int examStatus;
  bool training;
  bool handedIn;
  Owed owed;
  bool submitPending;  // his hand-in waits for the package
  std::vector<std::string> expected;
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class StudentMainWindowAfterTheEnd : public StudentMainWindow, public ::testing::WithParamInterface<EndCase> {
 protected:
  void TearDown() override {
    TheConsoleLink().ForgetSayings();
    StudentMainWindow::TearDown();
  }
};

TEST_P(StudentMainWindowAfterTheEnd, LogsOutOnlyOnceWhatHeOwesIsAtTheConsole) {
  const EndCase& c = GetParam();
  console_.holdReconnect = true;
  ConsoleEnded(c.examStatus, c.training);
  if (c.owed == Owed::kPackage) QueuePackage(kPackage);
  if (c.submitPending) TheUploadQueue().SetSubmitPending();
  // Said on a connection that is gone before this run's first.
  if (c.owed == Owed::kSaying) TheConsoleLink().SendKept(ConsoleLink::Saying::kRetrain, proto::HeaderOnly(203, 7001));
  ASSERT_TRUE(OpenMainWindow());
  EndedSession(c.examStatus, c.training, c.handedIn);
  ASSERT_TRUE(HandledConnection(1));
  if (c.owed != Owed::kNothing) {
    EXPECT_EQ(G_Uid.load(), 7001) << "logged out owing the console";
  } else {
    // Nothing owed: back to the login at once, as always. The logout is
    // read before the connection drops, which would otherwise take it along.
    ASSERT_TRUE(PumpUntil([&] { return console_.Count(7) >= 1; }));
  }

  // The connection drops and comes back while the console has not taken
  // the student back yet.
  console_.DropConnection();
  ASSERT_TRUE(HandledConnection(2));
  if (c.owed == Owed::kNothing) {
    EXPECT_EQ(G_Uid.load(), 0);
    EXPECT_EQ(PackagesHandInsAndLogout(), c.expected);
    return;
  }
  EXPECT_EQ(G_Uid.load(), 7001) << "logged out owing the console";
  EXPECT_EQ(TheStudentSession().curPage, Pt_ExamEnd);
  if (c.owed == Owed::kPackage) {
    EXPECT_EQ(TheUploadQueue().PendingCount(), 1u);
  }
  EXPECT_EQ(console_.Count(7), 0);

  console_.AnswerHeldReconnects();
  ASSERT_TRUE(PumpUntil([&] { return G_Uid.load() == 0; })) << "never logged out after what he owed arrived";
  ASSERT_TRUE(WaitUntil([&] { return console_.Count(7) >= 1; }));
  EXPECT_EQ(PackagesHandInsAndLogout(), c.expected);
  if (c.owed == Owed::kPackage) {
    EXPECT_EQ(console_.Uploads()[kPackage], "the answers of " + kPackage);
  }
  EXPECT_NE(TheStudentSession().curPage, Pt_ExamEnd);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, StudentMainWindowAfterTheEnd,
    ::testing::Values(
        EndCase{
            "ExamEndedPackageAndHandIn", 5, false, true, Owed::kPackage, true, {"9:" + kPackage, "205", "206", "7"}},
        EndCase{"TrainingCollectedPackage", 4, true, false, Owed::kPackage, true, {"9:" + kPackage, "205", "206", "7"}},
        EndCase{
            "ExamEndedPackageHandInTold", 5, false, true, Owed::kPackage, false, {"9:" + kPackage, "205", "206", "7"}},
        EndCase{"ExamEndedHandIn", 5, false, true, Owed::kHandIn, false, {"205", "206", "7"}},
        EndCase{"TrainingCollectedHandIn", 4, true, true, Owed::kHandIn, false, {"205", "206", "7"}},
        EndCase{"ExamEndedSaying", 5, false, false, Owed::kSaying, false, {"203", "7"}},
        EndCase{"TrainingCollectedSaying", 4, true, false, Owed::kSaying, false, {"203", "7"}},
        EndCase{"ExamEndedNothing", 5, false, false, Owed::kNothing, false, {"7"}},
        EndCase{"TrainingCollectedNothing", 4, true, false, Owed::kNothing, false, {"7"}}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

// The logout put off at an end page is that page's: once the console opened
// its logins again, an end page that follows does not log the student out
// when the package of the earlier one arrives.
TEST_F(StudentMainWindow, APutOffLogoutEndsWithItsEndPage) {
  console_.holdReconnect = true;
  ConsoleEnded(5, false);
  QueuePackage(kPackage);
  ASSERT_TRUE(OpenMainWindow());
  EndedSession(5, false, false);
  ASSERT_TRUE(HandledConnection(1));
  console_.DropConnection();
  ASSERT_TRUE(HandledConnection(2));
  ASSERT_EQ(G_Uid.load(), 7001);

  console_.SendExamInfo(2);
  ASSERT_TRUE(PumpUntil([&] { return TheStudentSession().curPage == Pt_AllowLogin; }));
  console_.SendExamInfo(5);
  ASSERT_TRUE(PumpUntil([&] { return TheStudentSession().curPage == Pt_ExamEnd; }));
  console_.AnswerHeldReconnects();
  CControlUI* note = PaintManagerOf(main_.GetHWND())->FindControl("center_text3");
  ASSERT_NE(note, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return std::string(note->GetText()) == "答案已全部上传到监考机。"; }));
  EXPECT_EQ(G_Uid.load(), 7001);
  EXPECT_EQ(console_.Count(7), 0);
}

// The student handed in with a package of his still on its way (the
// console has not taken him back yet, so nothing of his goes), and the
// console logs him out (the teacher's flag at the end). The next student
// logs in on this machine: nothing of the last login goes on his
// connection, not its package (it stays on this machine) and not its
// hand-in, even once the console answers the request the last login's
// package waited on.
TEST_F(StudentMainWindow, NothingOfALoginLoggedOutGoesOnTheNextLoginsConnection) {
  console_.holdReconnect = true;
  ConsoleEnded(5, false);
  QueuePackage(kPackage);
  TheUploadQueue().SetSubmitPending();
  ASSERT_TRUE(OpenMainWindow());
  EndedSession(5, false, true);
  ASSERT_TRUE(HandledConnection(1));
  ASSERT_TRUE(WaitUntil([&] { return console_.Count(26) >= 1; })) << "the package never asked for the student";
  ASSERT_EQ(G_Uid.load(), 7001);

  console_.SendHeader(21);
  ASSERT_TRUE(PumpUntil([&] { return G_Uid.load() == 0 && console_.Count(7) >= 1; })) << "not logged out";
  EXPECT_TRUE(std::filesystem::exists(PackagePath(kPackage))) << "the package left the machine";

  // The next session: another student logs in on this machine, and the
  // console answers what waited.
  console_.examStatus = 2;
  console_.SendExamInfo(2);
  ASSERT_TRUE(PumpUntil([&] { return TheStudentSession().curPage == Pt_AllowLogin; }));
  // The word of an upload wait of the login that is gone comes late: the
  // login form stays. Nothing to wait for: a short bound of its own.
  ::PostMessage(main_.GetHWND(), kWmClient, Mt_ReUploadOk, 0);
  ::PostMessage(main_.GetHWND(), kWmClient, Mt_ReUploadErr, 0);
  EXPECT_FALSE(PumpUntil([&] { return TheStudentSession().curPage != Pt_AllowLogin; }, std::chrono::seconds(1)))
      << "a late word of the last login's upload wait left the login form";
  TheConsoleLink().SetAccount(7002, "tok-OTHER-2");
  console_.holdReconnect = false;
  console_.AnswerHeldReconnects();
  const std::string next = "9002_E20261214_0_7002_1.zip";
  folder_.Write("stu_ans/9002/7002/" + next, "the answers of " + next);
  UpTask task;
  task.path = folder_.path() + "/stu_ans/9002/7002/" + next;
  task.fileName = next;
  task.examId = "9002";
  task.examNo = "E20261214";
  task.uid = 7002;
  TheUploadQueue().AddAnswer();
  TheUploadQueue().Push(task);
  ASSERT_TRUE(PumpUntil([&] { return console_.Uploads().count(next) == 1; })) << "the next login's package never went";
  // The hand-in would have followed the last package queued.
  ASSERT_TRUE(PumpUntil([&] { return TheUploadQueue().OwesNothing(); }));
  EXPECT_EQ(PackagesAndHandIns(), (std::vector<std::string>{"9:" + next}));
}

// The console is killed after a training's collect while a package of the
// student is on its way, and comes back restored, running (state 3): the
// student, back on his end page, keeps his login until the package is at
// the console (confirmed, or taken whole by a console that never confirms),
// and only then goes to the login form, which a running training shows.
class StudentMainWindowRestoredRunning : public StudentMainWindow, public ::testing::WithParamInterface<bool> {};

TEST_P(StudentMainWindowRestoredRunning, LogsOutAStudentOwingAPackageOnlyOnceItArrived) {
  console_.confirmsAnswers = GetParam();
  console_.holdReconnect = true;
  ConsoleEnded(4, true);
  QueuePackage(kPackage);
  ASSERT_TRUE(OpenMainWindow());
  EndedSession(4, true, false);
  ASSERT_TRUE(HandledConnection(1));
  console_.DropConnection();
  ASSERT_TRUE(HandledConnection(2));
  ASSERT_EQ(G_Uid.load(), 7001);
  ASSERT_EQ(TheStudentSession().curPage, Pt_ExamEnd);

  console_.examStatus = 3;
  console_.SendExamInfo(3);
  ASSERT_TRUE(PumpUntil([&] { return TheStudentSession().examStatus == 3; }));
  EXPECT_EQ(G_Uid.load(), 7001) << "logged out with a package on its way";
  EXPECT_EQ(TheStudentSession().curPage, Pt_ExamEnd);
  EXPECT_EQ(console_.Count(7), 0);

  console_.AnswerHeldReconnects();
  ASSERT_TRUE(PumpUntil([&] { return G_Uid.load() == 0; })) << "never logged out after the package arrived";
  ASSERT_TRUE(WaitUntil([&] { return console_.Count(7) >= 1; }));
  EXPECT_EQ(PackagesHandInsAndLogout(), (std::vector<std::string>{"9:" + kPackage, "7"}));
  EXPECT_EQ(console_.Uploads()[kPackage], "the answers of " + kPackage);
  EXPECT_EQ(TheStudentSession().curPage, Pt_AllowLogin);
}

INSTANTIATE_TEST_SUITE_P(Consoles, StudentMainWindowRestoredRunning, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Confirming" : "NeverConfirming");
                         });

// A restored console asks the student at his end page for every package
// again: the one it had goes again beside the one still on its way, and the
// logout waits for both.
TEST_F(StudentMainWindow, ARestoredConsoleGetsEveryPackageBeforeTheLogoutAfterTheEnd) {
  const std::string sent = "9001_E20261213_0_7001_13.zip";
  console_.holdReconnect = true;
  ConsoleEnded(5, false);
  folder_.Write("stu_ans/9001/7001/" + sent, "the answers of " + sent);
  MarkAnswerSent(PackagePath(sent), FileMd5Hex(PackagePath(sent)));
  QueuePackage(kPackage);
  ASSERT_TRUE(OpenMainWindow());
  EndedSession(5, false, true);
  ASSERT_TRUE(HandledConnection(1));
  console_.DropConnection();
  ASSERT_TRUE(HandledConnection(2));
  ASSERT_EQ(G_Uid.load(), 7001);

  console_.AskPackagesAgain();
  ASSERT_TRUE(PumpUntil([&] { return TheUploadQueue().PendingCount() == 2; }))
      << "the package the console had was not queued again";
  console_.AnswerHeldReconnects();
  ASSERT_TRUE(PumpUntil([&] { return G_Uid.load() == 0; })) << "never logged out after the packages arrived";
  ASSERT_TRUE(WaitUntil([&] { return console_.Count(7) >= 1; }));
  EXPECT_EQ(PackagesHandInsAndLogout(), (std::vector<std::string>{"9:" + kPackage, "9:" + sent, "205", "206", "7"}));
}

}  // namespace

namespace {

// A client started again while its console was down meets the console with
// the exam open a moment before its restore names the session: the exam
// information names the exam and no session. The kept login is not dropped
// as of another session; it waits for the exam information that names the
// session and is taken up there.
TEST_F(StudentMainWindow, AKeptLoginWaitsForExamInformationThatNamesTheSession) {
  TheConsoleLink().SetAccount(0, "");  // a run started afresh: no login of its own
  KeptLogin kept;
  kept.consoleIp = "127.0.0.1";
  kept.consolePort = console_.port();
  kept.examId = "9001";
  kept.examNo = "E20261213";
  kept.uid = 7001;
  kept.token = "tok-KEPT-1";
  kept.userName = "s7001";
  kept.realName = "张二";
  ASSERT_TRUE(SaveKeptLogin(KeptLoginPath(), kept));
  console_.examNo = "";  // the restore has yet to name the session
  TheStudentSession().examIdText.clear();
  ASSERT_TRUE(OpenMainWindow());
  ASSERT_TRUE(PumpUntil([] { return TheStudentSession().examIdText == "9001"; }))
      << "the first exam information was never handled";
  EXPECT_TRUE(console_.Tokens().empty());
  EXPECT_TRUE(std::filesystem::exists(KeptLoginPath())) << "the kept login was dropped";

  console_.examNo = "E20261213";
  console_.SendExamInfo(3);
  ASSERT_TRUE(PumpUntil([&] { return !console_.Tokens().empty(); })) << "the kept login was not taken up";
  EXPECT_EQ(console_.Tokens().front(), std::make_pair(7001, std::string("tok-KEPT-1")));
  EXPECT_EQ(G_Uid, 7001);
  // Back in the session the window keeps the login again and fetches the
  // exam package: the file and the unfinished fetch go once the window is
  // gone, lest the next test take them up.
  CloseWnd(main_.GetHWND());
  std::filesystem::remove(KeptLoginPath());
  g_examDownloading = false;
}

}  // namespace

namespace {

// The end of the device test went out on a connection that broke before the
// console showed it read it: on the next connection the window asks the
// console to take the student back, and the end is said again on its answer.
// Nothing else asks while the student waits for the start.
TEST_F(StudentMainWindow, TheEndOfTheDeviceTestLostWithItsConnectionIsSaidAgainOnTheNext) {
  console_.examStatus = 2;
  ASSERT_TRUE(OpenMainWindow());
  ASSERT_TRUE(HandledConnection(1));
  ASSERT_TRUE(PumpUntil([] { return TheStudentSession().curPage == Pt_AllowLogin; }));
  main_.ChangePage(Pt_WaitExam);
  struct ForgetAtEnd {
    ~ForgetAtEnd() { TheConsoleLink().ForgetSayings(); }
  } forgetAtEnd;
  SendDeviceTestEnd();
  ASSERT_TRUE(WaitUntil([&] { return console_.Count(17) == 1; }));

  console_.DropConnection();
  ASSERT_TRUE(HandledConnection(2));
  ASSERT_TRUE(PumpUntil([&] { return console_.Count(17) >= 2; })) << "the end of the device test was not said again";
  const std::vector<std::string> events = console_.Events();
  const auto firstEnd = std::find(events.begin(), events.end(), "17");
  const auto again = std::find(firstEnd + 1, events.end(), "17");
  EXPECT_NE(std::find(firstEnd, again, "26"), again) << "said again before the console took the student back";
  EXPECT_EQ(TheStudentSession().curPage, Pt_WaitExam);
}

// A client killed in its session and started again takes the session's
// state from the console: before the start it goes where a run that never
// stopped would be (the device test, or the wait once the student passed
// it) and the start reaches it; in the exam it goes back in; after the
// hand-in it tells the hand-in again, in a training as in an exam, also
// after the collect, and never tests the device or opens a round again;
// once the session ended it shows the end. A training round not handed in
// keeps no login: its student logs in again.
enum class Kind { kFormal, kUnified, kTraining };
enum class Killed { kAfterLogin, kAfterDeviceTest, kAnswering, kAfterHandIn, kAfterEnd };
enum class Back { kTestsTheDevice, kWaitsForTheStart, kIntoTheExam, kTellsTheHandIn, kEndPage, kLoginForm, kLoginClosed };

struct RestartCase {
  const char* name;
  Kind kind;
  Killed killed;
  int status;  // the console's state when the client is back
  Back back;
  bool infoAfterVersion = false;  // the console's version reply comes before its exam information
};

void PrintTo(const RestartCase& c, std::ostream* os) { *os << c.name; }

class StudentMainWindowStartedAgain : public StudentMainWindow, public ::testing::WithParamInterface<RestartCase> {
 protected:
  void SetUp() override {
    StudentMainWindow::SetUp();
    // A run started afresh: no login of its own, nothing of the last test.
    TheConsoleLink().SetAccount(0, "");
    TheStudentSession() = StudentSession{};
    windowsWere_ = TheExamSessionWindows();
    TheExamSessionWindows().runDeviceTest = [this](CPaintManagerUI&, StudentSession&) {
      ++deviceTests_;
      SendDeviceTestStart();
      return 1u;
    };
    TheExamSessionWindows().runExam = [this](CPaintManagerUI&, StudentSession& session) {
      papers_.push_back(session.contentIdText);
      return 5u;  // the exam ended
    };
    console_.examPackage = student_test::ZipOf({{"index.html", "<html>exam</html>"}});
    console_.md5 = student_test::Md5Hex(console_.examPackage);
  }
  void TearDown() override {
    CloseWnd(main_.GetHWND());
    TheExamSessionWindows() = windowsWere_;
    std::filesystem::remove(KeptLoginPath());
    std::filesystem::remove_all(GetModuleDir() + "/exam");
    g_examDownloading = false;
    TheUploadQueue().ForgetSubmitAgain();
    TheConsoleLink().ForgetSayings();
    StudentMainWindow::TearDown();
  }
  void KeepLoginOf(const RestartCase& c) {
    KeptLogin kept;
    kept.consoleIp = "127.0.0.1";
    kept.consolePort = console_.port();
    kept.examId = "9001";
    kept.examNo = "E20261213";
    kept.uid = 7001;
    kept.token = "tok-KEPT-1";
    kept.userName = "s7001";
    kept.realName = "张二";
    kept.deviceTested = c.killed >= Killed::kAfterDeviceTest;
    kept.handedIn = c.killed == Killed::kAfterHandIn;
    if (c.kind == Kind::kUnified && c.killed >= Killed::kAnswering) kept.contentId = "8804";
    ASSERT_TRUE(SaveKeptLogin(KeptLoginPath(), kept));
  }
  static bool OnPage(int32_t page) { return TheStudentSession().curPage == page; }

  ExamSessionWindows windowsWere_;
  int deviceTests_ = 0;
  std::vector<std::string> papers_;  // the paper of each exam window opened
};

TEST_P(StudentMainWindowStartedAgain, TakesTheSessionsStateFromTheConsole) {
  const RestartCase& c = GetParam();
  console_.examStatus = c.status;
  console_.trainingFlag = c.kind == Kind::kTraining ? 1 : 0;
  console_.examInfoAfterVersion = c.infoAfterVersion;
  console_.contentId = c.kind == Kind::kUnified ? 8804 : 8801;
  if (c.kind == Kind::kUnified) {
    console_.modeType = 41;
    console_.papersBySeat = true;
  }
  // The end page let the login go; a training keeps none, but one left
  // there is not taken up either.
  if (c.killed != Killed::kAfterEnd) {
    ASSERT_NO_FATAL_FAILURE(KeepLoginOf(c));
  }
  const std::string paper = std::to_string(console_.contentId.load());
  ASSERT_TRUE(OpenMainWindow());

  switch (c.back) {
    case Back::kTestsTheDevice:
    case Back::kWaitsForTheStart: {
      ASSERT_TRUE(PumpUntil([&] { return OnPage(Pt_WaitExam) && console_.Count(17) >= 1; }))
          << "never waited for the start, page " << TheStudentSession().curPage;
      EXPECT_EQ(deviceTests_, c.back == Back::kTestsTheDevice ? 1 : 0);
      EXPECT_EQ(console_.Count(16), deviceTests_) << "the console was not told of the device test";
      EXPECT_TRUE(papers_.empty()) << "the exam opened before the start";
      ASSERT_FALSE(console_.Tokens().empty());
      EXPECT_EQ(console_.Tokens().front(), std::make_pair(7001, std::string("tok-KEPT-1")));
      console_.SendExamInfo(3);
      ASSERT_TRUE(PumpUntil([&] { return !papers_.empty(); })) << "the start did not reach the client";
      EXPECT_EQ(papers_, std::vector<std::string>{paper});
      EXPECT_EQ(console_.Count(7), 0) << "logged out";
      break;
    }
    case Back::kIntoTheExam:
      ASSERT_TRUE(PumpUntil([&] { return !papers_.empty(); })) << "not back in the exam";
      EXPECT_EQ(papers_, std::vector<std::string>{paper});
      EXPECT_EQ(deviceTests_, 0);
      break;
    case Back::kTellsTheHandIn:
      ASSERT_TRUE(PumpUntil([&] { return OnPage(Pt_ExamEnd) && console_.Count(206) >= 1; }))
          << "the hand-in was not told again, page " << TheStudentSession().curPage;
      EXPECT_TRUE(papers_.empty()) << "the exam opened again after the hand-in";
      EXPECT_EQ(deviceTests_, 0) << "the device was tested again after the hand-in";
      ASSERT_FALSE(console_.Tokens().empty());
      EXPECT_EQ(console_.Tokens().front(), std::make_pair(7001, std::string("tok-KEPT-1")));
      // Until the logout: killed again, the client owes it again.
      EXPECT_TRUE(std::filesystem::exists(KeptLoginPath())) << "the login was forgotten with the hand-in owed";
      break;
    case Back::kEndPage:
      ASSERT_TRUE(PumpUntil([&] { return OnPage(Pt_ExamEnd); })) << "no end page";
      EXPECT_TRUE(papers_.empty());
      EXPECT_EQ(console_.Count(206), 0) << "a hand-in the student never made";
      break;
    case Back::kLoginForm:
    case Back::kLoginClosed:
      ASSERT_TRUE(PumpUntil([&] { return OnPage(c.back == Back::kLoginForm ? Pt_AllowLogin : Pt_NotAllowLogin); }))
          << "page " << TheStudentSession().curPage;
      EXPECT_TRUE(console_.Tokens().empty()) << "a login taken up";
      EXPECT_EQ(G_Uid.load(), 0);
      EXPECT_FALSE(std::filesystem::exists(KeptLoginPath())) << "the kept login stayed";
      EXPECT_EQ(deviceTests_, 0);
      EXPECT_TRUE(papers_.empty());
      break;
  }
  if (c.back != Back::kLoginForm && c.back != Back::kLoginClosed) {
    EXPECT_EQ(console_.Count(4), 0) << "logged in again";
  }
}

// The student passes the device test in this run: the window keeps the pass
// with his login, so that a client killed there and started again, before
// the start, waits for the start and does not test him again.
class StudentMainWindowTestedThenStartedAgain : public StudentMainWindowStartedAgain {};

TEST_F(StudentMainWindowTestedThenStartedAgain, WaitsForTheStartWithoutTestingAgain) {
  console_.examStatus = 2;
  ASSERT_NO_FATAL_FAILURE(
      KeepLoginOf(RestartCase{"kept at the login", Kind::kFormal, Killed::kAfterLogin, 2, Back::kTestsTheDevice}));
  ASSERT_TRUE(OpenMainWindow());
  ASSERT_TRUE(PumpUntil([&] { return OnPage(Pt_WaitExam) && console_.Count(17) >= 1; }))
      << "never waited for the start, page " << TheStudentSession().curPage;
  ASSERT_EQ(deviceTests_, 1);
  const std::optional<KeptLogin> kept = LoadKeptLogin(KeptLoginPath());
  ASSERT_TRUE(kept) << "the login is not kept";
  EXPECT_TRUE(kept->deviceTested) << "the pass of the device test is not kept with the login";

  // Killed: the next run has nothing of this one but its files.
  CloseWnd(main_.GetHWND());
  TheConsoleLink().SetAccount(0, "");
  TheConsoleLink().ForgetSayings();
  TheStudentSession() = StudentSession{};
  g_examDownloading = false;
  const int ends = console_.Count(17);
  CMainWnd again{TheStudentSession()};
  ASSERT_NE(OpenFrame(again), 0u);
  struct ClosedAtEnd {
    ~ClosedAtEnd() { CloseWnd(window.GetHWND()); }
    CMainWnd& window;
  } closedAtEnd{again};
  ASSERT_TRUE(PumpUntil([&] { return OnPage(Pt_WaitExam) && console_.Count(17) > ends; }))
      << "the run started again never waited for the start, page " << TheStudentSession().curPage;
  EXPECT_EQ(deviceTests_, 1) << "the student was tested again";
  console_.SendExamInfo(3);
  ASSERT_TRUE(PumpUntil([&] { return !papers_.empty(); })) << "the start did not reach the client";
  EXPECT_EQ(console_.Count(4), 0) << "logged in again";
}

// Killed after the hand-in and again once the client came back with it:
// each run started again tells the hand-in again and stays at the end page,
// in an exam as in a collected training, until the logout, which forgets
// the login.
class StudentMainWindowKilledTwice : public StudentMainWindowStartedAgain {};

TEST_P(StudentMainWindowKilledTwice, TellsTheHandInEachTime) {
  const RestartCase& c = GetParam();
  console_.examStatus = c.status;
  console_.trainingFlag = c.kind == Kind::kTraining ? 1 : 0;
  console_.contentId = 8801;
  ASSERT_NO_FATAL_FAILURE(KeepLoginOf(c));
  for (int run = 1; run <= 3; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const int told = console_.Count(206);
    CMainWnd window{TheStudentSession()};
    ASSERT_NE(OpenFrame(window), 0u);
    struct ClosedAtEnd {
      ~ClosedAtEnd() { CloseWnd(window.GetHWND()); }
      CMainWnd& window;
    } closedAtEnd{window};
    ASSERT_TRUE(PumpUntil([&] { return OnPage(Pt_ExamEnd) && console_.Count(206) > told; }))
        << "the hand-in was not told again, page " << TheStudentSession().curPage;
    EXPECT_EQ(G_Uid.load(), 7001);
    EXPECT_TRUE(std::filesystem::exists(KeptLoginPath())) << "the login was forgotten with the hand-in owed";
    if (run == 3) {
      // The console logs him out: the login is forgotten with it.
      console_.SendHeader(21);
      ASSERT_TRUE(PumpUntil([&] { return G_Uid.load() == 0 && console_.Count(7) >= 1; })) << "not logged out";
      EXPECT_FALSE(std::filesystem::exists(KeptLoginPath())) << "the login stayed kept after the logout";
    }
    // Killed: the next run has nothing of this one but its files.
    CloseWnd(window.GetHWND());
    TheConsoleLink().SetAccount(0, "");
    TheConsoleLink().ForgetSayings();
    TheUploadQueue().ForgetSubmitAgain();
    TheStudentSession() = StudentSession{};
  }
  EXPECT_EQ(deviceTests_, 0);
  EXPECT_TRUE(papers_.empty());
  EXPECT_EQ(console_.Count(4), 0) << "logged in again";
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, StudentMainWindowKilledTwice,
    ::testing::Values(RestartCase{"FormalExam", Kind::kFormal, Killed::kAfterHandIn, 3, Back::kTellsTheHandIn},
                      RestartCase{"CollectedTraining", Kind::kTraining, Killed::kAfterHandIn, 4, Back::kTellsTheHandIn}),
    [](const ::testing::TestParamInfo<RestartCase>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    KindsAndPhases, StudentMainWindowStartedAgain,
    ::testing::Values(
        RestartCase{"FormalAfterTheLogin", Kind::kFormal, Killed::kAfterLogin, 2, Back::kTestsTheDevice},
        RestartCase{"FormalAfterTheDeviceTest", Kind::kFormal, Killed::kAfterDeviceTest, 2, Back::kWaitsForTheStart},
        RestartCase{"FormalAfterTheDeviceTestVersionFirst", Kind::kFormal, Killed::kAfterDeviceTest, 2,
                    Back::kWaitsForTheStart, true},
        RestartCase{"FormalAnswering", Kind::kFormal, Killed::kAnswering, 3, Back::kIntoTheExam},
        RestartCase{"FormalAfterTheHandIn", Kind::kFormal, Killed::kAfterHandIn, 3, Back::kTellsTheHandIn},
        RestartCase{"FormalAnsweringEndedMeanwhile", Kind::kFormal, Killed::kAnswering, 5, Back::kEndPage},
        RestartCase{"FormalAfterTheEnd", Kind::kFormal, Killed::kAfterEnd, 5, Back::kLoginClosed},
        RestartCase{"UnifiedAfterTheLogin", Kind::kUnified, Killed::kAfterLogin, 2, Back::kTestsTheDevice},
        RestartCase{"UnifiedAfterTheDeviceTest", Kind::kUnified, Killed::kAfterDeviceTest, 2,
                    Back::kWaitsForTheStart},
        RestartCase{"UnifiedAnswering", Kind::kUnified, Killed::kAnswering, 3, Back::kIntoTheExam},
        RestartCase{"UnifiedAfterTheHandIn", Kind::kUnified, Killed::kAfterHandIn, 3, Back::kTellsTheHandIn},
        RestartCase{"TrainingAfterTheLogin", Kind::kTraining, Killed::kAfterLogin, 2, Back::kLoginForm},
        RestartCase{"TrainingAfterTheDeviceTest", Kind::kTraining, Killed::kAfterDeviceTest, 2, Back::kLoginForm},
        RestartCase{"TrainingAnswering", Kind::kTraining, Killed::kAnswering, 3, Back::kLoginForm},
        RestartCase{"TrainingAfterTheHandIn", Kind::kTraining, Killed::kAfterHandIn, 3, Back::kTellsTheHandIn},
        RestartCase{"TrainingAfterTheHandInCollected", Kind::kTraining, Killed::kAfterHandIn, 4,
                    Back::kTellsTheHandIn},
        RestartCase{"TrainingAfterTheCollect", Kind::kTraining, Killed::kAfterEnd, 4, Back::kLoginClosed}),
    [](const ::testing::TestParamInfo<RestartCase>& info) { return std::string(info.param.name); });

}  // namespace
