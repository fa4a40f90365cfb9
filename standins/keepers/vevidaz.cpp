// Stand-in for the student client, started by the agent. It takes the
// client's single-instance mutex "vudaze client" and appends one line to
// "vevidaz-standin.marker" beside itself:
//   pid=<pid> ppid=<parent> sid=<session> held=<1|0> args=<count>
// With the mutex held it then runs until a signal ends it; when another
// holder has it (held=0) it ends at once with exit code 1.
#include <signal.h>
#include <unistd.h>

#include <string>

#include "platform/win/mutex.h"
#include "standins/keepers/record.h"

int main(int argc, char** /*argv*/) {
  NamedMutex client = NamedMutex::Create("vudaze client");
  std::string line = "pid=" + std::to_string(getpid()) + " ppid=" + std::to_string(getppid()) +
                     " sid=" + std::to_string(getsid(0)) + " held=" + (client.held() ? "1" : "0") +
                     " args=" + std::to_string(argc - 1) + "\n";
  keepers_standin::AppendRecord(keepers_standin::OwnFolder() + "/vevidaz-standin.marker", line);
  if (!client.held()) return 1;
  for (;;) pause();
}
