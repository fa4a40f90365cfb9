// The keep-alive service while it runs: its shared state, its main (the
// guard loop) and its control handler.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "platform/win/service.h"
#include "platform/win/session.h"
#include "sentrel/guardedprocess.h"
#include "sentrel/servicelog.h"

namespace sentrel {

constexpr const char* kServiceName = "ProtectService_zuvuva";

struct KeepAlive {
  KeepAlive(ServiceLog& log, SessionLookup& sessions, std::string folder)
      : log(log), sessions(sessions), folder(std::move(folder)) {}

  ServiceLog& log;
  SessionLookup& sessions;
  std::string folder;         // the program folder, where the agent lies
  int restartPauseMs = 2000;  // between the agent's end and its next start
  // How often, while the agent runs, the login manager is asked whether the
  // agent's session still has the screen.
  int sessionCheckMs = 1000;
  // Set before the handler can run and cleared only by it, so that a stop
  // arriving before the loop starts is never lost.
  std::atomic<bool> running{true};
  GuardedProcess guarded;
  std::mutex statusMutex;
  service::ServiceState status = service::ServiceState::kRunning;
  bool statusReported = false;
};

// Reports the service running and runs the guard loop until a stop.
void ServiceMain(KeepAlive& service);
// Logs the control code; a stop or shutdown clears the running flag and
// ends the guarded agent. Every control re-reports the status.
void ServiceCtrlHandler(KeepAlive& service, int control);

}  // namespace sentrel
