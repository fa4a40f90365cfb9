#include "Student/adapters.h"

#include "platform/win/netinfo.h"

std::vector<AdapterInfo> GetAdapterMacs() {
  std::vector<AdapterInfo> out;
  for (const NetAdapter& a : GetNetAdapters()) out.push_back({a.description, a.name, a.mac, a.ip, a.mask, a.gateway});
  return out;
}

std::string GetMacOfFirstIp(const std::vector<AdapterInfo>& adapters) {
  for (const AdapterInfo& a : adapters)
    if (!a.ip.empty() && a.ip != "0.0.0.0") return a.mac;
  return "";
}

std::string GetMacOfFirstIp() { return GetMacOfFirstIp(GetAdapterMacs()); }
