// The student client brought back after a fatal error of the web engine.
// The engine ends the whole process on some errors of its own (a page's
// process that dies as it starts, before it told its id, is one), and no
// handler can make it go on. So the run that meets one starts a new run of
// the program and ends; the new run waits until the old one is gone, and
// comes back into the exam as any client started again does: by the login
// it kept, with the answers it had not sent. A run started this way that
// meets such an error again soon after its start counts on; after
// kMaxQuickRestarts of those in a row the program is not started again.
//
// Threads: the UI thread (the engine's errors come there).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

constexpr const char* kRestartArgument = "--restarted-after";
constexpr int kMaxQuickRestarts = 5;
// A run started again that lived shorter than this before its own fatal
// error was a quick restart.
constexpr std::chrono::seconds kQuickRunTime{60};

// What a run was started with.
struct RestartOrder {
  uint32_t after = 0;  // the process this run follows; 0: started as usual
  int inARow = 0;      // the quick restarts up to this run
};

// The order in the program's arguments: "--restarted-after <process> <in a
// row>"; any other arguments give a run started as usual.
RestartOrder ReadRestartOrder(int argc, const char* const* argv);
// The arguments that start the run to follow process self.
std::vector<std::string> RestartArguments(uint32_t self, int inARow);
// The count the run to follow carries, when thisRun meets a fatal error
// after it ran that long; above kMaxQuickRestarts none follows.
int NextInARow(const RestartOrder& thisRun, std::chrono::steady_clock::duration ranFor);

// Waits until the run this one follows has ended (it holds the program's
// single-instance lock until then); at once for a run started as usual.
void WaitForEarlierRun(const RestartOrder& thisRun);
// From now on a fatal error of the web engine starts the program again and
// ends this run (or, after too many quick restarts, only ends it).
void RestartOnFatalError(const RestartOrder& thisRun);
