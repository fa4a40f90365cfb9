// Network adapters and local IPv4 addresses. The loopback interface is left
// out everywhere.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct NetAdapter {
  std::string description;       // driver name when known, else the name
  std::string name;              // interface name, e.g. "eth0"
  std::string mac;               // "AA-BB-CC-DD-EE-FF"; "" when it has no hardware address
  std::string ip;                // first IPv4 address, "0.0.0.0" when none
  std::string mask;              // its subnet mask, "0.0.0.0" when none
  std::string gateway;           // first default gateway through it, "0.0.0.0" when none
  std::vector<std::string> ips;  // every IPv4 address, in the system's order
};

// Adapters in the system's interface order.
std::vector<NetAdapter> GetNetAdapters();
// Every IPv4 address of every adapter but loopback, as dotted text.
std::vector<std::string> GetLocalIpv4Addresses();
// The IPv4 addresses the machine's own host name resolves to, in the
// resolver's order, each once (loopback ones included); empty when the name
// does not resolve.
std::vector<std::string> ResolveHostIpv4Addresses();
// Upper-case hexadecimal bytes joined by sep: {0x0a,0x1b} -> "0A-1B".
std::string FormatMac(const unsigned char* bytes, std::size_t n, char sep = '-');
