// Stand-in for the login manager's answer to "who is signed in at the
// screen". It prints the lines of the file $STANDIN_SESSION_FILE, except a
// line "exit=<n>", which sets its exit code (default 0), a line "hang",
// after which it and a child of its own that holds its output wait for ever,
// deaf to SIGTERM, a line "flood", after which it writes without end, and
// a line "detach", at which it starts a child that makes a session of its
// own, lets go of the output and waits for ever (the ids of what hangs,
// floods or detaches are appended to $STANDIN_SESSION_PIDS when set). The file holds what the lookup answers
// (session=<id>, uid=<n>, env=<NAME>=<VALUE>); the test rewrites it to sign
// users in and out. Without the file nobody is signed in: no output, exit
// code 61 (no data). Each call appends a line "lookup" to
// $STANDIN_SESSION_RECORD when that is set.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "standins/keepers/record.h"

namespace {

void NotePids(const std::string& pids) {
  if (const char* file = std::getenv("STANDIN_SESSION_PIDS")) keepers_standin::AppendRecord(file, pids);
}

[[noreturn]] void Hang() {
  std::cout.flush();
  std::signal(SIGTERM, SIG_IGN);
  const pid_t child = fork();
  if (child == 0) {
    while (true) pause();
  }
  NotePids(std::to_string(getpid()) + "\n" + std::to_string(child) + "\n");
  while (true) pause();
}

void Detach() {
  std::cout.flush();
  const pid_t child = fork();
  if (child == 0) {
    setsid();
    close(STDOUT_FILENO);
    std::signal(SIGTERM, SIG_IGN);
    while (true) pause();
  }
  NotePids(std::to_string(child) + "\n");
}

[[noreturn]] void Flood() {
  NotePids(std::to_string(getpid()) + "\n");
  const std::string line = "env=FLOOD=" + std::string(1000, 'x') + "\n";
  while (true) std::cout << line;
}

}  // namespace

int main() {
  if (const char* record = std::getenv("STANDIN_SESSION_RECORD")) keepers_standin::AppendRecord(record, "lookup\n");
  const char* file = std::getenv("STANDIN_SESSION_FILE");
  std::ifstream in(file ? file : "");
  if (!in) return 61;
  int code = 0;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("exit=", 0) == 0) {
      code = std::atoi(line.c_str() + 5);
    } else if (line == "hang") {
      Hang();
    } else if (line == "flood") {
      Flood();
    } else if (line == "detach") {
      Detach();
    } else {
      std::cout << line << "\n";
    }
  }
  std::cout.flush();
  return code;
}
