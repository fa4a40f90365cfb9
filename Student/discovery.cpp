#include "Student/discovery.h"

#include <memory>

#include "base/threadsafety.h"
#include "Student/clientmsg.h"
#include "Student/daylog.h"
#include "Student/fileutil.h"
#include "Student/selectipwnd.h"
#include "Student/versionini.h"
#include "platform/net/sock.h"
#include "platform/win/netinfo.h"
#include "platform/win/payload.h"
#include "platform/win/site.h"
#include "protocol/discovery.h"

namespace {

// One search at a time: two would read each other's replies.
Mutex g_runLock;

constexpr int kPortsTried = 4;
constexpr int kReplyWaitMs = 100;

bool IsServerMarker(const net::Datagram& d) {
  std::string text(reinterpret_cast<const char*>(d.data.data()), d.data.size());
  text = text.substr(0, text.find('\0'));
  return text == proto::kDiscoveryServerMarker;
}

// The reply as received, zero-filled to its full size.
proto::DiscoveryReply ReadReply(const net::Datagram& d) {
  std::vector<uint8_t> full(proto::DiscoveryReply::kSize, 0);
  std::copy_n(d.data.begin(), std::min(d.data.size(), full.size()), full.begin());
  return proto::DiscoveryReply::Decode(full.data(), full.size()).value_or(proto::DiscoveryReply{});
}

void TakeReply(const net::Datagram& d, DiscoveryResult& result) {
  LogInfo("收到UDP 回应： 报文长度： " + std::to_string(d.data.size()));
  if (!IsServerMarker(d)) {
    LogInfo(std::string("UDP 回应与 ：") + std::string(proto::kDiscoveryServerMarker) + "不相等！");
    return;
  }
  proto::DiscoveryReply reply = ReadReply(d);
  LogInfo("收到监考机UDP报文回复，监考机IP: " + d.fromIp + " 监考机端口：" + std::to_string(d.fromPort) +
          " 监考机老师： " + reply.teacher_name + " 考试名称：" + reply.exam_name);
  for (const FoundConsole& c : result.consoles) {
    if (c.ip == d.fromIp) {
      LogInfo("已经收到过该监考机的回应，放弃该条回应消息，ip=" + d.fromIp);
      return;
    }
  }
  result.consoles.push_back({d.fromIp, d.fromPort, reply});
}

}  // namespace

DiscoveryResult BroadcastDiscovery(const std::string& mac) {
  MutexLock serial(g_runLock);
  DiscoveryResult result;
  const int first = SiteSettingInt("discovery_first_port", proto::kDiscoveryFirstPort);
  const std::string address = SiteSetting("discovery_address", "255.255.255.255");
  int fd = net::UdpSocket();
  if (fd == net::kNoSocket) return result;
  net::SetBroadcast(fd);
  for (int port = first; port < first + kPortsTried; ++port) {
    if (net::SendDatagram(fd, mac.data(), mac.size(), address, port) < 0) {
      LogError("send to socket: " + std::to_string(fd) + " fail！ error code: " + std::to_string(net::LastError()));
      break;
    }
    if (!net::WaitReadable(fd, kReplyWaitMs)) continue;
    net::Datagram d;
    if (net::RecvDatagram(fd, proto::DiscoveryReply::kSize, &d)) TakeReply(d, result);
  }
  net::Close(fd);
  return result;
}

void RunUdp(std::string mac) {
  LogInfo("开始RunUdp，自动连接监考机...");
  auto result = std::make_unique<DiscoveryResult>(BroadcastDiscovery(mac));
  LogInfo("广播报文完成。");
  int32_t report = Mt_UdpMultiIPs;
  if (result->consoles.empty()) {
    LogError("没有收到监考机回应！自动绑定udp失败");
    report = Mt_UdpErr;
  } else if (result->consoles.size() == 1) {
    LogInfo("监考机UDP回复数：1");
    std::string saved = ReadVersionIni("config", "ip", "", GetModuleDir() + "/history.ini");
    if (saved == result->consoles[0].ip) report = Mt_UdpOk;
  } else {
    LogInfo("监考机UDP回复数：" + std::to_string(result->consoles.size()));
  }
  PostPayload(g_hStudentMainWnd, kWmClient, report, std::move(result));
}

void RunChooserRefresh(std::string mac) {
  DiscoveryResult result = BroadcastDiscovery(mac);
  PublishConsoleList(std::move(result.consoles));
  ::PostMessage(g_hSelectIPWnd, kWmSelectIpRefreshed, 2, 0);
}

bool GetLocalIps(const std::string& ip) {
  std::vector<std::string> mine = GetLocalIpv4Addresses();
  for (const std::string& a : mine) LogInfo("本机所有IP:" + a);
  return !mine.empty() && mine.front() == ip;
}

void RecordConsoleSeat(std::vector<FoundConsole>& list, const std::string& consoleIp, int32_t seat) {
  if (seat <= 0) return;
  for (FoundConsole& c : list) {
    if (c.ip == consoleIp) c.reply.seat_no = seat;
  }
}
