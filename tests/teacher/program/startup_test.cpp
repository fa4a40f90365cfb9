// The console program starting: one instance only, the running flag of
// version.ini, and the classroom network's first port.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/teacher/program/console_harness.h"

namespace {

using console_test::Console;
using console_test::ConsoleFolder;

constexpr const char* kLogin = "监考机";

class ConsoleStartup : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(web_.Start({}, true, false));
    firstPort_ = console_test::FreePortRange();
    ASSERT_NE(firstPort_, 0);
    folder_ = std::make_unique<ConsoleFolder>(web_, firstPort_);
  }

  standin_test::WebStandin web_;
  int firstPort_ = 0;
  std::unique_ptr<ConsoleFolder> folder_;
};

TEST_F(ConsoleStartup, SecondStartIsRefusedAndTheRunningFlagFollowsTheFirst) {
  Console first;
  ASSERT_TRUE(first.Start(*folder_));
  ASSERT_TRUE(first.WaitWindow(kLogin));
  ASSERT_TRUE(console_test::WaitIni(*folder_, "history.ini", "config", "port"));
  // The update check's reply is the first console's last write to version.ini.
  ASSERT_TRUE(testsupport::WaitUntil([&] { return folder_->Logs().find("版本信息 [update]") != std::string::npos; }));
  EXPECT_EQ(folder_->Ini("version.ini", "running", "main"), "1");
  const std::string versionIni = folder_->ReadText("version.ini");

  Console second;
  ASSERT_TRUE(second.Start(*folder_, "ui2.sock"));
  ASSERT_TRUE(second.WaitWindow("CDownloadWnd"));
  EXPECT_EQ(second.Text("CDownloadWnd", "msgText"), "当前已启动Zuvuva监考机，不可同时启动多个Zuvuva监考机！");
  ASSERT_TRUE(second.Click("CDownloadWnd", "confirmBtn"));
  EXPECT_EQ(second.Wait(), 0);
  EXPECT_EQ(folder_->ReadText("version.ini"), versionIni);
  EXPECT_TRUE(first.Running());

  ASSERT_TRUE(first.Click(kLogin, "closeBtn"));
  EXPECT_EQ(first.Wait(), 0);
  EXPECT_EQ(folder_->Ini("version.ini", "running", "main"), "0");
}

// The instance locks are the user's: a copy of the console in another
// folder, started while the first runs, is refused in the same way. Both
// use the user's runtime folder as installed (one made for this test).
TEST_F(ConsoleStartup, ACopyInAnotherFolderIsRefusedToo) {
  testsupport::TempDir runtime;
  ASSERT_EQ(chmod(runtime.path().c_str(), 0700), 0);
  const std::vector<std::string> asInstalled = {"VUDAZE_RUNTIME_DIR=", "XDG_RUNTIME_DIR=" + runtime.path()};
  Console first;
  ASSERT_TRUE(first.Start(*folder_, "ui.sock", asInstalled));
  ASSERT_TRUE(first.WaitWindow(kLogin));

  ConsoleFolder elsewhere(web_, firstPort_);
  const std::string untouched = elsewhere.ReadText("version.ini");
  Console second;
  ASSERT_TRUE(second.Start(elsewhere, "ui.sock", asInstalled));
  ASSERT_TRUE(second.WaitWindow("CDownloadWnd"));
  EXPECT_EQ(second.Text("CDownloadWnd", "msgText"), "当前已启动Zuvuva监考机，不可同时启动多个Zuvuva监考机！");
  ASSERT_TRUE(second.Click("CDownloadWnd", "confirmBtn"));
  EXPECT_EQ(second.Wait(), 0);
  EXPECT_EQ(elsewhere.ReadText("version.ini"), untouched);
  EXPECT_TRUE(first.Running());

  ASSERT_TRUE(first.Click(kLogin, "closeBtn"));
  EXPECT_EQ(first.Wait(), 0);
}

TEST_F(ConsoleStartup, AFlagLeftAtOneByACrashIsOnlyLogged) {
  folder_->SetIni("version.ini", "running", "main", "1");
  Console console;
  ASSERT_TRUE(console.Start(*folder_));
  ASSERT_TRUE(console.WaitWindow(kLogin));
  ASSERT_TRUE(console_test::WaitIni(*folder_, "history.ini", "config", "port"));
  EXPECT_NE(folder_->Logs().find("runStatus=1"), std::string::npos);
  ASSERT_TRUE(console.Click(kLogin, "closeBtn"));
  EXPECT_EQ(console.Wait(), 0);
  EXPECT_EQ(folder_->Ini("version.ini", "running", "main"), "0");
}

// Files that older installs left beside the console go at its start; the
// console updater of this platform, "Vidura", is not one of them.
TEST_F(ConsoleStartup, LeftoverFilesGoButTheUpdaterStays) {
  for (const char* name : {"Vidura.exe", "Evaluate.exe", "Vidura"}) std::ofstream(folder_->File(name)) << name;
  Console console;
  ASSERT_TRUE(console.Start(*folder_));
  ASSERT_TRUE(console.WaitWindow(kLogin));
  EXPECT_FALSE(std::filesystem::exists(folder_->File("Vidura.exe")));
  EXPECT_FALSE(std::filesystem::exists(folder_->File("Evaluate.exe")));
  EXPECT_EQ(folder_->ReadText("Vidura"), "Vidura");
  ASSERT_TRUE(console.Click(kLogin, "closeBtn"));
  EXPECT_EQ(console.Wait(), 0);
}

// Where the classroom network ends up for a saved port, with the first
// discovery port held by someone else or not.
struct PortCase {
  const char* name;
  int savedOffset;  // saved [config] port relative to the first port; -1: none, -2: a port outside the range, -3: "0"
  bool firstTaken;
  int expectedOffset;  // -2: the outside port itself
};

void PrintTo(const PortCase& c, std::ostream* os) { *os << c.name; }

class ConsolePorts : public ConsoleStartup, public ::testing::WithParamInterface<PortCase> {};

int HoldUdp(int port) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

TEST_P(ConsolePorts, CommandPortIsUsedAndSaved) {
  const PortCase& c = GetParam();
  int outside = 0;
  if (c.savedOffset == -2) {
    // A port of the test's own: any other free port may be taken by another
    // program before the console binds it.
    outside = firstPort_ + console_test::kPortPastRange;
    folder_->SetIni("history.ini", "config", "port", std::to_string(outside));
  } else if (c.savedOffset == -3) {
    folder_->SetIni("history.ini", "config", "port", "0");
  } else if (c.savedOffset >= 0) {
    folder_->SetIni("history.ini", "config", "port", std::to_string(firstPort_ + c.savedOffset));
  }
  int held = -1;
  if (c.firstTaken) {
    held = HoldUdp(firstPort_);
    ASSERT_GE(held, 0);
  }
  const std::string expected = std::to_string(c.expectedOffset == -2 ? outside : firstPort_ + c.expectedOffset);

  Console console;
  ASSERT_TRUE(console.Start(*folder_));
  EXPECT_TRUE(console_test::WaitUntil([&] {
    return folder_->Ini("history.ini", "config", "port") == expected &&
           folder_->Logs().find("TCP server 开始监听") != std::string::npos;
  })) << "saved port "
      << folder_->Ini("history.ini", "config", "port") << ", expected " << expected;
  const bool discovered = folder_->Logs().find("UDP server 开始监听") != std::string::npos;
  EXPECT_EQ(discovered, c.expectedOffset != -2);
  ASSERT_TRUE(console.Click(kLogin, "closeBtn"));
  EXPECT_EQ(console.Wait(), 0);
  if (held >= 0) close(held);
}

INSTANTIATE_TEST_SUITE_P(Ports, ConsolePorts,
                         ::testing::Values(PortCase{"NoneSaved", -1, false, 0}, PortCase{"ZeroSaved", -3, false, 0},
                                           PortCase{"DiscoveryPortSaved", 2, false, 0},
                                           PortCase{"FirstPortTaken", -1, true, 1},
                                           PortCase{"PortOutsideTheRange", -2, false, -2}),
                         [](const ::testing::TestParamInfo<PortCase>& info) { return info.param.name; });

// Every discovery port taken: the port dialog asks, and a typed port
// starts the command server there; cancelling ends the console.
class ConsolePortDialog : public ConsoleStartup {
 protected:
  void StartWithDiscoveryTaken() {
    for (int p = firstPort_; p <= firstPort_ + 4; ++p) {
      held_.push_back(HoldUdp(p));
      ASSERT_GE(held_.back(), 0);
    }
    ASSERT_TRUE(console_.Start(*folder_));
    ASSERT_TRUE(console_.WaitWindow("CConfigWnd"));
    EXPECT_EQ(console_.Text("CConfigWnd", "lab"), "设置失败，请修改端口");
  }
  void TearDown() override {
    for (int fd : held_) close(fd);
  }

  std::vector<int> held_;
  Console console_;
};

TEST_F(ConsolePortDialog, TypedPortStartsTheCommandServer) {
  StartWithDiscoveryTaken();
  const int typed = console_test::FreePortRange();
  ASSERT_TRUE(console_.Type("CConfigWnd", "edit", std::to_string(typed)));
  ASSERT_TRUE(console_.Click("CConfigWnd", "confirmBtn"));
  EXPECT_TRUE(
      console_test::WaitUntil([&] { return folder_->Ini("history.ini", "config", "port") == std::to_string(typed); }));
  EXPECT_TRUE(console_test::WaitUntil([&] { return !console_.HasWindow("CConfigWnd"); }));
  ASSERT_TRUE(console_.Click(kLogin, "closeBtn"));
  EXPECT_EQ(console_.Wait(), 0);
}

TEST_F(ConsolePortDialog, CancelEndsTheConsole) {
  StartWithDiscoveryTaken();
  ASSERT_TRUE(console_.Click("CConfigWnd", "cancelBtn"));
  EXPECT_EQ(console_.Wait(), 0);
  EXPECT_EQ(folder_->Ini("history.ini", "config", "port"), "");
  EXPECT_EQ(folder_->Ini("version.ini", "running", "main"), "0");
}

}  // namespace
