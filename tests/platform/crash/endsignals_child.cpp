// Helper of the ending-signal tests: watches the ending signals with a
// report that appends the signal's name and a newline to <file>, writes
// <file>.ready once it watches, and waits for signals. Modes: "report"; "hang",
// whose report hangs once it wrote (its bound is <bound ms>); "ignored-pipe",
// which ignores SIGPIPE before it watches. No core files are left.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "platform/crash/endsignals.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string mode = argv[1];
  const std::string file = argv[2];
  const std::chrono::milliseconds bound{argc > 3 ? std::atol(argv[3]) : endsignals::kReportBound.count()};
  rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  if (mode == "ignored-pipe") std::signal(SIGPIPE, SIG_IGN);
  const bool hang = mode == "hang";
  const bool watching = endsignals::Watch(
      [file, hang](int, const std::string& name) {
        std::ofstream(file, std::ios::app) << name << "\n";
        while (hang) std::this_thread::sleep_for(std::chrono::seconds(1));
      },
      bound);
  if (!watching) return 3;
  std::ofstream(file + ".ready") << "ready";
  for (;;) pause();
}
