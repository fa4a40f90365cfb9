// The exam room's worker threads reach the window only by posts: the server
// ping and its "no network" answers, and the paper package's download and
// checks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/win/win.h"
#include "teacher/foundation/msgcb.h"
#include "teacher/examroom/paperdownload.h"
#include "teacher/examroom/serverping.h"
#include "teacher/foundation/tool.h"
#include "base/zip.h"
#include "tests/support/tempdir.h"
#include "tests/support/wait.h"

namespace {

// A message window that records the round trips posted to it.
class PingTarget {
 public:
  PingTarget() {
    hwnd_ = CreateMessageWindow([this](HWND, UINT msg, WPARAM wParam, LPARAM lParam) -> LRESULT {
      if (msg == WM_LISTWND_CB && wParam == ShowNetWorkCb) values_.push_back(static_cast<int>(lParam));
      return 0;
    });
  }
  ~PingTarget() { Destroy(); }
  void Destroy() {
    if (hwnd_) DestroyWindow(hwnd_);
    hwnd_ = 0;
  }
  HWND hwnd() const { return hwnd_; }
  bool WaitFor(size_t n) {
    auto deadline = std::chrono::steady_clock::now() + testsupport::kPatience;
    while (values_.size() < n && std::chrono::steady_clock::now() < deadline) {
      MSG msg;
      if (PeekMessage(&msg, 0, 0, 0, PM_REMOVE))
        DispatchMessage(&msg);
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return values_.size() >= n;
  }
  const std::vector<int>& values() const { return values_; }

 private:
  HWND hwnd_ = 0;
  std::vector<int> values_;
};

TEST(ServerPing, PostsEachRoundAndStopsWithItsOwner) {
  PingTarget target;
  std::atomic<int> rounds{0};
  {
    ServerPing ping(
        target.hwnd(), [&] { return ++rounds == 1 ? 12 : -1; }, 10);
    ASSERT_TRUE(target.WaitFor(3));
  }
  const int after = rounds.load();
  EXPECT_EQ(target.values()[0], 12);
  EXPECT_EQ(target.values()[1], -1);
  // The ping's thread was joined with it: no round can follow.
  EXPECT_EQ(rounds.load(), after);
}

TEST(ServerPing, AWindowThatHasGoneIsNoTrouble) {
  PingTarget target;
  const HWND gone = target.hwnd();
  target.Destroy();
  std::atomic<int> rounds{0};
  ServerPing ping(
      gone, [&] { return ++rounds; }, 5);
  ASSERT_TRUE(testsupport::WaitUntil([&] { return rounds.load() >= 3; }));
}

TEST(ServerPing, AHostThatDoesNotResolveIsNoNetwork) {
  EXPECT_EQ(PingHostOnce("no-such-host.invalid"), -1);
  EXPECT_EQ(PingHostOnce(""), -1);
}

// The package is checked by its MD5 only and never opened: the console
// serves it to the students byte for byte and unpacks nothing itself.
TEST(PaperPackage, OnlyTheChecksumDecides) {
  testsupport::TempDir dir;
  std::filesystem::create_directories(dir.path() + "/src/audio");
  std::ofstream(dir.path() + "/src/index.html") << "<html></html>";
  std::ofstream(dir.path() + "/src/audio/prompt.wav") << "RIFF";
  const std::string zip = dir.path() + "/9001.zip";
  ASSERT_TRUE(ZipFolder(zip, {dir.path() + "/src/index.html", dir.path() + "/src/audio"}));
  const std::string md5 = GetFileMD5(zip, 32);
  ASSERT_EQ(md5.size(), 32u);

  EXPECT_EQ(CheckExamPackage(zip, md5), PackageCheck::kOk);
  EXPECT_EQ(CheckExamPackage(zip, ""), PackageCheck::kOk);
  EXPECT_EQ(CheckExamPackage(zip, "0123456789abcdef0123456789abcdef"), PackageCheck::kMd5Mismatch);
  EXPECT_EQ(CheckExamPackage(dir.path() + "/missing.zip", ""), PackageCheck::kMissing);
  const std::string text = dir.path() + "/text.zip";
  std::ofstream(text) << "not an archive";
  EXPECT_EQ(CheckExamPackage(text, GetFileMD5(text, 32)), PackageCheck::kOk);
  // Nothing was unpacked beside the packages.
  std::vector<std::string> entries;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) entries.push_back(e.path().filename().string());
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{"9001.zip", "src", "text.zip"}));
}

// An exam id from a reply that is not a plain file name: nothing outside the
// download folder is removed or written, and the window learns of a failed
// download.
TEST(PaperDownload, AnExamIdThatLeavesTheFolderIsRefused) {
  const std::string victim = GetExeDir() + "/victim-" + std::to_string(getpid()) + ".zip";
  std::ofstream(victim) << "not the console's to lose";
  const std::string downloads = GetExeDir() + "/download";
  const bool madeDownloads = std::filesystem::create_directories(downloads);  // as in every console folder
  std::vector<std::pair<UINT, LPARAM>> posts;
  HWND target = CreateMessageWindow([&posts](HWND, UINT msg, WPARAM wParam, LPARAM lParam) -> LRESULT {
    if (msg == WM_LISTWND_CB && wParam == DownloadProCb) posts.emplace_back(msg, lParam);
    if (msg == WM_PAPER_DOWNLOADED) posts.emplace_back(msg, static_cast<LPARAM>(wParam));
    return 0;
  });
  PaperDownload download;
  download.Start(target, "http://127.0.0.1:1/pkg/9001.zip", "../victim-" + std::to_string(getpid()));
  ASSERT_TRUE(testsupport::WaitUntil([&] {
    MSG msg;
    while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
    return posts.size() >= 2;
  }));
  DestroyWindow(target);
  EXPECT_EQ(posts, (std::vector<std::pair<UINT, LPARAM>>{{WM_LISTWND_CB, -1}, {WM_PAPER_DOWNLOADED, 0}}));
  std::ifstream in(victim);
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "not the console's to lose");
  std::filesystem::remove(victim);
  if (madeDownloads) std::filesystem::remove_all(downloads);
}

// The package's address comes from the content reply: one of another scheme
// than http and https fails the download, and nothing lands as the package
// the room would serve.
TEST(PaperDownload, AnAddressOutsideTheWebIsRefused) {
  testsupport::TempDir dir;
  const std::string secret = dir.Write("local.zip", "not the peer's to read");
  const std::string downloads = GetExeDir() + "/download";
  const bool madeDownloads = std::filesystem::create_directories(downloads);
  const std::string examId = "webonly" + std::to_string(getpid());
  for (const std::string& url : {"file://" + secret, "file://" + secret + "#.zip"}) {
    SCOPED_TRACE(url);
    std::vector<std::pair<UINT, LPARAM>> posts;
    HWND target = CreateMessageWindow([&posts](HWND, UINT msg, WPARAM wParam, LPARAM lParam) -> LRESULT {
      if (msg == WM_LISTWND_CB && wParam == DownloadProCb) posts.emplace_back(msg, lParam);
      if (msg == WM_PAPER_DOWNLOADED) posts.emplace_back(msg, static_cast<LPARAM>(wParam));
      return 0;
    });
    PaperDownload download;
    download.Start(target, url, examId);
    ASSERT_TRUE(testsupport::WaitUntil([&] {
      MSG msg;
      while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
      return !posts.empty() && posts.back().first == WM_PAPER_DOWNLOADED;
    }));
    DestroyWindow(target);
    EXPECT_EQ(posts, (std::vector<std::pair<UINT, LPARAM>>{{WM_LISTWND_CB, -1}, {WM_PAPER_DOWNLOADED, 0}}));
    EXPECT_FALSE(std::filesystem::exists(ExamPackagePath(examId)));
    EXPECT_FALSE(std::filesystem::exists(ExamPackagePath(examId) + ".part"));
  }
  std::filesystem::remove(ExamPackagePath(examId));
  if (madeDownloads) std::filesystem::remove_all(downloads);
}

}  // namespace
