// Whether the web service can be reached directly: its host is resolved and
// pinged three times at start; g_serverReachable ends as the third answer.
// Without it the client uses the console's proxy.
#pragma once

#include <stop_token>
#include <string>

// The host part of the web service's address (site setting web_host, which
// may carry a port).
std::string WebServiceHost();
// One ICMP echo exchange; false when no reply came within timeoutMs.
bool PingOnce(const std::string& ip, int timeoutMs);
// Stops between its pings when asked.
void ProbeServerThread(std::stop_token stop);
