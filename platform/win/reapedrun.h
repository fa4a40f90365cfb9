// A program run under a reaper of its own: a forked process that is the
// subreaper of everything the program starts, so that a child that left the
// program's process group and session (setsid) is still found. When the
// program ends, or its run is ended, the reaper kills everything that is
// left of what it started, waits for all of it, and ends itself: once the
// reaper is gone, nothing the program started runs on.
#pragma once

#include <sys/types.h>

#include <string>

struct ReapedRun {
  pid_t reaper = -1;
  int output_fd = -1;  // the program's standard output
  int stop_fd = -1;    // closed: the reaper ends the program and all it started
  int report_fd = -1;  // the reaper's report of the program's end
};

// Starts program (no arguments, standard input from /dev/null, standard
// output into run->output_fd) under its reaper. 0, or the error number when
// the reaper or the program could not be started (nothing then runs).
int StartReaped(const std::string& program, ReapedRun* run);

// Has the reaper end the program and everything it started (when they still
// run), waits for the reaper and closes the run's descriptors. The program's
// wait status; -1 when it was ended here or its end is not known.
int FinishReaped(ReapedRun* run);
