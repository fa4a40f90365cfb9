// Messages of the student web-request relay on the command channel:
// 30 tells a student where the console's local proxy is, 31 carries a web
// request of the student's page, 32 carries the web service's reply back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "protocol/wire.h"

namespace proto {

struct ProxyInfo {  // 30, 36 bytes
  static constexpr size_t kSize = 36;
  int32_t uid = 0;
  std::string ip;
  int32_t port = 0;

  wire::Bytes Encode() const;
  static std::optional<ProxyInfo> Decode(const wire::Bytes& msg);
};

// 31: header, int32 L (bytes from offset 8 to the end = text + 9), int32
// sequence number, the request text, NUL. The whole message must fit the
// connection's 8192-byte buffer.
struct ProxyRequest {
  static constexpr int32_t kMinLength = 9;
  static constexpr int32_t kMaxLength = 8184;
  int32_t uid = 0;
  int32_t seq = 0;
  std::string text;  // JSON as it travels

  wire::Bytes Encode() const;
  // The length field of a message whose first 12 bytes have arrived, or
  // nullopt when it lies outside [kMinLength, kMaxLength].
  static std::optional<int32_t> LengthField(const uint8_t* data, size_t size);
  static std::optional<ProxyRequest> Decode(const wire::Bytes& msg);
};

// 32: header, int32 N + 8, int32 sequence number, N bytes of reply, NUL.
struct ProxyResponse {
  int32_t uid = 0;
  int32_t seq = 0;
  std::string text;  // UTF-8 JSON as the web service sent it

  wire::Bytes Encode() const;
  static std::optional<ProxyResponse> Decode(const wire::Bytes& msg);
};

}  // namespace proto
