// The scoring stand-in as the console meets it: started with port: and hWnd:,
// announced to a window of the test, linked to a console played by the test.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <thread>

#include "platform/win/window.h"
#include "standins/scoring/control_client.h"
#include "tests/standins/harness/fake_peer.h"
#include "tests/support/wait.h"

extern char** environ;

namespace {

using harness_test::Golden;
using harness_test::Hex;
using harness_test::ReadExactly;
using harness_test::SendAll;
using harness_test::TcpPeer;

struct WindowMessage {
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
  ULONG_PTR data_word = 0;
  std::string data;  // WM_COPYDATA bytes
};

const std::string kHeartbeat = "7500000000000000";

class ScoringStandinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/scoring-test-XXXXXX";
    dir_ = mkdtemp(pattern);
    window_ = CreateMessageWindow([this](HWND, UINT msg, WPARAM wp, LPARAM lp) -> LRESULT {
      WindowMessage m{msg, wp, lp, 0, {}};
      if (msg == WM_COPYDATA) {
        auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lp);
        m.data_word = cds->dwData;
        m.data.assign(static_cast<const char*>(cds->lpData), cds->cbData);
      }
      messages_.push_back(m);
      return msg == WM_COPYDATA ? 1 : 0;
    });
    ASSERT_NE(window_, 0u);
  }

  void TearDown() override {
    if (console_fd_ >= 0) close(console_fd_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    DestroyWindow(window_);
    std::filesystem::remove_all(dir_);
  }

  // Starts the stand-in as the console does, against port.
  void Start(int port, bool with_window = true) {
    std::vector<std::string> args = {SCORING_STANDIN_PATH, "port:" + std::to_string(port)};
    if (with_window) args.push_back("hWnd:" + std::to_string(window_));
    std::vector<std::string> env = {"SCORING_STANDIN_CONTROL=" + control_path(),
                                    "SCORING_STANDIN_RECORD=" + record_path(), "SCORING_STANDIN_HEARTBEAT_MS=100"};
    for (char** e = environ; *e; ++e) env.push_back(*e);
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    ASSERT_EQ(posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), envp.data()), 0);
  }

  // Starts it against the test's console and opens the control socket.
  void StartLinked() {
    Start(console_->port());
    console_fd_ = console_->Accept();
    ASSERT_GE(console_fd_, 0);
    ASSERT_TRUE(OpenControl());
  }

  bool OpenControl() { return control_.Connect(control_path()); }

  std::string Command(const std::string& line) { return control_.Command(line); }

  // Runs a command while this thread handles the messages sent to its window.
  std::string CommandWhilePumping(const std::string& line) {
    auto answer = std::async(std::launch::async, [&] { return Command(line); });
    while (answer.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) Pump(0);
    return answer.get();
  }

  void Pump(int ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    do {
      MSG msg;
      while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < until);
  }

  // Handles window messages until count of msg have come (or the patience ran out).
  std::vector<WindowMessage> WaitWindowMessages(UINT msg, std::size_t count) {
    auto until = std::chrono::steady_clock::now() + testsupport::kPatience;
    std::vector<WindowMessage> got;
    while (std::chrono::steady_clock::now() < until) {
      Pump(10);
      got.clear();
      for (const auto& m : messages_) {
        if (m.msg == msg) got.push_back(m);
      }
      if (got.size() >= count) break;
    }
    return got;
  }

  // The next message from the stand-in that is not a heartbeat, read as size
  // bytes.
  std::string NextReport(std::size_t size) {
    for (;;) {
      std::string head = ReadExactly(console_fd_, 8, 3000);
      if (head.size() < 8) return head;
      if (Hex(head) != kHeartbeat) return head + ReadExactly(console_fd_, size - 8, 3000);
    }
  }

  // Waits for the stand-in to exit; its exit code, or -1 after timeout_ms.
  int WaitExit(int timeout_ms) {
    for (int waited = 0; waited < timeout_ms; waited += 10) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      Pump(10);
    }
    return -1;
  }

  std::string Record() {
    std::ifstream in(record_path());
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::string control_path() const { return dir_ + "/control.sock"; }
  std::string record_path() const { return dir_ + "/record.jsonl"; }

  std::string dir_;
  HWND window_ = 0;
  std::vector<WindowMessage> messages_;
  std::unique_ptr<TcpPeer> console_ = std::make_unique<TcpPeer>();
  int console_fd_ = -1;
  scoring::ControlClient control_;
  pid_t pid_ = 0;
};

TEST_F(ScoringStandinTest, AnnouncesItsWindowConnectsAndSendsHeartbeats) {
  StartLinked();
  auto announce = WaitWindowMessages(WM_USER + 1, 1);
  ASSERT_EQ(announce.size(), 1u);
  EXPECT_EQ(announce[0].wParam, 1u);
  HWND own = static_cast<HWND>(announce[0].lParam);
  EXPECT_EQ(HandleProcessId(own), static_cast<DWORD>(pid_)) << "lParam is the stand-in's own window";
  EXPECT_EQ(Hex(ReadExactly(console_fd_, 24, 3000)), kHeartbeat + kHeartbeat + kHeartbeat);
  std::string state = Command("state");
  EXPECT_NE(state.find("\"connected\":true,\"port\":" + std::to_string(console_->port()) +
                       ",\"hwnd\":" + std::to_string(window_) + ",\"own_hwnd\":" + std::to_string(own)),
            std::string::npos)
      << state;

  // Heartbeats stop on command.
  ASSERT_EQ(Command("heartbeat off"), "ok");
  ReadExactly(console_fd_, 64, 300);  // what was on its way
  EXPECT_TRUE(harness_test::Silent(console_fd_, 400));
}

TEST_F(ScoringStandinTest, ReadsEveryConsoleMessageWhicheverWayItArrives) {
  StartLinked();
  ASSERT_EQ(Command("heartbeat off"), "ok");
  const std::string answer_info =
      Golden(236, {{0, "65000000"}, {8, "29230000"}, {12, "3230323631323133"}, {32, "746f6b656e"}});
  const std::string job = Golden(
      56, {{0, "67000000591b0000"}, {8, "2923000004000000"}, {16, "4539"}, {36, "b8220000591b00000c00000067000000"}});
  const std::string exam_info = Golden(280, {{0, "71000000"}, {8, "0300000028000000"}, {28, "4539"}, {68, "d6d0cec4"}});
  const std::string totals = Golden(16, {{0, "cf000000591b00002923000005000000"}});
  const std::string finish = Golden(28, {{0, "76000000591b0000"}, {8, "4539"}});
  const std::string end = Golden(36, {{0, "7300000000000000"}, {8, "29230000"}, {12, "4539"}});
  const std::string listen = Golden(56, {{0, "68000000591b0000"}, {16, "4539"}});
  const std::string retrain = Golden(8, {{0, "77000000591b0000"}});
  // 101 and 103 in one segment, 113 in three, the rest together.
  SendAll(console_fd_, answer_info + job);
  SendAll(console_fd_, exam_info.substr(0, 5));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  SendAll(console_fd_, exam_info.substr(5, 200));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  SendAll(console_fd_, exam_info.substr(205) + totals + finish + end + listen + retrain);

  const std::pair<int, std::string> expected[] = {{101, answer_info}, {103, job}, {113, exam_info}, {207, totals},
                                                  {118, finish},      {115, end}, {104, listen},    {119, retrain}};
  for (const auto& [type, bytes] : expected) {
    SCOPED_TRACE(type);
    std::string got = Command("wait " + std::to_string(type) + " 3000");
    EXPECT_NE(got.find("\"length\":" + std::to_string(bytes.size()) + ",\"hex\":\"" + Hex(bytes) + "\""),
              std::string::npos)
        << got;
  }
  std::string job_fields = Command("wait 103 100");
  EXPECT_EQ(job_fields, "fail no message of type 103 within 100 ms") << "each message is taken once";
  // The record names the fields of what arrived.
  std::string record = Record();
  EXPECT_NE(record.find("\"fields\":{\"exam_id\":9001,\"model_type\":4,\"exam_no\":\"E9\",\"content_id\":8888,"
                        "\"uid\":7001,\"model_id\":12,\"msg_type\":103}"),
            std::string::npos)
      << record;
  EXPECT_NE(record.find("\"exam_name\":\"中文\""), std::string::npos);
  EXPECT_NE(Command("state").find("\"exam_no\":\"E9\""), std::string::npos);
}

TEST_F(ScoringStandinTest, SendsItsReportsOnCommand) {
  StartLinked();
  const std::pair<std::string, std::string> cases[] = {
      {"status 7001 exam E1",
       Golden(348, {{0, "72000000591b0000591b0000"}, {16, "4531"}, {337, "01"}, {340, "01000000"}})},
      // A failed answer: model id, package name, error id; report type 2 by default.
      {"status 7001 model 9 exam E1 fail file a.zip err 42",
       Golden(348,
              {{0, "72000000591b0000591b000009000000"}, {16, "4531"}, {136, "612e7a6970"}, {340, "020000002a000000"}})},
      // A message for the student travels in GBK.
      {"status 7001 exam E1 fail msg 评分失败 err -1",
       Golden(348,
              {{0, "72000000591b0000591b0000"}, {16, "4531"}, {36, "c6c0b7d6caa7b0dc"}, {340, "01000000ffffffff"}})},
      {"fail-answers", Golden(8, {{0, "66000000"}})},
      {"fail-config", Golden(8, {{0, "74000000"}})},
      {"examinfo E1 session 2 name 期中",
       Golden(280, {{0, "71000000"}, {24, "02000000"}, {28, "4531"}, {68, "c6dad6d0"}})},
      {"raw 0102030405060708", Golden(8, {{0, "0102030405060708"}})},
  };
  for (const auto& [line, bytes] : cases) {
    SCOPED_TRACE(line);
    std::string answer = Command(line);
    EXPECT_EQ(answer.rfind("ok", 0), 0u) << answer;
    EXPECT_EQ(Hex(NextReport(bytes.size())), Hex(bytes));
  }
  // Without an exam number the last one the console sent is used.
  SendAll(console_fd_, Golden(28, {{0, "76000000591b0000"}, {8, "4537"}}));
  ASSERT_EQ(Command("wait 118 3000").rfind("ok", 0), 0u);
  EXPECT_EQ(Command("status 5"), "ok {\"via\":\"socket\"}");
  EXPECT_EQ(Hex(NextReport(348)),
            Hex(Golden(348, {{0, "7200000005000000050000000000000045370000"}, {337, "01"}, {340, "01000000"}})));

  const std::pair<const char*, const char*> bad[] = {
      {"status", "fail missing uid"},
      {"status x", "fail not a number for uid: x"},
      {"status 1 colour red", "fail unexpected word: colour"},
      {"heartbeat maybe", "fail expected on or off: maybe"},
      {"dance", "fail unknown command: dance"},
  };
  for (const auto& [line, answer] : bad) EXPECT_EQ(Command(line), answer);
}

TEST_F(ScoringStandinTest, AnUnknownTypeIsRecordedAndClosesTheLink) {
  StartLinked();
  SendAll(console_fd_, Golden(8, {{0, "c800000001000000"}}));
  // Heartbeats may come first; then the stream ends.
  std::string rest = harness_test::ReadUntilClosed(console_fd_, 3000);
  EXPECT_EQ(rest.size() % 8, 0u);
  EXPECT_NE(Command("state").find("\"connected\":false"), std::string::npos);
  EXPECT_NE(Record().find("\"event\":\"unknown-type\",\"type\":200,\"uid\":1,\"length\":8"), std::string::npos);
  EXPECT_EQ(console_->Accept(500), -1) << "no reconnection after an unknown type";
  // Told to, it comes back.
  EXPECT_EQ(Command("reconnect"), "ok");
  int again = console_->Accept(3000);
  EXPECT_GE(again, 0);
  close(again);
}

TEST_F(ScoringStandinTest, StatusGoesByWindowMessageWhenTheSocketCannotTakeIt) {
  StartLinked();
  HWND own = static_cast<HWND>(WaitWindowMessages(WM_USER + 1, 1).at(0).lParam);
  const std::string failed_item =
      Golden(340, {{0, "591b000003000000"}, {8, "4531"}, {128, "782e7a6970"}, {332, "02000000"}});
  EXPECT_EQ(CommandWhilePumping("copydata 7001 exam E1 fail model 3 file x.zip"),
            "ok {\"delivered\":true,\"result\":1}");
  ASSERT_EQ(Command("close"), "ok");
  EXPECT_EQ(CommandWhilePumping("status 7001 exam E1"), "ok {\"via\":\"copydata\",\"delivered\":true,\"result\":1}");
  EXPECT_EQ(CommandWhilePumping("copydata 7001 exam E1 data 0 size 8"), "ok {\"delivered\":true,\"result\":1}");
  auto copies = WaitWindowMessages(WM_COPYDATA, 3);
  ASSERT_EQ(copies.size(), 3u);
  for (const auto& m : copies) EXPECT_EQ(m.wParam, own);
  EXPECT_EQ(copies[0].data_word, 1u);
  EXPECT_EQ(Hex(copies[0].data), Hex(failed_item));
  EXPECT_EQ(copies[1].data_word, 1u);
  EXPECT_EQ(Hex(copies[1].data),
            Hex(Golden(340, {{0, "591b000000000000"}, {8, "4531"}, {329, "01"}, {332, "01000000"}})));
  // A test may send a data word or size the console must refuse.
  EXPECT_EQ(copies[2].data_word, 0u);
  EXPECT_EQ(copies[2].data.size(), 8u);
}

TEST_F(ScoringStandinTest, ReconnectsWhenTheConsoleDropsItAndEndsWhenTheConsoleIsGone) {
  StartLinked();
  close(console_fd_);
  console_fd_ = console_->Accept(3000);
  ASSERT_GE(console_fd_, 0) << "the heartbeat reconnects to the same port";
  EXPECT_EQ(Hex(ReadExactly(console_fd_, 8, 3000)), kHeartbeat);
  EXPECT_NE(Record().find("\"event\":\"reconnected\""), std::string::npos);

  // The console goes away: six failed reconnections, then the process ends.
  console_.reset();
  close(console_fd_);
  console_fd_ = -1;
  EXPECT_EQ(WaitExit(5000), 0);
  EXPECT_NE(Record().find("\"event\":\"gave-up\""), std::string::npos);
}

TEST_F(ScoringStandinTest, AConsoleThatDoesNotAcceptIsToldAndTheProcessEnds) {
  int port;
  {
    TcpPeer gone;
    port = gone.port();
  }
  Start(port);
  EXPECT_EQ(WaitExit(5000), 0);
  auto announce = WaitWindowMessages(WM_USER + 1, 2);
  ASSERT_EQ(announce.size(), 2u);
  EXPECT_EQ(announce[0].wParam, 1u);
  EXPECT_NE(announce[0].lParam, 0);
  EXPECT_EQ(announce[1].wParam, 0u);
  EXPECT_EQ(announce[1].lParam, 0);
}

TEST_F(ScoringStandinTest, EndsOnItsShutdownMessageOrWhenKilled) {
  StartLinked();
  HWND own = static_cast<HWND>(WaitWindowMessages(WM_USER + 1, 1).at(0).lParam);
  ASSERT_TRUE(PostMessage(own, WM_USER + 2, 0, 0));
  EXPECT_EQ(WaitExit(5000), 0);
  harness_test::ReadUntilClosed(console_fd_, 3000);
  close(console_fd_);

  messages_.clear();
  StartLinked();
  kill(pid_, SIGTERM);
  EXPECT_EQ(WaitExit(5000), 128 + SIGTERM);
  harness_test::ReadUntilClosed(console_fd_, 3000);  // ends: the console sees the link drop
}

}  // namespace
