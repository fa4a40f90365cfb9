#include "platform/win/netinfo.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <algorithm>
#include <map>
#include <sstream>

namespace {

std::string ReadLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

std::string Dotted(const sockaddr* sa) {
  if (!sa || sa->sa_family != AF_INET) return "0.0.0.0";
  char text[INET_ADDRSTRLEN] = "0.0.0.0";
  inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, text, sizeof text);
  return text;
}

// "aa:bb:..." from sysfs to our upper-case, "-"-joined form; "" for an
// all-zero address (no hardware address).
std::string MacFromSysfs(const std::string& iface) {
  std::string text = ReadLine("/sys/class/net/" + iface + "/address");
  std::vector<unsigned char> bytes;
  std::istringstream in(text);
  std::string part;
  while (std::getline(in, part, ':'))
    bytes.push_back(static_cast<unsigned char>(std::strtoul(part.c_str(), nullptr, 16)));
  bool all_zero = true;
  for (unsigned char b : bytes) all_zero = all_zero && b == 0;
  if (bytes.empty() || all_zero) return "";
  return FormatMac(bytes.data(), bytes.size());
}

std::string DriverName(const std::string& iface) {
  char buf[512];
  std::string link = "/sys/class/net/" + iface + "/device/driver";
  ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
  if (n <= 0) return iface;
  std::string path(buf, n);
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Default gateways per interface from the kernel's routing table.
std::map<std::string, std::string> DefaultGateways() {
  std::map<std::string, std::string> out;
  std::ifstream in("/proc/net/route");
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string iface, dest, gateway;
    if (!(fields >> iface >> dest >> gateway)) continue;
    if (dest != "00000000" || out.count(iface)) continue;
    // The table prints the address as a number in host byte order.
    in_addr addr;
    addr.s_addr = static_cast<in_addr_t>(std::strtoul(gateway.c_str(), nullptr, 16));
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &addr, text, sizeof text);
    out[iface] = text;
  }
  return out;
}

}  // namespace

std::string FormatMac(const unsigned char* bytes, std::size_t n, char sep) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out.push_back(sep);
    out.push_back(hex[bytes[i] >> 4]);
    out.push_back(hex[bytes[i] & 15]);
  }
  return out;
}

std::vector<NetAdapter> GetNetAdapters() {
  std::vector<NetAdapter> adapters;
  // Interface order of the system (if_nameindex), then the addresses of each.
  struct if_nameindex* names = if_nameindex();
  if (!names) return adapters;
  std::map<std::string, std::size_t> index;
  for (struct if_nameindex* p = names; p->if_index != 0 && p->if_name; ++p) {
    std::string name = p->if_name;
    std::string flags = ReadLine("/sys/class/net/" + name + "/flags");
    if (std::strtoul(flags.c_str(), nullptr, 16) & IFF_LOOPBACK) continue;
    if (name == "lo") continue;
    NetAdapter a;
    a.name = name;
    a.description = DriverName(name);
    a.mac = MacFromSysfs(name);
    a.ip = a.mask = a.gateway = "0.0.0.0";
    index[name] = adapters.size();
    adapters.push_back(a);
  }
  if_freenameindex(names);

  ifaddrs* list = nullptr;
  if (getifaddrs(&list) == 0) {
    for (ifaddrs* ifa = list; ifa; ifa = ifa->ifa_next) {
      // The hardware address as this process's network namespace sees it
      // (sysfs shows the interfaces of the namespace it was mounted in).
      if (ifa->ifa_addr && ifa->ifa_addr->sa_family == AF_PACKET && ifa->ifa_name) {
        auto it = index.find(ifa->ifa_name);
        const auto* ll = reinterpret_cast<const sockaddr_ll*>(ifa->ifa_addr);
        bool all_zero = true;
        for (int i = 0; i < ll->sll_halen; ++i) all_zero = all_zero && ll->sll_addr[i] == 0;
        if (it != index.end() && ll->sll_halen > 0 && !all_zero)
          adapters[it->second].mac = FormatMac(ll->sll_addr, ll->sll_halen);
        continue;
      }
      if (!ifa->ifa_addr || ifa->ifa_addr->sa_family != AF_INET || !ifa->ifa_name) continue;
      auto it = index.find(ifa->ifa_name);
      if (it == index.end()) continue;
      NetAdapter& a = adapters[it->second];
      std::string ip = Dotted(ifa->ifa_addr);
      if (a.ips.empty()) {
        a.ip = ip;
        a.mask = Dotted(ifa->ifa_netmask);
      }
      a.ips.push_back(ip);
    }
    freeifaddrs(list);
  }
  auto gateways = DefaultGateways();
  for (NetAdapter& a : adapters) {
    auto it = gateways.find(a.name);
    if (it != gateways.end()) a.gateway = it->second;
  }
  return adapters;
}

std::vector<std::string> GetLocalIpv4Addresses() {
  std::vector<std::string> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* ifa = list; ifa; ifa = ifa->ifa_next) {
    if (!ifa->ifa_addr || ifa->ifa_addr->sa_family != AF_INET) continue;
    if (ifa->ifa_flags & IFF_LOOPBACK) continue;
    out.push_back(Dotted(ifa->ifa_addr));
  }
  freeifaddrs(list);
  return out;
}

std::vector<std::string> ResolveHostIpv4Addresses() {
  std::vector<std::string> out;
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return out;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* answer = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &answer) != 0) return out;
  for (addrinfo* a = answer; a; a = a->ai_next) {
    const std::string ip = Dotted(a->ai_addr);
    if (std::find(out.begin(), out.end(), ip) == out.end()) out.push_back(ip);
  }
  freeaddrinfo(answer);
  return out;
}
