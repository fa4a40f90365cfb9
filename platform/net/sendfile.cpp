#include "platform/net/sendfile.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "platform/net/sock.h"

namespace net {

namespace {

// sendfile has no "no signal" flag: a peer that has gone raises SIGPIPE,
// which would end the process. It is held back on this thread for the call,
// and taken off again when the call raised it.
class PipeSignalHeld {
 public:
  PipeSignalHeld() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~PipeSignalHeld() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  void TakeRaised() {
    timespec now{0, 0};
    while (sigtimedwait(&pipe_, nullptr, &now) < 0 && errno == EINTR) {
    }
  }

 private:
  sigset_t pipe_;
  sigset_t old_;
};

}  // namespace

std::shared_ptr<const SendableFile> SendableFile::Open(const std::string& path, OpenError* error) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    SetLastError(errno);
    if (error) *error = OpenError::kOpen;
    return nullptr;
  }
  struct stat st {};
  int err = 0;
  if (fstat(fd, &st) != 0) {
    err = errno;
  } else if (!S_ISREG(st.st_mode)) {
    err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  }
  if (err != 0) {
    SetLastError(err);
    ::close(fd);
    if (error) *error = OpenError::kRead;
    return nullptr;
  }
  // A room of students asks for the file at once: have it read in now.
  posix_fadvise(fd, 0, 0, POSIX_FADV_WILLNEED);
  if (error) *error = OpenError::kNone;
  return std::shared_ptr<const SendableFile>(new SendableFile(fd, static_cast<std::size_t>(st.st_size)));
}

SendableFile::~SendableFile() { ::close(fd_); }

std::unique_ptr<const SendableFile> SendableFile::OpenForOneSender() const {
  // The descriptor's entry under /proc names the open file itself, not its path.
  const std::string self = "/proc/self/fd/" + std::to_string(fd_);
  int fd;
  do {
    fd = ::open(self.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    SetLastError(errno);
    return nullptr;
  }
  return std::unique_ptr<const SendableFile>(new SendableFile(fd, size_));
}

long SendableFile::SendTo(int socket, std::uint64_t offset, std::size_t count) const {
  off_t at = static_cast<off_t>(offset);
  PipeSignalHeld held;
  ssize_t n;
  do {
    n = ::sendfile(socket, fd_, &at, count);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    const int err = errno;
    if (err == EPIPE) held.TakeRaised();
    SetLastError(err);
    return -1;
  }
  return static_cast<long>(n);
}

}  // namespace net
