#include "platform/win/stopsignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

namespace stopsignals {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The handler only writes a byte here; the watcher thread reads it.
int g_pipe[2] = {-1, -1};

void OnSignal(int) {
  const int saved = errno;
  const char byte = 1;
  ssize_t ignored = write(g_pipe[1], &byte, 1);
  (void)ignored;
  errno = saved;
}

// Owns the watcher thread. A program that ends through exit() ends it here:
// the signals go back to their defaults before the pipe closes, so no
// handler writes to a closed (or reused) descriptor, and the closed pipe ends
// the thread's read.
struct Watcher {
  std::thread thread;
  ~Watcher() {
    if (!thread.joinable()) return;
    for (int sig : kSignals) signal(sig, SIG_DFL);
    close(g_pipe[1]);
    thread.join();
  }
};
Watcher g_watcher;

}  // namespace

bool Watch(std::function<void()> onStop) {
  static std::atomic<bool> watching{false};
  if (watching.exchange(true)) return false;
  if (pipe2(g_pipe, O_CLOEXEC) != 0) return false;
  g_watcher.thread = std::thread([onStop = std::move(onStop)] {
    char byte;
    for (;;) {
      const ssize_t n = read(g_pipe[0], &byte, 1);
      if (n == 1)
        onStop();
      else if (n < 0 && errno == EINTR)
        continue;
      else
        return;
    }
  });
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int sig : kSignals) {
    if (sigaction(sig, &action, nullptr) != 0) return false;
  }
  return true;
}

}  // namespace stopsignals
