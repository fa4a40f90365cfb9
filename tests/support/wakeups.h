// How often threads of this process woke while the calling thread waited:
// the sum of their context switches (from /proc/self/task) over the span. A
// thread that waits for its events adds nothing while idle; one that polls
// adds one per poll. Only the threads started since a snapshot count, since
// libraries start threads of their own.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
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

// Wake-ups of one thread of this process (by its id) over span.
inline long WakeupsOfThread(pid_t tid, std::chrono::milliseconds span) {
  const std::string id = std::to_string(tid);
  auto switches = [&] {
    const auto all = ContextSwitchesOfOtherThreads();
    auto it = all.find(id);
    return it == all.end() ? 0L : it->second;
  };
  const long before = switches();
  std::this_thread::sleep_for(span);
  return switches() - before;
}

// The most wake-ups of any one thread that is not in `earlier`, counted over
// two spans one after the other and taking each thread's smaller count: a
// thread that polls wakes in both, one that was still settling after its
// last piece of work (a log line, a reply) only in the first.
inline long SteadyWakeupsOfNewThreads(const std::map<std::string, long>& earlier, std::chrono::milliseconds span) {
  const auto start = ContextSwitchesOfOtherThreads();
  std::this_thread::sleep_for(span);
  const auto middle = ContextSwitchesOfOtherThreads();
  std::this_thread::sleep_for(span);
  long most = 0;
  for (const auto& [tid, switches] : ContextSwitchesOfOtherThreads()) {
    if (earlier.count(tid)) continue;
    auto first = start.find(tid);
    auto second = middle.find(tid);
    const long atMiddle = second == middle.end() ? 0 : second->second;
    const long inFirst = atMiddle - (first == start.end() ? 0 : first->second);
    most = std::max(most, std::min(inFirst, switches - atMiddle));
  }
  return most;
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
