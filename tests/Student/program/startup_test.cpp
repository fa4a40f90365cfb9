// Starting the student program: one instance per machine copy, the running
// flag of version.ini, the clash with another edition, the agent, and a run
// started again after a fatal error (its earlier run, its notice).
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/win/mutex.h"
#include "platform/win/process.h"
#include "tests/Student/program/student_harness.h"

namespace {

using student_test::Student;
using student_test::StudentFolder;

// Discovery on ports nobody answers: the client ends up asking for an address.
std::unique_ptr<StudentFolder> LonelyStudent() {
  return std::make_unique<StudentFolder>(
      std::map<std::string, std::string>{{"discovery_first_port", "9"}, {"discovery_address", "127.255.255.255"}});
}

// The arguments of a run started again after a fatal error of run earlier,
// the inARow-th in a row, as the program writes them.
std::vector<std::string> StartedAgainAfter(ProcessId earlier, int inARow) {
  return {"--restarted-after", std::to_string(earlier), std::to_string(inARow)};
}

// The running processes of the folder's client.
int ClientsRunning(const StudentFolder& folder) {
  const std::string program = std::filesystem::canonical(folder.File("Vevidaz")).string();
  int running = 0;
  for (ProcessId pid : FindProcessIds("Vevidaz")) running += ProcessPath(pid) == program ? 1 : 0;
  return running;
}

// A mutex of the folder's machine copy, held by this test.
NamedMutex HoldMutex(const StudentFolder& folder, const char* name) {
  setenv("VUDAZE_RUNTIME_DIR", folder.File("run").c_str(), 1);
  std::filesystem::create_directories(folder.File("run"));
  std::filesystem::permissions(folder.File("run"), std::filesystem::perms::owner_all);
  NamedMutex m = NamedMutex::Create(name);
  unsetenv("VUDAZE_RUNTIME_DIR");
  return m;
}

bool MutexHeld(const StudentFolder& folder, const char* name) {
  setenv("VUDAZE_RUNTIME_DIR", folder.File("run").c_str(), 1);
  const bool held = NamedMutexExists(name);
  unsetenv("VUDAZE_RUNTIME_DIR");
  return held;
}

TEST(StudentStartup, ASecondCopyEndsAtOnceAndTheFlagFollowsTheFirst) {
  auto folder = LonelyStudent();
  Student first;
  ASSERT_TRUE(first.Start(*folder));
  ASSERT_TRUE(first.WaitSkin("ip_wnd.xml"));
  EXPECT_EQ(folder->Ini("version.ini", "running", "main"), "1");

  Student second;
  ASSERT_TRUE(second.Start(*folder, "ui2.sock"));
  EXPECT_EQ(second.Wait(), 0);
  EXPECT_EQ(folder->Ini("version.ini", "running", "main"), "1");
  EXPECT_TRUE(first.Running());
  EXPECT_TRUE(folder->WaitLog("考试机已在运行，本进程结束"));

  // Quitting from the address window ends the client.
  ASSERT_TRUE(first.Click(first.WindowOfSkin("ip_wnd.xml"), "cancel"));
  EXPECT_EQ(first.Wait(), 0);
  EXPECT_EQ(folder->Ini("version.ini", "running", "main"), "0");
}

// A client started by hand while the run before it is still ending (killed
// a moment ago, its lock not yet let go; here the test holds the lock) waits
// for it and starts. One whose lock stays held ends, and says why.
TEST(StudentStartup, AClientStartedWhileTheRunBeforeItIsEndingWaitsForIt) {
  auto folder = LonelyStudent();
  {
    // As a killed run leaves the flag.
    folder->SetIni("version.ini", "running", "main", "1");
    NamedMutex ending = HoldMutex(*folder, "vudaze client");
    ASSERT_TRUE(ending.held());
    // The run before it lets go once the client waits for it (the start
    // below returns only once the client shows a window, or ended).
    bool waited = false;
    std::thread before([&] {
      waited = folder->WaitLog("考试机的单实例锁仍被占用，等待上一进程结束");
      ending.Release();
    });
    Student student;
    const bool started = student.Start(*folder);
    before.join();
    ASSERT_TRUE(started);
    ASSERT_TRUE(waited);
    ASSERT_TRUE(student.WaitSkin("ip_wnd.xml")) << "the client ended";
    EXPECT_EQ(folder->Ini("version.ini", "running", "main"), "1");
    ASSERT_TRUE(student.Click(student.WindowOfSkin("ip_wnd.xml"), "cancel"));
    EXPECT_EQ(student.Wait(), 0);
  }
  folder->SetIni("version.ini", "running", "main", "1");
  NamedMutex held = HoldMutex(*folder, "vudaze client");
  ASSERT_TRUE(held.held());
  Student late;
  ASSERT_TRUE(late.Start(*folder, "ui2.sock"));
  EXPECT_EQ(late.Wait(), 0);
  EXPECT_TRUE(folder->WaitLog("考试机的单实例锁仍被占用，本进程结束"));
}

TEST(StudentStartup, AnotherEditionHoldingTheMachineIsReported) {
  auto folder = LonelyStudent();
  folder->SetIni("version.ini", "running", "main", "0");
  NamedMutex other = HoldMutex(*folder, "vudaze client");
  ASSERT_TRUE(other.held());
  Student student;
  ASSERT_TRUE(student.Start(*folder));
  EXPECT_EQ(student.AnswerPop(), "当前已启动Vedizi考试机，不可同时启动Zuvuva考试机");
  EXPECT_EQ(student.Wait(), 0);
  EXPECT_EQ(folder->Ini("version.ini", "running", "main"), "0");
  EXPECT_TRUE(student_test::WaitUntil([&] { return folder->Logs().find("考试机停止运行") != std::string::npos; }));
}

TEST(StudentStartup, TheAgentIsStartedOnlyWhenItIsNotRunning) {
  auto folder = LonelyStudent();
  // An agent that only says it was started.
  {
    std::ofstream agent(folder->File("Wakerly"));
    agent << "#!/bin/sh\necho started >> agent.started\n";
  }
  std::filesystem::permissions(folder->File("Wakerly"), std::filesystem::perms::owner_all);
  {
    NamedMutex agentRuns = HoldMutex(*folder, "auto_qel");
    ASSERT_TRUE(agentRuns.held());
    Student student;
    ASSERT_TRUE(student.Start(*folder));
    ASSERT_TRUE(folder->WaitLog("Wakerly.exe already run!"));
    ASSERT_TRUE(student.WaitSkin("ip_wnd.xml"));
    ASSERT_TRUE(student.Click(student.WindowOfSkin("ip_wnd.xml"), "cancel"));
    EXPECT_EQ(student.Wait(), 0);
    EXPECT_FALSE(std::filesystem::exists(folder->File("agent.started")));
  }
  // The probe took no lock: with the agent gone it is started.
  Student again;
  ASSERT_TRUE(again.Start(*folder));
  ASSERT_TRUE(folder->WaitLog("run Wakerly.exe success"));
  EXPECT_TRUE(student_test::WaitUntil([&] { return std::filesystem::exists(folder->File("agent.started")); }));
  EXPECT_FALSE(MutexHeld(*folder, "auto_qel"));
  ASSERT_TRUE(again.WaitSkin("ip_wnd.xml"));
  ASSERT_TRUE(again.Click(again.WindowOfSkin("ip_wnd.xml"), "cancel"));
  EXPECT_EQ(again.Wait(), 0);
}

// A run started again whose earlier run does not end (here it is stopped)
// ends it after a while and takes over the machine: one client runs, not
// none.
TEST(StudentStartup, ARunStartedAgainTakesOverFromAnEarlierRunThatIsSlowToEnd) {
  auto folder = LonelyStudent();
  Student earlier;
  ASSERT_TRUE(earlier.Start(*folder));
  ASSERT_TRUE(earlier.WaitSkin("ip_wnd.xml"));
  const pid_t stuck = earlier.Pid();
  ASSERT_EQ(kill(stuck, SIGSTOP), 0);

  Student again;
  ASSERT_TRUE(again.Start(*folder, "ui2.sock", {}, StartedAgainAfter(static_cast<ProcessId>(stuck), 1)));
  EXPECT_TRUE(again.WaitSkin("ip_wnd.xml")) << "the run started again gave up";
  EXPECT_EQ(earlier.Wait(), 128 + SIGKILL);
  EXPECT_TRUE(again.Running());
  EXPECT_EQ(ClientsRunning(*folder), 1);
  EXPECT_EQ(folder->Ini("version.ini", "running", "main"), "1");
}

// The id a run started again is given may be any process's by now: one that
// is no run of this client is left alone, and the run goes on once it has
// waited for it.
TEST(StudentStartup, ARunStartedAgainLeavesAProcessThatIsNoEarlierRunAlone) {
  auto folder = LonelyStudent();
  const ProcessId other = SpawnProcess("/bin/sleep", {"600"});
  ASSERT_NE(other, 0u);
  Student again;
  ASSERT_TRUE(again.Start(*folder, "ui.sock", {}, StartedAgainAfter(other, 1)));
  EXPECT_TRUE(again.WaitSkin("ip_wnd.xml"));
  EXPECT_TRUE(folder->WaitLog("不是本程序先前的进程，不结束它"));
  EXPECT_TRUE(IsProcessRunning(other));
  KillProcess(other);
  WaitProcess(other, student_test::kPatienceMs);
}

// After the last of the restarts that each met a fatal error soon after its
// start, the client tells the student on screen to call the teacher and
// holds the machine (the agent starts no second client meanwhile) until
// the teacher brings it back with the notice's button.
TEST(StudentStartup, AfterTheLastRestartTheStudentIsToldToCallTheTeacherUntilTheTeacherActs) {
  auto folder = LonelyStudent();
  const char* display = std::getenv("DISPLAY");
  std::vector<std::string> env;
  if (display != nullptr && *display != '\0') env = {"UI_BACKEND=gtk", std::string("DISPLAY=") + display};
  // The run before it is gone, as it is once it has started this one.
  const ProcessId gone = SpawnProcess("/bin/true", {});
  ASSERT_TRUE(WaitProcess(gone, student_test::kPatienceMs));
  Student student;
  ASSERT_TRUE(student.Start(*folder, "ui.sock", env, StartedAgainAfter(gone, 9)));
  ASSERT_TRUE(student.WaitSkin("restart_notice.xml")) << "the student is told nothing";
  const std::string notice = student.WindowOfSkin("restart_notice.xml");
  EXPECT_EQ(student.Text(notice, "msgText"), "考试程序多次异常退出，请举手告知监考老师。");
  EXPECT_TRUE(student.Visible(notice, "restartBtn"));
  EXPECT_FALSE(student.Visible(notice, "waitLab"));
  if (const std::string png = student_test::PngPath("restart_notice"); !png.empty()) student.Png(notice, png);
  EXPECT_TRUE(MutexHeld(*folder, "vudaze client"));
  EXPECT_TRUE(student.WindowOfSkin("ip_wnd.xml").empty());
  // It stays: nothing else happens until the button.
  EXPECT_FALSE(student.WaitSkin("restart_notice.xml", false, 3000));

  ASSERT_TRUE(student.Click(notice, "restartBtn"));
  EXPECT_TRUE(student.WaitSkin("ip_wnd.xml"));
  EXPECT_TRUE(student.WaitSkin("restart_notice.xml", false));
  EXPECT_TRUE(folder->WaitLog("考试机由监考老师重新启动"));
}

// A client ended by a signal it can catch (a kill's SIGTERM, its terminal's
// SIGHUP or SIGINT) says so in its log, and ends as the signal ends it.
TEST(StudentStartup, AClientEndedByASignalLogsItBeforeItGoes) {
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
    const std::string name = sig == SIGTERM ? "SIGTERM" : sig == SIGHUP ? "SIGHUP" : "SIGINT";
    SCOPED_TRACE(name);
    auto folder = LonelyStudent();
    Student student;
    ASSERT_TRUE(student.Start(*folder));
    ASSERT_TRUE(student.WaitSkin("ip_wnd.xml"));
    kill(student.Pid(), sig);
    EXPECT_EQ(student.Wait(), 128 + sig);
    EXPECT_TRUE(folder->WaitLog("收到信号" + name + "，程序结束"));
  }
}

}  // namespace
