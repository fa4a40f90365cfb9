#include "sentrel/guardedprocess.h"

namespace sentrel {

void GuardedProcess::Hold(ProcessHandle process) {
  std::lock_guard<std::mutex> lock(mu_);
  process_ = std::move(process);
}

void GuardedProcess::WaitAndRelease() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!process_.valid()) return;
  }
  // Waited for without the lock, so that the handler can end it meanwhile;
  // only this thread replaces or releases the handle, so it stays put.
  process_.Wait();
  std::lock_guard<std::mutex> lock(mu_);
  process_.Close();
}

bool GuardedProcess::WaitForEnd(int timeoutMs) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!process_.valid()) return true;
  }
  // As in WaitAndRelease: only this thread replaces the handle.
  return process_.WaitForEnd(timeoutMs);
}

bool GuardedProcess::Terminate() {
  std::lock_guard<std::mutex> lock(mu_);
  return process_.Terminate();
}

}  // namespace sentrel
