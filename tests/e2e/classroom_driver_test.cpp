// The classroom driver against a console that is only its automation socket:
// the room's list of students changes while the driver waits on it, and a
// wait that gives up reports the list as it was then.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "tests/support/tempdir.h"

namespace {

// A console's automation socket showing the exam room's window, whose
// student list answers with one state the first time it is read and with
// another every time after.
class FakeRoom {
 public:
  FakeRoom(const std::string& path, std::string first, std::string later)
      : first_(std::move(first)), later_(std::move(later)) {
    fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    path.copy(addr.sun_path, sizeof addr.sun_path - 1);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 8) != 0) {
      close(fd_);
      fd_ = -1;
      return;
    }
    thread_ = std::thread([this] { Serve(); });
  }
  ~FakeRoom() {
    if (fd_ < 0) return;
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    close(fd_);
  }
  bool listening() const { return fd_ >= 0; }

 private:
  void Serve() {
    for (;;) {
      const int peer = accept(fd_, nullptr, nullptr);
      if (peer < 0) return;
      std::string request;
      char c = 0;
      while (recv(peer, &c, 1, 0) == 1 && c != '\n') request += c;
      const std::string answer = Answer(request) + "\n";
      send(peer, answer.data(), answer.size(), MSG_NOSIGNAL);
      close(peer);
    }
  }

  std::string Answer(const std::string& request) {
    if (request.find("\"op\":\"windows\"") != std::string::npos)
      return R"({"ok":true,"windows":[{"hwnd":7,"skin":"list_wnd.xml","class":"CListWnd","visible":true}]})";
    if (request.find("\"control\":\"detailList\"") != std::string::npos) {
      const std::string& state = reads_++ == 0 ? first_ : later_;
      return R"({"ok":true,"rows":[["1","学生7001","","","s7001",")" + state + R"(","","","","",""]]})";
    }
    return R"({"ok":false})";
  }

  int fd_ = -1;
  std::thread thread_;
  std::string first_, later_;
  std::atomic<int> reads_{0};
};

// A student client's automation socket at the end of an exam: its exam
// window closed, its main window's end line holding 本次考试已结束, shown or
// left behind under the page it shows now.
class FakeStudent {
 public:
  FakeStudent(const std::string& path, bool endShown, std::string page) : endShown_(endShown), page_(std::move(page)) {
    fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    path.copy(addr.sun_path, sizeof addr.sun_path - 1);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 8) != 0) {
      close(fd_);
      fd_ = -1;
      return;
    }
    thread_ = std::thread([this] { Serve(); });
  }
  ~FakeStudent() {
    if (fd_ < 0) return;
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    close(fd_);
  }
  bool listening() const { return fd_ >= 0; }

 private:
  void Serve() {
    for (;;) {
      const int peer = accept(fd_, nullptr, nullptr);
      if (peer < 0) return;
      std::string request;
      char c = 0;
      while (recv(peer, &c, 1, 0) == 1 && c != '\n') request += c;
      const std::string answer = Answer(request) + "\n";
      send(peer, answer.data(), answer.size(), MSG_NOSIGNAL);
      close(peer);
    }
  }

  std::string Answer(const std::string& request) const {
    if (request.find("\"op\":\"windows\"") != std::string::npos)
      return R"({"ok":true,"windows":[{"hwnd":3,"skin":"main_wnd.xml","class":"CMainWnd","visible":true}]})";
    if (request.find("\"control\":\"center_text1\"") != std::string::npos)
      return std::string(R"({"ok":true,"text":"本次考试已结束","visible":)") + (endShown_ ? "true" : "false") + "}";
    if (request.find("\"control\":\"center_text\"") != std::string::npos)
      return R"({"ok":true,"text":")" + page_ + R"(","visible":true})";
    return R"({"ok":false})";
  }

  int fd_ = -1;
  std::thread thread_;
  bool endShown_;
  std::string page_;
};

// Runs the driver; its exit code and everything it printed.
std::pair<int, std::string> RunDriver(const std::string& args) {
  const std::string command = std::string(CLASSROOM_DRIVER_PATH) + " " + args + " 2>&1";
  FILE* out = popen(command.c_str(), "r");
  if (out == nullptr) return {-1, ""};
  std::string text;
  std::array<char, 4096> buf{};
  while (const size_t n = fread(buf.data(), 1, buf.size(), out)) text.append(buf.data(), n);
  return {pclose(out), text};
}

TEST(ClassroomDriver, AWaitThatGivesUpReportsTheStudentsAsTheyAreThen) {
  testsupport::TempDir dir;
  FakeRoom room(dir.path() + "/ui.sock", "声音测试开始", "考试中");
  ASSERT_TRUE(room.listening());
  const auto [code, said] = RunDriver("--console '" + dir.path() + "' --student '" + dir.path() +
                                      "' --exam formal --from answer --through answer --answer-patience 1");
  EXPECT_NE(code, 0) << said;
  EXPECT_NE(said.find("not every student hands the paper in: 学生7001 考试中"), std::string::npos) << said;
  EXPECT_EQ(said.find("声音测试开始"), std::string::npos) << said;
}

// The last phase takes what a student sees: the end page's line counts only
// while it is shown, not while another page lies over it.
TEST(ClassroomDriver, StudentsSeeTheEndOnlyOnTheEndPage) {
  struct Case {
    bool endShown;
    bool passes;
  };
  for (const Case c : {Case{true, true}, Case{false, false}}) {
    SCOPED_TRACE(c.endShown);
    testsupport::TempDir console, student;
    FakeStudent client(student.path() + "/ui.sock", c.endShown, "未允许登录, 请稍等...");
    ASSERT_TRUE(client.listening());
    const auto [code, said] =
        RunDriver("--console '" + console.path() + "' --student '" + student.path() +
                  "' --exam formal --from 'students see the end' --through 'students see the end' --patience 1");
    EXPECT_EQ(code == 0, c.passes) << said;
    if (!c.passes) {
      EXPECT_NE(said.find("s7001 does not see the end: \"本次考试已结束\" (hidden, the page says \"未允许登录, 请稍等...\")"),
                std::string::npos)
          << said;
    }
  }
}

}  // namespace
