// ICMP echo sockets and IPv4 name resolution.
//
// A raw ICMP socket is used where the process may open one; elsewhere an
// unprivileged ICMP datagram socket. The two differ in what a read gives:
// the raw socket delivers every ICMP datagram of the host with its IP header,
// the datagram socket only the replies to this socket's own requests, without
// the IP header and with the identifier replaced by the kernel (so replies
// are matched by sequence alone).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace net {

struct IcmpDatagram {
  std::vector<uint8_t> bytes;  // as read: IP header first when hasIpHeader
  bool hasIpHeader = false;
  int ttl = 0;  // time-to-live of the datagram; 0 when unknown
};

class IcmpSocket {
 public:
  IcmpSocket() = default;
  virtual ~IcmpSocket();
  IcmpSocket(const IcmpSocket&) = delete;
  IcmpSocket& operator=(const IcmpSocket&) = delete;

  // Opens the socket (raw first, then datagram); false when neither opens.
  virtual bool Open();
  // True for a raw socket: replies carry the IP header and every identifier.
  virtual bool IsRaw() const { return raw_; }
  // The system error of the last failed call.
  virtual int LastError() const { return lastError_; }
  // Sends one ICMP message to an IPv4 address in network byte order.
  virtual bool SendTo(uint32_t address, const uint8_t* data, size_t length);
  // 1 when a datagram can be read, 0 after timeoutMs, -1 on error.
  virtual int WaitReadable(int timeoutMs);
  // Reads one datagram (at most 256 bytes); false when nothing could be read.
  virtual bool Receive(IcmpDatagram& out);

 private:
  int fd_ = -1;
  bool raw_ = false;
  int lastError_ = 0;
};

// IPv4 addresses of a host name as dotted texts, in the resolver's order;
// empty when the name does not resolve.
std::vector<std::string> ResolveIPv4(const std::string& host);
// A dotted IPv4 text in network byte order; false when it is not one.
bool ParseIPv4(const std::string& text, uint32_t* address);

}  // namespace net
