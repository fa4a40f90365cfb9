#include "platform/crash/crash.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/win/paths.h"

// Everything the handler needs is prepared at install time in fixed buffers;
// the handler itself only formats numbers by hand and calls open, write,
// read, close, time, backtrace_symbols_fd and _exit.
namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS};

char g_prefix[4096];    // "<folder>/<program name>."
char g_message[2048];   // closing text, "" for none
bool g_show_message = false;
std::atomic<long> g_crashing_thread{0};
char* g_alt_stack = nullptr;

// ---- Async-signal-safe output ------------------------------------------------

struct Out {
  char buf[4096];
  std::size_t len = 0;
  void Add(const char* s) {
    while (*s && len < sizeof buf - 1) buf[len++] = *s++;
    buf[len] = '\0';
  }
  void AddUnsigned(unsigned long long v, int base = 10) {
    char digits[32];
    int n = 0;
    do {
      digits[n++] = "0123456789abcdef"[v % base];
      v /= base;
    } while (v);
    while (n > 0 && len < sizeof buf - 1) buf[len++] = digits[--n];
    buf[len] = '\0';
  }
  void AddSigned(long long v) {
    if (v < 0) {
      Add("-");
      AddUnsigned(static_cast<unsigned long long>(-(v + 1)) + 1);
    } else {
      AddUnsigned(static_cast<unsigned long long>(v));
    }
  }
  void AddHex(unsigned long long v) {
    Add("0x");
    AddUnsigned(v, 16);
  }
};

// 0 when every byte went out, else the error of the write that failed.
int WriteAll(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return errno;
    if (w == 0) return EIO;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return 0;
}

int WriteOut(int fd, const Out& out) { return WriteAll(fd, out.buf, out.len); }

// The first error of a run of writes.
void Keep(int* first, int error) {
  if (*first == 0) *first = error;
}

const char* SignalName(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    case SIGSYS: return "SIGSYS";
    default: return "?";
  }
}

// Copies a file we may fail to read (that leaves the dump shorter); only a
// failed write is an error.
int CopyFileTo(const char* path, int to) {
  int from = open(path, O_RDONLY | O_CLOEXEC);
  if (from < 0) return 0;
  char buf[4096];
  ssize_t n;
  int error = 0;
  while (error == 0 && (n = read(from, buf, sizeof buf)) > 0) error = WriteAll(to, buf, static_cast<std::size_t>(n));
  close(from);
  return error;
}

unsigned long long FaultPc(void* context) {
#if defined(__x86_64__)
  return static_cast<unsigned long long>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return static_cast<unsigned long long>(static_cast<ucontext_t*>(context)->uc_mcontext.pc);
#else
  (void)context;
  return 0;
#endif
}

// 0 when the whole dump was written, else the error of the first failed write.
int WriteDump(int fd, int sig, siginfo_t* info, void* context, long t, long tid) {
  Out head;
  head.Add("crash dump\nsignal ");
  head.AddSigned(sig);
  head.Add(" (");
  head.Add(SignalName(sig));
  head.Add(")\ncode ");
  head.AddSigned(info ? info->si_code : 0);
  head.Add("\naddress ");
  head.AddHex(info ? reinterpret_cast<unsigned long long>(info->si_addr) : 0);
  head.Add("\npc ");
  head.AddHex(context ? FaultPc(context) : 0);
  head.Add("\npid ");
  head.AddSigned(getpid());
  head.Add("\nthread ");
  head.AddSigned(tid);
  head.Add("\ntime ");
  head.AddSigned(t);
  head.Add("\n\nstack:\n");
  int error = WriteOut(fd, head);
  void* frames[64];
  int n = backtrace(frames, 64);
  backtrace_symbols_fd(frames, n, fd);
  const char maps_title[] = "\nmaps:\n";
  Keep(&error, WriteAll(fd, maps_title, sizeof maps_title - 1));
  Keep(&error, CopyFileTo("/proc/self/maps", fd));
  return error;
}

void OnFatalSignal(int sig, siginfo_t* info, void* context) {
  long tid = syscall(SYS_gettid);
  long expected = 0;
  if (!g_crashing_thread.compare_exchange_strong(expected, tid)) {
    // A crash inside the handler ends the process at once; another thread
    // crashing meanwhile waits for the first to finish.
    if (expected == tid) _exit(128 + sig);
    while (true) pause();
  }
  long t = static_cast<long>(time(nullptr));
  Out path;
  path.Add(g_prefix);
  path.AddSigned(t);
  path.Add(".dmp");
  int fd = open(path.buf, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  int open_error = errno;
  int save_error = 0;
  if (fd >= 0) {
    save_error = WriteDump(fd, sig, info, context, t, tid);
    if (close(fd) != 0) Keep(&save_error, errno);
  }
  if (g_show_message) {
    Out text;
    if (fd < 0) {
      text.Add("Failed to create the mini-dump file '");
      text.Add(path.buf);
      text.Add("' (error ");
      text.AddSigned(open_error);
      text.Add(")");
    } else if (save_error != 0) {
      text.Add("Failed to save the mini-dump file to '");
      text.Add(path.buf);
      text.Add("' (error ");
      text.AddSigned(save_error);
      text.Add(")");
    } else {
      text.Add(g_message);
    }
    text.Add("\n");
    WriteOut(STDERR_FILENO, text);
  }
  // A crash is a failure: the exit code says which signal ended the process.
  _exit(128 + sig);
}

bool CopyText(const std::string& text, char* buf, std::size_t size) {
  if (text.size() >= size) return false;
  std::memcpy(buf, text.c_str(), text.size() + 1);
  return true;
}

std::string Prefix(const CrashHandlerOptions& options) {
  std::string folder = options.dump_folder.empty() ? GetProgramDir() : options.dump_folder;
  std::string name = options.program_name.empty() ? GetProgramFileName() : options.program_name;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder + "/" + name + ".";
}

std::string g_prefix_text;  // what g_prefix holds, for CrashDumpPath

}  // namespace

bool InstallCrashHandlerStack() {
  constexpr std::size_t kStackSize = 64 * 1024;
  stack_t current{};
  if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return true;
  // Each thread needs its own; the memory lives as long as the process.
  char* stack = static_cast<char*>(std::malloc(kStackSize));
  if (!stack) return false;
  stack_t ss{};
  ss.ss_sp = stack;
  ss.ss_size = kStackSize;
  if (sigaltstack(&ss, nullptr) != 0) {
    std::free(stack);
    return false;
  }
  if (!g_alt_stack) g_alt_stack = stack;
  return true;
}

bool InstallCrashHandler(const CrashHandlerOptions& options) {
  std::string prefix = Prefix(options);
  if (!CopyText(prefix, g_prefix, sizeof g_prefix)) return false;
  g_prefix_text = prefix;
  if (!CopyText(options.message, g_message, sizeof g_message)) g_message[0] = '\0';
  g_show_message = options.show_message;
  // The first backtrace loads the unwinder; do it now, not in the handler.
  void* frames[4];
  backtrace(frames, 4);
  InstallCrashHandlerStack();
  struct sigaction sa {};
  sa.sa_sigaction = OnFatalSignal;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  for (int sig : kSignals) sigaddset(&sa.sa_mask, sig);
  bool ok = true;
  for (int sig : kSignals) ok = sigaction(sig, &sa, nullptr) == 0 && ok;
  return ok;
}

std::string CrashDumpPath(long t) {
  std::string prefix = g_prefix_text.empty() ? Prefix(CrashHandlerOptions{}) : g_prefix_text;
  return prefix + std::to_string(t) + ".dmp";
}
