// The real student program against the real console program, both headless
// and driven through their automation sockets: finding the console, taking
// a seat, the page that follows the console's exam state, and living
// through a console restart.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/win/netinfo.h"
#include "tests/Student/program/student_harness.h"
#include "tests/teacher/program/console_harness.h"

namespace {

using console_test::Console;
using console_test::ConsoleFolder;
using student_test::Student;
using student_test::StudentFolder;

constexpr const char* kConsoleLogin = "监考机";

// The console listens on the machine's first address.
std::string LocalIp() {
  std::vector<std::string> ips = GetLocalIpv4Addresses();
  return ips.empty() ? "127.0.0.1" : ips.front();
}

class StudentWithConsole : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(web_.Start({}, true, false));
    firstPort_ = console_test::FreePortRange();
    ASSERT_NE(firstPort_, 0);
    consoleFolder_ = std::make_unique<ConsoleFolder>(web_, firstPort_);
    // The student runs the version the console offers: no update.
    consoleFolder_->SetIni("version.ini", "current", "vevidaz", "2.2.0");
  }

  void StartConsole(Console& console) {
    ASSERT_TRUE(console.Start(*consoleFolder_));
    ASSERT_TRUE(console.WaitWindow(kConsoleLogin));
    ASSERT_TRUE(console_test::WaitIni(*consoleFolder_, "history.ini", "config", "port"));
  }

  std::unique_ptr<StudentFolder> MakeStudent() {
    return std::make_unique<StudentFolder>(std::map<std::string, std::string>{
        {"discovery_first_port", std::to_string(firstPort_)}, {"updater_wait_seconds", "5"}});
  }

  int CommandPort() { return std::atoi(consoleFolder_->Ini("history.ini", "config", "port").c_str()); }

  standin_test::WebStandin web_;
  int firstPort_ = 0;
  std::unique_ptr<ConsoleFolder> consoleFolder_;
};

TEST_F(StudentWithConsole, FindsTheConsoleTakesASeatAndWaitsForLogins) {
  Console console;
  StartConsole(console);
  auto folder = MakeStudent();
  // A console remembered by address alone: discovery runs and, finding that
  // very console, connects without asking.
  folder->SetIni("history.ini", "config", "ip", LocalIp());
  Student student;
  ASSERT_TRUE(student.Start(*folder));
  ASSERT_TRUE(folder->WaitLog("连接老师端成功(tcp)"));
  EXPECT_NE(folder->Logs().find("监考机端口：" + std::to_string(CommandPort())), std::string::npos);
  // No seat for this machine yet: the seat pane asks for one.
  ASSERT_TRUE(student_test::WaitUntil([&] { return student.Visible(student.MainWindow(), "seatWnd"); }));
  ASSERT_TRUE(student.Type(student.MainWindow(), "seatEdit", "3"));
  ASSERT_TRUE(student.Click(student.MainWindow(), "seat_okBtn"));
  ASSERT_TRUE(student.WaitMainText("center_text", "未允许登录, 请稍等..."));
  EXPECT_EQ(student.Main("seatNoLab"), "003");
  EXPECT_EQ(folder->Ini("history.ini", "config", "port"), std::to_string(CommandPort()));
  EXPECT_EQ(folder->Ini("version.ini", "running", "main"), "1");

  ASSERT_TRUE(student.Click(student.MainWindow(), "close"));
  EXPECT_EQ(student.Wait(), 0);
  EXPECT_EQ(folder->Ini("version.ini", "running", "main"), "0");
}

TEST_F(StudentWithConsole, ReconnectsAfterTheConsoleRestartsAndResumes) {
  auto folder = MakeStudent();
  Student student;
  {
    Console console;
    StartConsole(console);
    folder->SetIni("history.ini", "config", "ip", LocalIp());
    folder->SetIni("history.ini", "config", "port", std::to_string(CommandPort()));
    ASSERT_TRUE(student.Start(*folder));
    ASSERT_TRUE(student_test::WaitUntil([&] { return student.Visible(student.MainWindow(), "seatWnd"); }));
    ASSERT_TRUE(student.Type(student.MainWindow(), "seatEdit", "4"));
    ASSERT_TRUE(student.Click(student.MainWindow(), "seat_okBtn"));
    ASSERT_TRUE(student.WaitMainText("center_text", "未允许登录, 请稍等..."));
    ASSERT_TRUE(console.Click(kConsoleLogin, "closeBtn"));
    ASSERT_EQ(console.Wait(), 0);
  }
  // Four failed pings five seconds apart: the reconnecting page.
  ASSERT_TRUE(student.WaitMainText("center_text", "正在重连网络，请稍等..."));
  if (const char* dir = std::getenv("STUDENT_PNG_DIR")) {
    EXPECT_TRUE(student.Png(student.MainWindow(), std::string(dir) + "/reconnecting.png"));
  }
  Console again;
  StartConsole(again);
  // The console keeps its seat table: the student comes back to its page.
  ASSERT_TRUE(student.WaitMainText("center_text", "未允许登录, 请稍等..."));
  EXPECT_EQ(student.Main("seatNoLab"), "004");
  EXPECT_NE(folder->Logs().find("重连完毕，回到登录界面"), std::string::npos);
}

}  // namespace
