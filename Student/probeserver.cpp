#include "Student/probeserver.h"

#include <chrono>
#include <cstdint>
#include <vector>

#include "Student/daylog.h"
#include "Student/proxysettings.h"
#include "platform/net/icmp.h"
#include "platform/win/site.h"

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

bool PingOnce(const std::string& ip, int timeoutMs) {
  uint32_t address = 0;
  if (!net::ParseIPv4(ip, &address)) return false;
  net::IcmpSocket socket;
  if (!socket.Open()) return false;
  const uint16_t seq = NextSequence();
  uint8_t request[44] = {8, 0, 0, 0, 0x34, 0x12, static_cast<uint8_t>(seq & 0xFF), static_cast<uint8_t>(seq >> 8)};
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
    size_t off = d.hasIpHeader && !d.bytes.empty() ? static_cast<size_t>(d.bytes[0] & 0x0F) * 4 : 0;
    if (d.bytes.size() < off + 8) continue;
    const uint8_t* icmp = d.bytes.data() + off;
    const uint16_t replySeq = static_cast<uint16_t>(icmp[6] | (icmp[7] << 8));
    if (icmp[0] == 0 && replySeq == seq) return true;  // older replies are dropped
  }
  LogInfo("超时！目标主机不可达！");
  return false;
}

void ProbeServerThread(std::stop_token stop) {
  const std::vector<std::string> ips = net::ResolveIPv4(WebServiceHost());
  if (ips.empty()) {
    LogInfo("获取ip失败，访问不到服务器，直接走代理！");
    return;
  }
  for (int i = 0; i < 3 && !stop.stop_requested(); ++i) g_serverReachable = PingOnce(ips.front(), 1000);
}
