#include "sentrel/installer.h"

#include "sentrel/service.h"

namespace sentrel {

bool InstallService(service::ServiceManager& manager, const std::string& program, ServiceLog& log) {
  if (int err = manager.Open(); err != 0) {
    log.Write("OpenSCManager失败，错误码为：", err);
    return false;
  }
  if (manager.Exists(kServiceName)) {
    log.Write("服务已经存在");
    if (int err = manager.Start(kServiceName); err != 0) log.Write("服务安装成功，但是启动服务失败，错误码为：", err);
    return false;
  }
  if (int err = manager.Create({kServiceName, program}); err != 0) {
    log.Write("CreateService失败，错误码为", err);
    return false;
  }
  if (int err = manager.Start(kServiceName); err != 0) {
    log.Write("服务安装成功，但是启动服务失败，错误码为：", err);
    return false;
  }
  return true;
}

}  // namespace sentrel
