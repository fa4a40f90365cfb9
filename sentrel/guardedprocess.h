// The agent process the service guards, shared by the guard loop (which
// holds, waits for and releases it) and the control handler (which ends it
// on stop). A lock keeps the handle alive while the handler uses it, and the
// handle is a pidfd, so an agent that has ended is never signalled and its
// reused process id can never be hit.
#pragma once

#include <mutex>

#include "platform/win/processhandle.h"

namespace sentrel {

class GuardedProcess {
 public:
  // Called by the guard loop only.
  void Hold(ProcessHandle process);
  // Waits until the held process ends, then releases it; returns at once
  // when nothing is held. Called by the guard loop only.
  void WaitAndRelease();
  // Waits up to timeoutMs for the held process to end; true when it has,
  // or when nothing is held. Called by the guard loop only.
  bool WaitForEnd(int timeoutMs);
  // Ends the held process; false when none is held or it has ended.
  bool Terminate();

 private:
  std::mutex mu_;
  ProcessHandle process_;
};

}  // namespace sentrel
