// How often threads of this process woke while the calling thread waited:
// the sum of their context switches (from /proc/self/task) over the span. A
// thread that waits for its events adds nothing while idle; one that polls
// adds one per poll. Only the threads started since a snapshot count, since
// libraries start threads of their own.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

namespace testsupport {

// Context switches of every thread of this process but the caller, by id.
inline std::map<std::string, long> ContextSwitchesOfOtherThreads() {
  std::map<std::string, long> out;
  const std::string self = std::to_string(gettid());
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    const std::string tid = entry.path().filename();
    if (tid == self) continue;
    std::ifstream status(entry.path() / "status");
    std::string line;
    long switches = 0;
    while (std::getline(status, line)) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
        switches += std::stol(line.substr(line.find(':') + 1));
    }
    out[tid] = switches;
  }
  return out;
}

// Wake-ups over span of the threads that are not in `earlier` (a snapshot of
// ContextSwitchesOfOtherThreads taken before the threads of interest began).
inline long WakeupsOfNewThreads(const std::map<std::string, long>& earlier, std::chrono::milliseconds span) {
  const auto before = ContextSwitchesOfOtherThreads();
  std::this_thread::sleep_for(span);
  long woken = 0;
  for (const auto& [tid, switches] : ContextSwitchesOfOtherThreads()) {
    if (earlier.count(tid)) continue;
    auto it = before.find(tid);
    woken += switches - (it == before.end() ? 0 : it->second);
  }
  return woken;
}

}  // namespace testsupport
