// Helper of the crash tests: installs the crash handler with dumps going to
// <folder>, sends its standard error to <folder>/stderr.txt, then crashes
// the way <mode> says. Mode "fsize" lets files grow to 1 KiB only, so the
// dump is created but cannot be written whole (the closing text is shorter).
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/crash/crash.h"

namespace {

volatile int* g_null = nullptr;
volatile int g_zero = 0;
volatile int g_seven = 7;

int Recurse(int depth) {
  volatile char pad[1024];
  pad[0] = static_cast<char>(depth);
  if (g_zero == 0) return Recurse(depth + 1) + pad[0];
  return pad[0];
}

void Segv() { *g_null = 1; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  std::string mode = argv[1], folder = argv[2];
  int err = open((folder + "/stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (err >= 0) dup2(err, STDERR_FILENO);
  CrashHandlerOptions options;
  options.dump_folder = mode == "nofolder" ? folder + "/missing" : folder;
  options.show_message = mode == "message" || mode == "nofolder" || mode == "fsize";
  options.message = "监考机出现异常，请联系技术人员或重新启动！";
  if (!InstallCrashHandler(options)) return 3;
  if (mode == "fsize") {
    std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
    rlimit limit{1024, 1024};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 4;
  }
  if (mode == "segv" || mode == "message" || mode == "nofolder" || mode == "fsize") Segv();
  if (mode == "abort") std::abort();
  if (mode == "fpe") return g_seven / g_zero;
  if (mode == "thread") std::thread([] { Segv(); }).join();
  if (mode == "overflow") return Recurse(0);
  if (mode == "exit") return 0;
  return 2;
}
