// The update installer stand-in: its message-1025 exchange with a window of
// this process, its command line, and the download it makes only when told.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/process.h"
#include "platform/win/window.h"
#include "standins/common/digest.h"
#include "tests/standins/web/client.h"
#include "tests/support/wait.h"

namespace standin_test {
namespace {

constexpr UINT kMsg = WM_USER + 1;  // 1025

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class InstallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = CreateMessageWindow([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
    ASSERT_NE(window_, 0u);
    ::setenv("STANDIN_INSTALLER_RECORD", record().c_str(), 1);
  }
  void TearDown() override {
    if (pid_ != 0 && IsProcessRunning(pid_)) KillProcess(pid_);
    WaitProcess(pid_, 5000);
    ::unsetenv("STANDIN_INSTALLER_RECORD");
    ::unsetenv("SITE_CA_FILE");
    DestroyWindow(window_);
  }

  void Start(const std::vector<std::string>& args) {
    pid_ = SpawnProcess(INSTALLER_STANDIN_PATH, args);
    ASSERT_NE(pid_, 0u);
  }
  std::vector<std::string> ConsoleArgs(const std::string& zip) const {
    return {"hwnd:" + std::to_string(window_), "zip:" + zip};
  }
  // The next 1025 that reaches the window, or nothing within the limit.
  bool NextAnnouncement(MSG* got, int limit_ms = testsupport::kPatienceMs) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    while (std::chrono::steady_clock::now() < until) {
      if (PeekMessage(got, window_, 0, 0, PM_REMOVE) && got->message == kMsg) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  int Exit() {
    int code = -1;
    EXPECT_TRUE(WaitProcess(pid_, 20000, &code)) << "the installer did not end";
    return code;
  }
  rapidjson::Document LastRecord() {
    std::string text = ReadAll(record());
    size_t end = text.find_last_not_of('\n');
    size_t start = end == std::string::npos ? 0 : text.rfind('\n', end);
    return Parse(text.substr(start == std::string::npos ? 0 : start + 1));
  }
  std::string record() const { return dir_.path() + "/installer.jsonl"; }

  TempDir dir_;
  HWND window_ = 0;
  ProcessId pid_ = 0;
};

TEST_F(InstallerTest, AnnouncesItselfAndEndsOnTheConsolesAnswer) {
  const std::string zip = "https://127.0.0.1:9/files/update/teacher.zip";
  Start(ConsoleArgs(zip));
  MSG msg;
  ASSERT_TRUE(NextAnnouncement(&msg));
  EXPECT_EQ(msg.wParam, 0u);
  HWND installer = static_cast<HWND>(msg.lParam);
  EXPECT_EQ(HandleProcessId(installer), pid_) << "lParam is not the installer's own window";
  // As the console closes: 1025, wParam 0, lParam its own handle.
  ASSERT_TRUE(PostMessage(installer, kMsg, 0, static_cast<LPARAM>(window_)));
  EXPECT_EQ(Exit(), 0);

  rapidjson::Document rec = LastRecord();
  ASSERT_TRUE(rec.IsObject());
  EXPECT_EQ(rec["hwnd"].GetUint64(), window_);
  EXPECT_EQ(std::string(rec["zip"].GetString()), zip);
  EXPECT_EQ(rec["own_hwnd"].GetUint64(), installer);
  EXPECT_TRUE(rec["announced"].GetBool());
  EXPECT_TRUE(rec["answered"].GetBool());
  EXPECT_EQ(rec["ignored"].GetInt(), 0);
  EXPECT_FALSE(rec["download_allowed"].GetBool());
  EXPECT_FALSE(rec["downloaded"].GetBool());
}

TEST_F(InstallerTest, AnswersThatDoNotNameTheConsoleAreIgnored) {
  Start(ConsoleArgs("https://127.0.0.1:9/teacher.zip"));
  MSG msg;
  ASSERT_TRUE(NextAnnouncement(&msg));
  HWND installer = static_cast<HWND>(msg.lParam);
  ASSERT_TRUE(PostMessage(installer, kMsg, 0, static_cast<LPARAM>(window_ + 1)));
  ASSERT_TRUE(PostMessage(installer, kMsg, 1, static_cast<LPARAM>(window_)));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(IsProcessRunning(pid_)) << "ended on a stranger's message";
  ASSERT_TRUE(PostMessage(installer, kMsg, 0, static_cast<LPARAM>(window_)));
  EXPECT_EQ(Exit(), 0);
  rapidjson::Document rec = LastRecord();
  EXPECT_TRUE(rec["answered"].GetBool());
  EXPECT_EQ(rec["ignored"].GetInt(), 2);
}

TEST_F(InstallerTest, GivesUpWhenTheConsoleDoesNotAnswer) {
  Start({"hwnd:" + std::to_string(window_), "zip:https://127.0.0.1:9/teacher.zip", "--wait-ms", "300"});
  MSG msg;
  ASSERT_TRUE(NextAnnouncement(&msg));
  EXPECT_EQ(Exit(), 1);
  rapidjson::Document rec = LastRecord();
  EXPECT_TRUE(rec["announced"].GetBool());
  EXPECT_FALSE(rec["answered"].GetBool());
}

TEST_F(InstallerTest, ConsoleWindowThatIsGoneIsReportedAtOnce) {
  HWND gone = CreateMessageWindow([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
  DestroyWindow(gone);
  Start({"hwnd:" + std::to_string(gone), "zip:https://127.0.0.1:9/teacher.zip"});
  EXPECT_EQ(Exit(), 1);
  rapidjson::Document rec = LastRecord();
  EXPECT_FALSE(rec["announced"].GetBool());
  EXPECT_FALSE(rec["answered"].GetBool());
}

TEST_F(InstallerTest, BadCommandLinesAreRefusedWithoutContactingAnyone) {
  const std::string h = "hwnd:" + std::to_string(window_);
  const std::vector<std::vector<std::string>> lines = {
      {},
      {h},
      {"zip:https://x/teacher.zip"},
      {"hwnd:", "zip:https://x/teacher.zip"},
      {"hwnd:12ab", "zip:https://x/teacher.zip"},
      {"hwnd:0", "zip:https://x/teacher.zip"},
      {"hwnd:99999999999999999999", "zip:https://x/teacher.zip"},
      {h, "zip:"},
      {h, h, "zip:https://x/teacher.zip"},
      {h, "zip:https://x/a.zip", "zip:https://x/b.zip"},
      {h, "zip:https://x/teacher.zip", "--bogus"},
      {h, "zip:https://x/teacher.zip", "--wait-ms", "soon"},
  };
  for (const auto& line : lines) {
    std::string shown;
    for (const auto& arg : line) shown += arg + " ";
    SCOPED_TRACE(shown);
    Start(line);
    EXPECT_EQ(Exit(), 2);
    rapidjson::Document rec = LastRecord();
    ASSERT_TRUE(rec.IsObject());
    EXPECT_FALSE(rec["announced"].GetBool());
    EXPECT_FALSE(std::string(rec["error"].GetString()).empty());
  }
  MSG msg;
  EXPECT_FALSE(NextAnnouncement(&msg, 100));
}

// Runs the exchange with the web stand-in's update package as the address.
class InstallerDownloadTest : public InstallerTest {
 protected:
  void SetUp() override {
    InstallerTest::SetUp();
    ASSERT_FALSE(TestCaDir().empty());
    ASSERT_TRUE(web_.Start({}, true, false));
    zip_ = web_.https_url() + "/files/update/teacher.zip";
  }
  int RunExchange(const std::vector<std::string>& extra) {
    std::vector<std::string> args = ConsoleArgs(zip_);
    args.insert(args.end(), extra.begin(), extra.end());
    Start(args);
    MSG msg;
    if (!NextAnnouncement(&msg)) return -1;
    PostMessage(static_cast<HWND>(msg.lParam), kMsg, 0, static_cast<LPARAM>(window_));
    return Exit();
  }
  int PackageRequests() {
    int n = 0;
    for (const std::string& line : web_.RecordLines()) {
      if (line.find("/files/update/teacher.zip") != std::string::npos) ++n;
    }
    return n;
  }
  WebStandin web_;
  std::string zip_;
};

TEST_F(InstallerDownloadTest, DownloadsNothingUnlessTold) {
  ::setenv("SITE_CA_FILE", (TestCaDir() + "/ca.pem").c_str(), 1);
  EXPECT_EQ(RunExchange({}), 0);
  EXPECT_EQ(PackageRequests(), 0);
}

TEST_F(InstallerDownloadTest, ToldToDownloadItFetchesThePackageOverCheckedTls) {
  ::setenv("SITE_CA_FILE", (TestCaDir() + "/ca.pem").c_str(), 1);
  EXPECT_EQ(RunExchange({"--download"}), 0);
  EXPECT_EQ(PackageRequests(), 1);
  rapidjson::Document rec = LastRecord();
  EXPECT_TRUE(rec["downloaded"].GetBool()) << rec["error"].GetString();
  EXPECT_EQ(rec["http_status"].GetInt(), 200);
  std::string package = web_.data_dir() + "/files/update/teacher.zip";
  EXPECT_EQ(std::string(rec["md5"].GetString()), standin::FileMd5Hex(package));
  EXPECT_EQ(rec["bytes"].GetInt64(), static_cast<int64_t>(ReadAll(package).size()));
}

TEST_F(InstallerDownloadTest, UntrustedServerOrOtherSchemesAreNotFetched) {
  // Without the test CA the stand-in's certificate is not trusted.
  EXPECT_EQ(RunExchange({"--download"}), 3);
  rapidjson::Document rec = LastRecord();
  EXPECT_TRUE(rec["answered"].GetBool());
  EXPECT_FALSE(rec["downloaded"].GetBool());
  EXPECT_EQ(PackageRequests(), 0);

  // A package address that is a local file is refused.
  std::string secret = dir_.path() + "/secret.txt";
  std::ofstream(secret) << "not for the installer";
  zip_ = "file://" + secret;
  EXPECT_EQ(RunExchange({"--download"}), 3);
  rec = LastRecord();
  EXPECT_FALSE(rec["downloaded"].GetBool());
  EXPECT_EQ(rec["bytes"].GetInt64(), 0);
}

}  // namespace
}  // namespace standin_test
