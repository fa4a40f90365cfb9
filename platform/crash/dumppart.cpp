#include "platform/crash/dumppart.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <system_error>

namespace {

constexpr const char kPartSuffix[] = ".dmp.part";
// A sweep holds a part's lock only while it unlinks it.
constexpr int kLockAttempts = 200;
constexpr long kLockPauseNs = 1000000;

bool LockWhole(int fd, int command) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  return fcntl(fd, command, &lock) == 0;
}

// The descriptor still names the file at path (no sweep removed it).
bool StillAt(int fd, const char* path) {
  struct stat open_file {}, named {};
  return fstat(fd, &open_file) == 0 && lstat(path, &named) == 0 && open_file.st_dev == named.st_dev &&
         open_file.st_ino == named.st_ino;
}

void Pause() {
  timespec pause{0, kLockPauseNs};
  nanosleep(&pause, nullptr);
}

bool IsPartName(const std::string& name) {
  const size_t n = sizeof kPartSuffix - 1;
  return name.size() > n && name.compare(name.size() - n, n, kPartSuffix) == 0;
}

}  // namespace

int OpenLockedDumpPart(const char* path, int open_flags) {
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    const int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC | open_flags, 0600);
    if (fd < 0) {
      // A sweep that holds the file it is about to remove.
      if (errno == EEXIST && attempt > 0) {
        Pause();
        continue;
      }
      return -errno;
    }
    if (LockWhole(fd, F_OFD_SETLK) && StillAt(fd, path)) return fd;
    close(fd);
    Pause();
  }
  return -EBUSY;
}

int RemoveDeadDumpParts(const std::string& folder) {
  int removed = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!IsPartName(name) || !it->is_regular_file(ec)) continue;
    const std::string path = it->path().string();
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;
    // Held: its writer is alive and still writing.
    if (LockWhole(fd, F_OFD_SETLK) && StillAt(fd, path.c_str()) && unlink(path.c_str()) == 0) ++removed;
    close(fd);
  }
  return removed;
}
