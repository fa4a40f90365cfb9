// The automation socket of a running GUI program: the gallery demo is started
// with UI_AUTOMATION and driven from here as the tests of the system drive
// the console and the student client.
#include <cJSON.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "tests/support/child_process.h"
#include "tests/support/wait.h"

// POSIX leaves this declaration to the program. SetUp copies the variables from here for the
// child.
extern char** environ;

namespace {

using Json = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

// Starts a fresh program for each test, with its socket in a directory of its own, and keeps one
// connection to it in fd. SetUp returns once the main window is visible; the helpers then send
// requests over that connection, one at a time.
class UiAutomationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time apart.
    dir = std::filesystem::temp_directory_path() / ("ui_auto_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    sock = (dir / "ui.sock").string();
    std::vector<std::string> env;
    // An inherited UI_AUTOMATION is dropped, since with two entries of one name the program could
    // read the wrong one. The 14 characters compared include the '=', so a longer name with the
    // same beginning is kept.
    for (char** e = environ; *e; ++e)
      if (std::strncmp(*e, "UI_AUTOMATION=", 14) != 0) env.push_back(*e);
    env.push_back("UI_AUTOMATION=" + sock);
    // The pointers lead into the strings of env, so env must not change from here until the spawn.
    // The list has to end with a null pointer.
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = UI_GALLERY_DEMO;
    char* argv[] = {program.data(), nullptr};
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    ASSERT_TRUE(Connect());
    ASSERT_TRUE(WaitForWindow("GalleryWnd"));
  }

  // The program answers as soon as it starts; its window comes a little later.
  bool WaitForWindow(const std::string& cls) {
    auto until = std::chrono::steady_clock::now() + testsupport::kPatience;
    while (std::chrono::steady_clock::now() < until) {
      // The entry found below belongs to this listing, so the listing has to live until the entry
      // has been read.
      Json listing = Ask(R"({"op":"windows"})");
      const cJSON* w = WindowOf(listing, cls);
      if (w && cJSON_IsTrue(cJSON_GetObjectItem(w, "visible"))) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  void TearDown() override {
    if (fd >= 0) ::close(fd);
    // TearDown runs even when SetUp failed, so pid may still be 0, and kill with 0 would signal
    // the test's own process group. A program that the test has already reaped is left alone, as
    // its number may belong to another process by then.
    if (pid > 0 && !exited) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    std::filesystem::remove_all(dir);
  }

  bool Connect() {
    auto until = std::chrono::steady_clock::now() + testsupport::kPatience;
    while (std::chrono::steady_clock::now() < until) {
      // The socket is not there until the program listens, so failed attempts are repeated. Each
      // takes a new descriptor, as a socket is not reliably usable after a failed connect, and fd
      // goes back to -1 so that TearDown does not close it again.
      fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::strncpy(addr.sun_path, sock.c_str(), sizeof(addr.sun_path) - 1);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) return true;
      ::close(fd);
      fd = -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // One request line, one answer line.
  Json Ask(const std::string& request) {
    std::string line = request + "\n";
    // Without MSG_NOSIGNAL, a program that has gone would kill the test with SIGPIPE instead of
    // failing this check.
    EXPECT_EQ(::send(fd, line.data(), line.size(), MSG_NOSIGNAL), static_cast<ssize_t>(line.size()));
    // Read byte by byte up to the newline, so that nothing of a later answer is taken. A closed
    // connection ends the loop too, and the incomplete text then normally fails to parse.
    std::string answer;
    char c;
    while (::recv(fd, &c, 1, 0) == 1 && c != '\n') answer += c;
    cJSON* parsed = cJSON_Parse(answer.c_str());
    EXPECT_NE(parsed, nullptr) << answer;
    // An empty object replaces an unreadable answer, so callers can go on looking up fields: Ok
    // gives false and Str an empty string.
    return Json(parsed ? parsed : cJSON_CreateObject(), cJSON_Delete);
  }

  static bool Ok(const Json& j) { return cJSON_IsTrue(cJSON_GetObjectItem(j.get(), "ok")); }
  static std::string Str(const Json& j, const char* key) {
    const cJSON* v = cJSON_GetObjectItem(j.get(), key);
    return cJSON_IsString(v) ? v->valuestring : "";
  }
  std::string TextOf(const std::string& control) {
    Json j = Ask(R"({"op":"get","window":"GalleryWnd","control":")" + control + "\"}");
    EXPECT_TRUE(Ok(j));
    return Str(j, "text");
  }
  // The listing entry of the first window of a class (nullptr when none).
  const cJSON* WindowOf(const Json& listing, const std::string& cls) {
    // The loop runs zero times when the listing has no "windows", which gives nullptr as well. The
    // pointer returned belongs to the listing and dies with it.
    const cJSON* w;
    cJSON_ArrayForEach(w, cJSON_GetObjectItem(listing.get(), "windows")) {
      if (std::string(cJSON_GetObjectItem(w, "class")->valuestring) == cls) return w;
    }
    return nullptr;
  }

  std::filesystem::path dir;
  std::string sock;
  pid_t pid = 0;
  int fd = -1;
  bool exited = false;
};

TEST_F(UiAutomationTest, ListsReadsTypesClicksAndSavesPng) {
  Json windows = Ask(R"({"op":"windows"})");
  ASSERT_TRUE(Ok(windows));
  const cJSON* gallery = WindowOf(windows, "GalleryWnd");
  ASSERT_NE(gallery, nullptr);
  EXPECT_EQ(std::string(cJSON_GetObjectItem(gallery, "skin")->valuestring), "gallery.xml");
  EXPECT_TRUE(cJSON_IsTrue(cJSON_GetObjectItem(gallery, "visible")));
  EXPECT_TRUE(cJSON_IsFalse(cJSON_GetObjectItem(gallery, "modal")));
  // Read as a double because valueint is limited to the range of int; a double holds whole numbers
  // exactly up to 2 to the power of 53.
  auto hwnd = static_cast<unsigned long long>(cJSON_GetObjectItem(gallery, "hwnd")->valuedouble);
  // Its place on the screen, and under GTK the X window that shows it.
  const cJSON* rect = cJSON_GetObjectItem(gallery, "rect");
  ASSERT_EQ(cJSON_GetArraySize(rect), 4);
  EXPECT_EQ(cJSON_GetArrayItem(rect, 2)->valueint, 940);
  EXPECT_EQ(cJSON_GetArrayItem(rect, 3)->valueint, 640);
  const char* display = std::getenv("DISPLAY");
  const char* backend = std::getenv("UI_BACKEND");
  // The child gets this process's environment, so the test can work out its backend from the same
  // variables. DISPLAY=":0" with no UI_BACKEND expects an xid; UI_BACKEND=headless expects none,
  // whatever DISPLAY says.
  const bool gtk = display && *display && !(backend && std::string(backend) == "headless");
  const cJSON* xid = cJSON_GetObjectItem(gallery, "xid");
  if (gtk)
    EXPECT_TRUE(cJSON_IsNumber(xid) && xid->valuedouble > 0);
  else
    EXPECT_EQ(xid, nullptr);

  // Controls get their places with the window's first layout, which can come
  // after the window is listed.
  Json label(nullptr, cJSON_Delete);
  // Reads whichever answer label holds at the time, and gives 0 for a null label or a missing
  // rect, so the poll below simply asks again.
  const auto labelWidth = [&] {
    const cJSON* r = cJSON_GetObjectItem(label.get(), "rect");
    return cJSON_GetArraySize(r) == 4 ? cJSON_GetArrayItem(r, 2)->valueint : 0;
  };
  EXPECT_TRUE(testsupport::WaitUntil([&] {
    label = Ask(R"({"op":"get","window":"GalleryWnd","control":"statusLab"})");
    return labelWidth() > 0;
  }));
  EXPECT_EQ(Str(label, "text"), "请输入姓名后登录");
  EXPECT_EQ(Str(label, "class"), "LabelUI");
  EXPECT_TRUE(cJSON_IsTrue(cJSON_GetObjectItem(label.get(), "visible")));
  const cJSON* labelRect = cJSON_GetObjectItem(label.get(), "rect");  // in the window
  ASSERT_EQ(cJSON_GetArraySize(labelRect), 4);
  EXPECT_GT(cJSON_GetArrayItem(labelRect, 2)->valueint, 0);
  EXPECT_LE(cJSON_GetArrayItem(labelRect, 0)->valueint + cJSON_GetArrayItem(labelRect, 2)->valueint, 940);

  Json list = Ask(R"({"op":"get","window":"GalleryWnd","control":"detailList"})");
  const cJSON* rows = cJSON_GetObjectItem(list.get(), "rows");
  ASSERT_EQ(cJSON_GetArraySize(rows), 12);
  const cJSON* first = cJSON_GetArrayItem(rows, 0);
  ASSERT_EQ(cJSON_GetArraySize(first), 3);
  EXPECT_EQ(std::string(cJSON_GetArrayItem(first, 1)->valuestring), "张三");

  Json typed = Ask(R"({"op":"settext","window":"GalleryWnd","control":"nameEdit","text":"李雷"})");
  ASSERT_TRUE(Ok(typed)) << Str(typed, "error");
  EXPECT_EQ(TextOf("nameEdit"), "李雷");
  EXPECT_EQ(TextOf("statusLab"), "正在输入：李雷");  // typed: text-changed went out

  // By handle this time.
  ASSERT_TRUE(Ok(Ask(R"({"op":"click","window":)" + std::to_string(hwnd) + R"(,"control":"loginBtn"})")));
  EXPECT_EQ(TextOf("statusLab"), "欢迎，李雷！");

  // The path is absolute, as a relative one is refused (see the bad requests below).
  std::string png = (dir / "shot.png").string();
  ASSERT_TRUE(Ok(Ask(R"({"op":"png","window":"GalleryWnd","path":")" + png + "\"}")));
  std::ifstream in(png, std::ios::binary);
  // A PNG file starts with one non-text byte and then the letters PNG, hence the offset of 1. The
  // zeroed buffer makes a missing or short file fail the comparison.
  char sig[8] = {};
  in.read(sig, 8);
  EXPECT_EQ(std::string(sig + 1, 3), "PNG");
}

TEST_F(UiAutomationTest, ClickThatOpensAModalWindowIsAnsweredAndTheModalCanBeDriven) {
  // Ask waits for the answer, and only the later click on the pop-up closes it. An answer held
  // back until the modal window closed would therefore never come.
  ASSERT_TRUE(Ok(Ask(R"({"op":"click","window":"GalleryWnd","control":"confirmBtn"})")));
  Json windows = Ask(R"({"op":"windows"})");
  const cJSON* pop = WindowOf(windows, "GalleryPop");
  ASSERT_NE(pop, nullptr);
  EXPECT_TRUE(cJSON_IsTrue(cJSON_GetObjectItem(pop, "modal")));
  Json text = Ask(R"({"op":"get","window":"GalleryPop","control":"msgText"})");
  EXPECT_EQ(Str(text, "class"), "TextUI");
  ASSERT_TRUE(Ok(Ask(R"({"op":"click","window":"GalleryPop","control":"confirmBtn"})")));
  EXPECT_EQ(TextOf("statusLab"), "已确认");
  // The listing is a temporary that goes at the end of this statement, so its entry may be
  // compared here but not kept.
  EXPECT_EQ(WindowOf(Ask(R"({"op":"windows"})"), "GalleryPop"), nullptr);
}

TEST_F(UiAutomationTest, BadRequestsAreRefusedAndTheConnectionGoesOn) {
  const char* bad[] = {
      "not json",
      R"({"op":"dance"})",
      R"({"op":"get","window":"NoSuchWnd","control":"statusLab"})",
      R"({"op":"get","window":123456,"control":"statusLab"})",
      R"({"op":"get","window":"GalleryWnd","control":"noSuchControl"})",
      R"({"op":"click","window":"GalleryWnd","control":"offBtn"})",
      R"({"op":"settext","window":"GalleryWnd","control":"statusLab","text":"x"})",
      R"({"op":"png","window":"GalleryWnd","path":"relative.png"})",
      R"({"op":"key","window":"GalleryWnd","key":"enter"})",
  };
  // All go over the one connection, so a refusal that closed it or left part of an answer behind
  // would spoil the requests that follow.
  for (const char* request : bad) {
    Json j = Ask(request);
    EXPECT_FALSE(Ok(j)) << request;
    EXPECT_FALSE(Str(j, "error").empty()) << request;
  }
  EXPECT_TRUE(Ok(Ask(R"({"op":"windows"})")));
}

TEST_F(UiAutomationTest, KeysReachTheFocusedEditAndCloseEndsTheProgram) {
  ASSERT_TRUE(Ok(Ask(R"({"op":"settext","window":"GalleryWnd","control":"nameEdit","text":"ab"})")));
  ASSERT_TRUE(Ok(Ask(R"({"op":"key","window":"GalleryWnd","key":8})")));  // backspace
  EXPECT_EQ(TextOf("nameEdit"), "a");
  ASSERT_TRUE(Ok(Ask(R"({"op":"key","window":"GalleryWnd","key":67})")));  // 'C' types "c"
  EXPECT_EQ(TextOf("nameEdit"), "ac");

  ASSERT_TRUE(Ok(Ask(R"({"op":"click","window":"GalleryWnd","control":"closeBtn"})")));
  int status = -1;
  // Polled with WNOHANG instead of a blocking wait, so a program that does not end fails the test
  // after the patience bound. exited is set as soon as the program is reaped, before any check can
  // leave the test.
  auto until = std::chrono::steady_clock::now() + testsupport::kPatience;
  while (std::chrono::steady_clock::now() < until) {
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      exited = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(exited);
  // Tells a normal exit from death by a signal; the exit status below has a meaning only for the
  // former.
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A program that may open few descriptors, as under a default limit of
// 1,024 with a long test's polls: every request on a connection of its own.
class UiAutomationFewDescriptorsTest : public UiAutomationTest {
 protected:
  void SetUp() override {
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    // Only the soft limit is lowered. The hard limit stays, so the old value can be put back
    // without privileges, and that happens even when the base SetUp fails, because its assertions
    // return only from that function.
    low.rlim_cur = 128;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    UiAutomationTest::SetUp();  // the program inherits the limit
    setrlimit(RLIMIT_NOFILE, &saved);
  }
};

TEST_F(UiAutomationFewDescriptorsTest, EveryRequestOnItsOwnConnectionIsAnsweredPastTheLimit) {
  // 600 connections are well over four times the limit of 128, so a program that kept even one
  // descriptor per request would run out long before the end. The fixture's own connection stays
  // open meanwhile and is tried last.
  for (int i = 0; i < 600; ++i) {
    const std::string answer = testsupport::AutomationRequest(
        sock, R"({"op":"get","window":"GalleryWnd","control":"statusLab"})", testsupport::kPatience);
    ASSERT_NE(answer.find("\"ok\":true"), std::string::npos) << "request " << i << ": " << answer;
  }
  EXPECT_TRUE(Ok(Ask(R"({"op":"windows"})")));
}

}  // namespace
