#include "Student/proxysettings.h"

#include "base/threadsafety.h"
#include "Student/daylog.h"
#include "Student/sessionstate.h"
#include "platform/web/browser.h"

std::atomic<bool> g_serverReachable{false};
std::atomic<int32_t> g_proxyPort{0};

namespace {
Mutex g_proxyLock;
std::string g_proxy GUARDED_BY(g_proxyLock);
}  // namespace

void SetIeProxy(int enable) {
  std::string proxy = enable ? g_consoleIp + ":" + std::to_string(g_proxyPort.load()) : "";
  {
    MutexLock g(g_proxyLock);
    g_proxy = proxy;
  }
  web::SetNetworkProxy(proxy);
  LogInfo(enable ? "ENABLED" : "DISABLED");
}

bool QueryIeProxy() {
  MutexLock g(g_proxyLock);
  LogInfo(g_proxy.empty() ? "Proxy DISABLED!" : "Proxy ENABLED!");
  return g_proxy.empty();
}

std::string CurrentProxy() {
  MutexLock g(g_proxyLock);
  return g_proxy;
}
