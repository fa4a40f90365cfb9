// Fatal-signal handler: on SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT or SIGSYS
// writes a dump file and ends the process with exit code 128 + signal number,
// so that a crash is never reported as success.
//
// The dump file is <folder>/<program file name>.<seconds since 1970>.dmp
// (folder and name default to the running program's). It holds the signal,
// the faulting address, the process and thread ids, a stack trace and the
// process's memory map, as text. Everything the handler does after the
// install is async-signal-safe: the paths are prepared here, the handler runs
// on its own stack, and a second thread crashing meanwhile waits for the first.
#pragma once

#include <string>

struct CrashHandlerOptions {
  std::string dump_folder;    // "" = the program's folder
  std::string program_name;   // "" = the program's file name
  // Written to standard error after the dump when show_message is set;
  // a failure to write the dump is reported in its place.
  bool show_message = false;
  std::string message;
};

// Installs the handler for the whole process (again: replaces the options).
// False when the handlers could not be installed.
bool InstallCrashHandler(const CrashHandlerOptions& options = {});
// The dump path that a crash at time t would write.
std::string CrashDumpPath(long t);
// Gives the calling thread its own signal stack, so that a stack overflow on
// it still reaches the handler. InstallCrashHandler does this for its caller;
// a long-lived thread may call it when it starts. False when it failed.
bool InstallCrashHandlerStack();
