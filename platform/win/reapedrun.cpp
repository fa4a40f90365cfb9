#include "platform/win/reapedrun.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

#include "platform/win/childsetup.h"

extern char** environ;

namespace {

// The reaper's reports, two ints each: what, then its value.
enum Report : int { kStarted = 1, kNotStarted = 2, kEnded = 3, kStopped = 4 };

// ---- the reaper (forked from a threaded process: async-signal-safe calls only) ----

void Tell(int fd, int what, int value) {
  const int report[2] = {what, value};
  ssize_t ignored = write(fd, report, sizeof report);
  (void)ignored;
}

// "/proc/self/task/<pid>/children" in buf (the reaper has one thread).
void ChildrenPath(char (&buf)[64]) {
  const char head[] = "/proc/self/task/";
  int n = 0;
  for (const char* p = head; *p; ++p) buf[n++] = *p;
  char digits[16];
  int d = 0;
  for (long pid = getpid(); pid > 0; pid /= 10) digits[d++] = static_cast<char>('0' + pid % 10);
  while (d > 0) buf[n++] = digits[--d];
  const char tail[] = "/children";
  for (const char* p = tail; *p; ++p) buf[n++] = *p;
  buf[n] = '\0';
}

// Kills every child the reaper has now; false when it has none left to wait
// for.
bool KillChildren(const char* children_path) {
  bool any = false;
  const int fd = open(children_path, O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    char buf[4096];
    long pid = 0;
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) {
      for (ssize_t i = 0; i < n; ++i) {
        if (buf[i] >= '0' && buf[i] <= '9') {
          pid = pid * 10 + (buf[i] - '0');
        } else if (pid > 0) {
          kill(static_cast<pid_t>(pid), SIGKILL);
          any = true;
          pid = 0;
        }
      }
    }
    if (pid > 0) {
      kill(static_cast<pid_t>(pid), SIGKILL);
      any = true;
    }
    close(fd);
  }
  return any;
}

// Kills and reaps everything below the reaper. The children of a killed
// process come to the reaper (its subreaper) and are killed in the next
// round; it ends once the reaper has no child at all.
void EndEverything() {
  char path[64];
  ChildrenPath(path);
  while (true) {
    KillChildren(path);
    pid_t reaped;
    while ((reaped = waitpid(-1, nullptr, WNOHANG)) > 0) {
    }
    if (reaped < 0 && errno == ECHILD) return;
    const timespec pause{0, 2000000};
    nanosleep(&pause, nullptr);
  }
}

// Runs the program and waits for its end or for the stop; never returns.
[[noreturn]] void RunReaper(const char* program, int out_w, int stop_r, int report_w) {
  childsetup::ResetSignals();
  if (prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0) {
    Tell(report_w, kNotStarted, errno);
    _exit(127);
  }
  int exec_error[2];
  if (pipe2(exec_error, O_CLOEXEC) != 0) {
    Tell(report_w, kNotStarted, errno);
    _exit(127);
  }
  const pid_t child = fork();
  if (child < 0) {
    Tell(report_w, kNotStarted, errno);
    _exit(127);
  }
  if (child == 0) {
    close(exec_error[0]);
    childsetup::InputFromDevNull();
    if (dup2(out_w, 1) < 0) childsetup::ReportErrorAndExit(exec_error[1], errno);
    char* argv[] = {const_cast<char*>(program), nullptr};
    execve(program, argv, environ);
    childsetup::ReportErrorAndExit(exec_error[1], errno);
  }
  close(exec_error[1]);
  close(out_w);
  const int err = childsetup::ReadChildError(exec_error[0]);
  close(exec_error[0]);
  if (err != 0) {
    EndEverything();
    Tell(report_w, kNotStarted, err < 0 ? EIO : err);
    _exit(127);
  }
  Tell(report_w, kStarted, child);
  const int child_fd = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
  int status = 0;
  bool ended = false;
  while (!ended) {
    pollfd fds[2] = {{stop_r, POLLIN, 0}, {child_fd, POLLIN, 0}};
    // Without a process descriptor the program's end is looked for every
    // 50 ms.
    if (poll(fds, 2, child_fd < 0 ? 50 : -1) < 0 && errno != EINTR) break;
    if (fds[0].revents != 0) break;
    ended = waitpid(child, &status, WNOHANG) == child;
  }
  EndEverything();
  if (ended) {
    Tell(report_w, kEnded, status);
  } else {
    Tell(report_w, kStopped, 0);
  }
  _exit(0);
}

void CloseAll(std::initializer_list<int> fds) {
  for (int fd : fds) {
    if (fd >= 0) close(fd);
  }
}

// Reads one report; false when the reaper sent none.
bool ReadReport(int fd, int* what, int* value) {
  int report[2];
  size_t got = 0;
  while (got < sizeof report) {
    const ssize_t n = read(fd, reinterpret_cast<char*>(report) + got, sizeof report - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  *what = report[0];
  *value = report[1];
  return true;
}

void WaitReaper(pid_t reaper) {
  while (waitpid(reaper, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

int StartReaped(const std::string& program, ReapedRun* run) {
  int out[2], stop[2], report[2];
  if (pipe2(out, O_CLOEXEC) != 0) return errno;
  if (pipe2(stop, O_CLOEXEC) != 0) {
    const int err = errno;
    CloseAll({out[0], out[1]});
    return err;
  }
  if (pipe2(report, O_CLOEXEC) != 0) {
    const int err = errno;
    CloseAll({out[0], out[1], stop[0], stop[1]});
    return err;
  }
  const pid_t reaper = fork();
  if (reaper < 0) {
    const int err = errno;
    CloseAll({out[0], out[1], stop[0], stop[1], report[0], report[1]});
    return err;
  }
  if (reaper == 0) {
    close(out[0]);
    close(stop[1]);
    close(report[0]);
    RunReaper(program.c_str(), out[1], stop[0], report[1]);
  }
  CloseAll({out[1], stop[0], report[1]});
  int what = 0, value = 0;
  if (!ReadReport(report[0], &what, &value) || what != kStarted) {
    CloseAll({out[0], stop[1], report[0]});
    WaitReaper(reaper);
    return what == kNotStarted && value > 0 ? value : EIO;
  }
  run->reaper = reaper;
  run->output_fd = out[0];
  run->stop_fd = stop[1];
  run->report_fd = report[0];
  return 0;
}

int FinishReaped(ReapedRun* run) {
  if (run->reaper <= 0) return -1;
  // The reaper takes the closed pipe for the order to end everything; one
  // whose program ended has done so already.
  CloseAll({run->stop_fd, run->output_fd});
  int what = 0, value = 0;
  const bool told = ReadReport(run->report_fd, &what, &value);
  close(run->report_fd);
  WaitReaper(run->reaper);
  *run = ReapedRun();
  return told && what == kEnded ? value : -1;
}
