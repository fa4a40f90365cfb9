#include "platform/win/netinfo.h"
std::vector<NetAdapter> GetNetAdapters() { return {}; }
std::vector<std::string> GetLocalIpv4Addresses() { return {}; }
std::string FormatMac(const unsigned char*, std::size_t, char) { return ""; }
