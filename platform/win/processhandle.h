// A child process held by a process file descriptor (pidfd). Waiting on it
// and signalling it can never reach another process that later got the same
// id: once the child has ended, a signal through the handle reaches nobody.
#pragma once

#include <sys/types.h>

class ProcessHandle {
 public:
  ProcessHandle() = default;
  ProcessHandle(ProcessHandle&& other) noexcept;
  ProcessHandle& operator=(ProcessHandle&& other) noexcept;
  ProcessHandle(const ProcessHandle&) = delete;
  ProcessHandle& operator=(const ProcessHandle&) = delete;
  ~ProcessHandle();

  // A handle on pid, which must be a child of ours that nobody has reaped
  // yet (so that its id cannot have been reused). Empty when the kernel
  // offers no pidfd.
  static ProcessHandle OfChild(pid_t pid);
  // A handle on whatever process has the id pid now, a child of ours or
  // not. What the process is must be checked after the handle was taken:
  // a check that finds the process still there speaks of the handle's
  // process. Empty when no process has that id (or the kernel offers no
  // pidfd). Of a process that is not our child only WaitForEnd and Signal
  // serve.
  static ProcessHandle Open(pid_t pid);

  bool valid() const { return fd_ >= 0; }
  pid_t pid() const { return pid_; }
  // Waits until the process ends and reaps it. Its exit code (128 + signal
  // when a signal ended it), or -1 when it cannot be waited for (an empty
  // handle, or it was reaped already). Another thread may Signal meanwhile.
  int Wait();
  // Waits up to timeoutMs for the process to end, without reaping it (Wait
  // does that). True when it has ended, or the handle is empty.
  bool WaitForEnd(int timeoutMs);
  // Sends sig to the process; false when it has ended already, or the
  // handle is empty.
  bool Signal(int sig);
  // Ends the process at once (SIGKILL).
  bool Terminate();
  // Gives the descriptor back; a child not waited for is left as it is.
  void Close();

 private:
  int fd_ = -1;
  pid_t pid_ = 0;
};
