// Reading what the keepers' stand-ins recorded (see standins/keepers/), and
// placing a stand-in into a program folder, for the tests of the agent, the
// keep-alive service and their platform layer.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <string>
#include <vector>

#include "tests/support/tempdir.h"

namespace keepers_test {

// One start of the agent stand-in ("wakerly-standin.record").
struct AgentStart {
  long long timeMs = 0;
  long pid = 0, ppid = 0, sid = 0;
  unsigned long uid = 0, euid = 0, gid = 0;
  std::string cwd;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
};

inline std::vector<AgentStart> ReadAgentStarts(const std::string& path) {
  std::vector<AgentStart> starts;
  std::istringstream in(testsupport::ReadFile(path));
  std::string line;
  AgentStart current;
  bool open = false;
  while (std::getline(in, line)) {
    if (line == "start") {
      current = AgentStart();
      open = true;
      continue;
    }
    if (line == "end") {
      if (open) starts.push_back(current);
      open = false;
      continue;
    }
    size_t eq = line.find('=');
    if (!open || eq == std::string::npos) continue;
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "time")
      current.timeMs = std::atoll(value.c_str());
    else if (key == "pid")
      current.pid = std::atol(value.c_str());
    else if (key == "ppid")
      current.ppid = std::atol(value.c_str());
    else if (key == "sid")
      current.sid = std::atol(value.c_str());
    else if (key == "uid")
      current.uid = std::strtoul(value.c_str(), nullptr, 10);
    else if (key == "euid")
      current.euid = std::strtoul(value.c_str(), nullptr, 10);
    else if (key == "gid")
      current.gid = std::strtoul(value.c_str(), nullptr, 10);
    else if (key == "cwd")
      current.cwd = value;
    else if (key == "arg")
      current.args.push_back(value);
    else if (key == "env" && value.find('=') != std::string::npos)
      current.env[value.substr(0, value.find('='))] = value.substr(value.find('=') + 1);
  }
  return starts;
}

// One start of the student-client stand-in ("vevidaz-standin.marker").
struct ClientMark {
  long pid = 0, ppid = 0, sid = 0;
  bool held = false;
  int args = 0;
};

inline std::vector<ClientMark> ReadClientMarks(const std::string& path) {
  std::vector<ClientMark> marks;
  std::istringstream in(testsupport::ReadFile(path));
  std::string line;
  while (std::getline(in, line)) {
    ClientMark mark;
    std::istringstream words(line);
    std::string word;
    while (words >> word) {
      size_t eq = word.find('=');
      if (eq == std::string::npos) continue;
      std::string key = word.substr(0, eq);
      long value = std::atol(word.c_str() + eq + 1);
      if (key == "pid")
        mark.pid = value;
      else if (key == "ppid")
        mark.ppid = value;
      else if (key == "sid")
        mark.sid = value;
      else if (key == "held")
        mark.held = value == 1;
      else if (key == "args")
        mark.args = static_cast<int>(value);
    }
    marks.push_back(mark);
  }
  return marks;
}

// A temporary folder that other users may enter (mode 0755), for programs
// started as another user. It lies in /tmp whatever TMPDIR says, since a
// private TMPDIR would keep that user out. Removed with its content.
class OpenTempDir {
 public:
  OpenTempDir() {
    std::string pattern = "/tmp/vudaze-keepers-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary folder");
    path_ = pattern;
    chmod(path_.c_str(), 0755);
  }
  ~OpenTempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  OpenTempDir(const OpenTempDir&) = delete;
  OpenTempDir& operator=(const OpenTempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  std::string Write(const std::string& name, const std::string& bytes) const {
    testsupport::WriteFile(File(name), bytes);
    return File(name);
  }
  std::string Read(const std::string& name) const { return testsupport::ReadFile(File(name)); }

 private:
  std::string path_;
};

// Copies the program at from into folder as name, readable and executable
// by everyone (the service starts it as another user); returns its path.
inline std::string InstallProgram(const std::string& from, const std::string& folder, const std::string& name) {
  std::string to = folder + "/" + name;
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
  chmod(to.c_str(), 0755);
  return to;
}

}  // namespace keepers_test
