#include "Student/proxysettings.h"

#include <mutex>

#include "Student/daylog.h"
#include "Student/sessionstate.h"
#include "platform/web/browser.h"

std::atomic<bool> g_serverReachable{false};
std::atomic<int32_t> g_proxyPort{0};

namespace {
std::mutex g_proxyLock;
std::string g_proxy;
}  // namespace

void SetIeProxy(int enable) {
  std::string proxy = enable ? g_consoleIp + ":" + std::to_string(g_proxyPort.load()) : "";
  {
    std::lock_guard<std::mutex> g(g_proxyLock);
    g_proxy = proxy;
  }
  web::SetNetworkProxy(proxy);
  LogInfo(enable ? "ENABLED" : "DISABLED");
}

bool QueryIeProxy() {
  std::lock_guard<std::mutex> g(g_proxyLock);
  LogInfo(g_proxy.empty() ? "Proxy DISABLED!" : "Proxy ENABLED!");
  return g_proxy.empty();
}

std::string CurrentProxy() {
  std::lock_guard<std::mutex> g(g_proxyLock);
  return g_proxy;
}
