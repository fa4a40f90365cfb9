// The real student program's score review on the display: a console that
// logs the student in to the review, the web stand-in's score page, which
// plays the student's recording as it opens and once more after its end.
// The audio is downloaded once, directly or through the console's proxy
// (the proxy stand-in), and each play ends with playEnd() in the page; a
// page that cannot be loaded shows the failure page.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <rapidjson/document.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>

#include "tests/Student/program/fake_console.h"
#include "tests/Student/program/student_harness.h"
#include "tests/standins/web/standin_process.h"
#include "tests/support/child_process.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using student_test::FakeConsole;
using student_test::PngPath;
using student_test::Student;
using student_test::StudentFolder;
using student_test::WaitUntil;

constexpr const char* kSkin = "consult_wnd.xml";
constexpr const char* kAudioPath = "/files/audio/7001_12.wav";

// A port that was free a moment ago.
int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  close(fd);
  return port;
}

bool Listening(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// The pages need the display: the student runs on it with the toolkit.
std::vector<std::string> DisplayEnv() {
  if (const char* display = std::getenv("DISPLAY"); display != nullptr && *display != '\0') {
    return {"UI_BACKEND=gtk", std::string("DISPLAY=") + display};
  }
  return {};
}

// One request that the web stand-in recorded.
struct Request {
  std::string path;
  std::string call;  // a page trace's call
  std::string userAgent;
  std::string via;
};

class ScoreReview : public ::testing::Test {
 protected:
  void SetUp() override {
    if (DisplayEnv().empty()) GTEST_SKIP() << "the review page needs a display";
    ASSERT_TRUE(web_.Start({}, false, true));
    console_.loginType = 1;
  }

  void TearDown() override {
    if (HasFailure()) std::cerr << "the student program is " << (student_.Running() ? "running" : "gone") << "\n";
    if (proxy_.pid() > 0) kill(-proxy_.pid(), SIGKILL);
    proxy_.Kill();
  }

  // Logs in to the review; the review window opens on the page site.
  void OpenReview(const std::string& pageSite) {
    folder_ = std::make_unique<StudentFolder>(std::map<std::string, std::string>{{"page_site", pageSite}});
    folder_->UseConsole(console_.port());
    ASSERT_TRUE(student_.Start(*folder_, "ui.sock", DisplayEnv()));
    ASSERT_TRUE(student_test::LogInAndConfirm(student_, "s7001", "张三"));
    ASSERT_TRUE(student_.WaitSkin(kSkin));
    review_ = student_.WindowOfSkin(kSkin);
  }

  // The console's proxy, as the console starts it, on a free port.
  void StartProxy() {
    const int port = FreePort();
    ASSERT_NE(port, 0);
    const std::string program = PROXY_STANDIN_PATH;
    const std::string portText = std::to_string(port);
    char* argv[] = {const_cast<char*>(program.c_str()),  const_cast<char*>("-H"),
                    const_cast<char*>("127.0.0.1"),      const_cast<char*>("-p"),
                    const_cast<char*>(portText.c_str()), nullptr};
    // In a process group of its own, with its worker, so that both end with
    // the test; its output goes nowhere.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ASSERT_EQ(rc, 0);
    proxy_.Started(pid);
    ASSERT_TRUE(WaitUntil([&] { return Listening(port); }));
    console_.proxyPort = port;
  }

  std::vector<Request> Requests() {
    std::vector<Request> out;
    for (const std::string& line : web_.RecordLines()) {
      rapidjson::Document d;
      d.Parse(line.c_str());
      if (d.HasParseError() || !d.IsObject() || !d.HasMember("path")) continue;
      Request r;
      r.path = d["path"].GetString();
      if (d.HasMember("params") && d["params"].IsObject() && d["params"].HasMember("call")) {
        r.call = d["params"]["call"].GetString();
      }
      if (d.HasMember("headers") && d["headers"].IsObject()) {
        for (const auto& h : d["headers"].GetObject()) {
          const std::string name = h.name.GetString();
          if (strcasecmp(name.c_str(), "User-Agent") == 0) r.userAgent = h.value.GetString();
          if (strcasecmp(name.c_str(), "Via") == 0) r.via = h.value.GetString();
        }
      }
      out.push_back(r);
    }
    return out;
  }

  int CountTrace(const std::string& call) {
    int n = 0;
    for (const Request& r : Requests()) n += r.path == "/exam/trace" && r.call == call;
    return n;
  }

  std::vector<Request> AudioRequests() {
    std::vector<Request> out;
    for (const Request& r : Requests()) {
      if (r.path == kAudioPath) out.push_back(r);
    }
    return out;
  }

  // Both plays have ended in the page; one download served both.
  void PlaysTwiceFromOneDownload() {
    ASSERT_TRUE(WaitUntil([&] { return CountTrace("page:playEnd") >= 2; }))
        << CountTrace("bridge:startPlay") << " startPlay, " << CountTrace("page:playEnd") << " playEnd";
    EXPECT_EQ(CountTrace("bridge:startPlay"), 2);
    EXPECT_EQ(AudioRequests().size(), 1u);
    size_t cached = 0;
    for (const auto& entry : fs::directory_iterator(folder_->File("AudioDownload"))) {
      cached += entry.path().filename().string().rfind("7001_", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(cached, 1u);
    EXPECT_TRUE(folder_->WaitLog("ExecuteJavaScript: playEnd"));
    // The page's address carries the token; the log never does.
    EXPECT_EQ(folder_->Logs().find("tok-SECRET-7"), std::string::npos);
  }

  // A picture of the window as the screen shows it, the page included (the
  // toolkit's own picture has no page in it).
  void Png(const std::string& name) {
    const std::string path = PngPath(name);
    if (path.empty()) return;
    rapidjson::Document d;
    d.Parse(student_.Request("{\"op\":\"windows\"}").c_str());
    ASSERT_TRUE(d.IsObject() && d.HasMember("windows"));
    for (const auto& w : d["windows"].GetArray()) {
      if (std::to_string(w["hwnd"].GetUint64()) != review_ || !w.HasMember("xid")) continue;
      const std::string command = "import -window " + std::to_string(w["xid"].GetUint64()) + " " + path;
      EXPECT_EQ(std::system(command.c_str()), 0) << command;
    }
  }

  standin_test::WebStandin web_;
  FakeConsole console_;
  std::unique_ptr<StudentFolder> folder_;
  Student student_;
  testsupport::ChildProcess proxy_;
  std::string review_;
};

TEST_F(ScoreReview, PlaysTheRecordingDownloadedOnceDirectly) {
  OpenReview(web_.http_url());
  PlaysTwiceFromOneDownload();
  ASSERT_EQ(AudioRequests().size(), 1u);
  EXPECT_EQ(AudioRequests()[0].userAgent, "");
  EXPECT_EQ(AudioRequests()[0].via, "");
  EXPECT_TRUE(student_.Visible(review_, "cefLy"));
  Png("review");
}

TEST_F(ScoreReview, DownloadsThroughTheConsolesProxyWhenTheWebIsOutOfReach) {
  // The web service's host does not resolve here, so the machine counts as
  // cut off; the console tells it its proxy at the login.
  StartProxy();
  OpenReview(web_.http_url());
  ASSERT_TRUE(folder_->WaitLog("收到代理信息！port=" + std::to_string(console_.proxyPort.load())));
  PlaysTwiceFromOneDownload();
  ASSERT_EQ(AudioRequests().size(), 1u);
  EXPECT_EQ(AudioRequests()[0].userAgent, "dorozi-curl/1.0");
  EXPECT_EQ(AudioRequests()[0].via, "1.1 vazezezu");
}

// A refresh opens a new window over the one that asked, which stays until the
// next refresh; each new page plays from the cached file, and the end of the
// review closes the windows that are left.
TEST_F(ScoreReview, ARefreshReplacesTheWindowAndTheEndOfTheReviewClosesIt) {
  OpenReview(web_.http_url());
  ASSERT_TRUE(WaitUntil([&] { return CountTrace("page:playEnd") >= 2; }));
  const std::string first = review_;

  ASSERT_TRUE(student_.Click(first, "headRefreshBtn"));
  ASSERT_TRUE(WaitUntil([&] { return student_.WindowsOfSkin(kSkin).size() == 2; }));
  const std::string second = student_.WindowOfSkin(kSkin);
  EXPECT_NE(second, first);
  EXPECT_TRUE(folder_->WaitLog("刷新！"));
  // The play ends reach the new page: both of its plays finish.
  ASSERT_TRUE(WaitUntil([&] { return CountTrace("page:playEnd") >= 4; }));

  ASSERT_TRUE(student_.Click(second, "headRefreshBtn"));
  // The first window goes; the second stays under the third.
  ASSERT_TRUE(WaitUntil([&] {
    const std::vector<std::string> open = student_.WindowsOfSkin(kSkin);
    return open.size() == 2 && open[0] == second && open[1] != second;
  }));
  // Closing the first window left the third's page alone.
  ASSERT_TRUE(WaitUntil([&] { return CountTrace("page:playEnd") >= 6; }));
  EXPECT_EQ(AudioRequests().size(), 1u);

  // The console ends the review: no review window is left.
  console_.SendExamInfo(8);
  ASSERT_TRUE(student_.WaitSkin(kSkin, false));
  EXPECT_TRUE(student_.WaitMainText("center_text1", "本次查阅已结束"));
  EXPECT_TRUE(folder_->WaitLog("查阅结束"));
  EXPECT_EQ(folder_->Logs().find("tok-SECRET-7"), std::string::npos);
}

TEST_F(ScoreReview, APageThatCannotLoadShowsTheFailurePage) {
  OpenReview("http://127.0.0.1:" + std::to_string(FreePort()));
  ASSERT_TRUE(WaitUntil([&] { return !student_.Visible(review_, "cefLy"); }));
  EXPECT_TRUE(student_.Visible(review_, "refreshBtn"));
  EXPECT_EQ(student_.Text(review_, "failLab"), "页面加载失败，请检查网络后刷新");
  EXPECT_TRUE(AudioRequests().empty());
  Png("review_failed");
  // Its button has the main window open a new review window.
  ASSERT_TRUE(student_.Click(review_, "refreshBtn"));
  ASSERT_TRUE(WaitUntil([&] {
    const std::string now = student_.WindowOfSkin(kSkin);
    return !now.empty() && now != review_;
  }));
}

}  // namespace
