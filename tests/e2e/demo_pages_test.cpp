// The README's main job on a display: scripts/demo.sh --exam as a teacher
// runs it. Once signed in, the console's two page buttons open their pages
// (发布考试 the publish page, 查看成绩 the review with its local proxy), each
// page loads (it reports its loadEnd() to the web stand-in) and no network
// fault is shown. The demo is the one under test: its stand-ins, its page
// site and the proxy in its console folder. The students' screens are
// windows of the display, one nested X server each.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <rapidjson/document.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/automation_peer.h"
#include "tests/support/page_patience.h"
#include "tests/support/tempdir.h"
#include "tests/support/wait.h"
#include "tests/support/xscreen.h"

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
  void StartDemo(int students = 1) {
    const std::string out = dir_.path() + "/demo.out";
    demo_ = fork();
    ASSERT_GE(demo_, 0);
    if (demo_ == 0) {
      setpgid(0, 0);
      const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(fd, 1);
      dup2(fd, 2);
      setenv("TMPDIR", dir_.path().c_str(), 1);
      if (!display_.empty()) setenv("DISPLAY", display_.c_str(), 1);
      setenv("BUILD_DIR", VUDAZE_BUILD_DIR, 1);
      execl("/bin/bash", "bash", DEMO_SCRIPT, "--exam", "--students", std::to_string(students).c_str(), "--no-build",
            static_cast<char*>(nullptr));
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
    demoOut_ = out;
  }

  testsupport::TempDir dir_;
  std::string display_;  // the demo's display; the test's own when empty
  pid_t demo_ = -1;
  std::string work_;
  std::string demoOut_;
};

// What a command printed ("" when it did not run).
std::string Output(const std::string& command) {
  std::string text;
  if (FILE* out = popen(command.c_str(), "r")) {
    char buf[4096];
    while (const size_t n = fread(buf, 1, sizeof buf, out)) text.append(buf, n);
    pclose(out);
  }
  return text;
}

// The process id of a running program of that path (0 when none runs).
pid_t PidOf(const std::string& program) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::error_code error;
    if (fs::read_symlink(entry.path() / "exe", error) == program) return std::atoi(entry.path().filename().c_str());
  }
  return 0;
}

// The DISPLAY a running program of that path was started with ("" when none
// runs).
std::string DisplayOf(const std::string& program) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::error_code error;
    if (fs::read_symlink(entry.path() / "exe", error) != program) continue;
    const std::string environ = ReadAll((entry.path() / "environ").string());
    for (size_t at = 0; at < environ.size(); at = environ.find('\0', at) + 1) {
      if (environ.compare(at, 8, "DISPLAY=") == 0) return environ.substr(at + 8, environ.find('\0', at) - at - 8);
      if (environ.find('\0', at) == std::string::npos) break;
    }
  }
  return "";
}

// A person runs the room on one display: each student machine shows its
// own screen, a window of that display, so that its lock-down covers that
// screen alone.
TEST_F(DemoPages, EachStudentMachineHasAScreenOfItsOwnOnTheDisplay) {
  StartDemo(2);
  ASSERT_FALSE(work_.empty());
  const std::string display = std::getenv("DISPLAY");
  std::set<std::string> screens;
  for (int i = 1; i <= 2; ++i) {
    SCOPED_TRACE(i);
    const std::string student = work_ + "/student-" + std::to_string(i) + "/Vevidaz";
    std::string shown;
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !(shown = DisplayOf(student)).empty(); })) << ReadAll(demoOut_);
    EXPECT_NE(shown, display);
    screens.insert(shown);
    EXPECT_NE(Output("xdpyinfo -display '" + shown + "' 2>&1").find("dimensions:    1024x720 pixels"),
              std::string::npos);
  }
  EXPECT_EQ(screens.size(), 2u) << "two students share a screen";
  const std::string windows = Output("xwininfo -root -tree 2>&1");
  for (const char* title : {"\"student-1\"", "\"student-2\""})
    EXPECT_NE(windows.find(title), std::string::npos) << title << " is not a window of the display:\n" << windows;
}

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
    EXPECT_TRUE(testsupport::WaitForPage([&] { return PageReported(record, page.name, "bridge:loadEnd"); }))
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

// The demo on a display of the test's own with a window manager, as a
// person runs it: the students' screens are framed windows there.
class DemoOnAFramedDisplay : public DemoPages {
 protected:
  void SetUp() override {
    ASSERT_TRUE(screen_.Start(true)) << "no Xvfb or no window manager";
    display_ = screen_.name();
  }

  // The X window of the display that bears the title (0 while none does).
  unsigned long WindowTitled(const std::string& title) {
    const std::string info = Output("xwininfo -display '" + display_ + "' -name '" + title + "' 2>/dev/null");
    std::smatch m;
    if (!std::regex_search(info, m, std::regex("Window id: (0x[0-9a-f]+)"))) return 0;
    return std::stoul(m[1], nullptr, 16);
  }

  // The window manager's windows, from the bottom to the top.
  std::vector<unsigned long> Stacking() {
    return Windows(Output("xprop -display '" + display_ + "' -root _NET_CLIENT_LIST_STACKING 2>/dev/null"));
  }

  // The window manager's topmost window.
  unsigned long Topmost() {
    const std::vector<unsigned long> stacking = Stacking();
    return stacking.empty() ? 0 : stacking.back();
  }

  // The window that has the focus, as the window manager says (0 for none).
  unsigned long Active() {
    const std::vector<unsigned long> active =
        Windows(Output("xprop -display '" + display_ + "' -root _NET_ACTIVE_WINDOW 2>/dev/null"));
    return active.empty() ? 0 : active.front();
  }

  // The window ids that xprop printed, in order.
  static std::vector<unsigned long> Windows(const std::string& text) {
    std::vector<unsigned long> ids;
    const std::regex id("0x[0-9a-f]+");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), id); it != std::sregex_iterator(); ++it)
      ids.push_back(std::stoul(it->str(), nullptr, 16));
    return ids;
  }

  // Waits until both students' screens are shown, each with its client on
  // it; leaves their windows and places.
  void WaitForTheScreens(unsigned long* windows, display_test::Area* places) {
    for (int i = 0; i < 2; ++i) {
      const std::string student = work_ + "/student-" + std::to_string(i + 1) + "/Vevidaz";
      ASSERT_TRUE(testsupport::WaitUntil([&] {
        display_test::Area& a = places[i];
        return !DisplayOf(student).empty() && (windows[i] = WindowTitled("student-" + std::to_string(i + 1))) != 0 &&
               screen_.Viewable(windows[i]) && screen_.Geometry(windows[i], &a.x, &a.y, &a.width, &a.height);
      })) << ReadAll(demoOut_);
    }
  }

  display_test::XScreen screen_;
};

// Once the screen before it is raised, all a screen shows of its title bar
// is the part beyond that screen's right edge. It is more than the frame's
// buttons at its end (a click on one would iconify or end the screen), and
// a click beside them brings the screen to the front as it is.
TEST_F(DemoOnAFramedDisplay, AScreenBehindAnotherKeepsAPartOfItsTitleBarToClick) {
  // The window manager's default theme puts its three buttons into the last
  // 48 pixels of the title bar.
  constexpr int kFrameButtons = 48;
  StartDemo(2);
  ASSERT_FALSE(work_.empty());
  unsigned long windows[2] = {};
  display_test::Area places[2];
  ASSERT_NO_FATAL_FAILURE(WaitForTheScreens(windows, places));
  const display_test::Area& second = places[1];
  const int firstRight = places[0].x + places[0].width, plainEnd = second.x + second.width - kFrameButtons;
  ASSERT_GT(plainEnd - firstRight, 20) << "beside the first screen the second shows only its frame's buttons";
  for (const int x : {firstRight + 4, (firstRight + plainEnd) / 2}) {
    SCOPED_TRACE(x);
    screen_.Activate(windows[0]);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return Topmost() == windows[0]; }));
    screen_.Click(x, second.y - 8);  // its title bar, above the screen itself
    display_test::Area now;
    EXPECT_TRUE(testsupport::WaitUntil([&] {
      return Topmost() == windows[1] && screen_.Viewable(windows[1]) &&
             screen_.Geometry(windows[1], &now.x, &now.y, &now.width, &now.height) && now.x == second.x &&
             now.y == second.y && now.width == second.width && now.height == second.height;
    })) << "the second screen at "
        << now.x << "," << now.y << " " << now.width << "x" << now.height << ", on top " << std::hex << Topmost();
  }
}

// A screen closed on the display (its close box ends it, and the client on
// it) comes back at its place, with its student's client started again.
TEST_F(DemoOnAFramedDisplay, AClosedScreenComesBackWithItsClient) {
  StartDemo(2);
  ASSERT_FALSE(work_.empty());
  unsigned long windows[2] = {};
  display_test::Area places[2];
  ASSERT_NO_FATAL_FAILURE(WaitForTheScreens(windows, places));
  const std::string student = work_ + "/student-2/Vevidaz";
  const pid_t before = PidOf(student);

  screen_.Close(windows[1]);
  std::string shown;
  pid_t client = 0;
  unsigned long again = 0;
  display_test::Area now;
  EXPECT_TRUE(testsupport::WaitUntil([&] {
    client = PidOf(student);
    shown = DisplayOf(student);
    again = WindowTitled("student-2");
    return client != 0 && client != before && !shown.empty() && again != 0 && screen_.Viewable(again) &&
           screen_.Geometry(again, &now.x, &now.y, &now.width, &now.height);
  })) << "student 2's client "
      << client << " (before: " << before << ") shows on \"" << shown << "\"\n"
      << ReadAll(demoOut_);
  EXPECT_EQ(now.x, places[1].x);
  EXPECT_EQ(now.y, places[1].y);
  EXPECT_NE(Output("xdpyinfo -display '" + shown + "' 2>&1").find("dimensions:    1024x720 pixels"), std::string::npos);
  // The other machine went on as it was.
  EXPECT_EQ(WindowTitled("student-1"), windows[0]);
}

// The console's windows open in front of the screens; a screen that comes
// back opens beneath them, not over the box the teacher is answering (its
// button would take the click), and the keys stay where they went.
TEST_F(DemoOnAFramedDisplay, AScreenThatComesBackOpensBeneathTheConsole) {
  StartDemo(2);
  ASSERT_FALSE(work_.empty());
  unsigned long windows[2] = {};
  display_test::Area places[2];
  ASSERT_NO_FATAL_FAILURE(WaitForTheScreens(windows, places));
  // The console's sign-in window, in front of the screens and given the
  // keys.
  std::vector<unsigned long> console;
  ASSERT_TRUE(testsupport::WaitUntil([&] {
    console.clear();
    for (const unsigned long window : Stacking())
      if (window != windows[0] && window != windows[1]) console.push_back(window);
    return !console.empty() && Topmost() == console.back() && Active() == console.back();
  })) << "the console's windows do not open in front";
  const std::string student = work_ + "/student-2/Vevidaz";
  const pid_t before = PidOf(student);

  screen_.Close(windows[1]);
  unsigned long again = 0;
  ASSERT_TRUE(testsupport::WaitUntil([&] {
    const pid_t client = PidOf(student);
    return client != 0 && client != before && (again = WindowTitled("student-2")) != 0 && screen_.Viewable(again);
  })) << ReadAll(demoOut_);
  // Settled: the window manager raised it as it mapped it, and the demo
  // lays it beneath.
  std::vector<unsigned long> stacking;
  const auto beneath = [&] {
    stacking = Stacking();
    const auto at = std::find(stacking.begin(), stacking.end(), again);
    if (at == stacking.end()) return false;
    for (const unsigned long window : console)
      if (std::find(stacking.begin(), at, window) != at) return false;  // below the screen
    return true;
  };
  EXPECT_TRUE(testsupport::WaitUntil(beneath)) << "the screen that came back covers the console:\n"
                                               << Output("xprop -display '" + display_ +
                                                         "' -root _NET_CLIENT_LIST_STACKING 2>&1")
                                               << ReadAll(demoOut_);
  EXPECT_TRUE(testsupport::WaitUntil([&] { return Active() == console.back(); }))
      << "the keys went to " << std::hex << Active() << ", not to the console's " << console.back();
  EXPECT_NE(Topmost(), again);
}

}  // namespace
