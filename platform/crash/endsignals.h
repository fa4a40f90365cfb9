// Signals that end a program without a word: a kill's SIGTERM, the
// terminal's SIGHUP and SIGINT, SIGQUIT, a write to a closed pipe's
// SIGPIPE (unless it is ignored), a timer's SIGALRM, SIGVTALRM and SIGPROF,
// the limits' SIGXCPU and SIGXFSZ, SIGSTKFLT, SIGIO and SIGPWR. The fatal
// faults are the crash handler's (crash.h). The user signals, SIGTRAP and
// the real-time signals are left alone: libraries (the web engine among
// them) take them for their own use.
//
// Once watched, such a signal is told to the program before it goes. The
// handler only writes the signal's number into a pipe; a thread of this
// module reads it and hands it to the program's report (which may log),
// then the signal ends the process as it would have: its default action,
// raised again, so that the process ends the same way (and with the same
// status) as without the watch. A report that outlasts its bound, a second
// such signal while it runs, or a pipe that takes no more ends the process
// at once all the same.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace endsignals {

constexpr std::chrono::milliseconds kReportBound{5000};

using Report = std::function<void(int signal, const std::string& name)>;

// From now on each such signal whose handling is the default one is
// reported; one already handled or ignored (by a library, or by the
// program) stays so. Only the first call takes effect; false when nothing
// could be watched.
bool Watch(Report report, std::chrono::milliseconds bound = kReportBound);

// "SIGTERM", or "signal <n>" for a number without a name.
std::string SignalName(int signal);

}  // namespace endsignals
