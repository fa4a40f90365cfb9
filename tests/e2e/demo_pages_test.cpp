// The README's main job on a display: scripts/demo.sh --exam as a teacher
// runs it. Once signed in, the console's two page buttons open their pages
// (发布考试 the publish page, 查看成绩 the review with its local proxy), each
// page loads (it reports its loadEnd() to the web stand-in) and no network
// fault is shown. The demo is the one under test: its stand-ins, its page
// site and the proxy in its console folder.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <rapidjson/document.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "tests/e2e/automation_peer.h"
#include "tests/support/tempdir.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// True once a page of that name reported the call to the web stand-in.
bool PageReported(const std::string& record, const std::string& page, const std::string& call) {
  std::ifstream in(record);
  std::string line;
  while (std::getline(in, line)) {
    rapidjson::Document d;
    d.Parse(line.c_str());
    if (d.HasParseError() || !d.IsObject() || !d.HasMember("path") || !d["path"].IsString() ||
        std::string(d["path"].GetString()) != "/exam/trace" || !d.HasMember("params")) {
      continue;
    }
    const auto& p = d["params"];
    if (p.HasMember("page") && p["page"].IsString() && p["page"].GetString() == page && p.HasMember("call") &&
        p["call"].IsString() && p["call"].GetString() == call) {
      return true;
    }
  }
  return false;
}

class DemoPages : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') GTEST_SKIP() << "no display (run under xvfb-run)";
  }

  void TearDown() override {
    if (demo_ <= 0) return;
    // The whole group, as a terminal's Ctrl-C does: the demo cleans up.
    kill(-demo_, SIGTERM);
    int status = 0;
    const bool ended = testsupport::WaitUntil([&] { return waitpid(demo_, &status, WNOHANG) == demo_; });
    if (!ended) {
      kill(-demo_, SIGKILL);
      waitpid(demo_, &status, 0);
    }
  }

  // Starts the demo in a process group of its own; its folder lands in the
  // test's temporary folder.
  void StartDemo() {
    const std::string out = dir_.path() + "/demo.out";
    demo_ = fork();
    ASSERT_GE(demo_, 0);
    if (demo_ == 0) {
      setpgid(0, 0);
      const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(fd, 1);
      dup2(fd, 2);
      setenv("TMPDIR", dir_.path().c_str(), 1);
      setenv("BUILD_DIR", VUDAZE_BUILD_DIR, 1);
      execl("/bin/bash", "bash", DEMO_SCRIPT, "--exam", "--students", "1", "--no-build", static_cast<char*>(nullptr));
      _exit(127);
    }
    setpgid(demo_, demo_);
    const std::regex consoleLine("console: +(\\S+)/console ");
    std::smatch m;
    std::string text;
    ASSERT_TRUE(testsupport::WaitUntil([&] {
      text = ReadAll(out);
      return std::regex_search(text, m, consoleLine);
    })) << text;
    work_ = m[1];
  }

  testsupport::TempDir dir_;
  pid_t demo_ = -1;
  std::string work_;
};

TEST_F(DemoPages, TheTeachersPageButtonsOpenPagesThatLoad) {
  StartDemo();
  ASSERT_FALSE(work_.empty());
  const std::string console = work_ + "/console";
  EXPECT_TRUE(fs::exists(console + "/vazezezu")) << "no review proxy beside the console";
  const std::string signIn = std::string(CLASSROOM_DRIVER_PATH) + " --console '" + console + "' --student '" + work_ +
                             "/student-1' --exam formal --through 'sign in' >'" + dir_.path() + "/driver.out' 2>&1";
  ASSERT_EQ(std::system(signIn.c_str()), 0) << ReadAll(dir_.path() + "/driver.out");

  classroom::AutomationPeer peer(console + "/ui.sock");
  const std::string list = peer.WindowOfSkin("list_wnd.xml");
  ASSERT_FALSE(list.empty());
  const std::string record = work_ + "/web-record.jsonl";
  struct Page {
    const char* button;
    const char* skin;
    const char* name;
  };
  for (const Page& page :
       {Page{"examMgrPublish", "cef_wnd.xml", "publish"}, Page{"examMgrLookup", "cef_consult_wnd.xml", "review"}}) {
    SCOPED_TRACE(page.button);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !peer.Visible(list, "maskWrap"); }));
    ASSERT_TRUE(peer.Click(list, page.button));
    std::string window;
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !(window = peer.WindowOfSkin(page.skin)).empty(); }));
    EXPECT_TRUE(testsupport::WaitUntil([&] { return PageReported(record, page.name, "bridge:loadEnd"); }))
        << "the page did not load";
    EXPECT_TRUE(peer.WindowOfSkin("pop_wnd.xml").empty()) << "a box is shown over the page";
    ASSERT_TRUE(peer.Click(window, "closeBtn"));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return peer.Closed(window, false); }));
  }
  std::string logs;
  for (const auto& entry : fs::directory_iterator(console + "/logs")) logs += ReadAll(entry.path().string());
  EXPECT_EQ(logs.find("代理启动失败"), std::string::npos);
  EXPECT_NE(logs.find("代理启动成功"), std::string::npos);
}

}  // namespace
