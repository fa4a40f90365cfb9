// The real agent in a temporary program folder (with a blank in its name)
// beside the student-client stand-in, with its own lock folder, its own
// configuration folder and its own order port. Orders go to it from
// 127.0.0.1, from a second loopback address and from a non-loopback address
// of this machine; its day log and the stand-in's marker tell what it did.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/net/sock.h"
#include "platform/win/mutex.h"
#include "platform/win/netinfo.h"
#include "platform/win/process.h"
#include "platform/win/profile.h"
#include "protocol/discovery.h"
#include "tests/standins/keepers/standin_records.h"
#include "tests/support/tempdir.h"
#include "tests/support/wait.h"

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WaitUntil;

constexpr int kWaitMs = 30000;

int FreeUdpPort() {
  int fd = net::UdpSocket();
  net::Bind(fd, "127.0.0.1", 0);
  int port = net::LocalPort(fd);
  net::Close(fd);
  return port;
}

// The day log's lines without their time stamps: "I text" or "E text".
std::vector<std::string> LogLines(const std::string& folder) {
  std::vector<std::string> lines;
  std::error_code ec;
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder + "/autorun_logs", ec))
    files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    std::string text = ReadFile(file.string());
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find("\r\n", start);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(start, end - start);
      start = end + 2;
      size_t stamp_end = line.find("] ");
      lines.push_back(stamp_end == std::string::npos ? line : line.substr(0, 1) + " " + line.substr(stamp_end + 2));
    }
  }
  return lines;
}

bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Datagrams waiting in the receive queue of the UDP socket bound to port;
// -1 when no such socket is listed.
long UdpReceiveQueue(int port) {
  std::ifstream table("/proc/net/udp");
  std::string line;
  std::getline(table, line);  // the heading
  char suffix[8];
  std::snprintf(suffix, sizeof suffix, ":%04X", port);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues;
    fields >> slot >> local >> remote >> state >> queues;
    if (local.size() < 5 || local.compare(local.size() - 5, 5, suffix) != 0) continue;
    const size_t colon = queues.find(':');
    if (colon == std::string::npos) return -1;
    return std::stol(queues.substr(colon + 1), nullptr, 16);
  }
  return -1;
}

// True when every thread of the process sleeps.
bool ProcessSleeps(ProcessId pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    std::ifstream stat(task.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t end = text.rfind(')');
    if (end == std::string::npos || end + 2 >= text.size() || text[end + 2] != 'S') return false;
  }
  return !error;
}

class WakerlyAgent : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = dir_.File("student folder");
    std::filesystem::create_directories(folder_);
    agent_ = keepers_test::InstallProgram(WAKERLY_PATH, folder_, "Wakerly");
    keepers_test::InstallProgram(VEVIDAZ_STANDIN_PATH, folder_, "Vevidaz");
    port_ = FreeUdpPort();
    // The agent and its stand-in inherit these; the test's own mutex probes
    // use the same lock folder.
    setenv("VUDAZE_RUNTIME_DIR", dir_.File("run").c_str(), 1);
    setenv("XDG_CONFIG_HOME", dir_.File("config").c_str(), 1);
    setenv("SITE_WAKE_PORT", std::to_string(port_).c_str(), 1);
    const char* home = std::getenv("HOME");
    savedHome_ = home ? std::optional<std::string>(home) : std::nullopt;
    sender_ = net::UdpSocket();
  }

  void TearDown() override {
    for (const auto& mark : Marks()) kill(static_cast<pid_t>(mark.pid), SIGKILL);
    if (pid_ != 0 && IsProcessRunning(pid_)) KillProcess(pid_);
    if (pid_ != 0) WaitProcess(pid_, kWaitMs);
    net::Close(sender_);
    unsetenv("VUDAZE_RUNTIME_DIR");
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("SITE_WAKE_PORT");
    if (savedHome_) setenv("HOME", savedHome_->c_str(), 1);
  }

  ProcessId StartAgent() { return SpawnProcess(agent_, {"-auto"}); }

  // Starts the agent and waits until it listens.
  void StartListeningAgent() {
    const size_t before = LogLines(folder_).size();
    pid_ = StartAgent();
    ASSERT_NE(pid_, 0u);
    ASSERT_TRUE(WaitUntil(
        [&] {
          auto lines = LogLines(folder_);
          return lines.size() > before && std::find(lines.begin() + static_cast<long>(before), lines.end(),
                                                    "I auto run bind udp success!") != lines.end();
        },
        kWaitMs));
  }

  void Send(const std::string& bytes, const std::string& from = "127.0.0.1") {
    ASSERT_EQ(net::SendDatagram(sender_, bytes.data(), bytes.size(), "127.0.0.1", port_, from),
              static_cast<long>(bytes.size()))
        << "from " << from << ": " << net::ErrorText(net::LastError());
  }

  // Sends one datagram, then "close" from 127.0.0.1, and waits until the
  // agent ends; returns the log lines the first datagram made. Each case
  // thus meets an agent whose paced lines are not spent yet.
  std::vector<std::string> SendAndCollect(const std::string& bytes, const std::string& from) {
    const size_t before = LogLines(folder_).size();
    Send(bytes, from);
    Send("close");
    int code = -1;
    EXPECT_TRUE(WaitProcess(pid_, kWaitMs, &code)) << "the agent did not end on close";
    EXPECT_EQ(code, 0);
    pid_ = 0;
    const std::vector<std::string> lines = LogLines(folder_);
    auto from_ = lines.begin() + static_cast<long>(std::min(before, lines.size()));
    return std::vector<std::string>(from_, std::find(from_, lines.end(), "I receive close order"));
  }

  std::vector<keepers_test::ClientMark> Marks() const {
    return keepers_test::ReadClientMarks(folder_ + "/vevidaz-standin.marker");
  }

  // nullopt: no history.ini at all.
  void SetRecordedConsole(const std::optional<std::string>& ip) const {
    const std::string history = folder_ + "/history.ini";
    std::filesystem::remove(history);
    if (ip) WriteProfileString(history, "config", "ip", *ip);
  }

  // Brings the student client (stand-in) to the wanted state.
  void SetClientRunning(bool running) {
    const bool now = NamedMutexExists("vudaze client");
    if (running && !now) {
      const size_t before = Marks().size();
      ASSERT_NE(SpawnProcess(folder_ + "/Vevidaz", {}), 0u);
      ASSERT_TRUE(WaitUntil([&] { return Marks().size() > before && Marks().back().held; }, kWaitMs));
    } else if (!running && now) {
      for (const auto& mark : Marks()) kill(static_cast<pid_t>(mark.pid), SIGKILL);
      ASSERT_TRUE(WaitUntil([] { return !NamedMutexExists("vudaze client"); }, kWaitMs));
    }
  }

  TempDir dir_;
  std::string folder_;
  std::string agent_;
  int port_ = 0;
  int sender_ = -1;
  ProcessId pid_ = 0;
  std::optional<std::string> savedHome_;
};

TEST_F(WakerlyAgent, ObeysTheTableOfOrders) {
  const std::string clientPath = folder_ + "/Vevidaz";
  const std::vector<std::string> started = {"I get message: start", "I vevidaz.exe path: " + clientPath,
                                            "I  run vevidaz.exe success"};
  const std::vector<std::string> alreadyRunning = {"I get message: start", "I vevidaz.exe already run"};
  auto foreign = [](const std::string& from, const std::string& order) {
    return std::vector<std::string>{"I Wakerly 收到未知IP的命令，由于该IP不是历史记录上的IP，因此丢弃该命令",
                                    "I HistoryIP： 127.0.0.1", "I fromIP： " + from, "I 命令： " + order};
  };
  const std::vector<std::string> localIps = GetLocalIpv4Addresses();
  const std::string outsideIp = localIps.empty() ? "" : localIps.front();

  struct Case {
    std::string what;
    std::string bytes;
    std::string from;
    std::optional<std::string> recordedIp;
    bool clientRunning;
    std::vector<std::string> lines;
    bool starts;
  };
  const std::string pad27(27, '\0');
  const std::vector<Case> cases = {
      {"start, no console recorded", "start", "127.0.0.1", std::nullopt, false, started, true},
      {"start while the client runs", "start", "127.0.0.1", std::nullopt, true, alreadyRunning, false},
      {"start from the recorded console", "start", "127.0.0.1", "127.0.0.1", false, started, true},
      {"start from another address", "start", "127.0.0.2", "127.0.0.1", false, foreign("127.0.0.2", "start"), false},
      {"start from anyone when ip is empty", "start", "127.0.0.2", "", false, started, true},
      {"START", "START", "127.0.0.1", "", false, {"I get unknown message :START"}, false},
      {"start and a line end", "start\n", "127.0.0.1", "", false, {"I get unknown message :start\n"}, false},
      {"start and a blank", "start ", "127.0.0.1", "", false, {"I get unknown message :start "}, false},
      {"start padded with zero bytes", std::string("start\0\0\0", 8), "127.0.0.1", "", false, started, true},
      {"32 bytes: start and 27 zero bytes", "start" + pad27, "127.0.0.1", "", false, started, true},
      {"33 bytes are dropped", "start" + pad27 + std::string(1, '\0'), "127.0.0.1", "", false, {}, false},
      {"33 bytes of text are dropped", std::string(33, 'x'), "127.0.0.1", "", false, {}, false},
      {"close from outside this machine",
       "close",
       outsideIp,
       "",
       false,
       {"I Wakerly 收到非本机发来的close命令，丢弃该命令，fromIP： " + outsideIp},
       false},
      {"close from outside, console recorded",
       "close",
       outsideIp,
       "127.0.0.1",
       false,
       {"I Wakerly 收到非本机发来的close命令，丢弃该命令，fromIP： " + outsideIp},
       false},
  };
  size_t expectedMarks = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.from.empty()) {
      std::cout << "No non-loopback address on this machine: skipped \"" << c.what << "\"\n";
      continue;
    }
    SetRecordedConsole(c.recordedIp);
    SetClientRunning(c.clientRunning);
    StartListeningAgent();
    const ProcessId agent = pid_;
    const pid_t agentSession = getsid(static_cast<pid_t>(agent));
    expectedMarks = Marks().size();
    // The agent ends on the close after the case's datagram: it outlived it.
    EXPECT_EQ(SendAndCollect(c.bytes, c.from), c.lines);
    if (c.starts) {
      ++expectedMarks;
      ASSERT_TRUE(WaitUntil([&] { return Marks().size() >= expectedMarks; }, kWaitMs));
      // The client runs on its own: not the agent's child, in a session of
      // its own.
      const auto mark = Marks().back();
      EXPECT_TRUE(mark.held);
      EXPECT_NE(mark.ppid, static_cast<long>(agent));
      EXPECT_NE(mark.sid, static_cast<long>(agentSession));
      EXPECT_EQ(mark.args, 0);
    }
    EXPECT_EQ(Marks().size(), expectedMarks);
  }

  // "close" from this machine ends the agent, whoever recorded as console.
  SetRecordedConsole("127.0.0.1");
  StartListeningAgent();
  Send("close", "127.0.0.2");
  int code = -1;
  ASSERT_TRUE(WaitProcess(pid_, kWaitMs, &code));
  EXPECT_EQ(code, 0);
  auto lines = LogLines(folder_);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
            (std::vector<std::string>{"I receive close order", "I Wakerly close"}));
}

TEST_F(WakerlyAgent, RunsOnceAndRegistersItsAutostartEntryOnce) {
  StartListeningAgent();
  const std::string entry = dir_.File("config/autostart/AppName.desktop");
  // The program folder has a blank: the path is quoted.
  EXPECT_EQ(ReadFile(entry), "[Desktop Entry]\nType=Application\nName=AppName\nExec=\"" + agent_ +
                                 "\" -auto\nNoDisplay=true\nTerminal=false\n");
  EXPECT_EQ(ReadProfileString(folder_ + "/version.ini", "Register", "Register"), "1");
  auto lines = LogLines(folder_);
  EXPECT_EQ(lines, (std::vector<std::string>{"I ------------Wakerly--------------", "I auto run with windows success!",
                                             "I auto run bind udp success!"}));

  // A second agent of the same folder ends at once.
  ProcessId second = StartAgent();
  int code = -1;
  ASSERT_TRUE(WaitProcess(second, kWaitMs, &code));
  EXPECT_EQ(code, 0);
  lines = LogLines(folder_);
  EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
            (std::vector<std::string>{"I ------------Wakerly--------------", "I wakerly client already run!"}));

  // Once registered, a removed entry is not written again.
  std::filesystem::remove(entry);
  Send("close");
  ASSERT_TRUE(WaitProcess(pid_, kWaitMs, &code));
  StartListeningAgent();
  lines = LogLines(folder_);
  EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
            (std::vector<std::string>{"I ------------Wakerly--------------", "I registered already!",
                                      "I auto run bind udp success!"}));
  EXPECT_FALSE(std::filesystem::exists(entry));
}

TEST_F(WakerlyAgent, FailuresAreLoggedAsErrors) {
  // No student client in the folder: the failed start is an error, not a
  // success. The probe before it only looks: it leaves no lock of the
  // client's behind.
  std::filesystem::remove(folder_ + "/Vevidaz");
  StartListeningAgent();
  EXPECT_EQ(SendAndCollect("start", "127.0.0.1"),
            (std::vector<std::string>{"I get message: start", "I vevidaz.exe path: " + folder_ + "/Vevidaz",
                                      "E  run vevidaz.exe fail! error 2: No such file or directory"}));
  EXPECT_FALSE(std::filesystem::exists(dir_.File("run/mutex-vudaze%20client")));

  // No configuration folder at all: the entry cannot be written.
  std::filesystem::remove(folder_ + "/version.ini");
  unsetenv("XDG_CONFIG_HOME");
  unsetenv("HOME");
  StartListeningAgent();
  // Not registered yet, the next agent registers itself: in the test's
  // folder, never in the home of whoever runs the test (TearDown puts HOME
  // back).
  setenv("XDG_CONFIG_HOME", dir_.File("config").c_str(), 1);
  auto lines = LogLines(folder_);
  EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
            (std::vector<std::string>{"I ------------Wakerly--------------", "E func[RegOpenKeyEx] can not open!",
                                      "I auto run bind udp success!"}));

  // The order port is taken: the agent says so and ends, registered now.
  Send("close");
  ASSERT_TRUE(WaitProcess(pid_, kWaitMs));
  const std::string entry = dir_.File("config/autostart/AppName.desktop");
  std::filesystem::remove(entry);
  int blocker = net::UdpSocket();
  ASSERT_TRUE(net::Bind(blocker, "0.0.0.0", port_));
  pid_ = StartAgent();
  int code = -1;
  ASSERT_TRUE(WaitProcess(pid_, kWaitMs, &code));
  EXPECT_EQ(code, 0);
  lines = LogLines(folder_);
  EXPECT_EQ(lines.back(), "E auto run bind udp fail!");
  net::Close(blocker);
  EXPECT_TRUE(std::filesystem::exists(entry)) << "the agent registered itself outside the test's folder";
}

// Anyone on the network may send the agent orders as fast as he likes: each
// kind of order it refuses or cannot use costs its log at most one line (or
// one group of lines) a second, the count of those held back is told, and a
// good order after the flood is still obeyed.
TEST_F(WakerlyAgent, AFloodOfOrdersCostsTheLogAFewLinesASecond) {
  SetRecordedConsole("127.0.0.1");
  SetClientRunning(true);
  StartListeningAgent();
  const size_t before = LogLines(folder_).size();
  const auto startedAt = std::chrono::steady_clock::now();
  const std::vector<std::string> localIps = GetLocalIpv4Addresses();
  struct Order {
    std::string bytes;
    std::string from;
  };
  std::vector<Order> orders = {{"start", "127.0.0.2"},   // not the recorded console
                               {"hello", "127.0.0.1"},   // unknown
                               {"start", "127.0.0.1"}};  // the client runs already
  if (!localIps.empty()) orders.push_back({"close", localIps.front()});  // close from outside
  auto sinceBefore = [&] {
    std::vector<std::string> lines = LogLines(folder_);
    return std::vector<std::string>(lines.begin() + static_cast<long>(std::min(before, lines.size())), lines.end());
  };
  auto heldBackTold = [&] {
    const std::vector<std::string> lines = sinceBefore();
    return std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
             return line.find(" more such orders not logged)") != std::string::npos;
           }) >= static_cast<long>(orders.size());
  };
  // Bursts until every kind has had a line telling what it held back, which
  // takes a second at least.
  long sent = 0;
  ASSERT_TRUE(WaitUntil(
      [&] {
        for (int i = 0; i < 200; ++i) {
          for (const Order& order : orders) Send(order.bytes, order.from);
          sent += static_cast<long>(orders.size());
        }
        return heldBackTold();
      },
      kWaitMs));

  // Still obeyed: a start from the console starts the stopped client. The
  // flood may still fill the agent's socket, which drops what comes on top,
  // so the close that ends the agent is sent until it is taken (a start
  // sent again could leave a second client behind).
  // Orders of the flood still queued would meet the stopped client: a start
  // from the console among them would start it again. The agent has read
  // them all once its socket holds none and it sleeps waiting for more.
  ASSERT_TRUE(WaitUntil([&] { return UdpReceiveQueue(port_) == 0 && ProcessSleeps(pid_); }, kWaitMs))
      << "the agent never read the whole flood";
  SetClientRunning(false);
  const size_t marks = Marks().size();
  Send("start");
  EXPECT_TRUE(WaitUntil([&] { return Marks().size() > marks; }, kWaitMs));
  ASSERT_TRUE(WaitUntil(
      [&] {
        Send("close");
        return WaitProcess(pid_, 100);
      },
      kWaitMs));
  pid_ = 0;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - startedAt).count();
  const std::vector<std::string> lines = sinceBefore();
  // Per kind at most one line a second, and one more for the start after the
  // flood; the refused sender's group has four lines, a client started
  // two more.
  const long bound = static_cast<long>((seconds + 2) * (4 + 1 + 1 + 1)) + 2 + 2;
  EXPECT_LE(static_cast<long>(lines.size()), bound) << sent << " orders sent in " << seconds << " s";
  EXPECT_GT(sent, bound * 10);
}

}  // namespace
