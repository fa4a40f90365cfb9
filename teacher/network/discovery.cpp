#include "teacher/network/discovery.h"

#include <glog/logging.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "base/logpace.h"
#include "platform/net/sock.h"
#include "platform/win/site.h"
#include "protocol/discovery.h"
#include "teacher/database/database.h"
#include "teacher/foundation/globalstate.h"
#include "teacher/foundation/msgcb.h"
#include "teacher/foundation/tool.h"

using namespace std::chrono_literals;

namespace {

// Anyone on the network may send discovery datagrams, as fast as he likes:
// a line about one the console cannot use is written at most once a second,
// with the count of those held back.
void LogUnusableDiscovery(const std::string& line) {
  static LogPace pace;
  uint64_t held = 0;
  if (!pace.Take(PaceClock::now(), &held)) return;
  LOG(WARNING) << line << (held > 0 ? " (" + std::to_string(held) + " such datagrams not logged)" : "");
}

void AnswerDiscovery(int fd, const net::Datagram& d) {
  // A datagram that fills the read buffer is longer than any the students
  // send; it is not answered.
  if (d.data.size() >= proto::kDiscoveryReadSize) {
    LogUnusableDiscovery("discovery datagram refused: too long, from " + d.fromIp + ":" + std::to_string(d.fromPort));
    return;
  }
  std::string text(reinterpret_cast<const char*>(d.data.data()), d.data.size());
  text = text.substr(0, text.find('\0'));
  proto::DiscoveryReply reply;
  if (text == proto::kDiscoveryNoSeatClient) {
    reply.with_seat = false;
  } else if (proto::IsMacText(text)) {
    // A seat plan that cannot be read answers without a seat: the machine's
    // seat check on the command channel looks it up again.
    if (CDatabase::GetInstance()->IsOpen())
      reply.seat_no = TryRead("discovery seat look-up", [&] { return CDatabase::GetSeatNoByMac(text); }).value_or(0);
  } else {
    // A machine without a usable MAC address (none, or not six bytes) must
    // still find the console; it gets no seat, and its text is never looked up.
    LogUnusableDiscovery("discovery datagram without a MAC address text from " + d.fromIp + ":" +
                         std::to_string(d.fromPort) + "; answered without a seat");
  }
  reply.teacher_name = g_realNameStr.Get();
  reply.exam_name = g_examNameStr.Get();
  wire::Bytes bytes = reply.Encode();
  net::SendDatagram(fd, bytes.data(), bytes.size(), d.fromIp, d.fromPort, d.localIp);
}

}  // namespace

namespace classroom {

// Addresses come from the interfaces; the host name of a Debian machine
// resolves to 127.0.1.1.
void Discovery::GetLocalIps(int port) {
  g_udpPort = port;
  bool found = false;
  for (const std::string& ip : ::GetLocalIps()) {
    LOG(INFO) << "本机所有IP:" << ip;
    if (!found && !ip.empty()) {
      g_localIpStr = ip;
      found = true;
    }
  }
}

void Discovery::Start(int port) {
  threads_.Start([this, port] { RunAutoBind(port); });
}

Discovery::~Discovery() {
  stopping_ = true;
  socket_.Stop();
  threads_.JoinAll();
}

int Discovery::RunAutoBind(int port) {
  socket_.Stop();
  std::this_thread::sleep_for(100ms);
  int fd = net::UdpSocket();
  if (!socket_.Publish(fd, stopping_)) return 0;
  net::SetBroadcast(fd);
  net::SetPacketInfo(fd);
  GetLocalIps(port);
  // Bound to every address: a socket bound to one unicast address never sees
  // datagrams sent to 255.255.255.255. Answers leave from the address each
  // datagram arrived on.
  if (fd < 0 || !net::Bind(fd, "", port)) {
    LOG(ERROR) << "自动绑定UDP失败";
    socket_.Release(fd);
    PostToMainWnd(UdpErrCb, port);
    return 0;
  }
  PostToMainWnd(UdpOkCb, port);
  LOG(INFO) << "UDP server 开始监听 IP:" << g_localIpStr.Get() << " PORT:" << port;
  net::Datagram d;
  while (net::RecvDatagram(fd, proto::kDiscoveryReadSize, &d) && socket_.Get() == fd) {
    AnswerDiscovery(fd, d);
  }
  socket_.Release(fd);
  LOG(INFO) << "工作线程 CSocketServer::RunAutoBind 结束";
  return 0;
}

// ---- wake-up -------------------------------------------------------------------

void Discovery::SetWakeUpTarget(const std::string& ip, int port, std::function<std::vector<std::string>()> addresses) {
  MutexLock guard(wakeLock_);
  wakeIp_ = ip;
  wakePort_ = port;
  wakeAddresses_ = std::move(addresses);
}

void Discovery::BroadCastUdpStart() {
  std::function<std::vector<std::string>()> lister;
  {
    MutexLock guard(wakeLock_);
    lister = wakeAddresses_;
  }
  for (const std::string& ip : lister ? lister() : ::GetLocalIps()) BroadCastUdp(ip);
  LOG(INFO) << "broad cast udp: start";
}

void Discovery::BroadCastUdp(const std::string& ip) {
  if (ip.empty()) {
    LOG(INFO) << "BroadCastUdp IP empty!";
    return;
  }
  std::string target;
  int port;
  {
    MutexLock guard(wakeLock_);
    target = wakeIp_;
    port = wakePort_ != 0 ? wakePort_ : SiteSettingInt("wake_port", proto::kWakeUpPort);
  }
  std::string subnet = ip.substr(0, ip.rfind('.') + 1) + "255";
  int fd = net::UdpSocket();
  if (fd < 0) {
    std::printf("socket init error!\n");
    return;
  }
  LOG(INFO) << "Boardcast IP=" << subnet << ", Port=" << port;
  if (!net::Bind(fd, ip, 0)) LOG(INFO) << "BroadCastUdp bind local ip error! IP->" << ip;
  net::SetBroadcast(fd);
  net::SendDatagram(fd, proto::kWakeUpStart.data(), proto::kWakeUpStart.size(), target, port);
  net::Close(fd);
}

}  // namespace classroom
