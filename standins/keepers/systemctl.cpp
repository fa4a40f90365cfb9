// Stand-in for the service manager's command. Each call appends its
// arguments, joined by blanks, as one line to $STANDIN_SYSTEMCTL_RECORD
// (when set). $STANDIN_SYSTEMCTL_FAIL=<verb>[:<code>] makes the calls whose
// first argument is <verb> fail with exit code <code> (default 1);
// $STANDIN_SYSTEMCTL_HANG=<verb> makes them wait for ever, their ids
// appended to $STANDIN_SYSTEMCTL_PIDS when set; every other call succeeds.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "standins/keepers/record.h"

int main(int argc, char** argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) line += (i > 1 ? " " : "") + std::string(argv[i]);
  if (const char* record = std::getenv("STANDIN_SYSTEMCTL_RECORD")) keepers_standin::AppendRecord(record, line + "\n");
  const char* hang = std::getenv("STANDIN_SYSTEMCTL_HANG");
  if (hang != nullptr && argc >= 2 && hang == std::string(argv[1])) {
    if (const char* pids = std::getenv("STANDIN_SYSTEMCTL_PIDS"))
      keepers_standin::AppendRecord(pids, std::to_string(getpid()) + "\n");
    while (true) pause();
  }
  const char* fail = std::getenv("STANDIN_SYSTEMCTL_FAIL");
  if (fail == nullptr || argc < 2) return 0;
  std::string rule = fail;
  std::string verb = rule.substr(0, rule.find(':'));
  int code = rule.find(':') == std::string::npos ? 1 : std::atoi(rule.c_str() + rule.find(':') + 1);
  return verb == argv[1] ? code : 0;
}
