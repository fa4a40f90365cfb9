// Helper of the crash tests: installs the crash handler with dumps going to
// <folder>, sends its standard error to <folder>/stderr.txt, then crashes
// the way <mode> says. A mode "box-<mode>" has the closing text shown by the
// program run again ("--box <text>", see BoxRun) and the exit code 0. Mode "fsize" lets files grow to 1 KiB only, so
// the dump is created but cannot be written whole (the closing text is shorter); "lib-fsize" does the same to a
// library's dump. Modes starting with "lib-" add library dump handlers for <folder>/a and <folder>/b instead (see
// LibraryMode).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "platform/crash/crash.h"
#include "platform/crash/dumppart.h"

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

// A library callback: tells on standard error which handler ran with what,
// and answers as its context says ("a+" / "b+" take the crash, "a-" / "b-"
// pass it on).
bool Callback(const char* folder, const char* id, void* context, bool succeeded) {
  const char* name = static_cast<const char*>(context);
  WriteFromSignalHandler(true, {"callback ", name, " ", folder, " ", id, succeeded ? " written\n" : " failed\n"});
  return name[1] == '+';
}

// Files may grow to 1 KiB only: a dump is created but cannot be written
// whole, as on a full disk (a write past the limit fails with EFBIG).
bool LimitFileSize() {
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{1024, 1024};
  return setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

int LibraryMode(const std::string& mode, const std::string& folder) {
  rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);  // the default action may dump core
  const std::string a = folder + "/a", b = folder + "/b";
  if (mode == "lib-one") {
    if (AddCrashDumpHandler(a, Callback, const_cast<char*>("a+")) < 0) return 3;
  } else if (mode == "lib-chain") {
    if (AddCrashDumpHandler(a, Callback, const_cast<char*>("a-")) < 0) return 3;
    if (AddCrashDumpHandler(b, Callback, const_cast<char*>("b-")) < 0) return 3;
  } else if (mode == "lib-newest") {
    if (AddCrashDumpHandler(a, Callback, const_cast<char*>("a+")) < 0) return 3;
    if (AddCrashDumpHandler(b, Callback, const_cast<char*>("b+")) < 0) return 3;
  } else if (mode == "lib-program") {
    CrashHandlerOptions options;
    options.dump_folder = folder;
    if (!InstallCrashHandler(options)) return 3;
    if (AddCrashDumpHandler(a, Callback, const_cast<char*>("a-")) < 0) return 3;
  } else if (mode == "lib-removed") {
    int handler = AddCrashDumpHandler(a, Callback, const_cast<char*>("a+"));
    if (handler < 0) return 3;
    RemoveCrashDumpHandler(handler);
  } else if (mode == "lib-fsize") {
    if (AddCrashDumpHandler(a, Callback, const_cast<char*>("a+")) < 0) return 3;
    LimitFileSize();
  } else if (mode == "lib-abort") {
    if (AddCrashDumpHandler(a, Callback, const_cast<char*>("a+")) < 0) return 3;
    std::abort();
  } else {
    return 2;
  }
  Segv();
  return 0;
}

// Mode "links": listens on a loopback port (written to <folder>/port.txt),
// connects to the test at $CRASH_CHILD_PEER_PORT, and beats on that
// connection from a thread of its own, reconnecting whenever a beat fails,
// as a link's heartbeat does; then crashes.
int LinksMode(const std::string& folder) {
  const char* peer = std::getenv("CRASH_CHILD_PEER_PORT");
  if (peer == nullptr) return 8;
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in own{};
  own.sin_family = AF_INET;
  own.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof own;
  if (bind(listener, reinterpret_cast<sockaddr*>(&own), sizeof own) != 0 || listen(listener, 8) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&own), &size) != 0) {
    return 9;
  }
  const std::string port = std::to_string(ntohs(own.sin_port)) + "\n";
  int out = open((folder + "/port.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (out < 0 || write(out, port.data(), port.size()) < 0) return 10;
  close(out);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(static_cast<uint16_t>(std::atoi(peer)));
  std::thread([to] {
    int link = -1;
    while (true) {
      if (link < 0) {
        link = socket(AF_INET, SOCK_STREAM, 0);
        if (connect(link, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
          close(link);
          link = -1;
        }
      }
      if (link >= 0 && send(link, "beat", 4, MSG_NOSIGNAL) != 4) {
        close(link);
        link = -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }).detach();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Segv();
  return 0;
}

// The run the crash handler starts to show its text: notes its parent and
// the text in $CRASH_CHILD_BOX_FILE, and, a moment later, that the box was
// closed (so the test can tell that the crashed process waited for it).
// With $CRASH_CHILD_BOX_HOLD the box stays until that file exists.
int BoxRun(const char* text) {
  const char* file = std::getenv("CRASH_CHILD_BOX_FILE");
  if (file == nullptr) return 5;
  int fd = open(file, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return 6;
  const std::string shown = std::to_string(getppid()) + "\n" + text + "\n";
  if (write(fd, shown.data(), shown.size()) < 0) return 7;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  if (const char* hold = std::getenv("CRASH_CHILD_BOX_HOLD")) {
    for (int i = 0; i < 3000 && access(hold, F_OK) != 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  if (write(fd, "closed\n", 7) < 0) return 7;
  close(fd);
  return 0;
}

// A writer in the middle of a dump: holds <folder>/held.dmp.part as the
// handler does, notes that in held.txt and waits to be killed.
int HoldPart(const std::string& folder) {
  const int fd = OpenLockedDumpPart((folder + "/held.dmp.part").c_str(), O_EXCL);
  if (fd < 0) return 11;
  if (write(fd, "crash dump\n", 11) != 11) return 12;
  const int note = open((folder + "/held.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (note < 0) return 13;
  close(note);
  while (true) pause();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--box") return BoxRun(argv[2]);
  if (argc == 3 && std::string(argv[1]) == "hold-part") return HoldPart(argv[2]);
  if (argc < 3) return 2;
  std::string mode = argv[1], folder = argv[2];
  const bool box = mode.rfind("box-", 0) == 0;
  if (box) {
    mode = mode.substr(4);
    setenv("CRASH_CHILD_BOX_FILE", (folder + "/box.txt").c_str(), 1);
    if (!SetCrashBoxArgument("--box")) return 3;
  }
  int err = open((folder + "/stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (err >= 0) dup2(err, STDERR_FILENO);
  if (mode.rfind("lib-", 0) == 0) return LibraryMode(mode, folder);
  CrashHandlerOptions options;
  options.dump_folder = mode == "nofolder" ? folder + "/missing" : folder;
  options.show_message = mode == "message" || mode == "nofolder" || mode == "fsize" || mode == "links";
  options.message = "监考机出现异常，请联系技术人员或重新启动！";
  if (box) options.exit_code = 0;
  if (!InstallCrashHandler(options)) return 3;
  if (mode == "fsize" && !LimitFileSize()) return 4;
  if (mode == "links") return LinksMode(folder);
  if (mode == "segv" || mode == "message" || mode == "nofolder" || mode == "fsize") Segv();
  if (mode == "abort") std::abort();
  if (mode == "fpe") return g_seven / g_zero;
  if (mode == "thread") std::thread([] { Segv(); }).join();
  if (mode == "overflow") return Recurse(0);
  if (mode == "exit") return 0;
  return 2;
}
