#include "tests/support/page_patience.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <string>

extern char** environ;

namespace testsupport {

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// A page a test waits for may need a page process started while the load
// grows meanwhile, and its page's own scripts and requests after that.
constexpr int kMargin = 3;
constexpr std::time_t kFreshForSeconds = 10 * 60;

// How long the probe took to show its page; the most patience when it was
// still at it then (ended there), 0 when it could not show one at all.
milliseconds TimeAPageStart() {
  const char* const argv[] = {PAGE_START_PROBE_PATH, nullptr};
  const auto started = steady_clock::now();
  pid_t pid = 0;
  if (::posix_spawn(&pid, PAGE_START_PROBE_PATH, nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) {
    return milliseconds(0);
  }
  int status = 0;
  const bool ended = WaitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, kMostPagePatience,
                               milliseconds(50));
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return kMostPagePatience;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return milliseconds(0);
  return std::chrono::duration_cast<milliseconds>(steady_clock::now() - started);
}

// The figure kept in the file, when it is there and fresh; 0 otherwise.
milliseconds FreshFigure(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size == 0 || std::time(nullptr) - st.st_mtime > kFreshForSeconds) {
    return milliseconds(0);
  }
  char text[32] = {};
  const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
  return milliseconds(n > 0 ? std::strtol(text, nullptr, 10) : 0);
}

// The start of a page process, from the file of the build folder or, when
// it has none that is fresh, measured and kept there. The lock makes the
// programs that come meanwhile wait for the one measuring.
milliseconds PageStart() {
  const int fd = ::open(PAGE_START_FIGURE_FILE, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return TimeAPageStart();
  ::flock(fd, LOCK_EX);
  milliseconds start = FreshFigure(fd);
  if (start.count() == 0) {
    start = TimeAPageStart();
    if (start.count() > 0) {
      const std::string text = std::to_string(start.count()) + "\n";
      if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
        ::ftruncate(fd, 0);
      }
    }
  }
  ::close(fd);
  return start;
}

}  // namespace

milliseconds PagePatience() {
  static const milliseconds patience = std::clamp(kMargin * PageStart(), kPatience, kMostPagePatience);
  return patience;
}

}  // namespace testsupport
