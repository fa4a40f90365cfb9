#include "platform/win/plainfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now: the close of a written file reports what the flush missed.
  bool Close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

PlainCopyResult Failed(PlainCopy outcome) { return {outcome, errno}; }

bool WriteAll(int fd, const char* data, ssize_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, static_cast<size_t>(size));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    data += n;
    size -= n;
  }
  return true;
}

}  // namespace

PlainCopyResult CopyPlainFile(const std::string& source, const std::string& target) {
  // Non-blocking, so that opening a pipe named like a file does not wait for
  // a writer; the check below refuses it anyway.
  Fd in(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (in.get() < 0) return Failed(errno == ELOOP ? PlainCopy::kNotPlainFile : PlainCopy::kReadError);
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return Failed(PlainCopy::kReadError);
  if (!S_ISREG(st.st_mode)) return {PlainCopy::kNotPlainFile, 0};
  const int flags = ::fcntl(in.get(), F_GETFL);
  if (flags < 0 || ::fcntl(in.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return Failed(PlainCopy::kReadError);

  Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (out.get() < 0) return Failed(PlainCopy::kWriteError);
  char piece[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(in.get(), piece, sizeof piece);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Failed(PlainCopy::kReadError);
    if (n == 0) break;
    if (!WriteAll(out.get(), piece, n)) return Failed(PlainCopy::kWriteError);
  }
  if (::fsync(out.get()) != 0 && errno != EINVAL) return Failed(PlainCopy::kWriteError);
  if (!out.Close()) return Failed(PlainCopy::kWriteError);
  return {};
}
