#include "platform/win/session.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <systemd/sd-login.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

extern char** environ;

namespace {

// Variables a graphical program needs that the login manager does not keep;
// they are taken from the user's running programs.
const char* const kCarriedVariables[] = {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS",
                                         "LANG"};

// Takes a string that sd-login allocated.
std::string Owned(char* text) {
  std::string out = text ? text : "";
  free(text);
  return out;
}

bool IsGraphicalType(const std::string& type) { return type == "x11" || type == "wayland" || type == "mir"; }

std::string SessionType(const std::string& id) {
  char* type = nullptr;
  return sd_session_get_type(id.c_str(), &type) >= 0 ? Owned(type) : "";
}

// An active graphical session of any seat, for machines without seat0.
int AnyActiveGraphicalSession(std::string* id) {
  char** sessions = nullptr;
  int n = sd_get_sessions(&sessions);
  if (n < 0) return -n;
  int err = ENODATA;
  for (int i = 0; i < n; ++i) {
    std::string s = Owned(sessions[i]);
    if (err != 0 && sd_session_is_active(s.c_str()) > 0 && IsGraphicalType(SessionType(s))) {
      *id = s;
      err = 0;
    }
  }
  free(sessions);
  return err;
}

bool IsSocket(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

std::map<std::string, std::string> EnvironOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::map<std::string, std::string> env;
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    std::string entry = all.substr(start, end - start);
    size_t eq = entry.find('=');
    if (eq != std::string::npos && eq > 0) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    start = end + 1;
  }
  return env;
}

uid_t OwnerOf(pid_t pid) {
  struct stat st;
  return stat(("/proc/" + std::to_string(pid)).c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

// Programs of uid, those of the session first.
std::vector<pid_t> ProgramsOf(uid_t uid, const std::string& session) {
  std::vector<pid_t> in_session, others;
  DIR* dir = opendir("/proc");
  if (dir == nullptr) return {};
  while (dirent* e = readdir(dir)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0' || pid <= 0 || OwnerOf(static_cast<pid_t>(pid)) != uid) continue;
    char* s = nullptr;
    bool ours = sd_pid_get_session(static_cast<pid_t>(pid), &s) >= 0 && Owned(s) == session;
    (ours ? in_session : others).push_back(static_cast<pid_t>(pid));
  }
  closedir(dir);
  in_session.insert(in_session.end(), others.begin(), others.end());
  return in_session;
}

class LogindSessionLookup : public SessionLookup {
 public:
  int ActiveSession(UserSession* out) override {
    int err = ActiveSessionOwner(out);
    if (err == 0) out->env = EnvironmentOf(out->id, out->uid, SessionType(out->id));
    return err;
  }

  int ActiveSessionOwner(UserSession* out) override {
    *out = UserSession();
    char* seat_session = nullptr;
    uid_t uid = 0;
    if (sd_seat_get_active("seat0", &seat_session, &uid) >= 0) {
      out->id = Owned(seat_session);
    } else if (int err = AnyActiveGraphicalSession(&out->id); err != 0) {
      return err;
    }
    std::string type = SessionType(out->id);
    char* cls = nullptr;
    std::string session_class = sd_session_get_class(out->id.c_str(), &cls) >= 0 ? Owned(cls) : "";
    // A text console, or the login screen: nobody to start a window for.
    if (!IsGraphicalType(type) || session_class != "user") return ENODATA;
    if (int r = sd_session_get_uid(out->id.c_str(), &out->uid); r < 0) return -r;
    return 0;
  }

 private:
  static std::vector<std::string> EnvironmentOf(const std::string& id, uid_t uid, const std::string& type) {
    std::map<std::string, std::string> env;
    env["XDG_SESSION_ID"] = id;
    env["XDG_SESSION_TYPE"] = type;
    std::string runtime = "/run/user/" + std::to_string(uid);
    env["XDG_RUNTIME_DIR"] = runtime;
    if (IsSocket(runtime + "/bus")) env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + runtime + "/bus";
    char* display = nullptr;
    if (sd_session_get_display(id.c_str(), &display) >= 0) env["DISPLAY"] = Owned(display);
    std::set<std::string> wanted;
    for (const char* name : kCarriedVariables)
      if (!env.count(name)) wanted.insert(name);
    for (pid_t pid : ProgramsOf(uid, id)) {
      if (wanted.empty()) break;
      std::map<std::string, std::string> theirs = EnvironOf(pid);
      // Only a program that runs on a display tells where the display is.
      if (!theirs.count("DISPLAY") && !theirs.count("WAYLAND_DISPLAY")) continue;
      for (auto it = wanted.begin(); it != wanted.end();) {
        auto found = theirs.find(*it);
        if (found == theirs.end()) {
          ++it;
          continue;
        }
        env[*it] = found->second;
        it = wanted.erase(it);
      }
    }
    if (type == "wayland" && !env.count("WAYLAND_DISPLAY") && IsSocket(runtime + "/wayland-0"))
      env["WAYLAND_DISPLAY"] = "wayland-0";
    std::vector<std::string> out;
    for (const auto& [name, value] : env) out.push_back(name + "=" + value);
    return out;
  }
};

// Runs program with its output into a pipe; the output and the exit code
// (the error number when it could not be run).
int RunAndRead(const std::string& program, std::string* output) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return errno;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  pid_t pid = 0;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return rc;
  }
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    output->append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status)) return EIO;
  return WEXITSTATUS(status);
}

// Reads the lines of a lookup program into *out; false on a malformed line.
bool ParseSessionLines(const std::string& text, UserSession* out, bool* has_uid) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos) return false;
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "session") {
      out->id = value;
    } else if (key == "uid") {
      char* tail = nullptr;
      errno = 0;
      unsigned long uid = std::strtoul(value.c_str(), &tail, 10);
      if (value.empty() || *tail != '\0' || errno != 0 || uid > 0xFFFFFFFEul) return false;
      out->uid = static_cast<uid_t>(uid);
      *has_uid = true;
    } else if (key == "env" && value.find('=') != std::string::npos && value.front() != '=') {
      out->env.push_back(value);
    } else {
      return false;
    }
  }
  return true;
}

class CommandSessionLookup : public SessionLookup {
 public:
  explicit CommandSessionLookup(std::string program) : program_(std::move(program)) {}

  int ActiveSession(UserSession* out) override {
    *out = UserSession();
    std::string output;
    int code = RunAndRead(program_, &output);
    bool has_uid = false;
    if (!ParseSessionLines(output, out, &has_uid)) return EINVAL;
    // A session found must say whose it is.
    if (code == 0 && (out->id.empty() || !has_uid)) return EINVAL;
    return code;
  }

 private:
  std::string program_;
};

}  // namespace

std::unique_ptr<SessionLookup> MakeLogindSessionLookup() { return std::make_unique<LogindSessionLookup>(); }

std::unique_ptr<SessionLookup> MakeCommandSessionLookup(const std::string& program) {
  return std::make_unique<CommandSessionLookup>(program);
}
