// Stand-in for the auto-start agent, started by the keep-alive service. Each
// start appends one record to "wakerly-standin.record" beside itself:
//   start
//   time=<ms since the epoch>
//   pid=<pid>
//   ppid=<parent pid>
//   uid=<real uid>
//   euid=<effective uid>
//   gid=<real gid>
//   sid=<session id>
//   cwd=<working folder>
//   arg=<argument>          one line per argument
//   env=<NAME>=<VALUE>      one line per environment entry
//   end
// Then it ends at once with exit code 0, unless its first argument is
// "--stay" or a file "wakerly-standin.stay" lies beside it: then it runs
// until a signal ends it.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include "standins/keepers/record.h"

extern char** environ;

namespace {

// Record values are one line each: line ends inside a value are escaped.
std::string OneLine(const char* text) {
  std::string out;
  for (const char* p = text; *p; ++p) {
    if (*p == '\n')
      out += "\\n";
    else if (*p == '\\')
      out += "\\\\";
    else
      out += *p;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  std::string record = "start\n";
  record += "time=" + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(now).count()) + "\n";
  record += "pid=" + std::to_string(getpid()) + "\n";
  record += "ppid=" + std::to_string(getppid()) + "\n";
  record += "uid=" + std::to_string(getuid()) + "\n";
  record += "euid=" + std::to_string(geteuid()) + "\n";
  record += "gid=" + std::to_string(getgid()) + "\n";
  record += "sid=" + std::to_string(getsid(0)) + "\n";
  char cwd[4096];
  record += "cwd=" + OneLine(getcwd(cwd, sizeof cwd) ? cwd : "?") + "\n";
  for (int i = 1; i < argc; ++i) record += "arg=" + OneLine(argv[i]) + "\n";
  for (char** e = environ; *e; ++e) record += "env=" + OneLine(*e) + "\n";
  record += "end\n";
  keepers_standin::AppendRecord(keepers_standin::OwnFolder() + "/wakerly-standin.record", record);
  const bool stay = (argc > 1 && std::strcmp(argv[1], "--stay") == 0) ||
                    access((keepers_standin::OwnFolder() + "/wakerly-standin.stay").c_str(), F_OK) == 0;
  if (stay) {
    for (;;) pause();
  }
  return 0;
}
