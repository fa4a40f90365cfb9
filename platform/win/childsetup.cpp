#include "platform/win/childsetup.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace childsetup {

void ReportErrorAndExit(int pipe_fd, int err) {
  ssize_t ignored = write(pipe_fd, &err, sizeof err);
  (void)ignored;
  _exit(127);
}

void ResetSignals() {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) sigaction(sig, &dfl, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

void InputFromDevNull() {
  int null_fd = open("/dev/null", O_RDONLY);
  if (null_fd > 0) {
    dup2(null_fd, 0);
    close(null_fd);
  }
}

int ReadChildError(int pipe_fd) {
  int err = 0;
  ssize_t n;
  do {
    n = read(pipe_fd, &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  if (n == 0) return 0;
  return n == static_cast<ssize_t>(sizeof err) ? err : -1;
}

}  // namespace childsetup
