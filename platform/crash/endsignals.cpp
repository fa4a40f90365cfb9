#include "platform/crash/endsignals.h"

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <future>
#include <memory>
#include <system_error>
#include <thread>

namespace endsignals {

namespace {

constexpr int kSignals[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGTERM,   SIGPIPE, SIGALRM, SIGXCPU,
                            SIGXFSZ, SIGVTALRM, SIGPROF, SIGSTKFLT, SIGIO,   SIGPWR};

// The handler writes the signal's number here; the watcher thread reads it.
int g_pipe[2] = {-1, -1};
// A signal is being reported: any further one ends the process at once.
std::atomic<bool> g_reporting{false};

// Async-signal-safe: the signal's default action, on this thread.
[[noreturn]] void EndBy(int sig) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
  // A signal whose default is not to end the process: it ends all the same.
  _exit(128 + sig);
}

void OnSignal(int sig) {
  const int saved = errno;
  const unsigned char number = static_cast<unsigned char>(sig);
  if (g_reporting.exchange(true) || write(g_pipe[1], &number, 1) != 1) EndBy(sig);
  errno = saved;
}

// The report runs on a thread of its own, so that one that hangs (a log on
// a disk that stopped) does not keep the process from ending.
void ReportWithin(const Report& report, int sig, std::chrono::milliseconds bound) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> reported = done->get_future();
  try {
    std::thread([report, sig, done] {
      try {
        report(sig, SignalName(sig));
      } catch (...) {
      }
      done->set_value();
    }).detach();
  } catch (const std::system_error&) {
    return;  // no thread to report on: the process ends unreported
  }
  reported.wait_for(bound);
}

void WatchLoop(Report report, std::chrono::milliseconds bound) {
  unsigned char number = 0;
  for (;;) {
    const ssize_t n = read(g_pipe[0], &number, 1);
    if (n == 1) break;
    if (n < 0 && errno == EINTR) continue;
    return;
  }
  ReportWithin(report, number, bound);
  EndBy(number);
}

}  // namespace

std::string SignalName(int signal) {
  const char* abbrev = sigabbrev_np(signal);
  return abbrev != nullptr ? std::string("SIG") + abbrev : "signal " + std::to_string(signal);
}

bool Watch(Report report, std::chrono::milliseconds bound) {
  static std::atomic<bool> watching{false};
  if (watching.exchange(true)) return false;
  if (pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  // Only the handler's end may not wait; the watcher waits for its byte.
  fcntl(g_pipe[0], F_SETFL, fcntl(g_pipe[0], F_GETFL) & ~O_NONBLOCK);
  // The watcher takes none of the signals itself: it is the one thread sure
  // to be free to report them.
  sigset_t watched, before;
  sigemptyset(&watched);
  for (int sig : kSignals) sigaddset(&watched, sig);
  pthread_sigmask(SIG_BLOCK, &watched, &before);
  try {
    std::thread(WatchLoop, std::move(report), bound).detach();
  } catch (const std::system_error&) {
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return false;
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigfillset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  bool any = false;
  for (int sig : kSignals) {
    struct sigaction now {};
    if (sigaction(sig, nullptr, &now) != 0 || now.sa_handler != SIG_DFL || (now.sa_flags & SA_SIGINFO) != 0) continue;
    any = sigaction(sig, &action, nullptr) == 0 || any;
  }
  return any;
}

}  // namespace endsignals
