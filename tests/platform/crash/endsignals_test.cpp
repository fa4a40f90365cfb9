// A program that watches the ending signals reports each before it goes,
// and goes as it would have without the watch.
#include "platform/crash/endsignals.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/tempdir.h"
#include "tests/support/wait.h"

extern char** environ;

namespace {

using testsupport::TempDir;
using testsupport::WaitUntil;

class Child {
 public:
  // Starts the helper in that mode, its report going to <dir>/report.txt,
  // and waits until it watches.
  bool Start(const TempDir& dir, const std::string& mode, const std::string& boundMs = "") {
    report_ = dir.path() + "/report.txt";
    std::vector<std::string> args = {ENDSIGNALS_CHILD_PATH, mode, report_};
    if (!boundMs.empty()) args.push_back(boundMs);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    return WaitUntil([&] { return std::filesystem::exists(report_ + ".ready") || !Running(); }) && Running();
  }
  ~Child() {
    if (pid_ > 0 && Running()) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  void Send(int sig) { kill(pid_, sig); }
  bool Running() {
    if (ended_) return false;
    const pid_t r = waitpid(pid_, &status_, WNOHANG);
    ended_ = r == pid_;
    return r == 0;
  }
  bool WaitEnded() {
    return WaitUntil([&] { return !Running(); });
  }
  // The signal that ended it; 0 when it exited.
  int EndedBy() const { return ended_ && WIFSIGNALED(status_) ? WTERMSIG(status_) : 0; }
  std::string Report() const {
    std::ifstream in(report_);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  pid_t pid_ = -1;
  int status_ = 0;
  bool ended_ = false;
  std::string report_;
};

TEST(EndingSignals, EachIsReportedAndEndsTheProcessAsItWouldHave) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGXFSZ}) {
    SCOPED_TRACE(endsignals::SignalName(sig));
    TempDir dir;
    Child child;
    ASSERT_TRUE(child.Start(dir, "report"));
    child.Send(sig);
    ASSERT_TRUE(child.WaitEnded()) << "still running";
    EXPECT_EQ(child.EndedBy(), sig);
    EXPECT_EQ(child.Report(), endsignals::SignalName(sig) + "\n");
  }
}

// A report that never returns (its log on a disk that stopped) does not
// keep the process from ending: the bound ends it.
TEST(EndingSignals, AReportThatHangsEndsAtItsBound) {
  TempDir dir;
  Child child;
  ASSERT_TRUE(child.Start(dir, "hang", "300"));
  child.Send(SIGTERM);
  ASSERT_TRUE(child.WaitEnded()) << "the hanging report kept the process";
  EXPECT_EQ(child.EndedBy(), SIGTERM);
  EXPECT_EQ(child.Report(), "SIGTERM\n");
}

// A second signal while the first is being reported ends the process at
// once (a bound of ten minutes is not waited for).
TEST(EndingSignals, ASecondSignalWhileTheFirstIsReportedEndsAtOnce) {
  TempDir dir;
  Child child;
  ASSERT_TRUE(child.Start(dir, "hang", "600000"));
  child.Send(SIGTERM);
  ASSERT_TRUE(WaitUntil([&] { return child.Report() == "SIGTERM\n"; }));
  child.Send(SIGINT);
  ASSERT_TRUE(child.WaitEnded()) << "the second signal waited for the first's report";
  EXPECT_EQ(child.EndedBy(), SIGINT);
}

// A signal the program ignores (or a library handles) stays so.
TEST(EndingSignals, AnIgnoredSignalStaysIgnored) {
  TempDir dir;
  Child child;
  ASSERT_TRUE(child.Start(dir, "ignored-pipe"));
  child.Send(SIGPIPE);
  child.Send(SIGTERM);
  ASSERT_TRUE(child.WaitEnded());
  EXPECT_EQ(child.EndedBy(), SIGTERM);
  EXPECT_EQ(child.Report(), "SIGTERM\n");
}

}  // namespace
