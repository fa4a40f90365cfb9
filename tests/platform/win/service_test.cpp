// The service platform: programs started on their own or as another user
// (the agent stand-in records how it was started), the session lookup
// through a program, the systemd service manager against the systemctl
// stand-in, and the stop signals turned into control codes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <thread>

#include "platform/win/process.h"
#include "platform/win/processhandle.h"
#include "platform/win/service.h"
#include "platform/win/session.h"
#include "platform/win/userprocess.h"
#include "tests/standins/keepers/standin_records.h"
#include "tests/support/tempdir.h"
#include "tests/support/wait.h"

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WaitUntil;

// The user a program is started as: "nobody" when the tests run as root (as
// in CI), else ourselves, the only user we may start programs as.
UserAccount OtherUser() {
  UserAccount user;
  uid_t uid = getuid();
  if (uid == 0) {
    uid = 65534;
  }
  EXPECT_EQ(LookUpUserAccount(uid, &user), 0);
  return user;
}

// A program folder that the other user can enter, with the agent stand-in
// and a record file anyone may append to.
class AgentFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    agent_ = keepers_test::InstallProgram(AGENT_STANDIN_PATH, dir_.path(), "agent");
    dir_.Write("wakerly-standin.record", "");
    chmod(Record().c_str(), 0666);
  }
  std::string Record() const { return dir_.File("wakerly-standin.record"); }
  std::vector<keepers_test::AgentStart> Starts() const { return keepers_test::ReadAgentStarts(Record()); }

  keepers_test::OpenTempDir dir_;
  std::string agent_;
};

TEST_F(AgentFolder, DetachedProcessRunsOnItsOwn) {
  std::filesystem::create_directories(dir_.File("work"));
  ASSERT_EQ(StartDetachedProcess(agent_, {"two words", "-x"}, dir_.File("work")), 0);
  ASSERT_TRUE(WaitUntil([&] { return Starts().size() == 1; }));
  const auto start = Starts().front();
  EXPECT_EQ(start.args, (std::vector<std::string>{"two words", "-x"}));
  EXPECT_EQ(start.cwd, dir_.File("work"));
  EXPECT_NE(start.ppid, static_cast<long>(getpid()));  // nobody's child to wait for
  EXPECT_NE(start.sid, static_cast<long>(getsid(0)));
  EXPECT_EQ(start.uid, getuid());

  EXPECT_EQ(StartDetachedProcess(dir_.File("missing"), {}), ENOENT);
  dir_.Write("plain", "not a program");
  EXPECT_EQ(StartDetachedProcess(dir_.File("plain"), {}), EACCES);
  EXPECT_EQ(StartDetachedProcess(agent_, {}, dir_.File("no-folder")), ENOENT);
  EXPECT_EQ(Starts().size(), 1u);
}

TEST_F(AgentFolder, ProgramRunsAsTheUserWithExactlyItsEnvironment) {
  const UserAccount user = OtherUser();
  const std::vector<std::string> env = {"DISPLAY=:7", "HOME=" + user.home, "PATH=/usr/bin:/bin"};
  ProcessHandle agent;
  ASSERT_EQ(StartProcessAsUser(agent_, {"two words"}, user, env, dir_.path(), &agent), 0);
  ASSERT_TRUE(agent.valid());
  EXPECT_EQ(agent.Wait(), 0);
  ASSERT_EQ(Starts().size(), 1u);
  const auto start = Starts().front();
  EXPECT_EQ(start.uid, user.uid);
  EXPECT_EQ(start.euid, user.uid);
  EXPECT_EQ(start.gid, user.gid);
  EXPECT_EQ(start.pid, start.sid);  // leads a session of its own
  EXPECT_EQ(start.cwd, dir_.path());
  EXPECT_EQ(start.args, (std::vector<std::string>{"two words"}));
  EXPECT_EQ(start.env,
            (std::map<std::string, std::string>{{"DISPLAY", ":7"}, {"HOME", user.home}, {"PATH", "/usr/bin:/bin"}}));

  // Nothing is left running when the start fails.
  EXPECT_EQ(StartProcessAsUser(dir_.File("missing"), {}, user, env, dir_.path(), &agent), ENOENT);
  EXPECT_FALSE(agent.valid());
  if (getuid() != 0) {
    UserAccount root;
    ASSERT_EQ(LookUpUserAccount(0, &root), 0);
    EXPECT_EQ(StartProcessAsUser(agent_, {}, root, env, dir_.path(), &agent), EPERM);
  }
  UserAccount none;
  EXPECT_EQ(LookUpUserAccount(4000000000u, &none), ENOENT);
}

// Starts a sleeper that gets the process id pid, by setting the kernel's
// last given id just below it (root only). 0 when that cannot be arranged.
ProcessId SleeperWithId(pid_t pid) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    {
      std::ofstream last("/proc/sys/kernel/ns_last_pid");
      if (!(last << pid - 1 << std::flush)) return 0;
    }
    ProcessId sleeper = SpawnProcess("/bin/sleep", {"30"});
    if (sleeper == static_cast<ProcessId>(pid)) return sleeper;
    KillProcess(sleeper);
    WaitProcess(sleeper, 10000);
  }
  return 0;
}

TEST_F(AgentFolder, HandleEndsItsProcessAndNothingAfterItIsGone) {
  const UserAccount user = OtherUser();
  ProcessHandle agent;
  ASSERT_EQ(StartProcessAsUser(agent_, {"--stay"}, user, {}, dir_.path(), &agent), 0);
  ASSERT_TRUE(WaitUntil([&] { return Starts().size() == 1; }));
  EXPECT_EQ(agent.pid(), Starts().front().pid);
  // Ended from another thread while this one waits.
  std::thread ender([&] { EXPECT_TRUE(agent.Terminate()); });
  EXPECT_EQ(agent.Wait(), 128 + SIGKILL);
  ender.join();
  // Reaped: its id may belong to someone else by now; the handle reaches
  // nobody.
  EXPECT_FALSE(agent.Terminate());
  EXPECT_FALSE(agent.Signal(0));
  EXPECT_EQ(agent.Wait(), -1);
  // Even when another process has been given the same id.
  if (ProcessId newcomer = SleeperWithId(agent.pid())) {
    EXPECT_FALSE(agent.Terminate());
    EXPECT_TRUE(IsProcessRunning(newcomer));
    KillProcess(newcomer);
    WaitProcess(newcomer, 10000);
  } else {
    std::cout << "The process id could not be handed out again here; that part is skipped\n";
  }
  agent.Close();
  EXPECT_FALSE(agent.Terminate());
}

TEST(UserEnvironment, SessionEntriesJoinAndWinOverTheAccountsOwn) {
  UserAccount user;
  user.name = "pupil";
  user.home = "/home/pupil";
  user.shell = "";
  EXPECT_EQ(UserEnvironment(user, {"PATH=/opt/bin", "DISPLAY=:0", "no-equals", "=x", "XAUTHORITY="}),
            (std::vector<std::string>{"DISPLAY=:0", "HOME=/home/pupil", "LOGNAME=pupil", "PATH=/opt/bin",
                                      "SHELL=/bin/sh", "USER=pupil", "XAUTHORITY="}));
}

class SessionCommand : public ::testing::Test {
 protected:
  void SetUp() override { setenv("STANDIN_SESSION_FILE", dir_.File("session").c_str(), 1); }
  void TearDown() override { unsetenv("STANDIN_SESSION_FILE"); }
  int Lookup(const std::string& answer, UserSession* session, const std::string& program = SESSION_STANDIN_PATH) {
    std::filesystem::remove(dir_.File("session"));
    if (!answer.empty()) dir_.Write("session", answer);
    return MakeCommandSessionLookup(program)->ActiveSession(session);
  }
  TempDir dir_;
};

TEST_F(SessionCommand, AnswersAreReadAndBadOnesRefused) {
  UserSession s;
  EXPECT_EQ(Lookup("session=7\nuid=1001\nenv=DISPLAY=:0\nenv=XAUTHORITY=/run/user/1001/xauth\n", &s), 0);
  EXPECT_EQ(s.id, "7");
  EXPECT_EQ(s.uid, 1001u);
  EXPECT_EQ(s.env, (std::vector<std::string>{"DISPLAY=:0", "XAUTHORITY=/run/user/1001/xauth"}));

  struct Case {
    std::string answer;
    int error;
    std::string id;
  } cases[] = {
      {"", 61, ""},                         // nobody signed in
      {"session=c1\nexit=61\n", 61, "c1"},  // the login screen
      {"session=7\n", EINVAL, "7"},         // whose session?
      {"uid=1001\n", EINVAL, ""},           // which session?
      {"session=7\nuid=1001\nbogus\n", EINVAL, "7"},
      {"session=7\nuid=-1\n", EINVAL, "7"},
      {"session=7\nuid=1001\nenv=NOVALUE\n", EINVAL, "7"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Lookup(c.answer, &s), c.error) << c.answer;
    EXPECT_EQ(s.id, c.id) << c.answer;
  }
  EXPECT_EQ(Lookup("", &s, dir_.File("no-such-program")), ENOENT);
}

// Process ids listed one a line in a file.
std::vector<ProcessId> PidsIn(const std::string& file) {
  std::vector<ProcessId> pids;
  std::ifstream in(file);
  for (long pid; in >> pid;) pids.push_back(static_cast<ProcessId>(pid));
  return pids;
}

// Runs call on a thread of its own and waits for it with a generous bound.
// A call that does not return in time fails the test; the programs listed
// in pidsFile are then killed so that it can return at last.
int Bounded(const std::function<int()>& call, const std::string& pidsFile) {
  std::packaged_task<int()> task(call);
  std::future<int> answer = task.get_future();
  std::thread runner(std::move(task));
  const bool returned = answer.wait_for(testsupport::kPatience) == std::future_status::ready;
  EXPECT_TRUE(returned) << "the call did not return within its bound";
  if (!returned) {
    for (ProcessId pid : PidsIn(pidsFile)) kill(static_cast<pid_t>(pid), SIGKILL);
  }
  runner.join();
  return answer.get();
}

bool AllGone(const std::vector<ProcessId>& pids) {
  for (ProcessId pid : pids) {
    if (IsProcessRunning(pid)) return false;
  }
  return true;
}

// A lookup program that hangs (with a child that holds its output, both deaf
// to SIGTERM) or writes without end is killed with everything it started,
// also a child that left for a session of its own, and its answer is
// refused; a good answer within the bounds still counts, and what it left
// running is ended too.
TEST_F(SessionCommand, ALookupThatHangsOrFloodsIsKilledAndRefused) {
  const std::string pids = dir_.File("pids");
  setenv("STANDIN_SESSION_PIDS", pids.c_str(), 1);
  struct Case {
    const char* answer;
    LookupBounds bounds;
    int error;
  } cases[] = {
      {"session=7\nuid=1001\nhang\n", {500, 64 * 1024}, ETIMEDOUT},
      {"session=7\nuid=1001\nflood\n", {600000, 4096}, EMSGSIZE},
      {"session=7\nuid=1001\n", {600000, 4096}, 0},
      {"session=7\nuid=1001\ndetach\nhang\n", {500, 64 * 1024}, ETIMEDOUT},
      {"session=7\nuid=1001\ndetach\nflood\n", {600000, 4096}, EMSGSIZE},
      {"session=7\nuid=1001\ndetach\n", {600000, 4096}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    std::filesystem::remove(pids);
    dir_.Write("session", c.answer);
    auto lookup = MakeCommandSessionLookup(SESSION_STANDIN_PATH, c.bounds);
    UserSession s;
    EXPECT_EQ(Bounded([&] { return lookup->ActiveSession(&s); }, pids), c.error);
    EXPECT_TRUE(WaitUntil([&] { return AllGone(PidsIn(pids)); })) << "the lookup outlived its bound";
  }
  unsetenv("STANDIN_SESSION_PIDS");
}

// A stop cancels a lookup that would otherwise hang for its whole bound, and
// every later lookup fails at once without running the program.
TEST_F(SessionCommand, ACancelledLookupEndsAtOnceAndSoDoLaterOnes) {
  const std::string pids = dir_.File("pids"), record = dir_.File("record");
  setenv("STANDIN_SESSION_PIDS", pids.c_str(), 1);
  setenv("STANDIN_SESSION_RECORD", record.c_str(), 1);
  dir_.Write("session", "hang\n");
  auto lookup = MakeCommandSessionLookup(SESSION_STANDIN_PATH, {600000, 64 * 1024});
  std::thread stopper([&] {
    WaitUntil([&] { return PidsIn(pids).size() == 2; });
    lookup->Cancel();
  });
  UserSession s;
  EXPECT_EQ(Bounded([&] { return lookup->ActiveSession(&s); }, pids), ECANCELED);
  stopper.join();
  EXPECT_TRUE(WaitUntil([&] { return AllGone(PidsIn(pids)); }));
  EXPECT_EQ(lookup->ActiveSession(&s), ECANCELED);
  EXPECT_EQ(lookup->ActiveSessionOwner(&s), ECANCELED);
  EXPECT_EQ(ReadFile(record), "lookup\n");
  unsetenv("STANDIN_SESSION_PIDS");
  unsetenv("STANDIN_SESSION_RECORD");
}

TEST(LogindSession, NoSessionsMeansNoAnswer) {
  std::error_code ec;
  if (!std::filesystem::is_empty("/run/systemd/sessions", ec) && !ec) GTEST_SKIP() << "someone is signed in here";
  UserSession s;
  EXPECT_NE(MakeLogindSessionLookup()->ActiveSession(&s), 0);
}

class ServiceFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_.File("units"));
    setenv("STANDIN_SYSTEMCTL_RECORD", dir_.File("systemctl.record").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("STANDIN_SYSTEMCTL_RECORD");
    unsetenv("STANDIN_SYSTEMCTL_FAIL");
  }
  std::unique_ptr<service::ServiceManager> Manager(const std::string& systemctl = SYSTEMCTL_STANDIN_PATH) {
    return service::MakeSystemdServiceManager(dir_.File("units"), systemctl);
  }
  std::string Calls() const { return ReadFile(dir_.File("systemctl.record")); }
  TempDir dir_;
};

TEST_F(ServiceFolder, UnitIsWrittenEnabledAndStarted) {
  const service::ServiceConfig config{"Keeper_x", "/opt/a b/%h$X\"q\\"};
  const std::string unit =
      "[Unit]\nDescription=Keeper_x\n\n"
      "[Service]\nType=simple\nExecStart=\"/opt/a b/%%h$$X\\\"q\\\\\"\nEnvironment=VUDAZE_SERVICE=Keeper_x\n"
      "KillMode=process\n\n"
      "[Install]\nWantedBy=multi-user.target\n";
  EXPECT_EQ(service::SystemdUnitText(config), unit);

  auto manager = Manager();
  EXPECT_EQ(manager->Open(), 0);
  EXPECT_FALSE(manager->Exists("Keeper_x"));
  EXPECT_EQ(manager->Create(config), 0);
  EXPECT_EQ(ReadFile(dir_.File("units/Keeper_x.service")), unit);
  EXPECT_TRUE(manager->Exists("Keeper_x"));
  EXPECT_EQ(manager->Start("Keeper_x"), 0);
  EXPECT_EQ(Calls(), "daemon-reload\nenable Keeper_x.service\nstart Keeper_x.service\n");

  setenv("STANDIN_SYSTEMCTL_FAIL", "start:5", 1);
  EXPECT_EQ(manager->Start("Keeper_x"), 5);
  setenv("STANDIN_SYSTEMCTL_FAIL", "enable:3", 1);
  EXPECT_EQ(manager->Create(config), 3);
}

TEST_F(ServiceFolder, FailuresGiveTheirErrorNumbers) {
  EXPECT_EQ(service::MakeSystemdServiceManager(dir_.File("no-units"), SYSTEMCTL_STANDIN_PATH)->Open(), ENOENT);
  auto manager = Manager(dir_.File("no-systemctl"));
  EXPECT_EQ(manager->Create({"Keeper_x", "/x"}), ENOENT);
  EXPECT_EQ(manager->Start("Keeper_x"), ENOENT);
  auto unwritable = service::MakeSystemdServiceManager(dir_.File("no-units"), SYSTEMCTL_STANDIN_PATH);
  EXPECT_EQ(unwritable->Create({"Keeper_x", "/x"}), ENOENT);
  EXPECT_EQ(Calls(), "");
}

// A systemctl call that never ends is killed after the manager's bound and
// fails with ETIMEDOUT; the calls after it run as usual.
TEST_F(ServiceFolder, ASystemctlThatHangsIsKilledAfterItsBound) {
  const std::string pids = dir_.File("pids");
  setenv("STANDIN_SYSTEMCTL_PIDS", pids.c_str(), 1);
  auto manager = service::MakeSystemdServiceManager(dir_.File("units"), SYSTEMCTL_STANDIN_PATH, 500);
  for (const char* verb : {"start", "daemon-reload", "enable"}) {
    SCOPED_TRACE(verb);
    std::filesystem::remove(pids);
    setenv("STANDIN_SYSTEMCTL_HANG", verb, 1);
    const bool start = std::string(verb) == "start";
    auto call = [&] { return start ? manager->Start("Keeper_x") : manager->Create({"Keeper_x", "/x"}); };
    EXPECT_EQ(Bounded(call, pids), ETIMEDOUT);
    EXPECT_TRUE(WaitUntil([&] { return AllGone(PidsIn(pids)); }));
  }
  unsetenv("STANDIN_SYSTEMCTL_HANG");
  unsetenv("STANDIN_SYSTEMCTL_PIDS");
  EXPECT_EQ(Manager()->Start("Keeper_x"), 0);
}

TEST(ServiceMode, KnownByTheUnitsVariable) {
  setenv("VUDAZE_SERVICE", "Keeper_x", 1);
  EXPECT_TRUE(service::StartedAsService("Keeper_x"));
  EXPECT_FALSE(service::StartedAsService("Keeper_y"));
  unsetenv("VUDAZE_SERVICE");
  EXPECT_FALSE(service::StartedAsService("Keeper_x"));
}

TEST(ServiceDispatcher, StopSignalReachesTheHandlerOnTheCallingThread) {
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<int> control{0};
  std::thread::id handlerThread;
  std::thread::id mainThread;
  int err = service::RunServiceDispatcher(
      [&] {
        mainThread = std::this_thread::get_id();
        kill(getpid(), SIGTERM);
        EXPECT_TRUE(WaitUntil([&] { return control.load() != 0; }));
      },
      [&](int code) {
        handlerThread = std::this_thread::get_id();
        control = code;
      });
  EXPECT_EQ(err, 0);
  EXPECT_EQ(control.load(), service::kControlStop);
  EXPECT_EQ(handlerThread, caller);
  EXPECT_NE(mainThread, caller);
  // The signals are ours again afterwards.
  sigset_t mask;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  EXPECT_FALSE(sigismember(&mask, SIGTERM));
}

}  // namespace
