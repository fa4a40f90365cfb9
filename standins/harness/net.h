// Small blocking socket calls of the harness (IPv4 only).
#pragma once

#include <netinet/in.h>

#include <string>
#include <string_view>

namespace harness {

// Fills addr from a dotted address or host name and a port.
bool ResolveIpv4(const std::string& host, int port, sockaddr_in* addr);
// A connected TCP socket with no Nagle delay, or -1. Waits at most timeout_ms.
// With from, the connection leaves from that local address (a loopback
// address of 127.0.0.0/8 plays a machine of its own).
int ConnectTcp(const std::string& host, int port, int timeout_ms, const std::string& from = "");
// Sends every byte (never raising SIGPIPE); false on an error.
bool SendAll(int fd, std::string_view data);
// Waits until fd is readable; false on time-out. timeout_ms < 0 waits forever.
bool WaitReadable(int fd, int timeout_ms);
// Receives up to n bytes into buf after waiting at most timeout_ms: the count,
// 0 at the end of the stream, -1 on an error, -2 on time-out.
long RecvWithin(int fd, char* buf, std::size_t n, int timeout_ms);
std::string AddressText(const sockaddr_in& addr);

}  // namespace harness
