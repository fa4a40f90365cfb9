#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "platform/crash/crash.h"
#include "platform/crash/dumppart.h"
#include "platform/win/paths.h"
#include "platform/win/process.h"
#include "../win/temp_dir.h"
#include "tests/support/wait.h"

extern char** environ;

namespace {

const std::string kChild = CRASH_CHILD_PATH;
const std::string kChildName = std::filesystem::path(kChild).filename().string();

struct ChildRun {
  int code = -1;
  long pid = 0;
  long before = 0, after = 0;
  std::vector<std::string> dumps;  // file names of *.dmp in the folder
  std::string stderr_text;
};

// The names of every entry of a folder, sorted.
std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

ChildRun RunChild(const std::string& mode, const TempDir& dir) {
  ChildRun run;
  run.before = static_cast<long>(std::time(nullptr));
  ProcessId pid = SpawnProcess(kChild, {mode, dir.path()});
  EXPECT_NE(pid, 0u);
  run.pid = static_cast<long>(pid);
  EXPECT_TRUE(WaitProcess(pid, testsupport::kPatienceMs, &run.code));
  run.after = static_cast<long>(std::time(nullptr));
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    if (e.path().extension() == ".dmp") run.dumps.push_back(e.path().filename().string());
  run.stderr_text = dir.Read("stderr.txt");
  return run;
}

TEST(CrashHandler, FatalSignalsLeaveANamedDumpAndANonZeroExit) {
  struct Case {
    const char* mode;
    int signal;
  } cases[] = {
      {"segv", SIGSEGV}, {"abort", SIGABRT}, {"fpe", SIGFPE}, {"thread", SIGSEGV}, {"overflow", SIGSEGV},
  };
  const std::regex name(std::regex_replace(kChildName, std::regex(R"([.])"), R"(\.)") + R"(\.(\d+)\.dmp)");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    TempDir dir;
    ChildRun run = RunChild(c.mode, dir);
    EXPECT_EQ(run.code, 128 + c.signal);
    ASSERT_EQ(run.dumps.size(), 1u);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(run.dumps[0], m, name)) << run.dumps[0];
    long t = std::stol(m[1].str());
    EXPECT_GE(t, run.before);
    EXPECT_LE(t, run.after);
    std::string dump = dir.Read(run.dumps[0]);
    EXPECT_NE(dump.find("signal " + std::to_string(c.signal) + " ("), std::string::npos) << dump.substr(0, 200);
    EXPECT_NE(dump.find("maps:"), std::string::npos);
    EXPECT_TRUE(run.stderr_text.empty()) << run.stderr_text;  // no message asked for
  }
}

TEST(CrashHandler, MessageIsShownAndAFailedDumpIsReported) {
  {
    TempDir dir;
    ChildRun run = RunChild("message", dir);
    EXPECT_EQ(run.code, 128 + SIGSEGV);
    EXPECT_EQ(run.dumps.size(), 1u);
    EXPECT_EQ(run.stderr_text, "监考机出现异常，请联系技术人员或重新启动！\n");
  }
  {
    TempDir dir;
    ChildRun run = RunChild("nofolder", dir);
    EXPECT_EQ(run.code, 128 + SIGSEGV);  // still a failure without a dump
    EXPECT_TRUE(run.dumps.empty());
    EXPECT_EQ(
        run.stderr_text.rfind("Failed to create the mini-dump file '" + dir.path() + "/missing/" + kChildName + ".", 0),
        0u)
        << run.stderr_text;
    EXPECT_NE(run.stderr_text.find(".dmp' (error 2)"), std::string::npos) << run.stderr_text;
  }
  {
    TempDir dir;
    ChildRun run = RunChild("fsize", dir);  // the dump file is made but cannot be written whole
    EXPECT_EQ(run.code, 128 + SIGSEGV);
    // The half dump is gone, under its name and under any other.
    EXPECT_TRUE(run.dumps.empty());
    EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"stderr.txt"});
    const std::string start = "Failed to save the mini-dump file to '" + dir.path() + "/" + kChildName + ".";
    const std::string end = ".dmp' (error " + std::to_string(EFBIG) + ")\n";
    EXPECT_EQ(run.stderr_text.rfind(start, 0), 0u) << run.stderr_text;
    EXPECT_TRUE(run.stderr_text.size() > end.size() &&
                run.stderr_text.compare(run.stderr_text.size() - end.size(), end.size(), end) == 0)
        << run.stderr_text;
  }
  {
    TempDir dir;
    ChildRun run = RunChild("exit", dir);  // no crash, no dump
    EXPECT_EQ(run.code, 0);
    EXPECT_TRUE(run.dumps.empty());
  }
}

// With a box argument the closing text, or the failure in its place, goes
// to the program run again, which the crashed process waits for before it
// ends with the exit code it was given.
TEST(CrashHandler, TheClosingTextIsShownByTheProgramRunAgain) {
  struct Case {
    const char* mode;
    size_t dumps;
    std::function<std::string(const TempDir&, const ChildRun&)> text;
  };
  const Case cases[] = {
      {"box-message", 1, [](const TempDir&, const ChildRun&) { return "监考机出现异常，请联系技术人员或重新启动！"; }},
      {"box-fsize", 0,
       [](const TempDir& dir, const ChildRun& run) {
         // The dump that failed is gone; the text names it by the time of
         // the crash, somewhere between the child's start and end.
         auto failed = [&](long t) {
           return "Failed to save the mini-dump file to '" + dir.path() + "/" + kChildName + "." + std::to_string(t) +
                  ".dmp' (error " + std::to_string(EFBIG) + ")";
         };
         for (long t = run.before; t <= run.after; ++t) {
           if (run.stderr_text == failed(t) + "\n") return failed(t);
         }
         return failed(run.before);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    TempDir dir;
    ChildRun run = RunChild(c.mode, dir);
    EXPECT_EQ(run.code, 0);
    ASSERT_EQ(run.dumps.size(), c.dumps);
    const std::string text = c.text(dir, run);
    EXPECT_EQ(run.stderr_text, text + "\n");
    const std::string box = dir.Read("box.txt");
    const size_t eol = box.find('\n');
    ASSERT_NE(eol, std::string::npos) << "no box was shown";
    EXPECT_EQ(box.substr(eol + 1), text + "\nclosed\n") << "the text, then the box closed before the process ended";
    EXPECT_EQ(std::stol(box.substr(0, eol)), run.pid) << "shown by a child of the crashed process";
  }
}

// A loopback socket of the test's own: a listener on a free port, or a
// connection to one.
int Listener(int* port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof at;
  if (bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || listen(fd, 8) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size) != 0) {
    close(fd);
    return -1;
  }
  *port = ntohs(at.sin_port);
  return fd;
}

bool Connects(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(static_cast<uint16_t>(port));
  const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  close(fd);
  return connected;
}

// A connection accepted within ms, or -1.
int AcceptWithin(int listener, int ms) {
  pollfd p{listener, POLLIN, 0};
  if (poll(&p, 1, ms) != 1) return -1;
  return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

// Reads until the peer closes the connection; false when it is still open
// after ms.
bool ReadsToTheEnd(int fd, int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  char buf[256];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) != 1) continue;
    const ssize_t got = recv(fd, buf, sizeof buf, 0);
    if (got <= 0) return true;
  }
  return false;
}

// A crashed process that shows a box first closes its links: its peer sees
// the connection end and its listening port refuse while the box is up, and
// no thread of it beats or connects again meanwhile. It ends once the box
// is closed.
TEST(CrashHandler, TheLinksAreClosedBeforeTheBoxAndStayClosedWhileItIsUp) {
  TempDir dir;
  int peerPort = 0;
  const int listener = Listener(&peerPort);
  ASSERT_GE(listener, 0);
  setenv("CRASH_CHILD_PEER_PORT", std::to_string(peerPort).c_str(), 1);
  setenv("CRASH_CHILD_BOX_HOLD", dir.File("box-close").c_str(), 1);
  ProcessId pid = SpawnProcess(kChild, {"box-links", dir.path()});
  unsetenv("CRASH_CHILD_PEER_PORT");
  unsetenv("CRASH_CHILD_BOX_HOLD");
  ASSERT_NE(pid, 0u);
  const int link = AcceptWithin(listener, testsupport::kPatienceMs);
  ASSERT_GE(link, 0) << "the child never connected";
  EXPECT_TRUE(ReadsToTheEnd(link, testsupport::kPatienceMs)) << "the crashed process keeps beating on its link";
  ASSERT_TRUE(testsupport::WaitUntil([&] { return dir.Read("box.txt").find('\n') != std::string::npos; }))
      << "no box was shown";
  EXPECT_TRUE(IsProcessRunning(pid)) << "the crashed process waits for its box";
  const int childPort = std::atoi(dir.Read("port.txt").c_str());
  ASSERT_NE(childPort, 0);
  EXPECT_FALSE(Connects(childPort)) << "the crashed process still listens";
  // Its beating thread reconnects every 50 ms when it can.
  const int again = AcceptWithin(listener, 500);
  EXPECT_LT(again, 0) << "a thread of the crashed process connected again";
  if (again >= 0) close(again);
  std::ofstream(dir.File("box-close")) << "";
  int code = -1;
  EXPECT_TRUE(WaitProcess(pid, testsupport::kPatienceMs, &code));
  EXPECT_EQ(code, 0);
  EXPECT_NE(dir.Read("box.txt").find("closed\n"), std::string::npos);
  close(link);
  close(listener);
}

// How a child with library dump handlers ended, and what it left.
struct LibraryRun {
  int status = 0;  // of waitpid
  std::vector<std::string> dumps_a, dumps_b, dumps_top;
  std::string stderr_text;
};

std::vector<std::string> DumpsIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    if (e.path().extension() == ".dmp") names.push_back(e.path().filename().string());
  return names;
}

LibraryRun RunLibraryChild(const std::string& mode, const TempDir& dir) {
  std::filesystem::create_directory(dir.File("a"));
  std::filesystem::create_directory(dir.File("b"));
  LibraryRun run;
  pid_t pid = -1;
  std::string folder = dir.path();
  char* argv[] = {const_cast<char*>(kChild.c_str()), const_cast<char*>(mode.c_str()), folder.data(), nullptr};
  EXPECT_EQ(posix_spawn(&pid, kChild.c_str(), nullptr, nullptr, argv, environ), 0);
  EXPECT_EQ(waitpid(pid, &run.status, 0), pid);
  run.dumps_a = DumpsIn(dir.File("a"));
  run.dumps_b = DumpsIn(dir.File("b"));
  run.dumps_top = DumpsIn(dir.path());
  run.stderr_text = dir.Read("stderr.txt");
  return run;
}

bool DiedOf(int status, int signal) { return WIFSIGNALED(status) && WTERMSIG(status) == signal; }

const std::regex kUuidDump(R"([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\.dmp)");

TEST(CrashDumpHandlers, ATakenCrashLeavesOneNamedDumpAndTheProcessDiesOfItsSignal) {
  for (const auto& [mode, signal] : {std::pair<std::string, int>{"lib-one", SIGSEGV}, {"lib-abort", SIGABRT}}) {
    SCOPED_TRACE(mode);
    TempDir dir;
    LibraryRun run = RunLibraryChild(mode, dir);
    EXPECT_TRUE(DiedOf(run.status, signal)) << run.status;
    ASSERT_EQ(run.dumps_a.size(), 1u);
    EXPECT_TRUE(std::regex_match(run.dumps_a[0], kUuidDump)) << run.dumps_a[0];
    const std::string id = run.dumps_a[0].substr(0, 36);
    EXPECT_EQ(run.stderr_text, "callback a+ " + dir.File("a") + " " + id + " written\n");
    EXPECT_NE(dir.Read("a/" + run.dumps_a[0]).find("signal " + std::to_string(signal) + " ("), std::string::npos);
  }
}

// A library's dump that cannot be written whole (a full disk) is reported
// as failed and leaves nothing behind, under its name or any other.
TEST(CrashDumpHandlers, ADumpThatFailsLeavesNothingBehind) {
  TempDir dir;
  LibraryRun run = RunLibraryChild("lib-fsize", dir);
  EXPECT_TRUE(DiedOf(run.status, SIGSEGV)) << run.status;
  EXPECT_TRUE(FilesIn(dir.File("a")).empty()) << FilesIn(dir.File("a")).front();
  const std::string start = "callback a+ " + dir.File("a") + " ";
  ASSERT_EQ(run.stderr_text.size(), start.size() + 36 + std::string(" failed\n").size()) << run.stderr_text;
  EXPECT_EQ(run.stderr_text.rfind(start, 0), 0u) << run.stderr_text;
  EXPECT_EQ(run.stderr_text.substr(start.size() + 36), " failed\n");
}

TEST(CrashDumpHandlers, NewestRunsFirstAndAPassedOnCrashReachesTheNextHandler) {
  {
    TempDir dir;  // both pass it on: both dumps, newest first, then the default action
    LibraryRun run = RunLibraryChild("lib-chain", dir);
    EXPECT_TRUE(DiedOf(run.status, SIGSEGV)) << run.status;
    ASSERT_EQ(run.dumps_a.size(), 1u);
    ASSERT_EQ(run.dumps_b.size(), 1u);
    EXPECT_EQ(run.stderr_text, "callback b- " + dir.File("b") + " " + run.dumps_b[0].substr(0, 36) + " written\n" +
                                   "callback a- " + dir.File("a") + " " + run.dumps_a[0].substr(0, 36) + " written\n");
  }
  {
    TempDir dir;  // the newest takes it: the older one never runs
    LibraryRun run = RunLibraryChild("lib-newest", dir);
    EXPECT_TRUE(DiedOf(run.status, SIGSEGV)) << run.status;
    EXPECT_TRUE(run.dumps_a.empty());
    EXPECT_EQ(run.dumps_b.size(), 1u);
  }
  {
    TempDir dir;  // passed on to the program's own handler, which ends with its exit code
    LibraryRun run = RunLibraryChild("lib-program", dir);
    ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
    EXPECT_EQ(WEXITSTATUS(run.status), 128 + SIGSEGV);
    EXPECT_EQ(run.dumps_a.size(), 1u);
    EXPECT_EQ(run.dumps_top.size(), 1u);
  }
}

TEST(CrashDumpHandlers, ARemovedHandlerLeavesTheEarlierHandling) {
  TempDir dir;
  LibraryRun run = RunLibraryChild("lib-removed", dir);
  EXPECT_TRUE(DiedOf(run.status, SIGSEGV)) << run.status;
  EXPECT_TRUE(run.dumps_a.empty());
  EXPECT_EQ(run.stderr_text, "");
}

// A dump cut short by a kill is swept; one whose writer is still at it, and
// everything that is not a dump's part, stays.
TEST(CrashDumpParts, OnlyThePartsOfDeadWritersAreRemoved) {
  TempDir dir;
  namespace fs = std::filesystem;
  std::ofstream(dir.path() + "/dead.dmp.part") << "crash dump\n";
  std::ofstream(dir.path() + "/whole.dmp") << "crash dump\n";
  std::ofstream(dir.path() + "/notes.part") << "x";
  std::ofstream(dir.path() + "/dmp.part") << "x";
  fs::create_directory(dir.path() + "/folder.dmp.part");
  fs::create_symlink(dir.path() + "/whole.dmp", dir.path() + "/link.dmp.part");
  const ProcessId writer = SpawnProcess(kChild, {"hold-part", dir.path()});
  ASSERT_NE(writer, 0u);
  ASSERT_TRUE(testsupport::WaitUntil([&] { return fs::exists(dir.path() + "/held.txt") || !IsProcessRunning(writer); }));
  ASSERT_TRUE(IsProcessRunning(writer));

  EXPECT_EQ(RemoveDeadDumpParts(dir.path()), 1);
  const std::vector<std::string> kept = {"dmp.part",  "folder.dmp.part", "held.dmp.part", "held.txt",
                                         "link.dmp.part", "notes.part",  "whole.dmp"};
  EXPECT_EQ(FilesIn(dir.path()), kept);

  // Killed in the middle of its dump: its part is dead now.
  ASSERT_TRUE(KillProcess(writer));
  ASSERT_TRUE(WaitProcess(writer, testsupport::kPatienceMs));
  EXPECT_EQ(RemoveDeadDumpParts(dir.path()), 1);
  EXPECT_FALSE(fs::exists(dir.path() + "/held.dmp.part"));
  EXPECT_EQ(RemoveDeadDumpParts(dir.path() + "/missing"), 0);
}

TEST(CrashHandler, DumpPathIsProgramFolderAndNameWithTheTime) {
  EXPECT_EQ(CrashDumpPath(1575993600), GetProgramDir() + "/" + GetProgramFileName() + ".1575993600.dmp");
}

}  // namespace
