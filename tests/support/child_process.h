// A program a test started, and the automation socket it answers on.
#pragma once

#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include "tests/support/wait.h"

namespace testsupport {

// The child's exit code is kept once it has been reaped.
class ChildProcess {
 public:
  void Started(pid_t pid) {
    pid_ = pid;
    exitCode_ = -1;
  }
  pid_t pid() const { return pid_; }

  bool Running() {
    if (pid_ < 0) return false;
    int status = 0;
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == 0) return true;
    if (r == pid_) exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    pid_ = -1;
    return false;
  }

  // The exit code, or -1 when the program still runs after timeoutMs.
  int Wait(int timeoutMs = kPatienceMs) {
    if (!WaitUntil([this] { return !Running(); }, timeoutMs)) return -1;
    return exitCode_;
  }

  void Kill() {
    if (pid_ < 0) return;
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int exitCode_ = -1;
};

// One request line to a program's automation socket and its answer line
// (without the newline); "" when nothing answered within answerLimit.
inline std::string AutomationRequest(const std::string& socketPath, const std::string& json,
                                     std::chrono::milliseconds answerLimit) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return "";
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socketPath.c_str(), sizeof addr.sun_path - 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return "";
  }
  timeval tv{static_cast<time_t>(answerLimit.count() / 1000),
             static_cast<suseconds_t>(answerLimit.count() % 1000 * 1000)};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  const std::string line = json + "\n";
  if (send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
    close(fd);
    return "";
  }
  std::string answer;
  char buf[4096];
  while (answer.empty() || answer.back() != '\n') {
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    answer.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  if (!answer.empty() && answer.back() == '\n') answer.pop_back();
  return answer;
}

}  // namespace testsupport
