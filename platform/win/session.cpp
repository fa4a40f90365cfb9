/*
 * Finds the active user session and the environment a graphical program needs to start in it, in
 * two ways behind one interface. One asks logind, accepts only a graphical session of class user,
 * and fills the variables logind lacks from the user's running programs in /proc. The other runs a
 * lookup program, bounded in time and output, and parses the lines it prints. That run can be
 * cancelled through an atomic flag and an event descriptor, which is polled together with the
 * program's output and its end.
 */
#include "platform/win/session.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <systemd/sd-login.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "platform/win/reapedrun.h"

namespace {

// Variables a graphical program needs that the login manager does not keep;
// they are taken from the user's running programs.
const char* const kCarriedVariables[] = {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS",
                                         "LANG"};

// Takes a string that sd-login allocated.
std::string Owned(char* text) {
  // Null becomes an empty string. The pointer is freed here, so the caller must not use it again.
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
    // The loop goes on after a match because each string of the array has to be freed; the test of
    // err keeps the first match.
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
  // Entries end in a zero byte and split at their first "=", so B=x=y gives B the value x=y. A
  // file that cannot be read looks empty and gives an empty map.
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
  // A process that has ended meanwhile gives -1, which is no valid user id.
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
    // Skips entries that are not wholly a positive number, such as "self", and processes of other
    // users.
    if (end == e->d_name || *end != '\0' || pid <= 0 || OwnerOf(static_cast<pid_t>(pid)) != uid) continue;
    char* s = nullptr;
    bool ours = sd_pid_get_session(static_cast<pid_t>(pid), &s) >= 0 && Owned(s) == session;
    (ours ? in_session : others).push_back(static_cast<pid_t>(pid));
  }
  closedir(dir);
  // The order matters: EnvironmentOf keeps the first value it finds, so programs of the session
  // win over the user's others.
  in_session.insert(in_session.end(), others.begin(), others.end());
  return in_session;
}

class LogindSessionLookup : public SessionLookup {
 public:
  int ActiveSession(UserSession* out) override {
    int err = ActiveSessionOwner(out);
    // The environment is built only for an accepted session; on failure env stays empty from the
    // reset in ActiveSessionOwner.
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
    // sd-login returns negative error numbers; the interface wants them positive.
    if (int r = sd_session_get_uid(out->id.c_str(), &out->uid); r < 0) return -r;
    return 0;
  }

 private:
  static std::vector<std::string> EnvironmentOf(const std::string& id, uid_t uid, const std::string& type) {
    // What logind and the runtime directory tell is entered first and is not overwritten by values
    // from running programs.
    std::map<std::string, std::string> env;
    env["XDG_SESSION_ID"] = id;
    env["XDG_SESSION_TYPE"] = type;
    std::string runtime = "/run/user/" + std::to_string(uid);
    env["XDG_RUNTIME_DIR"] = runtime;
    if (IsSocket(runtime + "/bus")) env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + runtime + "/bus";
    char* display = nullptr;
    if (sd_session_get_display(id.c_str(), &display) >= 0) env["DISPLAY"] = Owned(display);
    // Holds the names still missing. With a bus socket and a display known, these are
    // WAYLAND_DISPLAY, XAUTHORITY and LANG; the scan ends early once all are found.
    std::set<std::string> wanted;
    for (const char* name : kCarriedVariables)
      if (!env.count(name)) wanted.insert(name);
    for (pid_t pid : ProgramsOf(uid, id)) {
      if (wanted.empty()) break;
      std::map<std::string, std::string> theirs = EnvironOf(pid);
      // Only a program that runs on a display tells where the display is.
      if (!theirs.count("DISPLAY") && !theirs.count("WAYLAND_DISPLAY")) continue;
      // Each name is taken separately, so the values may come from different programs. erase
      // returns the next element, so only a miss advances the iterator.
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
    // The last resort when no program named the display: the usual first socket name, used only if
    // that socket exists.
    if (type == "wayland" && !env.count("WAYLAND_DISPLAY") && IsSocket(runtime + "/wayland-0"))
      env["WAYLAND_DISPLAY"] = "wayland-0";
    std::vector<std::string> out;
    for (const auto& [name, value] : env) out.push_back(name + "=" + value);
    return out;
  }
};

// Reads the lookup's output until it has closed it and ended. 0 then, or
// why it was given up: ETIMEDOUT, EMSGSIZE, ECANCELED (cancel_fd readable),
// or the error of a failed wait.
int ReadWithinBounds(pid_t pid, int out_fd, int cancel_fd, const LookupBounds& bounds, std::string* output) {
  // The descriptor becomes readable when the process ends, so one poll can watch the end, the
  // output and the cancel request. It does not collect the exit status; FinishReaped returns that
  // later.
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) return errno;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(bounds.timeoutMs);
  bool open = true, ended = false;
  int result = 0;
  // Both conditions are needed: the program may close its output before it ends, or end while
  // unread output is left or a child still holds the pipe.
  while (result == 0 && (open || !ended)) {
    // Computed anew each round from a fixed deadline, so a program that keeps printing cannot
    // stretch its time.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      result = ETIMEDOUT;
      break;
    }
    // poll ignores an entry of -1. A closed pipe or an ended process would otherwise stay ready
    // and keep the loop spinning.
    pollfd fds[3] = {{open ? out_fd : -1, POLLIN, 0}, {ended ? -1 : pidfd, POLLIN, 0}, {cancel_fd, POLLIN, 0}};
    // The cap keeps the value within an int; a wait that runs out just starts another round. With
    // 150000 ms left, the waits are 60000, 60000 and 30000.
    if (poll(fds, 3, static_cast<int>(std::min<long long>(left, 60000))) < 0) {
      if (errno != EINTR) result = errno;
      continue;
    }
    if (fds[2].revents != 0) {
      result = ECANCELED;
    } else if (fds[0].revents != 0) {
      char buf[4096];
      const ssize_t n = read(out_fd, buf, sizeof buf);
      if (n > 0) output->append(buf, static_cast<size_t>(n));
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) open = false;
      // Checked after appending, so output may pass the limit by at most one read of 4096 bytes
      // before the run is given up; exactly the limit is still accepted.
      if (output->size() > bounds.maxOutputBytes) result = EMSGSIZE;
    }
    if (fds[1].revents != 0) ended = true;
  }
  close(pidfd);
  return result;
}

// Runs program with its output into a pipe, within bounds; the output and
// the exit code (the error number when it could not be run or was given up;
// *given_up tells the latter). Whatever the program started, also a child
// that left its session, is ended with it (reapedrun.h).
int RunAndRead(const std::string& program, const LookupBounds& bounds, int cancel_fd, std::string* output,
               bool* given_up_on) {
  ReapedRun run;
  if (int err = StartReaped(program, &run); err != 0) return err;
  const int given_up = ReadWithinBounds(run.reaper, run.output_fd, cancel_fd, bounds, output);
  *given_up_on = given_up != 0;
  // Called after a run given up as well as after a normal one, since every started run has to be
  // finished here.
  const int status = FinishReaped(&run);
  if (given_up != 0) return given_up;
  // A run ended by a signal has no exit code and is reported as EIO.
  if (status < 0 || !WIFEXITED(status)) return EIO;
  return WEXITSTATUS(status);
}

// Reads the lines of a lookup program into *out; false on a malformed line.
bool ParseSessionLines(const std::string& text, UserSession* out, bool* has_uid) {
  // For example, the lines session=3, uid=1000 and env=LANG=C give id 3, uid 1000 and one variable
  // LANG=C. Empty lines are skipped, and the last line needs no newline.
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
      // strtoul reports overflow only through errno, so it is cleared first. The largest uid
      // accepted is one below 0xFFFFFFFF, which as a uid_t is -1 and means no user.
      errno = 0;
      unsigned long uid = std::strtoul(value.c_str(), &tail, 10);
      if (value.empty() || *tail != '\0' || errno != 0 || uid > 0xFFFFFFFEul) return false;
      out->uid = static_cast<uid_t>(uid);
      *has_uid = true;
    } else if (key == "env" && value.find('=') != std::string::npos && value.front() != '=') {
      out->env.push_back(value);
    } else {
      // An unknown key fails the whole output, as does an env line without a name before its
      // second "=".
      return false;
    }
  }
  return true;
}

class CommandSessionLookup : public SessionLookup {
 public:
  CommandSessionLookup(std::string program, LookupBounds bounds)
      : program_(std::move(program)), bounds_(bounds), cancel_(eventfd(0, EFD_CLOEXEC)) {}
  ~CommandSessionLookup() override {
    if (cancel_ >= 0) close(cancel_);
  }

  int ActiveSession(UserSession* out) override {
    *out = UserSession();
    if (cancelled_) return ECANCELED;
    std::string output;
    bool given_up = false;
    int code = RunAndRead(program_, bounds_, cancel_, &output, &given_up);
    // Output cut short by a limit or a cancel is not parsed.
    if (given_up) return code;
    bool has_uid = false;
    // Parsed for a nonzero exit code too: malformed lines then give EINVAL instead of that code,
    // and well-formed ones stay in *out.
    if (!ParseSessionLines(output, out, &has_uid)) return EINVAL;
    // A session found must say whose it is.
    if (code == 0 && (out->id.empty() || !has_uid)) return EINVAL;
    return code;
  }

  void Cancel() override {
    // The flag stops lookups that start later, the descriptor wakes one that is waiting. Nothing
    // reads the descriptor, so it stays readable and also catches a lookup that had passed the
    // flag check but not yet reached poll.
    cancelled_ = true;
    const uint64_t one = 1;
    if (cancel_ >= 0 && write(cancel_, &one, sizeof one) < 0) {
      // The flag alone still stops every later lookup.
    }
  }

 private:
  std::string program_;
  LookupBounds bounds_;
  int cancel_;  // readable once cancelled
  std::atomic<bool> cancelled_{false};
};

}  // namespace

std::unique_ptr<SessionLookup> MakeLogindSessionLookup() { return std::make_unique<LogindSessionLookup>(); }

std::unique_ptr<SessionLookup> MakeCommandSessionLookup(const std::string& program, LookupBounds bounds) {
  return std::make_unique<CommandSessionLookup>(program, bounds);
}
