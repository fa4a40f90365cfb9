// The student machine's network adapters and the MAC text that identifies it
// to the console.
#pragma once

#include <string>
#include <vector>

struct AdapterInfo {
  std::string description;
  std::string name;
  std::string mac;  // "00-1A-2B-3C-4D-5E"
  std::string ip;   // "0.0.0.0" when none
  std::string mask;
  std::string gateway;
};

std::vector<AdapterInfo> GetAdapterMacs();
// The MAC text of the first adapter with an IPv4 address other than
// "0.0.0.0"; "" when there is none.
std::string GetMacOfFirstIp(const std::vector<AdapterInfo>& adapters);
std::string GetMacOfFirstIp();
