/*
 * Writes systemd unit files, runs systemctl to register and start them, and runs a service's main
 * function beside a loop that turns stop signals into handler calls. The unit text sets a variable
 * to the service name and StartedAsService compares that variable in the started process, so both
 * rely on the same constant. Failures come back as positive error numbers or as systemctl's exit
 * code, and 0 means success.
 */
#include "platform/win/service.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "platform/win/process.h"

namespace service {

namespace {

// The variable the unit sets, by which the program knows it runs as the
// service.
constexpr const char* kServiceVariable = "VUDAZE_SERVICE";

// One word of ExecStart in double quotes: C escapes for "\" and quotes, and
// the specifier and variable signs doubled, so that any path survives.
std::string QuoteUnitWord(const std::string& word) {
  // Spaces need no escape inside the quotes. For example, /opt/50% "a" becomes "/opt/50%% \"a\""
  // with the outer quotes included.
  std::string out = "\"";
  for (char c : word) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      case '%':
        out += "%%";
        break;
      case '$':
        out += "$$";
        break;
      default:
        out += c;
    }
  }
  return out + "\"";
}

// Writes text to path through a temporary file beside it.
int WriteWhole(const std::string& path, const std::string& text) {
  // Being beside the target keeps the rename within one file system, where it replaces path in one
  // step; the pid keeps two writing processes apart.
  std::string temp = path + ".tmp-" + std::to_string(getpid());
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  size_t done = 0;
  int err = 0;
  // A write may take only part of the text, so the next one continues at done. A return of 0
  // counts as EIO, since retrying it could loop forever.
  while (done < text.size() && err == 0) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      err = n < 0 ? errno : EIO;
    else
      done += static_cast<size_t>(n);
  }
  // The data must reach the disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  if (err == 0 && fsync(fd) != 0) err = errno;
  if (close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && rename(temp.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) unlink(temp.c_str());
  return err;
}

class SystemdServiceManager : public ServiceManager {
 public:
  SystemdServiceManager(std::string unit_dir, std::string systemctl, int timeout_ms)
      : unit_dir_(std::move(unit_dir)), systemctl_(std::move(systemctl)), timeout_ms_(timeout_ms) {}

  int Open() override { return access(unit_dir_.c_str(), W_OK | X_OK) == 0 ? 0 : errno; }

  bool Exists(const std::string& name) override { return access(UnitPath(name).c_str(), F_OK) == 0; }

  int Create(const ServiceConfig& config) override {
    if (int err = WriteWhole(UnitPath(config.name), SystemdUnitText(config)); err != 0) return err;
    // systemd knows the new file only after the reload, so enabling comes last. A step that fails
    // here leaves the unit file in place, and Exists then answers true.
    if (int code = Systemctl({"daemon-reload"}); code != 0) return code;
    return Systemctl({"enable", config.name + ".service"});
  }

  int Start(const std::string& name) override { return Systemctl({"start", name + ".service"}); }

 private:
  std::string UnitPath(const std::string& name) const { return unit_dir_ + "/" + name + ".service"; }

  // systemctl's exit code, or the error number when it could not be run or
  // did not end in time.
  int Systemctl(const std::vector<std::string>& args) {
    ProcessId pid = SpawnProcess(systemctl_, args);
    // Error numbers and exit codes share one int, so a caller cannot tell an exit code of 2 from
    // ENOENT.
    if (pid == 0) return ENOENT;
    int code = -1;
    if (WaitProcess(pid, timeout_ms_, &code)) return code;
    KillProcessTree(pid);
    WaitProcess(pid, -1);
    return ETIMEDOUT;
  }

  std::string unit_dir_;
  std::string systemctl_;
  int timeout_ms_;
};

}  // namespace

std::string SystemdUnitText(const ServiceConfig& config) {
  // Only the program path is quoted; the name goes in as it stands. The name demo gives
  // Environment=VUDAZE_SERVICE=demo.
  return "[Unit]\n"
         "Description=" +
         config.name +
         "\n"
         "\n"
         "[Service]\n"
         "Type=simple\n"
         "ExecStart=" +
         QuoteUnitWord(config.program) +
         "\n"
         "Environment=" +
         kServiceVariable + "=" + config.name +
         "\n"
         "KillMode=process\n"
         "\n"
         "[Install]\n"
         "WantedBy=multi-user.target\n";
}

std::unique_ptr<ServiceManager> MakeSystemdServiceManager(const std::string& unit_dir, const std::string& systemctl,
                                                          int timeout_ms) {
  return std::make_unique<SystemdServiceManager>(unit_dir, systemctl, timeout_ms);
}

bool StartedAsService(const std::string& name) {
  const char* value = std::getenv(kServiceVariable);
  return value != nullptr && name == value;
}

int RunServiceDispatcher(const std::function<void()>& service_main, const std::function<void(int)>& handler) {
  sigset_t stops, previous;
  sigemptyset(&stops);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGINT);
  // Blocked before the service thread starts, so that it inherits the mask
  // and every stop signal waits for the signal descriptor.
  pthread_sigmask(SIG_BLOCK, &stops, &previous);
  int signals = signalfd(-1, &stops, SFD_CLOEXEC);
  int ended = eventfd(0, EFD_CLOEXEC);
  if (signals < 0 || ended < 0) {
    // Saved first because close may overwrite errno.
    int err = errno;
    if (signals >= 0) close(signals);
    if (ended >= 0) close(ended);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return err;
  }
  std::thread worker([&] {
    service_main();
    uint64_t one = 1;
    // Makes the descriptor readable, which ends the loop below even when no signal ever comes.
    ssize_t ignored = write(ended, &one, sizeof one);
    (void)ignored;
  });
  for (;;) {
    pollfd fds[2] = {{ended, POLLIN, 0}, {signals, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Checked before the signals, so a stop that arrives together with the end of service_main is
    // not handed to the handler.
    if (fds[0].revents != 0) break;
    signalfd_siginfo info;
    if (fds[1].revents != 0 && read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
      handler(kControlStop);
  }
  // The worker writes to ended, so it must be finished before that descriptor is closed and its
  // number can be reused.
  worker.join();
  close(signals);
  close(ended);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return 0;
}

int ReportServiceStatus(ServiceState state) {
  // The first argument 0 keeps the notify socket's variable in the environment, so later reports
  // still find it. sd_notify gives a negative error number, 0 without a socket, or a positive
  // value when sent; the last two become 0.
  int r = sd_notify(0, state == ServiceState::kRunning ? "READY=1\nSTATUS=running" : "STOPPING=1\nSTATUS=stopped");
  return r < 0 ? -r : 0;
}

}  // namespace service
