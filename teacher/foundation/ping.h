// ICMP echo requests and their round-trip times, for the exam-room window's
// network-quality check. One thread owns each CPing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/net/icmp.h"

struct PingReply {
  uint16_t m_wSequence = 0;
  uint32_t m_dwRoundTripTime = 0;  // ms; the whole time-out when no reply came
  uint32_t m_dwDataBytes = 0;      // bytes after the ICMP header and time stamp
  uint32_t m_dwTtl = 0;
};

class CPing {
 public:
  static constexpr size_t kRequestSize = 44;
  static constexpr int kMaxHostIps = 100;
  static constexpr size_t kHostIpSlot = 100;

  CPing();
  // Uses the given socket in place of a new system one (tests hand in theirs).
  explicit CPing(std::unique_ptr<net::IcmpSocket> socket);
  ~CPing();
  CPing(const CPing&) = delete;
  CPing& operator=(const CPing&) = delete;

  // Fills one slot per IPv4 address of host (at most kMaxHostIps) and sets
  // count; a name that does not resolve sets count to 0 and leaves ips alone.
  int GetHostIps(const std::string& host, char ips[][kHostIpSlot], int* count);
  // One echo request to address (network byte order); 1 when its reply came
  // within timeoutMs, else 0. The reply record says how long it took.
  int PingCore(uint32_t address, PingReply* reply, uint32_t timeoutMs);
  // Average round trip of count requests in ms, a lost request counting as
  // the whole time-out. With no usable socket, or an address that is not a
  // dotted IPv4 text, the answer is the time-out.
  int Ping(const std::string& address, int count, uint32_t timeoutMs);

  // RFC 1071 checksum of 16-bit little-endian words.
  static uint16_t CalCheckSum(const uint8_t* data, size_t length);
  // Millisecond clock that starts near the monotonic tick count and follows
  // the wall clock afterwards.
  static uint32_t GetTickCountMs();

  bool IsInitSucc() const { return m_bIsInitSucc != 0; }

 private:
  void InitPing();
  void FillRequest(uint16_t sequence, uint32_t sentAt);
  // True when a datagram is the reply to the request with that sequence.
  bool ReadReply(const net::IcmpDatagram& datagram, uint16_t sequence, uint32_t receivedAt, PingReply* reply) const;

  std::unique_ptr<net::IcmpSocket> m_socket;
  uint32_t m_processId = 0;
  std::unique_ptr<uint8_t[]> m_szICMPData;
  int32_t m_bIsInitSucc = 0;
};
