#include "platform/win/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <unordered_map>

#include "platform/win/childsetup.h"

extern char** environ;

namespace {

// Exit statuses of children of ours that were reaped before anyone asked.
struct Reaped {
  std::mutex mu;
  std::unordered_map<ProcessId, int> codes;
};

Reaped& ReapedChildren() {
  static Reaped* r = new Reaped;
  return *r;
}

int ExitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Reaps pid when it is an ended child of ours. 1: ended (code stored);
// 0: a running child; -1: not a child of ours.
int ReapChild(ProcessId pid) {
  int status = 0;
  pid_t r;
  do {
    r = waitpid(static_cast<pid_t>(pid), &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == 0) return 0;
  if (r < 0) return -1;
  Reaped& reaped = ReapedChildren();
  std::lock_guard<std::mutex> lock(reaped.mu);
  reaped.codes[pid] = ExitCodeOf(status);
  return 1;
}

bool TakeReapedCode(ProcessId pid, int* code) {
  Reaped& reaped = ReapedChildren();
  std::lock_guard<std::mutex> lock(reaped.mu);
  auto it = reaped.codes.find(pid);
  if (it == reaped.codes.end()) return false;
  if (code) *code = it->second;
  reaped.codes.erase(it);
  return true;
}

// State letter and parent id from /proc/<pid>/stat ('\0' when unreadable).
char StatOf(ProcessId pid, ProcessId* ppid) {
  std::string stat = ReadProcessFile(pid, "stat");
  auto close_paren = stat.rfind(')');
  if (close_paren == std::string::npos || close_paren + 4 > stat.size()) return '\0';
  char state = stat[close_paren + 2];
  if (ppid) *ppid = static_cast<ProcessId>(std::strtoul(stat.c_str() + close_paren + 4, nullptr, 10));
  return state;
}

std::vector<ProcessId> AllPids() {
  std::vector<ProcessId> pids;
  DIR* dir = opendir("/proc");
  if (!dir) return pids;
  while (dirent* e = readdir(dir)) {
    char* end = nullptr;
    unsigned long n = std::strtoul(e->d_name, &end, 10);
    if (end && *end == '\0' && n > 0) pids.push_back(static_cast<ProcessId>(n));
  }
  closedir(dir);
  std::sort(pids.begin(), pids.end());
  return pids;
}

std::string BaseName(std::string path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string WithoutExe(std::string name) {
  if (name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".exe") == 0) name.resize(name.size() - 4);
  return name;
}

bool Signal(ProcessId pid, int sig) { return pid != 0 && kill(static_cast<pid_t>(pid), sig) == 0; }

}  // namespace

ProcessId SpawnProcess(const std::string& program, const std::vector<std::string>& args, const std::string& workdir) {
  if (program.empty()) return 0;
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (!workdir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workdir.c_str());
  // The child starts with default signal handling and nothing blocked, even
  // when the caller runs with signals blocked or ignored.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigfillset(&defaults);
  sigdelset(&defaults, SIGKILL);
  sigdelset(&defaults, SIGSTOP);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = 0;
  int rc = program.find('/') == std::string::npos
               ? posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), environ)
               : posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? static_cast<ProcessId>(pid) : 0;
}

std::vector<std::string> SplitCommandLine(const std::string& command_line) {
  std::vector<std::string> out;
  std::string cur;
  bool quoted = false, have = false;
  for (char c : command_line) {
    if (c == '"') {
      quoted = !quoted;
      have = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (have) out.push_back(cur);
      cur.clear();
      have = false;
    } else {
      cur.push_back(c);
      have = true;
    }
  }
  if (have) out.push_back(cur);
  return out;
}

ProcessId SpawnCommandLine(const std::string& command_line, const std::string& workdir) {
  std::vector<std::string> parts = SplitCommandLine(command_line);
  if (parts.empty()) return 0;
  std::string program = parts.front();
  parts.erase(parts.begin());
  return SpawnProcess(program, parts, workdir);
}

int StartDetachedProcess(const std::string& program, const std::vector<std::string>& args, const std::string& workdir) {
  if (program.empty()) return ENOENT;
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return errno;

  // Fork twice: the middle process starts the session and ends at once, so
  // the program is nobody's child and can never take a terminal.
  pid_t middle = fork();
  if (middle < 0) {
    int err = errno;
    close(fds[0]);
    close(fds[1]);
    return err;
  }
  if (middle == 0) {
    close(fds[0]);
    if (setsid() < 0) childsetup::ReportErrorAndExit(fds[1], errno);
    pid_t child = fork();
    if (child < 0) childsetup::ReportErrorAndExit(fds[1], errno);
    if (child > 0) _exit(0);
    childsetup::ResetSignals();
    childsetup::InputFromDevNull();
    if (!workdir.empty() && chdir(workdir.c_str()) != 0) childsetup::ReportErrorAndExit(fds[1], errno);
    execve(program.c_str(), argv.data(), environ);
    childsetup::ReportErrorAndExit(fds[1], errno);
  }
  close(fds[1]);
  int status = 0;
  while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  // The pipe closes once the program is executed (close-on-exec) or failed.
  int err = childsetup::ReadChildError(fds[0]);
  close(fds[0]);
  if (err != 0) return err < 0 ? EIO : err;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : ECHILD;
}

std::string ReadProcessFile(ProcessId pid, const std::string& name) {
  int fd = open(("/proc/" + std::to_string(pid) + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  std::string text;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      text.append(buf, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      // A process that ended after the opening fails the read (ESRCH); what
      // came before it is not to be trusted.
      if (n < 0) text.clear();
      break;
    }
  }
  close(fd);
  return text;
}

std::string ProcessPath(ProcessId pid) {
  if (pid == 0) return "";
  char buf[4096];
  ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), buf, sizeof buf - 1);
  if (n <= 0) return "";
  std::string path(buf, n);
  // A program replaced while it runs (an update) still names its old file.
  const std::string deleted = " (deleted)";
  if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
    path.resize(path.size() - deleted.size());
  return path;
}

ProcessId ParentProcessId() { return static_cast<ProcessId>(getppid()); }

std::uint64_t ProcessStartTicks(ProcessId pid) {
  if (pid == 0) return 0;
  // The start is the 22nd field of the stat line, the 20th after the
  // program's name, which may hold blanks and brackets itself.
  const std::string stat = ReadProcessFile(pid, "stat");
  const auto closeParen = stat.rfind(')');
  if (closeParen == std::string::npos) return 0;
  std::istringstream fields(stat.substr(closeParen + 1));
  std::string field;
  for (int i = 0; i < 19 && fields >> field; ++i) {
  }
  std::uint64_t ticks = 0;
  return fields >> ticks ? ticks : 0;
}

std::string ProcessName(ProcessId pid) {
  if (pid == 0) return "";
  std::string path = ProcessPath(pid);
  if (!path.empty()) return BaseName(path);
  // Processes of other users hide their executable; their command line shows.
  std::string cmdline = ReadProcessFile(pid, "cmdline");
  std::string argv0 = cmdline.substr(0, cmdline.find('\0'));
  if (!argv0.empty()) return BaseName(argv0);
  std::string comm = ReadProcessFile(pid, "comm");
  if (!comm.empty() && comm.back() == '\n') comm.pop_back();
  return comm;
}

std::vector<ProcessId> FindProcessIds(const std::string& name, bool skip_self) {
  std::vector<ProcessId> found;
  std::string wanted = WithoutExe(BaseName(name));
  if (wanted.empty()) return found;
  ProcessId self = static_cast<ProcessId>(getpid());
  for (ProcessId pid : AllPids()) {
    if (skip_self && pid == self) continue;
    char state = StatOf(pid, nullptr);
    if (state == '\0' || state == 'Z' || state == 'X') continue;
    if (WithoutExe(ProcessName(pid)) == wanted) found.push_back(pid);
  }
  return found;
}

ProcessId FindProcessId(const std::string& name, bool skip_self) {
  std::vector<ProcessId> pids = FindProcessIds(name, skip_self);
  return pids.empty() ? 0 : pids.front();
}

bool KillProcess(ProcessId pid) {
  if (pid == 0 || pid == static_cast<ProcessId>(getpid())) return false;
  return Signal(pid, SIGKILL);
}

bool KillProcessTree(ProcessId root) {
  if (root == 0 || root == static_cast<ProcessId>(getpid())) return false;
  // Stop the tree first, so that no member can start new children while we
  // gather it, then end every stopped member.
  if (!Signal(root, SIGSTOP)) return false;
  std::set<ProcessId> tree{root};
  bool grew = true;
  while (grew) {
    grew = false;
    for (ProcessId pid : AllPids()) {
      ProcessId ppid = 0;
      if (tree.count(pid) || StatOf(pid, &ppid) == '\0') continue;
      if (tree.count(ppid)) {
        Signal(pid, SIGSTOP);
        tree.insert(pid);
        grew = true;
      }
    }
  }
  for (ProcessId pid : tree) Signal(pid, SIGKILL);
  return true;
}

bool IsProcessRunning(ProcessId pid) {
  if (pid == 0) return false;
  int reaped = ReapChild(pid);
  if (reaped >= 0) return reaped == 0;
  char state = StatOf(pid, nullptr);
  return state != '\0' && state != 'Z' && state != 'X';
}

bool WaitProcess(ProcessId pid, int timeout_ms, int* exit_code) {
  if (exit_code) *exit_code = -1;
  if (pid == 0) return true;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (true) {
    if (TakeReapedCode(pid, exit_code)) return true;
    int reaped = ReapChild(pid);
    if (reaped == 1) {
      TakeReapedCode(pid, exit_code);
      return true;
    }
    if (reaped < 0 && !IsProcessRunning(pid)) return true;
    if (timeout_ms >= 0 && std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}
