// Loaded into a program with LD_PRELOAD (its children inherit it): a web
// engine's page process dies as it starts, before it has told the browser
// its id, the way one killed at that moment does. VUDAZE_TEST_PAGE_DEATHS
// asks for them as "<count file>:<how many>": once the test has made the
// count file (in its own folder), each page process that starts dies and
// adds a byte to it, until it holds that many; then they live again. Page
// processes started before the file is there live, and so does every other
// program, and every program without the variable.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr const char* kPageProcess = "WebKitWebProcess";

bool IsPageProcess() {
  char path[4096];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return false;
  path[n] = '\0';
  const char* name = std::strrchr(path, '/');
  return std::strcmp(name != nullptr ? name + 1 : path, kPageProcess) == 0;
}

// True when this process is one of the deaths asked for; it is counted.
bool TakeADeath(const std::string& countFile, long wanted) {
  const int fd = ::open(countFile.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
  if (fd < 0) return false;
  bool take = false;
  if (::flock(fd, LOCK_EX) == 0) {
    struct stat st {};
    take = ::fstat(fd, &st) == 0 && st.st_size < wanted && ::write(fd, "x", 1) == 1;
  }
  ::close(fd);
  return take;
}

__attribute__((constructor)) void DieAsAPageProcessStarts() {
  const char* order = std::getenv("VUDAZE_TEST_PAGE_DEATHS");
  if (order == nullptr || !IsPageProcess()) return;
  const std::string text = order;
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos) return;
  const long wanted = std::strtol(text.c_str() + colon + 1, nullptr, 10);
  if (TakeADeath(text.substr(0, colon), wanted)) ::_exit(1);
}

}  // namespace
