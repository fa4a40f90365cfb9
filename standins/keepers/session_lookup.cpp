// Stand-in for the login manager's answer to "who is signed in at the
// screen". It prints the lines of the file $STANDIN_SESSION_FILE, except a
// line "exit=<n>", which sets its exit code (default 0). The file holds what
// the lookup answers (session=<id>, uid=<n>, env=<NAME>=<VALUE>); the test
// rewrites it to sign users in and out. Without the file nobody is signed
// in: no output, exit code 61 (no data). Each call appends a line "lookup"
// to $STANDIN_SESSION_RECORD when that is set.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "standins/keepers/record.h"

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
    } else {
      std::cout << line << "\n";
    }
  }
  std::cout.flush();
  return code;
}
