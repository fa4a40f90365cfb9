// The update check of the login window against the web stand-in's offers:
// refused, postponed, accepted with the installer's handshake, a failed
// package download, and an update of the student package only.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/win/profile.h"
#include "tests/standins/web/client.h"
#include "tests/teacher/program/console_harness.h"

namespace {

using console_test::Console;
using console_test::ConsoleFolder;

constexpr const char* kLogin = "监考机";
constexpr const char* kNotice = "CUpdateWnd";
constexpr const char* kNewVersion = "Zuvuva_v3.3.0";

class ConsoleUpdate : public ::testing::Test {
 protected:
  // Waits for the notice before it returns, so it suits only tests whose arguments make an offer.
  // It returns void because the ASSERT macros can only leave such a function.
  void Start(const std::vector<std::string>& standinArgs, const std::vector<std::string>& env = {}) {
    ASSERT_TRUE(web_.Start(standinArgs, true, false));
    folder_ = std::make_unique<ConsoleFolder>(web_, console_test::FreePortRange());
    folder_->AddInstaller();
    std::vector<std::string> all = env;
    // Tells the installer where to write its record. Tests that expect no installer run check that
    // this file does not exist.
    all.push_back("STANDIN_INSTALLER_RECORD=" + folder_->File("installer.jsonl"));
    ASSERT_TRUE(console_.Start(*folder_, "ui.sock", all));
    ASSERT_TRUE(console_.WaitWindow(kNotice));
  }

  bool NetworkStarted() { return console_test::WaitIni(*folder_, "history.ini", "config", "port"); }

  // Members are destroyed in reverse order: the console goes first, then its folder, then the web
  // server it talks to.
  standin_test::WebStandin web_;
  std::unique_ptr<ConsoleFolder> folder_;
  Console console_;
};

TEST_F(ConsoleUpdate, RefusedForcedUpdateEndsTheConsole) {
  Start({"--offer-console-version", kNewVersion, "--force-update"});
  // The label puts a V in front of the whole version name, which gives VZuvuva_v3.3.0.
  EXPECT_EQ(console_.Text(kNotice, "versionLab"), std::string("V") + kNewVersion);
  EXPECT_TRUE(console_.Visible(kNotice, "forceUpdateBtn"));
  EXPECT_FALSE(console_.Visible(kNotice, "postponeBtn"));
  EXPECT_TRUE(console_.Visible(kLogin, "maskWrap"));
  ASSERT_TRUE(console_.Click(kNotice, "closeBtn"));
  EXPECT_EQ(console_.Wait(), 0);
  // The offer is recorded under [update] even when it is refused, while [current] keeps the
  // version that is installed.
  EXPECT_EQ(folder_->Ini("version.ini", "update", "vureziva"), kNewVersion);
  EXPECT_EQ(folder_->Ini("version.ini", "current", "vureziva"), "Zuvuva_v3.2.5");
  EXPECT_EQ(folder_->Ini("version.ini", "running", "main"), "0");
  EXPECT_EQ(folder_->Ini("history.ini", "config", "port"), "");
  EXPECT_NE(folder_->Logs().find("强更用户取消更新"), std::string::npos);
}

TEST_F(ConsoleUpdate, PostponedUpdateGoesOnToTheClassroomNetwork) {
  Start({"--offer-console-version", kNewVersion});
  EXPECT_FALSE(console_.Visible(kNotice, "forceUpdateBtn"));
  ASSERT_TRUE(console_.Click(kNotice, "postponeBtn"));
  ASSERT_TRUE(NetworkStarted());
  // The mask over the login window goes away once the update is postponed; in the forced case
  // above it is still shown beside the notice.
  EXPECT_FALSE(console_.Visible(kLogin, "maskWrap"));
  EXPECT_FALSE(std::filesystem::exists(folder_->File("installer.jsonl")));
  ASSERT_TRUE(console_.Click(kLogin, "closeBtn"));
  EXPECT_EQ(console_.Wait(), 0);
}

TEST_F(ConsoleUpdate, AcceptedUpdateDownloadsThePackageAndHandsOverToTheInstaller) {
  Start({"--offer-console-version", kNewVersion});
  // The window list has to be read before the click: the console ends after it and could no longer
  // answer, and the handle is compared with the installer's record further down.
  const std::string login = console_.Request("{\"op\":\"windows\"}");
  ASSERT_TRUE(console_.Click(kNotice, "updateBtn"));
  EXPECT_EQ(console_.Wait(), 0);
  EXPECT_EQ(folder_->Ini("version.ini", "running", "main"), "0");
  EXPECT_TRUE(std::filesystem::exists(folder_->File("update/teacher.zip")));

  // The installer is a process of its own and may write its record only after the console has
  // ended, hence the wait for text before parsing.
  ASSERT_TRUE(console_test::WaitUntil([&] { return !folder_->ReadText("installer.jsonl").empty(); }));
  const rapidjson::Document record = standin_test::Parse(folder_->ReadText("installer.jsonl"));
  ASSERT_TRUE(record.IsObject());
  EXPECT_TRUE(record["announced"].GetBool());
  EXPECT_TRUE(record["answered"].GetBool());
  EXPECT_EQ(record["exit_code"].GetInt(), 0);
  EXPECT_EQ(std::string(record["zip"].GetString()), web_.https_url() + "/files/update/teacher.zip");
  // The handle given to the installer is the login window's.
  EXPECT_NE(login.find("\"hwnd\":" + std::to_string(record["hwnd"].GetUint64())), std::string::npos);
  EXPECT_NE(folder_->Logs().find("更新程序发来消息"), std::string::npos);
}

TEST_F(ConsoleUpdate, FailedPackageDownloadIsAFailureAndStartsNoInstaller) {
  // The fault covers the package path only, so the version check still succeeds and the notice
  // comes up.
  Start({"--offer-console-version", kNewVersion, "--fault", "fail:/files/update/"});
  ASSERT_TRUE(console_.Click(kNotice, "updateBtn"));
  ASSERT_TRUE(console_.WaitWindow("CDownloadWnd"));
  EXPECT_EQ(console_.Text("CDownloadWnd", "msgText"), "下载更新包失败，请重试");
  ASSERT_TRUE(console_.Click("CDownloadWnd", "confirmBtn"));
  EXPECT_EQ(console_.Wait(), 0);
  // Nothing may be left under the package's name that could pass for a complete download.
  EXPECT_FALSE(std::filesystem::exists(folder_->File("update/teacher.zip")));
  EXPECT_FALSE(std::filesystem::exists(folder_->File("installer.jsonl")));
}

TEST_F(ConsoleUpdate, StudentOnlyUpdateLeavesTheLoginWindowUsable) {
  Start({"--offer-student-version", kNewVersion});
  ASSERT_TRUE(console_.Click(kNotice, "updateBtn"));
  // Unlike an update of the console itself, this one does not end the process: the same console
  // goes on to the network.
  ASSERT_TRUE(NetworkStarted());
  EXPECT_TRUE(std::filesystem::exists(folder_->File("update/student.zip")));
  EXPECT_FALSE(console_.Visible(kLogin, "maskWrap"));
  EXPECT_FALSE(console_.HasWindow("CDownloadWnd"));
  EXPECT_FALSE(std::filesystem::exists(folder_->File("installer.jsonl")));
  ASSERT_TRUE(console_.Click(kLogin, "closeBtn"));
  EXPECT_EQ(console_.Wait(), 0);
}

// The students are told [current] vevidaz as the version of the package the
// console hands out: once the student package is in place it is the offered
// one, and the next start has nothing to offer any more.
TEST_F(ConsoleUpdate, StudentOnlyUpdateRecordsTheStudentVersion) {
  Start({"--offer-student-version", kNewVersion});
  ASSERT_TRUE(console_.Click(kNotice, "updateBtn"));
  ASSERT_TRUE(NetworkStarted());
  EXPECT_EQ(folder_->Ini("version.ini", "current", "vevidaz"), kNewVersion);
  EXPECT_EQ(folder_->Ini("version.ini", "current", "vureziva"), "Zuvuva_v3.2.5");
  ASSERT_TRUE(console_.Click(kLogin, "closeBtn"));
  // The first console must have ended before a second one is started on the same folder.
  ASSERT_EQ(console_.Wait(), 0);
  EXPECT_NE(folder_->Logs().find(std::string("修改当前版本号 [current] vevidaz:") + kNewVersion), std::string::npos);

  // The same offer at the next start: no notice, straight on.
  folder_->SetIni("history.ini", "config", "port", "");
  Console again;
  ASSERT_TRUE(again.Start(*folder_, "ui2.sock"));
  // The port entry was reset before this start, so the value left by the first run cannot satisfy
  // the wait.
  ASSERT_TRUE(NetworkStarted());
  // Asked only after the network has started, when the update step is over; any earlier, a missing
  // notice would prove nothing.
  EXPECT_FALSE(again.HasWindow(kNotice));
  EXPECT_EQ(folder_->Ini("version.ini", "current", "vevidaz"), kNewVersion);
  ASSERT_TRUE(again.Click(kLogin, "closeBtn"));
  EXPECT_EQ(again.Wait(), 0);
}

// A student package that did not arrive changes no version.
TEST_F(ConsoleUpdate, FailedStudentPackageKeepsTheStudentVersion) {
  Start({"--offer-student-version", kNewVersion, "--fault", "fail:/files/update/"});
  ASSERT_TRUE(console_.Click(kNotice, "updateBtn"));
  ASSERT_TRUE(console_.WaitWindow("CDownloadWnd"));
  ASSERT_TRUE(console_.Click("CDownloadWnd", "confirmBtn"));
  EXPECT_EQ(console_.Wait(), 0);
  EXPECT_FALSE(std::filesystem::exists(folder_->File("update/student.zip")));
  EXPECT_EQ(folder_->Ini("version.ini", "current", "vevidaz"), "Zuvuva_v3.2.5");
}

// The update check itself failing ends the console after its message.
TEST(ConsoleUpdateCheck, UnusableRepliesEndTheConsoleWithTheirText) {
  struct Case {
    const char* name;
    std::vector<std::string> standinArgs;
    bool unreachable;
    const char* text;
  };
  const Case cases[] = {
      {"service failure", {"--fault", "fail:newVersion"}, false, "当前网络连接失败，请检查网络"},
      {"not JSON", {"--fault", "nonjson:newVersion"}, false, "当前网络连接失败，请检查网络"},
      {"service unreachable", {}, true, "当前网络连接失败，请检查网络"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    standin_test::WebStandin web;
    // Started in the unreachable case too, because the folder is built from it; the host is
    // overwritten afterwards, before the console reads it.
    ASSERT_TRUE(web.Start(c.standinArgs, true, false));
    ConsoleFolder folder(web, console_test::FreePortRange());
    if (c.unreachable) {
      WriteProfileString(folder.File("site.ini"), "site", "web_host",
                         "127.0.0.1:" + std::to_string(console_test::FreeTcpPort()));
    }
    Console console;
    ASSERT_TRUE(console.Start(folder));
    ASSERT_TRUE(console.WaitWindow("CDownloadWnd"));
    EXPECT_EQ(console.Text("CDownloadWnd", "msgText"), c.text);
    ASSERT_TRUE(console.Click("CDownloadWnd", "confirmBtn"));
    EXPECT_EQ(console.Wait(), 0);
    // After the message is confirmed the console ends without having gone on to the classroom
    // network.
    EXPECT_EQ(folder.Ini("history.ini", "config", "port"), "");
  }
}

}  // namespace
