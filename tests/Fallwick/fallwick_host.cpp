// A host program of the reporter library, as a program of a customer would
// load it: fallwick_host <scenario> <upload address> <folder> [<second folder>]
// runs one scenario of calls (below) and exits 0, or crashes as the scenario
// says. The folder is its working folder too.
#include <sys/resource.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "Fallwick/fallwick.h"

namespace {

volatile int* g_null = nullptr;

struct Base {
  Base() { Call(); }
  virtual ~Base() = default;
  void Call() { Speak(); }  // in the constructor: the pure function itself
  virtual void Speak() = 0;
};
struct Derived : Base {
  void Speak() override {}
};

// Another thread holds the locks of the standard streams while the crash
// comes, as a thread in the middle of a printf would: a crash path that
// touches them never ends.
void HoldStandardStreams() {
  std::atomic<bool> held{false};
  std::thread([&held] {
    flockfile(stdout);
    flockfile(stderr);
    held = true;
    while (true) std::this_thread::sleep_for(std::chrono::hours(1));
  }).detach();
  while (!held) std::this_thread::yield();
}

// The test's folders are plain ASCII.
std::u16string Wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

void WriteFile(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

int Crash(const std::string& how) {
  rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  if (how == "segv") {
    HoldStandardStreams();
    *g_null = 1;
  } else if (how == "abort") {
    HoldStandardStreams();
    std::abort();
  } else if (how == "purevirtual") {
    // The run-time library reports the call on standard error before it
    // aborts, so the streams stay free here.
    Derived d;
  }
  return 4;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const std::string scenario = argv[1], url = argv[2], dir = argv[3];
  const std::string second = argc > 4 ? argv[4] : dir;
  const std::string bytes("\x00\x01\xfe\xff binary", 10);

  const std::map<std::string, std::function<int()>> scenarios = {
      {"log-params",
       [&] {
         InitCrashReport(nullptr, url, dir);
         SendLogInfo({}, {{u"school", u"1001"}, {u"名称", u"监考机"}});
         return 0;
       }},
      {"log-files",
       [&] {
         WriteFile(dir + "/day.log", "I [2024-01-02 03:04:05] 登录\r\n");
         WriteFile(dir + "/blob.bin", bytes);
         InitCrashReportRaw(url, dir);
         SendLogInfo({{u"log", Wide(dir + "/day.log")}, {u"blob", Wide(dir + "/blob.bin")}}, {{u"uid", u"5001"}});
         return 0;
       }},
      {"log-files-only",
       [&] {
         WriteFile(dir + "/day.log", "line\n");
         InitCrashReport(nullptr, url, dir);
         SendLogInfo({{u"log", Wide(dir + "/day.log")}}, {});
         return 0;
       }},
      {"log-missing-file",
       [&] {
         InitCrashReport(nullptr, url, dir);
         SendLogInfo({{u"log", Wide(dir + "/none.log")}}, {{u"uid", u"1"}});
         return 0;
       }},
      {"log-infotype",
       [&] {
         InitCrashReport(nullptr, url, dir);
         SendLogInfo({}, {{u"InfoType", u"mine"}, {u"k", u"v"}});
         return 0;
       }},
      {"log-empty",
       [&] {
         InitCrashReport(nullptr, url, dir);
         SendLogInfo({}, {});
         return 0;
       }},
      {"machine",
       [&] {
         InitCrashReport(nullptr, url, dir);
         SendMachineInfo(u"CPU: 4 核", {{u"uid", u"5001"}, {u"MachineInfo", u"old"}});
         return 0;
       }},
      {"machine-empty-text",
       [&] {
         InitCrashReport(nullptr, url, dir);
         SendMachineInfo(u"", {{u"uid", u"5001"}});
         return 0;
       }},
      {"machine-empty",
       [&] {
         InitCrashReport(nullptr, url, dir);
         SendMachineInfo(u"", {});
         return 0;
       }},
      {"raw",
       [&] {
         InitCrashReportRaw(url, dir);
         SendMachineInfoRaw("内存 8G");
         return 0;
       }},
      {"raw-empty",
       [&] {
         InitCrashReportRaw(url, dir);
         SendMachineInfoRaw("");
         return 0;
       }},
      {"before-init",
       [&] {
         InitCrashReportByCallMainFunc();
         SendLogInfo({}, {{u"k", u"v"}});
         SendMachineInfo(u"m", {});
         SendMachineInfoRaw("m");
         return 0;
       }},
      {"second-address",
       [&] {
         // The address of the latest call counts; both calls name the sink,
         // told apart by their query.
         InitCrashReport(nullptr, url + "?first", dir);
         InitCrashReport(nullptr, url + "?second", second);
         SendMachineInfoRaw("m");
         return 0;
       }},
      {"checkpoint",
       [&] {
         InitCrashReportRaw(url, dir);
         SendMachineInfoRaw("one");
         SendMachineInfoRaw("two");
         return 0;
       }},
      {"crash-segv",
       [&] {
         InitCrashReport(nullptr, url, dir);
         InitCrashReport(nullptr, url, second);
         return Crash("segv");
       }},
      {"crash-abort",
       [&] {
         InitCrashReport(nullptr, url, dir);
         InitCrashReport(nullptr, url, second);
         return Crash("abort");
       }},
      {"crash-purevirtual",
       [&] {
         InitCrashReport(nullptr, url, dir);
         InitCrashReport(nullptr, url, second);
         return Crash("purevirtual");
       }},
      {"crash-both-initialisers",
       [&] {
         InitCrashReport(nullptr, url, dir);
         InitCrashReportRaw(url, second);
         return Crash("segv");
       }},
      {"crash-no-folder",
       [&] {
         InitCrashReport(nullptr, url, dir + "/missing");
         return Crash("segv");
       }},
      {"crash-by-main-func",
       [&] {
         InitCrashReportByCallMainFunc();
         return Crash("segv");
       }},
  };
  auto it = scenarios.find(scenario);
  return it == scenarios.end() ? 3 : it->second();
}
