#include "platform/crash/crash.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "platform/crash/dumppart.h"
#include "platform/win/paths.h"

extern char** environ;

// Everything the handler needs is prepared at install time in fixed buffers;
// the handler itself only formats numbers by hand and calls open, write,
// read, close, rename, unlink, fcntl, stat, time, clock_gettime, getrandom, backtrace_symbols_fd,
// sigaction, sigprocmask, tgkill, _Fork, execve, waitpid, getdents64, fstat,
// nanosleep, pause and _exit (and the callbacks of the dump handlers, which
// must keep to such calls as well).
namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS};

char g_prefix[4096];   // "<folder>/<program name>."
char g_message[2048];  // closing text, "" for none
bool g_show_message = false;
int g_exit_code = -1;                        // -1: 128 + signal
char g_box_argument[256];                    // "" : no box
char g_program_path[4096];                   // argv[0] of the box run
std::atomic<bool> g_program_handler{false};  // InstallCrashHandler was called
std::atomic<long> g_crashing_thread{0};
char* g_alt_stack = nullptr;

// The handling each signal had before we first caught it.
std::mutex g_install_mutex;
bool g_caught = false;
struct sigaction g_previous[NSIG];

// A library's dump handler. state: 0 free, 1 being filled, 2 ready.
struct DumpHandler {
  std::atomic<int> state{0};
  unsigned long order = 0;  // larger = added later
  char folder[4096];
  CrashDumpCallback callback = nullptr;
  void* context = nullptr;
};
DumpHandler g_handlers[kMaxCrashDumpHandlers];
unsigned long g_next_order = 1;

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
    case SIGSEGV:
      return "SIGSEGV";
    case SIGBUS:
      return "SIGBUS";
    case SIGILL:
      return "SIGILL";
    case SIGFPE:
      return "SIGFPE";
    case SIGABRT:
      return "SIGABRT";
    case SIGSYS:
      return "SIGSYS";
    default:
      return "?";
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

// The outcome of saving a dump: the error of its creation, else of its
// writing (0 and 0: the dump lies whole under its name).
struct DumpSave {
  int open_error = 0;
  int save_error = 0;
  bool whole() const { return open_error == 0 && save_error == 0; }
};

// Writes the dump under path + ".part" and gives it its name only once it
// is whole; a dump that could not be written whole (a full disk) is
// removed, so that no half dump lies among the whole ones under a dump's
// name. open_flags: O_EXCL or O_TRUNC.
DumpSave SaveDump(const char* path, int open_flags, int sig, siginfo_t* info, void* context, long t, long tid) {
  DumpSave save;
  Out part;
  part.Add(path);
  part.Add(".part");
  if (part.len != std::strlen(path) + 5) {
    save.open_error = ENAMETOOLONG;
    return save;
  }
  const int fd = OpenLockedDumpPart(part.buf, open_flags);
  if (fd < 0) {
    save.open_error = -fd;
    return save;
  }
  save.save_error = WriteDump(fd, sig, info, context, t, tid);
  // Named while its lock is held, so that no sweep takes it for a dead
  // writer's between the two.
  if (save.save_error == 0 && rename(part.buf, path) != 0) save.save_error = errno;
  const bool named = save.save_error == 0;
  if (save.save_error != 0) unlink(part.buf);
  if (close(fd) != 0) {
    Keep(&save.save_error, errno);
    if (named) unlink(path);
  }
  return save;
}

// A random version-4 UUID in text ("xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx"),
// made from the kernel's random bytes, or from the clock and the ids when
// there are none to be had.
void MakeDumpId(char (&id)[37]) {
  unsigned char b[16];
  if (getrandom(b, sizeof b, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof b)) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    unsigned long long x =
        static_cast<unsigned long long>(now.tv_sec) * 1000000007ULL ^ static_cast<unsigned long long>(now.tv_nsec) ^
        (static_cast<unsigned long long>(getpid()) << 32) ^ static_cast<unsigned long long>(syscall(SYS_gettid));
    for (unsigned char& c : b) {  // splitmix64 steps
      x += 0x9e3779b97f4a7c15ULL;
      unsigned long long z = x;
      z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
      z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
      c = static_cast<unsigned char>(z ^ (z >> 31));
    }
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  int n = 0;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) id[n++] = '-';
    id[n++] = "0123456789abcdef"[b[i] >> 4];
    id[n++] = "0123456789abcdef"[b[i] & 15];
  }
  id[n] = '\0';
}

// Writes one library handler's dump and asks its callback; true when the
// callback took the crash as handled.
bool RunDumpHandler(DumpHandler& h, int sig, siginfo_t* info, void* context, long t, long tid) {
  char id[37];
  MakeDumpId(id);
  Out path;
  path.Add(h.folder);
  path.Add("/");
  path.Add(id);
  path.Add(".dmp");
  const bool written = SaveDump(path.buf, O_EXCL, sig, info, context, t, tid).whole();
  return h.callback ? h.callback(h.folder, id, h.context, written) : written;
}

// Runs the ready library handlers, newest first, until one takes the crash.
bool RunDumpHandlers(int sig, siginfo_t* info, void* context, long t, long tid) {
  unsigned long below = ULONG_MAX;
  while (true) {
    DumpHandler* next = nullptr;
    for (DumpHandler& h : g_handlers) {
      if (h.state.load(std::memory_order_acquire) == 2 && h.order < below && (!next || h.order > next->order))
        next = &h;
    }
    if (!next) return false;
    below = next->order;
    if (RunDumpHandler(*next, sig, info, context, t, tid)) return true;
  }
}

// Gives the signal the handling in action and delivers it again at once: for
// the default action of a fatal signal the process ends here, of the signal.
// Otherwise the earlier handler has run, and returning from ours lets a
// faulting instruction fault again under it.
void PassOn(int sig, const struct sigaction* action) {
  sigaction(sig, action, nullptr);
  g_crashing_thread.store(0);
  syscall(SYS_tgkill, getpid(), syscall(SYS_gettid), sig);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

void DieOfSignal(int sig) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  PassOn(sig, &dfl);
  _exit(128 + sig);  // only when the signal could not end the process
}

// ---- Quieting the process before its box ---------------------------------------
//
// While the box is up the crashed process must look dead to its peers: its
// other threads stop where they are (a heartbeat would tell the peers it
// lives, a reconnection would open its links again), and every socket it
// holds is closed, so that the peers see the connection end and a listening
// port refuse.

int g_freeze_signal = 0;  // chosen at install time
std::atomic<int> g_frozen{0};

void FreezeHere(int) {
  g_frozen.fetch_add(1);
  while (true) pause();  // every signal is blocked here
}

struct LinuxDirent64 {
  unsigned long long d_ino;
  long long d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[1];
};

// Calls visit with each number-named entry of a /proc folder; false when the
// folder cannot be read. The descriptor reading the folder is no entry of
// /proc/self/fd that anyone wants.
template <class Visit>
bool ForEachNumberEntry(const char* folder, bool skipReader, Visit visit) {
  int dir = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  alignas(8) char buf[4096];
  long n;
  while ((n = syscall(SYS_getdents64, dir, buf, sizeof buf)) > 0) {
    for (long at = 0; at < n;) {
      const auto* entry = reinterpret_cast<const LinuxDirent64*>(buf + at);
      at += entry->d_reclen;
      long value = 0;
      const char* c = entry->d_name;
      if (*c < '0' || *c > '9') continue;
      while (*c >= '0' && *c <= '9') value = value * 10 + (*c++ - '0');
      if (*c == '\0' && !(skipReader && value == dir)) visit(value);
    }
  }
  close(dir);
  return true;
}

void SleepMs(long ms) {
  timespec t{ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

// Stops every other thread in FreezeHere, threads started meanwhile too, and
// waits a moment for them to get there. A thread that blocks the signal
// runs on.
void FreezeOtherThreads(long self) {
  if (g_freeze_signal == 0) return;
  struct sigaction freeze {};
  freeze.sa_handler = FreezeHere;
  sigfillset(&freeze.sa_mask);
  sigaction(g_freeze_signal, &freeze, nullptr);
  static long signalled[4096];
  int count = 0;
  const pid_t pid = getpid();
  for (int pass = 0; pass < 20; ++pass) {
    bool found = false;
    ForEachNumberEntry("/proc/self/task", false, [&](long tid) {
      if (tid == self) return;
      for (int i = 0; i < count; ++i) {
        if (signalled[i] == tid) return;
      }
      found = true;
      if (syscall(SYS_tgkill, pid, tid, g_freeze_signal) == 0 && count < 4096) signalled[count++] = tid;
    });
    if (!found) break;
  }
  for (int waited = 0; waited < 500 && g_frozen.load() < count; ++waited) SleepMs(1);
}

// Closes every socket of the process but the standard streams.
void CloseSockets() {
  static int sockets[4096];
  int count = 0;
  ForEachNumberEntry("/proc/self/fd", true, [&](long fd) {
    struct stat st {};
    if (fd > STDERR_FILENO && count < 4096 && fstat(static_cast<int>(fd), &st) == 0 && S_ISSOCK(st.st_mode)) {
      sockets[count++] = static_cast<int>(fd);
    }
  });
  for (int i = 0; i < count; ++i) close(sockets[i]);
}

// Starts the program again to show text in a box and waits for that run to
// end. The new program gets a clean signal mask: ours blocks the fatal
// signals while the handler runs.
void ShowBoxAndWait(const char* text) {
  char* argv[] = {g_program_path, g_box_argument, const_cast<char*>(text), nullptr};
  pid_t pid = _Fork();
  if (pid == 0) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve("/proc/self/exe", argv, environ);
    _exit(127);
  }
  if (pid < 0) return;
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

int ExitCodeFor(int sig) { return g_exit_code >= 0 ? g_exit_code : 128 + sig; }

void OnFatalSignal(int sig, siginfo_t* info, void* context) {
  long tid = syscall(SYS_gettid);
  long expected = 0;
  if (!g_crashing_thread.compare_exchange_strong(expected, tid)) {
    // A crash inside the handler ends the process at once; another thread
    // crashing meanwhile waits for the first to finish.
    if (expected == tid) {
      if (g_program_handler.load()) _exit(ExitCodeFor(sig));
      DieOfSignal(sig);
    }
    while (true) pause();
  }
  long t = static_cast<long>(time(nullptr));
  if (RunDumpHandlers(sig, info, context, t, tid)) {
    DieOfSignal(sig);
    return;
  }
  if (!g_program_handler.load()) {
    PassOn(sig, &g_previous[sig]);
    return;
  }
  Out path;
  path.Add(g_prefix);
  path.AddSigned(t);
  path.Add(".dmp");
  const DumpSave save = SaveDump(path.buf, O_TRUNC, sig, info, context, t, tid);
  if (g_show_message) {
    Out text;
    if (save.open_error != 0) {
      text.Add("Failed to create the mini-dump file '");
      text.Add(path.buf);
      text.Add("' (error ");
      text.AddSigned(save.open_error);
      text.Add(")");
    } else if (save.save_error != 0) {
      text.Add("Failed to save the mini-dump file to '");
      text.Add(path.buf);
      text.Add("' (error ");
      text.AddSigned(save.save_error);
      text.Add(")");
    } else {
      text.Add(g_message);
    }
    const std::size_t shown = text.len;
    text.Add("\n");
    WriteOut(STDERR_FILENO, text);
    if (g_box_argument[0] != '\0') {
      text.buf[shown] = '\0';
      FreezeOtherThreads(tid);
      CloseSockets();
      ShowBoxAndWait(text.buf);
    }
  }
  _exit(ExitCodeFor(sig));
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

// Puts OnFatalSignal on every fatal signal, keeping what was there before the
// first time. Called with g_install_mutex held.
bool CatchSignalsLocked() {
  // The first backtrace loads the unwinder; do it now, not in the handler.
  void* frames[4];
  backtrace(frames, 4);
  InstallCrashHandlerStack();
  // The last real-time signal, which the thread library leaves free, stops
  // the other threads before a box; it is taken over only then.
  g_freeze_signal = SIGRTMAX;
  struct sigaction sa {};
  sa.sa_sigaction = OnFatalSignal;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  for (int sig : kSignals) sigaddset(&sa.sa_mask, sig);
  bool ok = true;
  for (int sig : kSignals) ok = sigaction(sig, &sa, g_caught ? nullptr : &g_previous[sig]) == 0 && ok;
  g_caught = true;
  return ok;
}

bool AnyDumpHandlerLocked() {
  for (const DumpHandler& h : g_handlers) {
    if (h.state.load() != 0) return true;
  }
  return false;
}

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
  std::lock_guard<std::mutex> lock(g_install_mutex);
  if (!CopyText(prefix, g_prefix, sizeof g_prefix)) return false;
  g_prefix_text = prefix;
  if (!CopyText(options.message, g_message, sizeof g_message)) g_message[0] = '\0';
  g_show_message = options.show_message;
  g_exit_code = options.exit_code;
  g_program_handler = true;
  return CatchSignalsLocked();
}

bool SetCrashBoxArgument(const std::string& argument) {
  const std::string program = GetProgramPath();
  std::lock_guard<std::mutex> lock(g_install_mutex);
  g_box_argument[0] = '\0';
  if (argument.empty()) return true;
  return CopyText(program, g_program_path, sizeof g_program_path) &&
         CopyText(argument, g_box_argument, sizeof g_box_argument);
}

int AddCrashDumpHandler(const std::string& dump_folder, CrashDumpCallback callback, void* context) {
  std::string folder = dump_folder;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  std::lock_guard<std::mutex> lock(g_install_mutex);
  // Room for "/", the 36-character id, ".dmp" and ".part" in the handler's
  // path.
  if (folder.size() + 47 >= sizeof(Out::buf)) return -1;
  for (int i = 0; i < kMaxCrashDumpHandlers; ++i) {
    DumpHandler& h = g_handlers[i];
    if (h.state.load() != 0) continue;
    h.state.store(1);
    std::memcpy(h.folder, folder.c_str(), folder.size() + 1);
    h.callback = callback;
    h.context = context;
    h.order = g_next_order++;
    if (!CatchSignalsLocked()) {
      h.state.store(0);
      return -1;
    }
    h.state.store(2, std::memory_order_release);
    return i;
  }
  return -1;
}

void RemoveCrashDumpHandler(int handler) {
  if (handler < 0 || handler >= kMaxCrashDumpHandlers) return;
  std::lock_guard<std::mutex> lock(g_install_mutex);
  g_handlers[handler].state.store(0);
  if (g_caught && !g_program_handler.load() && !AnyDumpHandlerLocked()) {
    for (int sig : kSignals) sigaction(sig, &g_previous[sig], nullptr);
    g_caught = false;
  }
}

void WriteFromSignalHandler(bool to_stderr, std::initializer_list<const char*> texts) {
  Out out;
  for (const char* text : texts) out.Add(text ? text : "");
  WriteOut(to_stderr ? STDERR_FILENO : STDOUT_FILENO, out);
}

std::string CrashDumpPath(long t) {
  std::string prefix = g_prefix_text.empty() ? Prefix(CrashHandlerOptions{}) : g_prefix_text;
  return prefix + std::to_string(t) + ".dmp";
}
