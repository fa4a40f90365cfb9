#include "platform/win/userprocess.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <map>

#include "platform/win/childsetup.h"

namespace {

constexpr const char* kUserPath = "/usr/local/bin:/usr/bin:/bin";

// The supplementary groups of the user, read before the fork: the group
// database cannot be read safely in the child.
bool GroupsOf(const UserAccount& user, std::vector<gid_t>* groups) {
  int n = 32;
  for (int attempt = 0; attempt < 8; ++attempt) {
    groups->resize(static_cast<size_t>(n));
    int got = n;
    if (getgrouplist(user.name.c_str(), user.gid, groups->data(), &got) >= 0) {
      groups->resize(static_cast<size_t>(got));
      return true;
    }
    n = got > n ? got : n * 2;
  }
  return false;
}

std::vector<char*> CStrings(const std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (const std::string& s : strings) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// In the child: takes on the user's identity; the error number on failure.
int BecomeUser(const UserAccount& user, const std::vector<gid_t>& groups) {
  if (setgroups(groups.size(), groups.data()) != 0) return errno;
  if (setgid(user.gid) != 0) return errno;
  if (setuid(user.uid) != 0) return errno;
  return 0;
}

}  // namespace

int LookUpUserAccount(uid_t uid, UserAccount* out) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  int r;
  while ((r = getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE && buffer.size() < (1u << 20))
    buffer.resize(buffer.size() * 2);
  if (r != 0) return r;
  if (found == nullptr) return ENOENT;
  out->uid = entry.pw_uid;
  out->gid = entry.pw_gid;
  out->name = entry.pw_name ? entry.pw_name : "";
  out->home = entry.pw_dir ? entry.pw_dir : "";
  out->shell = entry.pw_shell ? entry.pw_shell : "";
  return 0;
}

std::vector<std::string> UserEnvironment(const UserAccount& user, const std::vector<std::string>& session_env) {
  std::map<std::string, std::string> values = {
      {"HOME", user.home},    {"USER", user.name},
      {"LOGNAME", user.name}, {"SHELL", user.shell.empty() ? "/bin/sh" : user.shell},
      {"PATH", kUserPath},
  };
  for (const std::string& entry : session_env) {
    size_t eq = entry.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    values[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  std::vector<std::string> env;
  for (const auto& [name, value] : values) env.push_back(name + "=" + value);
  return env;
}

int StartProcessAsUser(const std::string& program, const std::vector<std::string>& args, const UserAccount& user,
                       const std::vector<std::string>& env, const std::string& workdir, ProcessHandle* out) {
  *out = ProcessHandle();
  if (program.empty()) return ENOENT;
  // Only root can become someone else; anyone may start a program as itself.
  const bool switch_user = geteuid() == 0;
  if (!switch_user && user.uid != geteuid()) return EPERM;
  std::vector<gid_t> groups;
  if (switch_user && !GroupsOf(user, &groups)) return EINVAL;
  std::vector<std::string> words{program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv = CStrings(words);
  std::vector<char*> envp = CStrings(env);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return errno;

  pid_t pid = fork();
  if (pid < 0) {
    int err = errno;
    close(fds[0]);
    close(fds[1]);
    return err;
  }
  if (pid == 0) {
    close(fds[0]);
    childsetup::ResetSignals();
    if (setsid() < 0) childsetup::ReportErrorAndExit(fds[1], errno);
    if (switch_user) {
      int err = BecomeUser(user, groups);
      if (err != 0) childsetup::ReportErrorAndExit(fds[1], err);
    }
    childsetup::InputFromDevNull();
    if (!workdir.empty() && chdir(workdir.c_str()) != 0) childsetup::ReportErrorAndExit(fds[1], errno);
    execve(program.c_str(), argv.data(), envp.data());
    childsetup::ReportErrorAndExit(fds[1], errno);
  }
  close(fds[1]);
  // The handle is taken before the child can be reaped, so it names it.
  ProcessHandle handle = ProcessHandle::OfChild(pid);
  int err = childsetup::ReadChildError(fds[0]);
  close(fds[0]);
  if (err == 0 && !handle.valid()) {
    // Without a handle the child could not be held safely: end it.
    kill(pid, SIGKILL);
    err = ENOSYS;
  }
  if (err != 0) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return err < 0 ? EIO : err;
  }
  *out = std::move(handle);
  return 0;
}
