// Finding the console: the student broadcasts its MAC text on the four
// discovery ports and collects the consoles that answer. Runs are
// serialised: a second run waits for the one under way, so two runs never
// share the socket or the list.
#pragma once

#include <string>
#include <vector>

#include "Student/sessionstate.h"

struct DiscoveryResult {
  std::vector<FoundConsole> consoles;  // in the order their first replies came
};

// Ports first..first+3 and the broadcast address come from the site settings
// (discovery_first_port, discovery_address); 30001 and 255.255.255.255.
DiscoveryResult BroadcastDiscovery(const std::string& mac);
// One run, then Mt_UdpOk / Mt_UdpErr / Mt_UdpMultiIPs to the main window with
// the result as its record.
void RunUdp(std::string mac);
// One run for the console chooser: publishes the list and posts 2028 / 2.
void RunChooserRefresh(std::string mac);
// The console at consoleIp told this machine its seat (its version reply):
// its entries of the list keep that seat, so that choosing the console again
// from the list brings this seat, not the one of its discovery reply. A seat
// of 0 or below (none, or taken) changes nothing. UI thread.
void RecordConsoleSeat(std::vector<FoundConsole>& list, const std::string& consoleIp, int32_t seat);
// True when the machine's first IPv4 address is ip.
bool GetLocalIps(const std::string& ip);
