// The keep-alive service's modules in-process: installing through a fake
// service manager, the control handler, the guarded process, and the guard
// loop with a stand-in session lookup and a short restart pause.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <cerrno>
#include <sstream>
#include <thread>

#include "platform/win/profile.h"
#include "platform/win/userprocess.h"
#include "sentrel/failurerounds.h"
#include "sentrel/guardloop.h"
#include "sentrel/installer.h"
#include "sentrel/service.h"
#include "tests/standins/keepers/standin_records.h"
#include "tests/support/tempdir.h"
#include "tests/support/wait.h"

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WaitUntil;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

class FakeManager : public service::ServiceManager {
 public:
  int openErr = 0, createErr = 0, startErr = 0;
  bool exists = false;
  std::vector<std::string> calls;

  int Open() override {
    calls.push_back("open");
    return openErr;
  }
  bool Exists(const std::string& name) override {
    calls.push_back("exists " + name);
    return exists;
  }
  int Create(const service::ServiceConfig& config) override {
    calls.push_back("create " + config.name + " " + config.program);
    return createErr;
  }
  int Start(const std::string& name) override {
    calls.push_back("start " + name);
    return startErr;
  }
};

TEST(InstallService, EachOutcomeAndItsLogLines) {
  const std::string name = "ProtectService_zuvuva";
  struct Case {
    std::string what;
    int openErr, createErr, startErr;
    bool exists;
    bool installed;
    std::vector<std::string> log;
    std::vector<std::string> calls;
  } cases[] = {
      {"fresh machine",
       0,
       0,
       0,
       false,
       true,
       {},
       {"open", "exists " + name, "create " + name + " /s/Sentrel", "start " + name}},
      {"no service manager", 13, 0, 0, false, false, {"OpenSCManager失败，错误码为：13"}, {"open"}},
      {"installed already", 0, 0, 0, true, false, {"服务已经存在"}, {"open", "exists " + name, "start " + name}},
      {"installed already, start fails",
       0,
       0,
       5,
       true,
       false,
       {"服务已经存在", "服务安装成功，但是启动服务失败，错误码为：5"},
       {"open", "exists " + name, "start " + name}},
      {"create fails",
       0,
       1,
       0,
       false,
       false,
       {"CreateService失败，错误码为1"},
       {"open", "exists " + name, "create " + name + " /s/Sentrel"}},
      {"start fails",
       0,
       0,
       3,
       false,
       false,
       {"服务安装成功，但是启动服务失败，错误码为：3"},
       {"open", "exists " + name, "create " + name + " /s/Sentrel", "start " + name}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    sentrel::ServiceLog log;
    ASSERT_TRUE(log.Open(dir.File("Service.log")));
    FakeManager manager;
    manager.openErr = c.openErr;
    manager.createErr = c.createErr;
    manager.startErr = c.startErr;
    manager.exists = c.exists;
    EXPECT_EQ(sentrel::InstallService(manager, "/s/Sentrel", log), c.installed);
    EXPECT_EQ(Lines(dir.Read("Service.log")), c.log);
    EXPECT_EQ(manager.calls, c.calls);
  }
}

TEST(FailureRounds, RepeatedFailuresAreCountedNotWritten) {
  TempDir dir;
  sentrel::ServiceLog log;
  ASSERT_TRUE(log.Open(dir.File("Service.log")));
  sentrel::FailureRounds rounds(log);
  const std::vector<std::string> nobody = {"当前登录用户ID为：none", "WTSQueryUserToken失败，错误码为：61"};
  const std::vector<std::string> missing = {"指定的要启动的程序不存在"};
  for (int i = 0; i < 100; ++i) rounds.Failed(nobody);
  rounds.Failed(missing);  // another failure is written at once
  rounds.Failed(missing);
  rounds.Started({"当前登录用户ID为：7"});
  rounds.Failed(nobody);  // the first failure after a start is written again
  rounds.Failed(nobody);
  rounds.Finish();
  EXPECT_EQ(Lines(dir.Read("Service.log")),
            (std::vector<std::string>{nobody[0], nobody[1], "以上失败又重复出现，次数为：99", missing[0],
                                      "以上失败又重复出现，次数为：1", "当前登录用户ID为：7", nobody[0], nobody[1],
                                      "以上失败又重复出现，次数为：1"}));
}

// The session of whoever runs the tests, or nobody signed in for the first
// `absentFor` lookups.
class StandInSessions : public SessionLookup {
 public:
  explicit StandInSessions(uid_t uid) : uid_(uid) {}
  int ActiveSession(UserSession* out) override {
    *out = UserSession();
    if (lookups_++ < absentFor) return ENODATA;
    out->id = "7";
    out->uid = uid_;
    out->env = {"DISPLAY=:77"};
    return 0;
  }
  int lookups() const { return lookups_; }
  int absentFor = 0;

 private:
  uid_t uid_;
  std::atomic<int> lookups_{0};
};

// A program folder the agent stand-in (started as "nobody" when we are
// root) can run in and record to.
class GuardFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    keepers_test::InstallProgram(AGENT_STANDIN_PATH, dir_.path(), "Wakerly");
    dir_.Write("wakerly-standin.record", "");
    chmod(dir_.File("wakerly-standin.record").c_str(), 0666);
    ASSERT_TRUE(log_.Open(dir_.File("Service.log")));
  }
  std::vector<keepers_test::AgentStart> Starts() const {
    return keepers_test::ReadAgentStarts(dir_.File("wakerly-standin.record"));
  }
  std::vector<std::string> Log() const { return Lines(dir_.Read("Service.log")); }
  static uid_t TestUser() { return getuid() == 0 ? 65534 : getuid(); }

  keepers_test::OpenTempDir dir_;
  sentrel::ServiceLog log_;
};

TEST_F(GuardFolder, StopEndsTheAgentAndTheLoop) {
  WriteProfileString(dir_.File("config.ini"), "PROGRAM", "CMD", "--stay \"two words\"");
  StandInSessions sessions(TestUser());
  sentrel::KeepAlive keeper(log_, sessions, dir_.path());
  keeper.restartPauseMs = 20;
  std::thread loop([&] { sentrel::GuardAgentLoop(keeper); });
  ASSERT_TRUE(WaitUntil([&] { return Starts().size() == 1 && Log().size() == 2; }));
  const auto start = Starts().front();
  EXPECT_EQ(start.uid, TestUser());
  EXPECT_EQ(start.args, (std::vector<std::string>{"--stay", "two words"}));
  EXPECT_EQ(start.env.at("DISPLAY"), ":77");

  // An interrogation changes nothing.
  sentrel::ServiceCtrlHandler(keeper, service::kControlInterrogate);
  EXPECT_TRUE(keeper.running);
  EXPECT_EQ(kill(static_cast<pid_t>(start.pid), 0), 0);

  sentrel::ServiceCtrlHandler(keeper, service::kControlStop);
  EXPECT_FALSE(keeper.running);
  loop.join();
  EXPECT_EQ(Starts().size(), 1u);
  EXPECT_EQ(kill(static_cast<pid_t>(start.pid), 0), -1);  // ended and reaped
  // Nothing is held any more: a late stop reaches nobody.
  EXPECT_FALSE(keeper.guarded.Terminate());
  EXPECT_EQ(Log(), (std::vector<std::string>{"active path=" + dir_.File("Wakerly"), "当前登录用户ID为：7",
                                             "收到服务消息：4", "收到服务消息：1", "服务停止", "被守护进程退出"}));
}

TEST_F(GuardFolder, NobodySignedInKeepsTheLogSmall) {
  StandInSessions sessions(TestUser());
  sessions.absentFor = 30;
  sentrel::KeepAlive keeper(log_, sessions, dir_.path());
  keeper.restartPauseMs = 5;
  std::thread loop([&] { sentrel::GuardAgentLoop(keeper); });
  ASSERT_TRUE(WaitUntil([&] { return Starts().size() >= 2; }));
  sentrel::ServiceCtrlHandler(keeper, service::kControlStop);
  loop.join();
  const std::vector<std::string> log = Log();
  // The second start shows that the first round after it was written.
  ASSERT_GE(log.size(), 9u);
  // No config.ini: the agent gets no arguments.
  EXPECT_TRUE(Starts().front().args.empty());
  EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 9),
            (std::vector<std::string>{"配置文件不存在", "active path=" + dir_.File("Wakerly"), "当前登录用户ID为：none",
                                      "WTSQueryUserToken失败，错误码为：61", "创建进程失败失败", "被守护进程退出",
                                      "以上失败又重复出现，次数为：29", "当前登录用户ID为：7", "被守护进程退出"}));
}

// A login manager whose answer the test changes while the loop runs.
class ScriptedSessions : public SessionLookup {
 public:
  int ActiveSession(UserSession* out) override {
    std::lock_guard<std::mutex> lock(mu_);
    ++lookups_;
    *out = answer_;
    return err_;
  }
  int lookups() {
    std::lock_guard<std::mutex> lock(mu_);
    return lookups_;
  }
  void SignIn(const std::string& id, uid_t uid, const std::string& display) {
    std::lock_guard<std::mutex> lock(mu_);
    answer_ = UserSession{id, uid, {"DISPLAY=" + display}};
    err_ = 0;
  }
  // No answer of a session: err says why (ENODATA: nobody signed in).
  void Fail(int err, const std::string& id = "") {
    std::lock_guard<std::mutex> lock(mu_);
    answer_ = UserSession{id, 0, {}};
    err_ = err;
  }

 private:
  std::mutex mu_;
  UserSession answer_;
  int err_ = ENODATA;
  int lookups_ = 0;
};

// The agent belongs to the session it was started for: once the screen no
// longer belongs to that session the agent is ended, and the next one is
// started in the session that has the screen then. A login manager that
// cannot be asked ends nothing.
TEST_F(GuardFolder, AnAgentEndsWithItsSessionAndTheNextStartsInTheNewOne) {
  struct Case {
    const char* name;
    std::function<void(ScriptedSessions&)> change;
    bool ends;
    bool screenTaken = false;  // the change is itself the new sign-in
  };
  const uid_t user = TestUser();
  const Case cases[] = {
      {"signed out to the login screen", [](ScriptedSessions& s) { s.Fail(ENODATA, "c1"); }, true},
      {"nobody signed in", [](ScriptedSessions& s) { s.Fail(ENODATA); }, true},
      {"another session has the screen", [user](ScriptedSessions& s) { s.SignIn("8", user, ":78"); }, true, true},
      {"the login manager cannot be asked", [](ScriptedSessions& s) { s.Fail(EINVAL); }, false},
      {"the lookup program is missing", [](ScriptedSessions& s) { s.Fail(ENOENT); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dir_.Write("wakerly-standin.record", "");
    dir_.Write("wakerly-standin.stay", "");
    ASSERT_TRUE(log_.Open(dir_.File("Service.log")));
    ScriptedSessions sessions;
    sessions.SignIn("7", user, ":77");
    sentrel::KeepAlive keeper(log_, sessions, dir_.path());
    keeper.restartPauseMs = 20;
    keeper.sessionCheckMs = 20;
    // Stopped and joined however the case ends.
    struct Loop {
      sentrel::KeepAlive& keeper;
      std::thread thread{[this] { sentrel::GuardAgentLoop(keeper); }};
      ~Loop() {
        sentrel::ServiceCtrlHandler(keeper, service::kControlStop);
        thread.join();
      }
    };
    {
      Loop loop{keeper};
      ASSERT_TRUE(WaitUntil([&] { return Starts().size() == 1; }));
      const auto first = Starts().front();
      EXPECT_EQ(first.env.at("DISPLAY"), ":77");

      c.change(sessions);
      if (c.ends) {
        EXPECT_TRUE(WaitUntil([&] { return kill(static_cast<pid_t>(first.pid), 0) == -1; }))
            << "the agent outlived its session";
        EXPECT_TRUE(WaitUntil([&] {
          const auto log = Log();
          return std::count(log.begin(), log.end(), "登录会话已结束，结束被守护进程，会话ID为：7") == 1;
        }));
      } else {
        // Many checks later the agent still runs.
        const int seen = sessions.lookups();
        ASSERT_TRUE(WaitUntil([&] { return sessions.lookups() >= seen + 10; }));
        EXPECT_EQ(kill(static_cast<pid_t>(first.pid), 0), 0);
        EXPECT_EQ(Starts().size(), 1u);
      }
      // A new sign-in gets an agent of its own, with its own display. The
      // session that took the screen is one already: its agent may start
      // before any later sign-in.
      const std::string next = c.screenTaken ? ":78" : ":79";
      if (!c.screenTaken) sessions.SignIn("9", user, ":79");
      ASSERT_TRUE(WaitUntil([&] { return Starts().size() == 2; }));
      EXPECT_EQ(Starts().back().env.at("DISPLAY"), next);
      EXPECT_EQ(kill(static_cast<pid_t>(first.pid), 0), -1);
    }
    EXPECT_EQ(Starts().size(), 2u);
    for (const auto& start : Starts()) EXPECT_EQ(kill(static_cast<pid_t>(start.pid), 0), -1);
  }
}

TEST(GuardedProcess, HeldUntilReleasedAndNeverSignalledAfter) {
  UserAccount self;
  ASSERT_EQ(LookUpUserAccount(getuid(), &self), 0);
  sentrel::GuardedProcess guarded;
  guarded.WaitAndRelease();  // nothing held: returns at once
  EXPECT_FALSE(guarded.Terminate());
  ProcessHandle sleeper;
  ASSERT_EQ(StartProcessAsUser("/bin/sleep", {"30"}, self, {}, "/", &sleeper), 0);
  const pid_t pid = sleeper.pid();
  guarded.Hold(std::move(sleeper));
  std::thread stopper([&] { EXPECT_TRUE(guarded.Terminate()); });
  guarded.WaitAndRelease();
  stopper.join();
  EXPECT_EQ(kill(pid, 0), -1);
  EXPECT_FALSE(guarded.Terminate());
}

}  // namespace
