#include "platform/win/stopsignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

namespace stopsignals {

namespace {

// The handler only writes a byte here; the watcher thread reads it.
int g_pipe[2] = {-1, -1};

void OnSignal(int) {
  const int saved = errno;
  const char byte = 1;
  ssize_t ignored = write(g_pipe[1], &byte, 1);
  (void)ignored;
  errno = saved;
}

}  // namespace

bool Watch(std::function<void()> onStop) {
  static std::atomic<bool> watching{false};
  if (watching.exchange(true)) return false;
  if (pipe2(g_pipe, O_CLOEXEC) != 0) return false;
  // The watcher outlives every window; the program ends without joining it.
  std::thread([onStop = std::move(onStop)] {
    char byte;
    for (;;) {
      const ssize_t n = read(g_pipe[0], &byte, 1);
      if (n == 1) onStop();
      else if (n < 0 && errno == EINTR) continue;
      else return;
    }
  }).detach();
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    if (sigaction(sig, &action, nullptr) != 0) return false;
  }
  return true;
}

}  // namespace stopsignals
