// The internet proxy of the student client. The console may run a local
// proxy for machines that cannot reach the web service; when told its port
// and the web service is not reachable directly, the client uses it for its
// own downloads and its browser views. Here that is a setting of this
// process, not of the machine.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

// The web service host answered the reachability check at start.
extern std::atomic<bool> g_serverReachable;
// The port of the console's proxy from its last proxy message; 0 until then.
extern std::atomic<int32_t> g_proxyPort;

// enable: the console's proxy (g_consoleIp and g_proxyPort); else direct.
void SetIeProxy(int enable);
// True when no proxy is in use.
bool QueryIeProxy();
// "host:port" of the proxy in use, "" for direct access.
std::string CurrentProxy();
