// Appending one record to a file in a single write, so that records of
// several processes never mix.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace keepers_standin {

inline bool AppendRecord(const std::string& path, const std::string& record) {
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  bool ok = write(fd, record.data(), record.size()) == static_cast<ssize_t>(record.size());
  return close(fd) == 0 && ok;
}

// The folder of this program.
inline std::string OwnFolder() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string path(buf, static_cast<size_t>(n));
  return path.substr(0, path.rfind('/'));
}

}  // namespace keepers_standin
