#include "platform/win/mutex.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/win/paths.h"

namespace {

// Lock file of a name: characters other than letters, digits, "-", "_" and "."
// are written as %XX, so that any name ("Global\\x", "vudaze client") maps to
// one plain file name of its own.
std::string LockPath(std::string_view name) {
  std::string dir = RuntimeDir();
  if (dir.empty() || name.empty()) return "";
  std::string file = "mutex-";
  static const char hex[] = "0123456789ABCDEF";
  for (unsigned char c : name) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        (c == '.' && file.size() > 6)) {
      file.push_back(static_cast<char>(c));
    } else {
      file.push_back('%');
      file.push_back(hex[c >> 4]);
      file.push_back(hex[c & 15]);
    }
  }
  if (file.size() > 250) return "";
  return dir + "/" + file;
}

// Tries a write lock on the whole file without waiting. 1: taken; 0: held by
// another open file; -1: error.
int TryLock(int fd, short type, int cmd) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  while (fcntl(fd, cmd, &fl) != 0) {
    if (errno == EINTR) continue;
    return (errno == EAGAIN || errno == EACCES) ? 0 : -1;
  }
  if (cmd == F_OFD_GETLK) return fl.l_type == F_UNLCK ? 1 : 0;
  return 1;
}

}  // namespace

NamedMutex NamedMutex::Create(std::string_view name) {
  NamedMutex m;
  std::string path = LockPath(name);
  if (path.empty()) return m;
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return m;
  int r = TryLock(fd, F_WRLCK, F_OFD_SETLK);
  if (r == 1) {
    m.fd_ = fd;
  } else {
    close(fd);
    m.exists_ = r == 0;
  }
  return m;
}

NamedMutex::NamedMutex(NamedMutex&& other) noexcept : fd_(other.fd_), exists_(other.exists_) {
  other.fd_ = -1;
  other.exists_ = false;
}

NamedMutex& NamedMutex::operator=(NamedMutex&& other) noexcept {
  if (this != &other) {
    Release();
    fd_ = other.fd_;
    exists_ = other.exists_;
    other.fd_ = -1;
    other.exists_ = false;
  }
  return *this;
}

NamedMutex::~NamedMutex() { Release(); }

void NamedMutex::Release() {
  // The lock file stays: removing it could let a second holder lock a new
  // file of the same name while a third still waits on the old one.
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

bool NamedMutexExists(std::string_view name) {
  std::string path = LockPath(name);
  if (path.empty()) return false;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;  // never created, so never held
  // F_OFD_GETLK asks whether a write lock could be placed, without placing one.
  int r = TryLock(fd, F_WRLCK, F_OFD_GETLK);
  close(fd);
  return r == 0;
}
