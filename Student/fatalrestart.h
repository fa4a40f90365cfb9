// The student client brought back after a fatal error of the web engine.
// The engine ends the whole process on some errors of its own (a page's
// process that dies as it starts, before it told its id, is one), and no
// handler can make it go on. So the run that meets one starts a new run of
// the program and ends; the new run waits until the old one is gone (and
// ends it when it is slow to), and comes back into the exam as any client
// started again does: by the login it kept, with the answers it had not
// sent. A run started this way that meets such an error again soon after
// its start counts on. The first kMaxQuickRestarts of those in a row come
// back at once; the next kSlowRestarts come back after a growing pause, in
// which the student is told to call the teacher; the run after them tells
// the student so and waits until the teacher brings the program back on
// the notice's button, which starts the count again. A page that always
// dies thus never spins, and the machine is never left without a word.
//
// Threads: the UI thread (the engine's errors come there).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

constexpr const char* kRestartArgument = "--restarted-after";
constexpr int kMaxQuickRestarts = 5;
constexpr int kSlowRestarts = 3;
// The count of the run that waits for the teacher; no count is higher.
constexpr int kLastRestart = kMaxQuickRestarts + kSlowRestarts + 1;
// A run started again that lived shorter than this before its own fatal
// error was a quick restart.
constexpr std::chrono::seconds kQuickRunTime{60};

// What a run was started with.
struct RestartOrder {
  uint32_t after = 0;  // the process this run follows; 0: started as usual
  int inARow = 0;      // the quick restarts up to this run
};

// What a run does before it goes on: at once, or after the notice that
// tells the student to call the teacher, which stays for the pause or, with
// no pause, until its button is clicked.
struct ComingBack {
  bool notice = false;
  std::chrono::seconds pause{0};
  bool operator==(const ComingBack&) const = default;
};

// The order in the program's arguments: "--restarted-after <process> <in a
// row>"; any other arguments give a run started as usual.
RestartOrder ReadRestartOrder(int argc, const char* const* argv);
// The arguments that start the run to follow process self.
std::vector<std::string> RestartArguments(uint32_t self, int inARow);
// The count the run to follow carries, when thisRun meets a fatal error
// after it ran that long.
int NextInARow(const RestartOrder& thisRun, std::chrono::steady_clock::duration ranFor);
// How the run with that count comes back.
ComingBack ComingBackAfter(int inARow);

// Waits until the run this one follows has ended (it holds the program's
// single-instance lock until then); at once for a run started as usual. An
// earlier run of this program that is slow to end is ended: it has started
// this run and has nothing left to do. Any other process of that id is
// left alone.
void WaitForEarlierRun(const RestartOrder& thisRun);
// Shows the notice when this run's count asks for it, and returns the
// order the run goes on with: a run the teacher brought back counts afresh.
RestartOrder ComeBack(const RestartOrder& thisRun);
// From now on a fatal error of the web engine starts the program again and
// ends this run.
void RestartOnFatalError(const RestartOrder& thisRun);
