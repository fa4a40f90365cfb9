// Loaded into a program with LD_PRELOAD (its children inherit it): a web
// engine's page process is slow to start, as one on a busy machine is. It
// has started and told the browser its id, yet answers nothing until its
// hold ends: the hold sits where its main thread first waits for work.
// VUDAZE_TEST_PAGE_HOLD asks for them as "<count file>:<how many>:<seconds>":
// once the test has made the count file (in its own folder), each page
// process that starts appends its id and a newline to it and holds for that
// many seconds (0: it stops itself until the test continues it), until the
// file names that many; then they start at once again. Page processes
// started before the file is there start at once, and so does every other
// program, and every program without the variable.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr const char* kPageProcess = "WebKitWebProcess";

bool IsPageProcess() {
  char path[4096];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return false;
  path[n] = '\0';
  const char* name = std::strrchr(path, '/');
  return std::strcmp(name != nullptr ? name + 1 : path, kPageProcess) == 0;
}

long LinesIn(int fd) {
  long lines = 0;
  char buf[512];
  ssize_t n = 0;
  ::lseek(fd, 0, SEEK_SET);
  while ((n = ::read(fd, buf, sizeof buf)) > 0) {
    for (ssize_t i = 0; i < n; ++i) lines += buf[i] == '\n' ? 1 : 0;
  }
  return lines;
}

// True when this process is one of the holds asked for; its id is written.
bool TakeAHold(const std::string& countFile, long wanted) {
  const int fd = ::open(countFile.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
  if (fd < 0) return false;
  bool take = false;
  if (::flock(fd, LOCK_EX) == 0 && LinesIn(fd) < wanted) {
    const std::string line = std::to_string(::getpid()) + "\n";
    take = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  }
  ::close(fd);
  return take;
}

void HoldIfAsked() {
  const char* order = std::getenv("VUDAZE_TEST_PAGE_HOLD");
  if (order == nullptr || !IsPageProcess()) return;
  const std::string text = order;
  const size_t last = text.rfind(':');
  const size_t middle = last == std::string::npos || last == 0 ? std::string::npos : text.rfind(':', last - 1);
  if (middle == std::string::npos) return;
  const long wanted = std::strtol(text.c_str() + middle + 1, nullptr, 10);
  const long seconds = std::strtol(text.c_str() + last + 1, nullptr, 10);
  if (!TakeAHold(text.substr(0, middle), wanted)) return;
  if (seconds <= 0) {
    ::raise(SIGSTOP);
    return;
  }
  ::sleep(static_cast<unsigned>(seconds));
}

}  // namespace

// GLib's, which the engine's run loop calls: the first wait of the main
// thread holds.
typedef struct _GMainLoop GMainLoop;
extern "C" void g_main_loop_run(GMainLoop* loop) {
  using Run = void (*)(GMainLoop*);
  static const Run real = reinterpret_cast<Run>(::dlsym(RTLD_NEXT, "g_main_loop_run"));
  static std::atomic<bool> decided{false};
  if (::syscall(SYS_gettid) == ::getpid() && !decided.exchange(true)) HoldIfAsked();
  real(loop);
}
