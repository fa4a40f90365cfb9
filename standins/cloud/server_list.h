#pragma once
// The server-list document the client fetches before choosing a server.
#include <cstdint>
#include <string>
#include <vector>

#include "standins/cloud/behaviour.h"

namespace cloud {

// The extra servers ("host:port") in order, then this stand-in's own address.
std::string serverListBody(const Behaviour& b, const std::vector<std::string>& extraServers, uint16_t ownPort);
std::string serverListReply(const std::string& body);

}  // namespace cloud
