// cloud_standin: the local cloud speech-evaluation service (see README.md).
#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include "standins/cloud/server.h"

int main(int argc, char** argv) {
  cloud::Options options;
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string problem = cloud::parseOptions(args, options);
  if (!problem.empty()) {
    std::fprintf(stderr, "cloud_standin: %s\n", problem.c_str());
    std::fprintf(stderr,
                 "usage: cloud_standin [--port N] [--script FILE] [--record FILE] "
                 "[--extra-server HOST:PORT]... [--app-key KEY] [--secret-key SECRET] "
                 "[--cipher-suffix ABCD] [--cipher-delta 0xHEX]\n");
    return 2;
  }
  // Block the stop signals before any thread starts so that only sigwait sees them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  cloud::Server server(options);
  const uint16_t port = server.start();
  if (port == 0) {
    std::fprintf(stderr, "cloud_standin: %s\n", server.error().c_str());
    return 1;
  }
  std::printf("listening 127.0.0.1:%u\n", port);
  std::fflush(stdout);
  int sig = 0;
  sigwait(&stopSignals, &sig);
  server.stop();
  return 0;
}
