#include "platform/win/processhandle.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Called through syscall(): this C library's header for them lacks C
// linkage in C++.
int PidfdOpen(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

int PidfdSendSignal(int fd, int sig) { return static_cast<int>(syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0)); }

}  // namespace

ProcessHandle::ProcessHandle(ProcessHandle&& other) noexcept : fd_(other.fd_), pid_(other.pid_) {
  other.fd_ = -1;
  other.pid_ = 0;
}

ProcessHandle& ProcessHandle::operator=(ProcessHandle&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    pid_ = other.pid_;
    other.fd_ = -1;
    other.pid_ = 0;
  }
  return *this;
}

ProcessHandle::~ProcessHandle() { Close(); }

ProcessHandle ProcessHandle::OfChild(pid_t pid) { return Open(pid); }

ProcessHandle ProcessHandle::Open(pid_t pid) {
  ProcessHandle handle;
  int fd = PidfdOpen(pid);  // close-on-exec by itself
  if (fd >= 0) {
    handle.fd_ = fd;
    handle.pid_ = pid;
  }
  return handle;
}

int ProcessHandle::Wait() {
  if (fd_ < 0) return -1;
  siginfo_t info{};
  int r;
  do {
    r = waitid(P_PIDFD, static_cast<id_t>(fd_), &info, WEXITED);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return -1;
  if (info.si_code == CLD_EXITED) return info.si_status;
  return 128 + info.si_status;
}

bool ProcessHandle::WaitForEnd(int timeoutMs) {
  if (fd_ < 0) return true;
  // A process descriptor turns readable when its process ends.
  pollfd p{fd_, POLLIN, 0};
  int r;
  do {
    r = poll(&p, 1, timeoutMs);
  } while (r < 0 && errno == EINTR);
  return r != 0;
}

bool ProcessHandle::Signal(int sig) { return fd_ >= 0 && PidfdSendSignal(fd_, sig) == 0; }

bool ProcessHandle::Terminate() { return Signal(SIGKILL); }

void ProcessHandle::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  pid_ = 0;
}
