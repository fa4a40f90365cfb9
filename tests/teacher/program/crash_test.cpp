// The console crashing: the dump beside the program, the closing box shown
// by the console run again (the crashed one cannot draw), and the end of the
// process once the box is closed.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>

#include <filesystem>
#include <fstream>
#include <regex>

#include <rapidjson/document.h>

#include "platform/win/process.h"
#include "tests/teacher/program/console_harness.h"

namespace {

using console_test::Console;
using console_test::ConsoleFolder;

// The box's run answers on a socket of its own beside the console's.
std::string BoxRequest(const ConsoleFolder& folder, const std::string& json) {
  return testsupport::AutomationRequest(folder.File("ui.sock.box"), json, testsupport::kPatience);
}

std::string BoxRequest(const ConsoleFolder& folder, const std::string& op, const std::string& control) {
  return BoxRequest(folder, "{\"op\":\"" + op + "\",\"window\":\"#32770\",\"control\":\"" + control + "\"}");
}

std::string BoxText(const ConsoleFolder& folder, const std::string& control) {
  rapidjson::Document doc;
  doc.Parse(BoxRequest(folder, "get", control).c_str());
  if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("text")) return "<error>";
  return doc["text"].GetString();
}

bool BoxShown(const ConsoleFolder& folder) {
  return testsupport::WaitUntil(
      [&] { return BoxRequest(folder, "{\"op\":\"windows\"}").find("\"#32770\"") != std::string::npos; });
}

std::vector<std::string> Dumps(const ConsoleFolder& folder) {
  std::vector<std::string> dumps;
  for (const auto& e : std::filesystem::directory_iterator(folder.path()))
    if (std::regex_match(e.path().filename().string(), std::regex(R"(Vureziva\.\d+\.dmp)")))
      dumps.push_back(e.path().filename().string());
  return dumps;
}

// Children of pid, of all its threads.
std::vector<pid_t> ChildrenOf(pid_t pid) {
  std::vector<pid_t> children;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(task.path() / "children");
    pid_t child;
    while (in >> child) children.push_back(child);
  }
  return children;
}

// Ends the box run of a console that did not get as far as closing it.
struct BoxRunReaper {
  Console& console;
  ~BoxRunReaper() {
    if (console.Pid() <= 0) return;
    for (pid_t child : ChildrenOf(console.Pid())) kill(child, SIGKILL);
  }
};

TEST(ConsoleCrash, ShowsTheBoxAndEndsOnceItIsClosed) {
  standin_test::WebStandin web;
  ASSERT_TRUE(web.Start({}, true, false));
  ConsoleFolder folder(web, console_test::FreePortRange());
  Console console;
  ASSERT_TRUE(console.Start(folder));
  ASSERT_TRUE(console.WaitWindow("监考机"));

  BoxRunReaper reaper{console};
  ASSERT_EQ(kill(console.Pid(), SIGSEGV), 0);
  ASSERT_TRUE(BoxShown(folder)) << "no crash box";
  EXPECT_EQ(BoxText(folder, "msgText"), "监考机出现异常，请联系技术人员或重新启动！");
  EXPECT_EQ(BoxText(folder, "titleLab"), "错误");
  EXPECT_EQ(Dumps(folder).size(), 1u);
  // The crashed console waits for the box.
  EXPECT_TRUE(console.Running());
  ASSERT_NE(BoxRequest(folder, "click", "okBtn").find("\"ok\":true"), std::string::npos);
  EXPECT_EQ(console.Wait(), 0);
}

// Without a screen and without a test to answer it, the box run of either
// program of the console folder ends at once: nobody could close its box,
// and the crashed program would wait for it for good.
TEST(ConsoleCrash, WithoutAScreenTheBoxRunEndsAtOnce) {
  setenv("UI_BACKEND", "headless", 1);
  unsetenv("UI_AUTOMATION");
  for (const char* program : {"Vureziva", "Davizevo"}) {
    SCOPED_TRACE(program);
    ProcessId pid = SpawnProcess(std::string(VUREZIVA_DIR) + "/" + program, {"--crash-box", "text"});
    ASSERT_NE(pid, 0u);
    int code = -1;
    EXPECT_TRUE(WaitProcess(pid, testsupport::kPatienceMs, &code));
    if (IsProcessRunning(pid)) KillProcess(pid);
    EXPECT_EQ(code, 0);
  }
  unsetenv("UI_BACKEND");
}

}  // namespace
