// student_harness: a scripted student machine (see README.md).
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "standins/harness/record.h"
#include "standins/harness/script.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: student_harness [--script FILE] [--record FILE] [--keep-going] "
               "[--timeout MS]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string script_path = "-", record_path;
  bool keep_going = false;
  int timeout_ms = 5000;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--keep-going") {
      keep_going = true;
    } else if ((a == "--script" || a == "--record" || a == "--timeout") && i + 1 < argc) {
      std::string v = argv[++i];
      if (a == "--script") script_path = v;
      if (a == "--record") record_path = v;
      if (a == "--timeout") timeout_ms = std::atoi(v.c_str());
    } else {
      return Usage();
    }
  }
  harness::Recorder record;
  if (!record_path.empty() && !record.Open(record_path)) {
    std::fprintf(stderr, "student_harness: cannot open record file %s\n", record_path.c_str());
    return 2;
  }
  std::ifstream file;
  if (script_path != "-") {
    file.open(script_path);
    if (!file) {
      std::fprintf(stderr, "student_harness: cannot read script %s\n", script_path.c_str());
      return 2;
    }
  }
  std::istream& in = script_path == "-" ? std::cin : file;

  harness::Script script(record_path.empty() ? nullptr : &record, timeout_ms);
  bool failed = false;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    std::string answer = script.Run(line);
    if (answer.empty()) continue;
    std::cout << answer << std::endl;
    if (answer.rfind("fail", 0) == 0) {
      std::fprintf(stderr, "student_harness: line %d: %s: %s\n", number, line.c_str(), answer.c_str());
      failed = true;
      if (!keep_going) break;
    }
  }
  return failed ? 1 : 0;
}
