// Fatal-signal handler: on SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT or SIGSYS
// writes a dump file, tells the closing text and ends the process, by
// default with exit code 128 + signal number. Libraries may add dump
// handlers of their own (below), which run first.
//
// The dump file is <folder>/<program file name>.<seconds since 1970>.dmp
// (folder and name default to the running program's). It holds the signal,
// the faulting address, the process and thread ids, a stack trace and the
// process's memory map, as text. A dump is written as <its name>.part, under
// its writer's lock, and takes its name only once it is whole; one that
// could not be written whole (a full disk) is removed, and one whose writer
// was killed meanwhile is left to RemoveDeadDumpParts (dumppart.h). Everything the handler does after the
// install is async-signal-safe: the paths are prepared here, the handler runs
// on its own stack, and a second thread crashing meanwhile waits for the first.
#pragma once

#include <initializer_list>
#include <string>

struct CrashHandlerOptions {
  std::string dump_folder;   // "" = the program's folder
  std::string program_name;  // "" = the program's file name
  // Written to standard error after the dump when show_message is set;
  // a failure to write the dump is reported in its place. With a box
  // argument set (SetCrashBoxArgument) it is also shown in a box.
  bool show_message = false;
  std::string message;
  // The exit code after a crash; -1: 128 + the signal number.
  int exit_code = -1;
};

// Installs the handler for the whole process (again: replaces the options).
// False when the handlers could not be installed.
bool InstallCrashHandler(const CrashHandlerOptions& options = {});
// A crashed process cannot draw. With an argument set here, the handler
// shows the closing text by starting the program itself again as
// "<program> <argument> <text>" and waits for that run to end before the
// process ends; the program's main must then show the text in a box and
// end. "" (the default) turns this off. False when the argument is too long.
// Before that run starts, the handler stops the process's other threads and
// closes every socket the process holds (but the standard streams), so that
// its peers see it gone while the box is up.
bool SetCrashBoxArgument(const std::string& argument);
// The dump path that a crash at time t would write.
std::string CrashDumpPath(long t);
// Gives the calling thread its own signal stack, so that a stack overflow on
// it still reaches the handler. InstallCrashHandler does this for its caller;
// a long-lived thread may call it when it starts. False when it failed.
bool InstallCrashHandlerStack();

// ---- Dump handlers of a library ----------------------------------------------
//
// A library loaded into someone else's program adds its own handler instead of
// installing the program's. On a fatal signal the added handlers run newest
// first: each writes <dump_folder>/<dump id>.dmp (the id is a random UUID,
// "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx") and then calls its callback with the
// folder, the id, its context and whether the dump was written whole. The
// first callback that answers true ends the handling: the process then dies
// of the signal's default action. When no callback answers true, the
// program's handler of InstallCrashHandler runs if there is one; otherwise
// the signal goes to whatever handled it before the first handler was added.
//
// Callbacks run inside the signal handler, on the crashing thread: they may
// only make async-signal-safe calls (write, not printf; no allocation).
using CrashDumpCallback = bool (*)(const char* dump_folder, const char* dump_id, void* context, bool succeeded);

constexpr int kMaxCrashDumpHandlers = 8;

// Adds a handler; a number for RemoveCrashDumpHandler, or -1 when the folder
// name is too long, all places are taken or the signals could not be caught.
int AddCrashDumpHandler(const std::string& dump_folder, CrashDumpCallback callback, void* context);
// Removes an added handler; unknown numbers are ignored. With the last one
// gone (and no program handler) the signals get their earlier handling back.
void RemoveCrashDumpHandler(int handler);
// For callbacks: writes the texts one after the other as one piece (up to 4 KiB
// in all) to standard error, or to standard output when to_stderr is false,
// with async-signal-safe calls only.
void WriteFromSignalHandler(bool to_stderr, std::initializer_list<const char*> texts);
