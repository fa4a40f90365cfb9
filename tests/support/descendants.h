// The processes below this one, found by name in /proc: the helper processes
// a library starts on its own (a browser's page process), which a test
// ends to see the program get over it.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

// The ids of the processes below this one whose name (as the kernel keeps
// it, at most 15 characters) starts with name.
inline std::vector<pid_t> DescendantsNamed(const std::string& name) {
  std::map<pid_t, pid_t> parentOf;
  std::map<pid_t, std::string> nameOf;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string id = entry.path().filename().string();
    if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 2 > line.size()) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    const auto pid = static_cast<pid_t>(std::stol(id));
    parentOf[pid] = parent;
    nameOf[pid] = line.substr(open + 1, close - open - 1);
  }
  std::vector<pid_t> found;
  for (const auto& [pid, comm] : nameOf) {
    if (comm.rfind(name, 0) != 0) continue;
    for (pid_t up = parentOf[pid]; up > 1; up = parentOf[up]) {
      if (up == ::getpid()) {
        found.push_back(pid);
        break;
      }
    }
  }
  return found;
}

}  // namespace testsupport
