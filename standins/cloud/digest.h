#pragma once
// SHA-1 and Base64 as the websocket handshake and the message keys use them.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cloud {

using Sha1Digest = std::array<uint8_t, 20>;

Sha1Digest sha1(std::string_view data);
// 40 lower-case hexadecimal digits.
std::string sha1Hex(std::string_view data);
std::string toHex(const uint8_t* data, size_t size);

std::string base64Encode(std::string_view data);
// Standard alphabet with "=" padding; nullopt for anything else.
std::optional<std::string> base64Decode(std::string_view text);

}  // namespace cloud
