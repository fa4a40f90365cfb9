#include "sentrel/program.h"

#include <cstdio>
#include <memory>

#include "platform/win/paths.h"
#include "platform/win/service.h"
#include "platform/win/session.h"
#include "platform/win/site.h"
#include "sentrel/installer.h"
#include "sentrel/service.h"
#include "sentrel/servicelog.h"

namespace sentrel {

namespace {

// A setting that must be a positive number; def otherwise.
int PositiveSetting(const std::string& key, int def) {
  const int value = SiteSettingInt(key, def);
  return value > 0 ? value : def;
}

std::unique_ptr<SessionLookup> MakeSessionLookup() {
  const std::string command = SiteSetting("session_lookup", "");
  if (command.empty()) return MakeLogindSessionLookup();
  LookupBounds bounds;
  bounds.timeoutMs = PositiveSetting("session_lookup_timeout_ms", bounds.timeoutMs);
  bounds.maxOutputBytes =
      static_cast<size_t>(PositiveSetting("session_lookup_max_bytes", static_cast<int>(bounds.maxOutputBytes)));
  return MakeCommandSessionLookup(command, bounds);
}

int RunAsService(ServiceLog& log, const std::string& folder) {
  std::unique_ptr<SessionLookup> sessions = MakeSessionLookup();
  KeepAlive service(log, *sessions, folder);
  int err = service::RunServiceDispatcher([&] { ServiceMain(service); },
                                          [&](int control) { ServiceCtrlHandler(service, control); });
  if (err != 0) {
    log.Write("RegisterServiceCtrlHandler失败，错误码为：", err);
    return 1;
  }
  return 0;
}

int Install(ServiceLog& log) {
  std::unique_ptr<service::ServiceManager> manager = service::MakeSystemdServiceManager(
      SiteSetting("unit_dir", "/etc/systemd/system"), SiteSetting("systemctl", "systemctl"),
      PositiveSetting("systemctl_timeout_ms", service::kSystemctlTimeoutMs));
  if (InstallService(*manager, GetProgramPath(), log)) {
    log.Write("安装服务成功");
    return 0;
  }
  log.Write("安装服务失败");
  std::printf("安装服务失败，具体原因请查看日志\n");
  return 1;
}

}  // namespace

int RunServiceOrInstall(int /*argc*/, char** /*argv*/) {
  const std::string folder = GetProgramDir();
  ServiceLog log;
  log.Open(folder + "/Service.log");
  return service::StartedAsService(kServiceName) ? RunAsService(log, folder) : Install(log);
}

}  // namespace sentrel
