#pragma once
// The websocket upgrade as the service answers it, and what the request path
// says about the message cipher.
#include <string>
#include <string_view>

#include "standins/cloud/http_request.h"

namespace cloud {

// Base64 of SHA-1 of the key followed by the protocol's fixed GUID.
std::string acceptValueFor(std::string_view key);

// The upgrade request must be a GET with Upgrade: websocket, a Connection
// header naming Upgrade, version 13 and a key of 16 Base64 bytes. Returns the
// problem, or an empty text when it is acceptable.
std::string checkUpgradeRequest(const HttpRequest& req);

bool isUpgradeRequest(const HttpRequest& req);

// "?e=<e>&t=<t>" in the path gives e + t; no "?e=" gives 0.
int cipherModeOfPath(std::string_view path);

std::string buildUpgradeReply(std::string_view accept);
std::string buildRefusal(int status, std::string_view reason);

}  // namespace cloud
