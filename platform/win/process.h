// Processes: start hidden, find by program name, end, end a whole tree.
//
// A program name compares exactly (case counts) after dropping a ".exe"
// ending from both sides, so "Davizevo.exe" finds the program Davizevo.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using ProcessId = std::uint32_t;  // 0 = none

// Starts program (a path; a bare name is looked up on PATH) with the given
// arguments (argv[1..]) in working folder workdir ("" = ours), with no
// terminal input (stdin from /dev/null). Returns its id, 0 when it could not
// be started. The child is reaped by IsProcessRunning / WaitProcess.
ProcessId SpawnProcess(const std::string& program, const std::vector<std::string>& args,
                       const std::string& workdir = "");
// Starts a command line split at blanks (double quotes group) the same way.
ProcessId SpawnCommandLine(const std::string& command_line, const std::string& workdir = "");
// The words of a command line: cut at blanks and tabs, double quotes group
// and are dropped.
std::vector<std::string> SplitCommandLine(const std::string& command_line);

// Starts program (a path) with the given arguments as a process of its own:
// in a new session, not our child (nobody has to wait for it), with no
// terminal input and our environment, in workdir ("" = ours). Returns 0 once
// the program is running, else the error number of the failed step (a
// missing or unexecutable program gives its exec error).
int StartDetachedProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::string& workdir = "");

// The text of one of a process's /proc files ("stat", "cmdline", ...); ""
// when the process is gone or the file cannot be read, also when the process
// ends while the file is being read, as happens all the time on a busy
// machine.
std::string ReadProcessFile(ProcessId pid, const std::string& name);
// Program name of a running process ("" when it is gone or unreadable).
std::string ProcessName(ProcessId pid);
// Full path of a running process's program ("" when it is gone or its
// program cannot be read, as for processes of other users).
std::string ProcessPath(ProcessId pid);
// When the process started, in clock ticks since the machine's start; 0
// when it is gone or its start cannot be read. Two processes compare by it:
// the one with the smaller value started first.
std::uint64_t ProcessStartTicks(ProcessId pid);
// Ids of running processes with that program name, in ascending id order.
std::vector<ProcessId> FindProcessIds(const std::string& name, bool skip_self = false);
// The first of them, 0 when none.
ProcessId FindProcessId(const std::string& name, bool skip_self = false);

// The process that started this one. Once that one has ended, whichever
// process took its children over (the system's first process, or a reaper).
ProcessId ParentProcessId();

// Ends the process at once (SIGKILL). True when it could be signalled.
bool KillProcess(ProcessId pid);
// Ends the process and all its descendants; true when the root could be
// signalled.
bool KillProcessTree(ProcessId pid);
// True while the process exists and has not exited (a child of ours that
// exited is reaped here).
bool IsProcessRunning(ProcessId pid);
// Waits up to timeout_ms (-1 = no limit) for the process to end. True when it
// ended; *exit_code gets its exit status (128 + signal when killed) when it
// was our child, -1 otherwise.
bool WaitProcess(ProcessId pid, int timeout_ms, int* exit_code = nullptr);
