// Whether the web service can be reached directly: its host is resolved and
// pinged three times at start; g_serverReachable ends as the third answer.
// Without it the client uses the console's proxy.
#pragma once

#include <cstdint>
#include <stop_token>
#include <string>

#include "platform/net/icmp.h"

// The host part of the web service's address (site setting web_host, which
// may carry a port).
std::string WebServiceHost();
// The identifier of this program's echo requests: its process id.
uint16_t PingIdentifier();
// One ICMP echo exchange; false when no reply came within timeoutMs.
bool PingOnce(const std::string& ip, int timeoutMs);
// The same on an open socket, to an IPv4 address in network byte order.
bool PingOn(net::IcmpSocket& socket, uint32_t address, int timeoutMs);
// Stops between its pings when asked.
void ProbeServerThread(std::stop_token stop);
