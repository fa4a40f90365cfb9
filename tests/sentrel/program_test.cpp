// The real keep-alive program in a temporary program folder: installed by
// hand against the systemctl stand-in, and run as the service (as systemd
// would start it) against the session-lookup stand-in, starting the agent
// stand-in as the signed-in user ("nobody" when the tests run as root, as
// in CI; else ourselves) and stopped by SIGTERM.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "platform/win/process.h"
#include "platform/win/profile.h"
#include "tests/standins/keepers/standin_records.h"
#include "tests/support/tempdir.h"
#include "tests/support/wait.h"

namespace {

using testsupport::ReadFile;
using testsupport::WaitUntil;

constexpr int kWaitMs = 30000;
const char* const kService = "ProtectService_zuvuva";

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

size_t Count(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}

uid_t SignedInUser() {
  if (getuid() != 0) return getuid();
  passwd* nobody = getpwnam("nobody");
  return nobody ? nobody->pw_uid : 65534;
}

class SentrelProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = dir_.File("student");
    std::filesystem::create_directories(folder_);
    chmod(folder_.c_str(), 0755);
    program_ = keepers_test::InstallProgram(SENTREL_PATH, folder_, "Sentrel");
    keepers_test::InstallProgram(AGENT_STANDIN_PATH, folder_, "Wakerly");
    testsupport::WriteFile(Record(), "");
    chmod(Record().c_str(), 0666);
    std::filesystem::create_directories(dir_.File("units"));
    Set("SITE_UNIT_DIR", dir_.File("units"));
    Set("SITE_SYSTEMCTL", SYSTEMCTL_STANDIN_PATH);
    Set("SITE_SESSION_LOOKUP", SESSION_STANDIN_PATH);
    Set("STANDIN_SYSTEMCTL_RECORD", dir_.File("systemctl.record"));
    Set("STANDIN_SESSION_FILE", dir_.File("session"));
    Set("STANDIN_SESSION_RECORD", dir_.File("lookups.record"));
    Set("STANDIN_SESSION_PIDS", dir_.File("lookup.pids"));
  }

  void TearDown() override {
    if (pid_ != 0 && IsProcessRunning(pid_)) KillProcess(pid_);
    if (pid_ != 0) WaitProcess(pid_, kWaitMs);
    for (const auto& start : Starts()) kill(static_cast<pid_t>(start.pid), SIGKILL);
    for (ProcessId pid : LookupPids()) kill(static_cast<pid_t>(pid), SIGKILL);
    for (const std::string& name : set_) unsetenv(name.c_str());
  }

  void Set(const std::string& name, const std::string& value) {
    setenv(name.c_str(), value.c_str(), 1);
    set_.push_back(name);
  }

  // Runs the program by hand; its exit code, its standard output in *out.
  int RunByHand(std::string* out) {
    const std::string outFile = dir_.File("stdout");
    ProcessId pid = SpawnProcess("/bin/sh", {"-c", "exec \"$0\" > \"$1\"", program_, outFile});
    int code = -1;
    EXPECT_TRUE(WaitProcess(pid, kWaitMs, &code));
    *out = ReadFile(outFile);
    return code;
  }

  void StartService() {
    Set("VUDAZE_SERVICE", kService);
    pid_ = SpawnProcess(program_, {});
    ASSERT_NE(pid_, 0u);
  }

  // Stops the service as systemd does; its exit code.
  int StopService() {
    kill(static_cast<pid_t>(pid_), SIGTERM);
    int code = -1;
    EXPECT_TRUE(WaitProcess(pid_, kWaitMs, &code));
    pid_ = 0;
    return code;
  }

  void SignIn(uid_t uid, const std::string& session = "7", const std::string& display = ":77") const {
    const std::string u = std::to_string(uid);
    testsupport::WriteFile(dir_.File("session"),
                           "session=" + session + "\nuid=" + u + "\nenv=DISPLAY=" + display +
                               "\nenv=XAUTHORITY=/run/user/" + u + "/xauth\nenv=XDG_RUNTIME_DIR=/run/user/" + u +
                               "\nenv=DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/" + u + "/bus\n");
  }

  std::string Record() const { return folder_ + "/wakerly-standin.record"; }
  std::vector<keepers_test::AgentStart> Starts() const { return keepers_test::ReadAgentStarts(Record()); }
  std::vector<std::string> Log() const { return Lines(ReadFile(folder_ + "/Service.log")); }
  size_t Lookups() const { return Lines(ReadFile(dir_.File("lookups.record"))).size(); }
  // The ids of the lookups that hang or flood, and of what they started.
  std::vector<ProcessId> LookupPids() const {
    std::vector<ProcessId> pids;
    for (const std::string& line : Lines(ReadFile(dir_.File("lookup.pids"))))
      pids.push_back(static_cast<ProcessId>(std::stoul(line)));
    return pids;
  }
  bool LookupsGone() const {
    for (ProcessId pid : LookupPids()) {
      if (IsProcessRunning(pid)) return false;
    }
    return true;
  }

  keepers_test::OpenTempDir dir_;
  std::string folder_;
  std::string program_;
  ProcessId pid_ = 0;
  std::vector<std::string> set_;
};

TEST_F(SentrelProgram, InstallsItsUnitOnceByHand) {
  std::string out;
  ASSERT_EQ(RunByHand(&out), 0);
  EXPECT_EQ(out, "");
  EXPECT_EQ(Log(), (std::vector<std::string>{"安装服务成功"}));
  const std::string unit = ReadFile(dir_.File("units/ProtectService_zuvuva.service"));
  for (const std::string& line :
       std::vector<std::string>{"Type=simple", "ExecStart=\"" + program_ + "\"", "KillMode=process",
                                "Environment=VUDAZE_SERVICE=ProtectService_zuvuva", "WantedBy=multi-user.target"})
    EXPECT_EQ(Count(Lines(unit), line), 1u) << line << " in\n" << unit;
  EXPECT_EQ(ReadFile(dir_.File("systemctl.record")),
            "daemon-reload\nenable ProtectService_zuvuva.service\nstart ProtectService_zuvuva.service\n");

  // Installed already: started again, and the program says it failed. The
  // log starts empty at every run.
  ASSERT_EQ(RunByHand(&out), 1);
  EXPECT_EQ(out, "安装服务失败，具体原因请查看日志\n");
  EXPECT_EQ(Log(), (std::vector<std::string>{"服务已经存在", "安装服务失败"}));
  EXPECT_EQ(Lines(ReadFile(dir_.File("systemctl.record"))).back(), "start ProtectService_zuvuva.service");

  Set("STANDIN_SYSTEMCTL_FAIL", "start:5");
  ASSERT_EQ(RunByHand(&out), 1);
  EXPECT_EQ(Log(),
            (std::vector<std::string>{"服务已经存在", "服务安装成功，但是启动服务失败，错误码为：5", "安装服务失败"}));

  Set("SITE_UNIT_DIR", dir_.File("no-units"));
  ASSERT_EQ(RunByHand(&out), 1);
  EXPECT_EQ(Log(), (std::vector<std::string>{"OpenSCManager失败，错误码为：2", "安装服务失败"}));
}

// A systemctl that never answers is given up after its bound: the install
// fails with the time-out's error number instead of waiting for ever.
TEST_F(SentrelProgram, AnInstallWhoseSystemctlHangsFailsAfterItsBound) {
  Set("SITE_SYSTEMCTL_TIMEOUT_MS", "500");
  Set("STANDIN_SYSTEMCTL_HANG", "daemon-reload");
  Set("STANDIN_SYSTEMCTL_PIDS", dir_.File("systemctl.pids"));
  std::string out;
  ASSERT_EQ(RunByHand(&out), 1);
  EXPECT_EQ(out, "安装服务失败，具体原因请查看日志\n");
  EXPECT_EQ(Log(),
            (std::vector<std::string>{"CreateService失败，错误码为" + std::to_string(ETIMEDOUT), "安装服务失败"}));
  for (const std::string& pid : Lines(ReadFile(dir_.File("systemctl.pids"))))
    EXPECT_TRUE(WaitUntil([&] { return !IsProcessRunning(static_cast<ProcessId>(std::stoul(pid))); }, kWaitMs));
}

TEST_F(SentrelProgram, KeepsTheAgentRunningAsTheSignedInUser) {
  const uid_t user = SignedInUser();
  SignIn(user);
  WriteProfileString(folder_ + "/config.ini", "PROGRAM", "CMD", "\"two words\" -x");
  StartService();
  ASSERT_TRUE(WaitUntil([&] { return Starts().size() >= 3; }, kWaitMs));
  EXPECT_EQ(StopService(), 0);

  const auto starts = Starts();
  for (size_t i = 0; i < starts.size(); ++i) {
    SCOPED_TRACE("start " + std::to_string(i));
    const auto& start = starts[i];
    EXPECT_EQ(start.uid, user);
    EXPECT_EQ(start.euid, user);
    EXPECT_EQ(start.cwd, folder_);
    EXPECT_EQ(start.args, (std::vector<std::string>{"two words", "-x"}));
    EXPECT_EQ(start.env.at("DISPLAY"), ":77");
    EXPECT_EQ(start.env.at("XDG_RUNTIME_DIR"), "/run/user/" + std::to_string(user));
    EXPECT_EQ(start.env.at("XAUTHORITY"), "/run/user/" + std::to_string(user) + "/xauth");
    EXPECT_EQ(start.env.at("DBUS_SESSION_BUS_ADDRESS"), "unix:path=/run/user/" + std::to_string(user) + "/bus");
    EXPECT_EQ(start.env.at("USER"), getpwuid(user)->pw_name);
    // The service's own environment stays with the service.
    for (const auto& [name, value] : start.env) {
      EXPECT_NE(name.rfind("SITE_", 0), 0u) << name;
      EXPECT_NE(name.rfind("STANDIN_", 0), 0u) << name;
      EXPECT_NE(name, "VUDAZE_SERVICE");
    }
    // Restarted 2 s after the agent ended (it ends at once).
    if (i > 0) {
      EXPECT_GE(start.timeMs - starts[i - 1].timeMs, 1900) << "restarted too early";
    }
  }
  const auto log = Log();
  ASSERT_GE(log.size(), 4u);
  EXPECT_EQ(log[0], "active path=" + folder_ + "/Wakerly");
  EXPECT_EQ(log[1], "当前登录用户ID为：7");
  EXPECT_GE(Count(log, "当前登录用户ID为：7"), 3u);
  EXPECT_GE(Count(log, "被守护进程退出"), 3u);
  EXPECT_EQ(Count(log, "收到服务消息：1"), 1u);
  EXPECT_EQ(Count(log, "服务停止"), 1u);
  EXPECT_EQ(Count(log, "配置文件不存在"), 0u);
}

TEST_F(SentrelProgram, WaitsQuietlyForASignInAndEndsTheAgentOnStop) {
  // No config.ini; nobody signed in; the agent, once started, stays.
  testsupport::WriteFile(folder_ + "/wakerly-standin.stay", "");
  StartService();
  ASSERT_TRUE(WaitUntil([&] { return Lookups() >= 3; }, kWaitMs));
  const std::vector<std::string> waiting = {"配置文件不存在",         "active path=" + folder_ + "/Wakerly",
                                            "当前登录用户ID为：none", "WTSQueryUserToken失败，错误码为：61",
                                            "创建进程失败失败",       "被守护进程退出"};
  EXPECT_EQ(Log(), waiting);

  SignIn(SignedInUser());
  ASSERT_TRUE(WaitUntil([&] { return Starts().size() == 1; }, kWaitMs));
  const auto agent = Starts().front();
  EXPECT_TRUE(agent.args.empty());
  ASSERT_TRUE(WaitUntil([&] { return Log().size() >= waiting.size() + 2; }, kWaitMs));
  std::vector<std::string> log = Log();
  EXPECT_EQ(log[waiting.size()], "以上失败又重复出现，次数为：" + std::to_string(Lookups() - 2));
  EXPECT_EQ(log[waiting.size() + 1], "当前登录用户ID为：7");

  EXPECT_EQ(StopService(), 0);
  EXPECT_FALSE(IsProcessRunning(static_cast<ProcessId>(agent.pid)));
  EXPECT_EQ(Starts().size(), 1u);
  log = Log();
  EXPECT_EQ(std::vector<std::string>(log.end() - 3, log.end()),
            (std::vector<std::string>{"收到服务消息：1", "服务停止", "被守护进程退出"}));
}

// A sign-out ends the agent of the session that ended, and the next sign-in
// gets an agent of its own with that session's display; the session-lookup
// stand-in plays the login manager.
TEST_F(SentrelProgram, TheAgentGoesWithItsSessionAndComesWithTheNext) {
  testsupport::WriteFile(folder_ + "/wakerly-standin.stay", "");
  SignIn(SignedInUser());
  StartService();
  ASSERT_TRUE(WaitUntil([&] { return Starts().size() == 1; }, kWaitMs));
  const auto first = Starts().front();
  EXPECT_EQ(first.env.at("DISPLAY"), ":77");

  std::filesystem::remove(dir_.File("session"));  // signed out: nobody at the screen
  EXPECT_TRUE(WaitUntil([&] { return !IsProcessRunning(static_cast<ProcessId>(first.pid)); }, kWaitMs))
      << "the agent outlived its session";
  SignIn(SignedInUser(), "8", ":78");
  ASSERT_TRUE(WaitUntil([&] { return Starts().size() == 2; }, kWaitMs));
  EXPECT_EQ(Starts().back().env.at("DISPLAY"), ":78");
  EXPECT_TRUE(IsProcessRunning(static_cast<ProcessId>(Starts().back().pid)));

  EXPECT_EQ(StopService(), 0);
  EXPECT_FALSE(IsProcessRunning(static_cast<ProcessId>(Starts().back().pid)));
  EXPECT_EQ(Starts().size(), 2u);
  EXPECT_EQ(Count(Log(), "登录会话已结束，结束被守护进程，会话ID为：7"), 1u);
  EXPECT_EQ(Count(Log(), "当前登录用户ID为：8"), 1u);
}

}  // namespace

namespace {

// A lookup that hangs or writes without end is killed and its failure
// logged; the service goes on asking, and starts the agent once a lookup
// answers.
TEST_F(SentrelProgram, ALookupThatHangsOrFloodsIsLoggedAndTheAgentStillStarts) {
  struct Case {
    const char* answer;
    const char* timeoutMs;
    std::vector<std::string> logged;
  } cases[] = {
      {"hang\n",
       "3000",  // long enough for a good answer on a busy machine once someone signs in
       {"查询登录会话超时，已结束查询程序", "WTSQueryUserToken失败，错误码为：" + std::to_string(ETIMEDOUT)}},
      {"flood\n",
       "3600000",
       {"查询登录会话的回答过长，已结束查询程序并拒绝其回答",
        "WTSQueryUserToken失败，错误码为：" + std::to_string(EMSGSIZE)}},
  };
  Set("SITE_SESSION_LOOKUP_MAX_BYTES", "4096");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    Set("SITE_SESSION_LOOKUP_TIMEOUT_MS", c.timeoutMs);
    std::filesystem::remove(Record());
    testsupport::WriteFile(Record(), "");
    chmod(Record().c_str(), 0666);
    testsupport::WriteFile(dir_.File("session"), c.answer);
    StartService();
    ASSERT_TRUE(WaitUntil([&] { return Count(Log(), c.logged[1]) >= 1; }, kWaitMs))
        << ReadFile(folder_ + "/Service.log");
    const std::vector<std::string> log = Log();
    const auto at = std::find(log.begin(), log.end(), c.logged[0]);
    ASSERT_NE(at, log.end());
    EXPECT_EQ(*(at + 1), c.logged[1]);
    EXPECT_EQ(*(at - 1), "当前登录用户ID为：none");

    SignIn(SignedInUser());
    ASSERT_TRUE(WaitUntil([&] { return !Starts().empty(); }, kWaitMs)) << "no agent after the failed lookups";
    EXPECT_EQ(StopService(), 0);
    EXPECT_TRUE(WaitUntil([&] { return LookupsGone(); }, kWaitMs));
  }
}

// A stop request ends the service while a lookup hangs, long before the
// lookup's own bound, and the lookup goes with it.
TEST_F(SentrelProgram, AStopEndsTheServiceWhileALookupHangs) {
  Set("SITE_SESSION_LOOKUP_TIMEOUT_MS", "3600000");
  testsupport::WriteFile(dir_.File("session"), "hang\n");
  StartService();
  ASSERT_TRUE(WaitUntil([&] { return LookupPids().size() == 2; }, kWaitMs));
  EXPECT_EQ(StopService(), 0);
  EXPECT_TRUE(WaitUntil([&] { return LookupsGone(); }, kWaitMs));
  EXPECT_EQ(Log(), (std::vector<std::string>{"配置文件不存在", "active path=" + folder_ + "/Wakerly", "收到服务消息：1",
                                             "服务停止"}));
  EXPECT_TRUE(Starts().empty());
}

}  // namespace

namespace {

// While the agent runs, the service asks who has the screen; a lookup that
// hangs then is logged once and does not end the agent of a session that
// may still be there.
TEST_F(SentrelProgram, ALookupThatHangsWhileTheAgentRunsIsLoggedOnceAndTheAgentStays) {
  Set("SITE_SESSION_LOOKUP_TIMEOUT_MS", "3000");
  testsupport::WriteFile(folder_ + "/wakerly-standin.stay", "");
  SignIn(SignedInUser());
  StartService();
  ASSERT_TRUE(WaitUntil([&] { return Starts().size() == 1; }, kWaitMs));
  const size_t lookups = Lookups();
  testsupport::WriteFile(dir_.File("session"), "hang\n");
  ASSERT_TRUE(WaitUntil([&] { return Lookups() >= lookups + 3; }, kWaitMs)) << "the watch stopped asking";
  EXPECT_EQ(Count(Log(), "查询登录会话超时，已结束查询程序"), 1u);
  EXPECT_TRUE(IsProcessRunning(static_cast<ProcessId>(Starts().front().pid)));
  EXPECT_EQ(StopService(), 0);
  EXPECT_EQ(Starts().size(), 1u);
  EXPECT_TRUE(WaitUntil([&] { return LookupsGone(); }, kWaitMs));
}

}  // namespace
