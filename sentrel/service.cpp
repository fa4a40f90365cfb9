#include "sentrel/service.h"

#include "sentrel/guardloop.h"

namespace sentrel {

namespace {

int ReportStatus(KeepAlive& service) {
  // Called under statusMutex: the stopped state the handler sets stays the
  // last one reported.
  service.statusReported = true;
  return service::ReportServiceStatus(service.status);
}

}  // namespace

void ServiceMain(KeepAlive& service) {
  {
    std::lock_guard<std::mutex> lock(service.statusMutex);
    if (!service.statusReported) {
      if (int err = ReportStatus(service); err != 0) {
        service.log.Write("SetServiceStatus失败，错误码为：", err);
        return;
      }
    }
  }
  GuardAgentLoop(service);
}

void ServiceCtrlHandler(KeepAlive& service, int control) {
  service.log.Write("收到服务消息：", control);
  std::lock_guard<std::mutex> lock(service.statusMutex);
  if (control == service::kControlStop || control == service::kControlShutdown) {
    service.log.Write("服务停止");
    service.status = service::ServiceState::kStopped;
    service.running = false;
    // A lookup of the signed-in session may be holding the guard loop.
    service.sessions.Cancel();
    service.guarded.Terminate();
  }
  ReportStatus(service);
}

}  // namespace sentrel
