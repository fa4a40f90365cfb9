// UDP datagrams of the classroom network: how a student machine finds the
// console, and the wake-up orders for the student machines' agent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/wire.h"

namespace proto {

constexpr int kDiscoveryFirstPort = 30001;
constexpr int kDiscoveryLastPort = 30005;
constexpr int kWakeUpPort = 30011;
constexpr size_t kDiscoveryReadSize = 32;

constexpr std::string_view kDiscoveryServerMarker = "vudaze udp server 1";
// Sent instead of a MAC address by a client that wants no seat number.
constexpr std::string_view kDiscoveryNoSeatClient = "vudaze udp client 1";
constexpr std::string_view kWakeUpStart = "start";
constexpr std::string_view kWakeUpClose = "close";
// A wake-up datagram holds at most this many bytes; a longer one is no order.
constexpr size_t kWakeUpMaxSize = 32;

// The order text of a wake-up datagram: its bytes up to the first zero byte
// (orders are sent without one; zero padding is allowed). Orders compare
// exactly, so "start\n" is not "start".
std::string_view WakeUpOrderText(const uint8_t* data, size_t size);

// "AA-BB-CC-DD-EE-FF": six pairs of upper-case hex digits joined by "-".
bool IsMacText(std::string_view text);

struct DiscoveryReply {
  static constexpr size_t kSize = 236;
  static constexpr size_t kSizeWithoutSeat = 232;
  std::string teacher_name;
  std::string exam_name;
  bool with_seat = true;  // false in answer to kDiscoveryNoSeatClient
  int32_t seat_no = 0;

  wire::Bytes Encode() const;
  // Only 236-byte replies that begin with the marker are accepted.
  static std::optional<DiscoveryReply> Decode(const uint8_t* data, size_t size);
};

}  // namespace proto
