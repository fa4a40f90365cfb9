#include "platform/win/paths.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <thread>

extern char** environ;

namespace {

std::string EnvOr(const char* name, const std::string& def) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : def;
}

// Makes dir (one level) with mode 0700 when missing and accepts it only when
// it is a folder owned by us that nobody else can enter.
bool EnsurePrivateDir(const std::string& dir) {
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st;
  if (lstat(dir.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return false;
  if ((st.st_mode & 077) != 0 && chmod(dir.c_str(), 0700) != 0) return false;
  return true;
}

// $XDG_RUNTIME_DIR when it is set and is a folder of ours that nobody else
// can enter; "" otherwise.
std::string PrivateXdgRuntimeDir() {
  std::string dir = EnvOr("XDG_RUNTIME_DIR", "");
  struct stat st;
  if (dir.empty() || stat(dir.c_str(), &st) != 0) return "";
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) return "";
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

// Expands "$HOME/..." in a user-dirs.dirs value.
std::string ExpandHome(std::string value, const std::string& home) {
  if (value.rfind("$HOME", 0) == 0) value = home + value.substr(5);
  return value;
}

}  // namespace

std::string GetProgramPath() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  return std::string(buf, n);
}

std::string GetProgramDir() {
  std::string path = GetProgramPath();
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string GetProgramFileName() {
  std::string path = GetProgramPath();
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string GetDesktopDir() {
  std::string home = EnvOr("HOME", "");
  if (home.empty()) return "";
  std::string config = EnvOr("XDG_CONFIG_HOME", home + "/.config");
  std::ifstream in(config + "/user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    const std::string key = "XDG_DESKTOP_DIR=";
    if (line.rfind(key, 0) != 0) continue;
    std::string value = line.substr(key.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    value = ExpandHome(value, home);
    while (value.size() > 1 && value.back() == '/') value.pop_back();
    if (!value.empty()) return value;
  }
  return home + "/Desktop";
}

std::int64_t GetFreeDiskBytes(const std::string& path) {
  struct statvfs vfs;
  if (path.empty() || statvfs(path.c_str(), &vfs) != 0) return -1;
  return static_cast<std::int64_t>(vfs.f_bfree) * static_cast<std::int64_t>(vfs.f_frsize);
}

std::int64_t GetFreeDiskGB() {
  std::int64_t bytes = GetFreeDiskBytes(GetProgramDir());
  return bytes < 0 ? -1 : bytes / (1024ll * 1024 * 1024);
}

std::string UserRuntimeBase() {
  // Not taken from the environment: a program started by a service and one
  // started in the desktop session must find each other's sockets and locks.
  std::string run = "/run/user/" + std::to_string(geteuid());
  struct stat st;
  if (stat(run.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0 &&
      access(run.c_str(), W_OK) == 0)
    return run;
  std::string dir = "/tmp/vudaze-" + std::to_string(geteuid());
  return EnsurePrivateDir(dir) ? dir : "";
}

std::string RuntimeDir() {
  std::string dir = EnvOr("VUDAZE_RUNTIME_DIR", "");
  if (dir.empty()) {
    // One folder for the whole user, whatever folder a program runs from:
    // a second copy of a program elsewhere must meet the first one's locks.
    std::string base = PrivateXdgRuntimeDir();
    if (base.empty()) base = UserRuntimeBase();
    if (base.empty()) return "";
    dir = base + "/vudaze";
  }
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return EnsurePrivateDir(dir) ? dir : "";
}

bool ShellOpen(const std::string& target) {
  if (target.empty()) return false;
  // A shell starts the opener in the background and ends at once, so the
  // opener is left to the system to reap and nothing here waits for it. The
  // shell's status says whether the opener is there at all.
  static const char script[] = "command -v xdg-open >/dev/null 2>&1 || exit 127; xdg-open \"$1\" &";
  pid_t pid;
  const char* argv[] = {"sh", "-c", script, "sh", target.c_str(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  int rc = posix_spawn(&pid, "/bin/sh", &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
