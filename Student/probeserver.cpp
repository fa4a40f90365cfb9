#include "Student/probeserver.h"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Student/daylog.h"
#include "Student/proxysettings.h"
#include "platform/net/icmp.h"
#include "platform/win/site.h"
#include "platform/win/window.h"

namespace {

uint16_t Checksum(const uint8_t* data, size_t size) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < size; i += 2) sum += static_cast<uint32_t>(data[i] | (data[i + 1] << 8));
  if (size & 1) sum += data[size - 1];
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

uint16_t NextSequence() {
  static std::atomic<uint16_t> sequence{0};
  return ++sequence;
}

}  // namespace

std::string WebServiceHost() {
  std::string host = SiteSetting("web_host", "");
  size_t colon = host.find(':');
  return colon == std::string::npos ? host : host.substr(0, colon);
}

namespace {

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Whether a datagram read from the socket is the reply to the request with
// that identifier and sequence sent to address. A raw socket sees every
// ICMP datagram of the machine (other programs' pings, our own requests on
// the loopback), so the sender and the identifier must be ours too; on a
// datagram socket the system keeps only our replies and puts its own
// identifier in them.
bool IsOurReply(const net::IcmpDatagram& d, uint32_t address, uint16_t id, uint16_t seq) {
  size_t off = 0;
  if (d.hasIpHeader) {
    if (d.bytes.size() < 20) return false;
    off = static_cast<size_t>(d.bytes[0] & 0x0F) * 4;
    uint32_t from = 0;
    std::memcpy(&from, d.bytes.data() + 12, sizeof from);
    if (from != address) return false;
  }
  if (d.bytes.size() < off + 8) return false;
  const uint8_t* icmp = d.bytes.data() + off;
  if (icmp[0] != 0 || Get16(icmp + 6) != seq) return false;
  return !d.hasIpHeader || Get16(icmp + 4) == id;
}

}  // namespace

uint16_t PingIdentifier() { return static_cast<uint16_t>(::GetCurrentProcessId() & 0xFFFF); }

bool PingOn(net::IcmpSocket& socket, uint32_t address, int timeoutMs) {
  const uint16_t id = PingIdentifier();
  const uint16_t seq = NextSequence();
  uint8_t request[44] = {8,
                         0,
                         0,
                         0,
                         static_cast<uint8_t>(id & 0xFF),
                         static_cast<uint8_t>(id >> 8),
                         static_cast<uint8_t>(seq & 0xFF),
                         static_cast<uint8_t>(seq >> 8)};
  const uint16_t sum = Checksum(request, sizeof request);
  request[2] = static_cast<uint8_t>(sum & 0xFF);
  request[3] = static_cast<uint8_t>(sum >> 8);
  if (!socket.SendTo(address, request, sizeof request)) {
    LogError("发送ICMP报文 sendto错误,errcode = " + std::to_string(socket.LastError()));
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    if (socket.WaitReadable(100) != 1) continue;
    net::IcmpDatagram d;
    if (!socket.Receive(d)) continue;
    if (IsOurReply(d, address, id, seq)) return true;  // anything else is read and dropped
  }
  LogInfo("超时！目标主机不可达！");
  return false;
}

bool PingOnce(const std::string& ip, int timeoutMs) {
  uint32_t address = 0;
  if (!net::ParseIPv4(ip, &address)) return false;
  net::IcmpSocket socket;
  if (!socket.Open()) return false;
  return PingOn(socket, address, timeoutMs);
}

void ProbeServerThread(std::stop_token stop) {
  const std::vector<std::string> ips = net::ResolveIPv4(WebServiceHost());
  if (ips.empty()) {
    LogInfo("获取ip失败，访问不到服务器，直接走代理！");
    return;
  }
  for (int i = 0; i < 3 && !stop.stop_requested(); ++i) g_serverReachable = PingOnce(ips.front(), 1000);
}
