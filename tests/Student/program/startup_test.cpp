// Starting the student program: one instance per machine copy, the running
// flag of version.ini, the clash with another edition, and the agent.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/win/mutex.h"
#include "tests/Student/program/student_harness.h"

namespace {

using student_test::Student;
using student_test::StudentFolder;

// Discovery on ports nobody answers: the client ends up asking for an address.
std::unique_ptr<StudentFolder> LonelyStudent() {
  return std::make_unique<StudentFolder>(
      std::map<std::string, std::string>{{"discovery_first_port", "9"}, {"discovery_address", "127.255.255.255"}});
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

  // Quitting from the address window ends the client.
  ASSERT_TRUE(first.Click(first.WindowOfSkin("ip_wnd.xml"), "cancel"));
  EXPECT_EQ(first.Wait(), 0);
  EXPECT_EQ(folder->Ini("version.ini", "running", "main"), "0");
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
  EXPECT_FALSE(NamedMutexExists("auto_qel"));
  ASSERT_TRUE(again.WaitSkin("ip_wnd.xml"));
  ASSERT_TRUE(again.Click(again.WindowOfSkin("ip_wnd.xml"), "cancel"));
  EXPECT_EQ(again.Wait(), 0);
}

}  // namespace
