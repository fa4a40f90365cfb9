#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "platform/win/mutex.h"
#include "platform/win/process.h"
#include "temp_dir.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;

const std::string kHelper = PROC_HELPER_PATH;
const std::string kHelperName = std::filesystem::path(kHelper).filename().string();

// Parent id from /proc, for checking a tree without the code under test.
ProcessId ParentOf(ProcessId pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  return static_cast<ProcessId>(std::strtoul(stat.c_str() + close + 4, nullptr, 10));
}

bool Descends(ProcessId pid, ProcessId root) {
  for (int i = 0; i < 64 && pid > 1; ++i) {
    if (pid == root) return true;
    pid = ParentOf(pid);
  }
  return false;
}

std::string WaitForFile(const std::string& path) {
  testsupport::WaitUntil([&] { return std::filesystem::exists(path); });
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Every test gets its own lock folder, as each machine copy does.
class WinProcesses : public ::testing::Test {
 protected:
  void SetUp() override { setenv("VUDAZE_RUNTIME_DIR", dir_.File("run").c_str(), 1); }
  void TearDown() override { unsetenv("VUDAZE_RUNTIME_DIR"); }
  TempDir dir_;
};

TEST_F(WinProcesses, SpawnPassesArgumentsAndWorkingFolderAndReportsExitCodes) {
  std::string out = dir_.File("args.txt");
  ProcessId pid = SpawnProcess(kHelper, {"args", out, "port:7005", "hWnd:123", "two words"}, dir_.path());
  ASSERT_NE(pid, 0u);
  int code = -1;
  ASSERT_TRUE(WaitProcess(pid, testsupport::kPatienceMs, &code));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(WaitForFile(out), dir_.path() + "\nport:7005\nhWnd:123\ntwo words\n");
  EXPECT_FALSE(IsProcessRunning(pid));

  pid = SpawnCommandLine("\"" + kHelper + "\" bogus-mode");
  ASSERT_NE(pid, 0u);
  ASSERT_TRUE(WaitProcess(pid, testsupport::kPatienceMs, &code));
  EXPECT_EQ(code, 2);
  EXPECT_EQ(SpawnProcess(dir_.File("no-such-program"), {}), 0u);
}

TEST_F(WinProcesses, FindByNameKillAndIsRunning) {
  ProcessId pid = SpawnProcess(kHelper, {"sleep"});
  ASSERT_NE(pid, 0u);
  EXPECT_TRUE(IsProcessRunning(pid));
  // The spawn returns while the helper's program is still being loaded.
  EXPECT_TRUE(testsupport::WaitUntil([&] { return ProcessName(pid) == kHelperName; })) << ProcessName(pid);
  EXPECT_EQ(ProcessPath(pid), kHelper);
  EXPECT_EQ(ProcessPath(0), "");
  struct Case {
    std::string name;
    bool found;
  } cases[] = {
      {kHelperName, true},
      {kHelperName + ".exe", true},  // the Windows ending is ignored
      {kHelper, true},               // a path counts by its file name
      {"PWIN_PROC_HELPER", false},   // letter case counts
      {kHelperName.substr(0, 5), false},
  };
  for (const Case& c : cases) {
    auto pids = FindProcessIds(c.name);
    EXPECT_EQ(std::find(pids.begin(), pids.end(), pid) != pids.end(), c.found) << c.name;
  }
  EXPECT_TRUE(KillProcess(pid));
  int code = -1;
  ASSERT_TRUE(WaitProcess(pid, testsupport::kPatienceMs, &code));
  EXPECT_EQ(code, 128 + 9);
  EXPECT_FALSE(IsProcessRunning(pid));
  auto pids = FindProcessIds(kHelperName);
  EXPECT_EQ(std::find(pids.begin(), pids.end(), pid), pids.end());
  // Our own process is skipped on request.
  std::string self = std::filesystem::read_symlink("/proc/self/exe").filename().string();
  auto mine = FindProcessIds(self, false);
  EXPECT_NE(std::find(mine.begin(), mine.end(), static_cast<ProcessId>(getpid())), mine.end());
  mine = FindProcessIds(self, true);
  EXPECT_EQ(std::find(mine.begin(), mine.end(), static_cast<ProcessId>(getpid())), mine.end());
}

TEST_F(WinProcesses, KillTreeEndsEveryDescendant) {
  ProcessId root = SpawnProcess(kHelper, {"tree", "2"});
  ASSERT_NE(root, 0u);
  // Root, two children, four grandchildren.
  std::set<ProcessId> tree;
  testsupport::WaitUntil([&] {
    tree.clear();
    for (ProcessId pid : FindProcessIds(kHelperName))
      if (Descends(pid, root)) tree.insert(pid);
    return tree.size() >= 7;
  });
  ASSERT_EQ(tree.size(), 7u);
  EXPECT_TRUE(KillProcessTree(root));
  ASSERT_TRUE(WaitProcess(root, testsupport::kPatienceMs));
  for (ProcessId pid : tree) {
    // Grandchildren are reaped by init once their parents are gone.
    ASSERT_TRUE(WaitProcess(pid, testsupport::kPatienceMs)) << pid;
  }
  EXPECT_FALSE(KillProcessTree(root));
}

// A /proc file of a process that ends between its opening and its reading
// fails the read (ESRCH), as a /proc entry that is a folder does; either
// reads as nothing, so that lookups skip the process instead of failing.
TEST_F(WinProcesses, ProcessFilesReadAsNothingOnceTheyCannotBeRead) {
  ProcessId helper = SpawnProcess(kHelper, {"sleep"});
  ASSERT_NE(helper, 0u);
  // Started: the helper's own program runs once its command line shows.
  const std::string cmdline = kHelper + std::string(1, '\0') + "sleep" + std::string(1, '\0');
  EXPECT_TRUE(testsupport::WaitUntil([&] { return ReadProcessFile(helper, "cmdline") == cmdline; }))
      << ReadProcessFile(helper, "cmdline");
  EXPECT_EQ(ReadProcessFile(helper, "comm"), kHelperName.substr(0, 15) + "\n");
  std::string folder = "?";
  EXPECT_NO_THROW(folder = ReadProcessFile(helper, "task"));
  EXPECT_EQ(folder, "");
  EXPECT_EQ(ReadProcessFile(helper, "no-such-file"), "");
  KillProcess(helper);
  ASSERT_TRUE(WaitProcess(helper, testsupport::kPatienceMs));
  EXPECT_EQ(ReadProcessFile(helper, "stat"), "");
  auto pids = FindProcessIds(kHelperName);  // helpers of tests running beside this one may show
  EXPECT_EQ(std::find(pids.begin(), pids.end(), helper), pids.end());
}

// A process's start orders it among others: one started after this test's
// process has a start no earlier than ours and no later than now, also when
// its program's name holds blanks and brackets, as the stat line shows it.
TEST_F(WinProcesses, AProcessStartedLaterStartsNoEarlierThanUs) {
  const std::string odd = dir_.File("a) b (c) d");
  std::filesystem::copy_file(kHelper, odd);
  const std::uint64_t ours = ProcessStartTicks(static_cast<ProcessId>(getpid()));
  ASSERT_GT(ours, 0u);
  for (const std::string& program : {kHelper, odd}) {
    SCOPED_TRACE(program);
    ProcessId pid = SpawnProcess(program, {"sleep"});
    ASSERT_NE(pid, 0u);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return ProcessPath(pid) == program; })) << ProcessPath(pid);
    const std::uint64_t started = ProcessStartTicks(pid);
    std::ifstream uptime("/proc/uptime");
    double secondsUp = 0;
    uptime >> secondsUp;
    EXPECT_GE(started, ours);
    EXPECT_LE(started, static_cast<std::uint64_t>(secondsUp * sysconf(_SC_CLK_TCK)) + 1);
    KillProcess(pid);
    ASSERT_TRUE(WaitProcess(pid, testsupport::kPatienceMs));
    EXPECT_EQ(ProcessStartTicks(pid), 0u);
  }
  EXPECT_EQ(ProcessStartTicks(0), 0u);
}

TEST_F(WinProcesses, NamedMutexHeldAcrossProcessesAndProbedWithoutTaking) {
  const std::string name = "vudaze client";
  EXPECT_FALSE(NamedMutexExists(name));
  ProcessId holder = SpawnProcess(kHelper, {"mutex", name, dir_.File("m1")});
  ASSERT_EQ(WaitForFile(dir_.File("m1")), "held");
  // Probing many times never takes it.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(NamedMutexExists(name));
  NamedMutex mine = NamedMutex::Create(name);
  EXPECT_FALSE(mine.held());
  EXPECT_TRUE(mine.already_exists());
  EXPECT_FALSE(NamedMutexExists("another name"));
  // The holder ends (as after a crash): the mutex is free again.
  KillProcess(holder);
  WaitProcess(holder, testsupport::kPatienceMs);
  EXPECT_FALSE(NamedMutexExists(name));
  mine = NamedMutex::Create(name);
  EXPECT_TRUE(mine.held());
  EXPECT_TRUE(NamedMutexExists(name));
  // Now a second process is refused, and a second object in this process too.
  ProcessId second = SpawnProcess(kHelper, {"mutex", name, dir_.File("m2")});
  EXPECT_EQ(WaitForFile(dir_.File("m2")), "exists");
  KillProcess(second);
  WaitProcess(second, testsupport::kPatienceMs);
  EXPECT_TRUE(NamedMutex::Create(name).already_exists());
  mine.Release();
  EXPECT_FALSE(NamedMutexExists(name));
}

TEST_F(WinProcesses, MutexNamesMapToDistinctFiles) {
  // Names that differ only in characters a file name cannot hold stay apart.
  NamedMutex a = NamedMutex::Create("Global\\x");
  NamedMutex b = NamedMutex::Create("Global/x");
  NamedMutex c = NamedMutex::Create("Global%5Cx");
  EXPECT_TRUE(a.held());
  EXPECT_TRUE(b.held());
  EXPECT_TRUE(c.held());
  EXPECT_TRUE(NamedMutex::Create("..").held());
  EXPECT_FALSE(NamedMutex::Create("").held());
}

}  // namespace
