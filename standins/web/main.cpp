// web_standin: the maker's web service, file server, pages, analytics sink
// and object storage on loopback, for tests and the demo.
#include <signal.h>

#include <cstdio>
#include <string>

#include "standins/web/options.h"
#include "standins/web/service.h"

int main(int argc, char** argv) {
  standin::WebOptions options;
  std::string error;
  if (!standin::ParseWebOptions(argc, argv, &options, &error)) {
    fprintf(stderr, "web_standin: %s\n%s", error.c_str(), standin::WebUsage());
    return 2;
  }
  // The listener threads inherit the blocked set, so only sigwait sees these.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  standin::WebService service;
  if (!service.Start(options, &error)) {
    fprintf(stderr, "web_standin: %s\n", error.c_str());
    return 1;
  }
  for (const auto& url : service.urls()) printf("listening %s\n", url.c_str());
  printf("ready\n");
  fflush(stdout);

  int sig = 0;
  sigwait(&stop_signals, &sig);
  service.Stop();
  return 0;
}
