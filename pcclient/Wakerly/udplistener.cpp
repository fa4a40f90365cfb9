#include "pcclient/Wakerly/udplistener.h"

#include <cstdint>
#include <string>

#include "base/logpace.h"
#include "pcclient/Wakerly/clientlauncher.h"
#include "pcclient/common/helpers.h"
#include "pcclient/common/processlog.h"
#include "protocol/discovery.h"

namespace wakerly {

namespace {

std::string RecordedConsoleIp() {
  return smallprog::ReadIniString("config", "ip", "", smallprog::GetModuleDir() + "/history.ini");
}

// Anyone on the network may send orders, as fast as he likes: the lines of
// each kind of order reach the log at most once a second, the first of them
// with the count of the orders of that kind not logged in between.
struct OrderLogPaces {
  LogPace foreignSender;
  LogPace foreignClose;
  LogPace unknown;
  LogPace start;
};

OrderLogPaces& Paces() {
  static OrderLogPaces paces;
  return paces;
}

// True when a line of pace's kind may be written now; *heldNote then tells
// the orders held back since the last one, or is empty.
bool TakePace(LogPace& pace, std::string* heldNote) {
  uint64_t held = 0;
  if (!pace.Take(PaceClock::now(), &held)) return false;
  *heldNote = held == 0 ? "" : " (" + std::to_string(held) + " more such orders not logged)";
  return true;
}

void LogForeignSender(const std::string& recordedIp, const std::string& fromIp, const std::string& order) {
  std::string heldNote;
  if (!TakePace(Paces().foreignSender, &heldNote)) return;
  smallprog::LogInfo("Wakerly 收到未知IP的命令，由于该IP不是历史记录上的IP，因此丢弃该命令" + heldNote);
  smallprog::LogInfo("HistoryIP： " + recordedIp);
  smallprog::LogInfo("fromIP： " + fromIp);
  smallprog::LogInfo("命令： " + order);
}

// Binds the order socket; -1 when that fails.
int BindOrderSocket(int port) {
  int fd = net::UdpSocket();
  if (fd < 0) return -1;
  net::SetBroadcast(fd);
  if (!net::Bind(fd, "0.0.0.0", port)) {
    net::Close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

OrderResult HandleOrder(const net::Datagram& datagram) {
  const std::string recordedIp = RecordedConsoleIp();
  const std::string order(proto::WakeUpOrderText(datagram.data.data(), datagram.data.size()));
  if (order == proto::kWakeUpClose) {
    // The student client sends it to 127.0.0.1 from this machine; nobody
    // else may end the agent.
    if (net::IsLoopbackIp(datagram.fromIp)) return OrderResult::kClose;
    std::string heldNote;
    if (TakePace(Paces().foreignClose, &heldNote))
      smallprog::LogInfo("Wakerly 收到非本机发来的close命令，丢弃该命令，fromIP： " + datagram.fromIp + heldNote);
    return OrderResult::kGoOn;
  }
  if (!recordedIp.empty() && recordedIp != datagram.fromIp) {
    LogForeignSender(recordedIp, datagram.fromIp, order);
    return OrderResult::kGoOn;
  }
  std::string heldNote;
  if (order == proto::kWakeUpStart) {
    // Every start is obeyed; a start that finds the client running is
    // logged only when its kind's line may be written.
    const bool logged = TakePace(Paces().start, &heldNote);
    if (logged) smallprog::LogInfo("get message: " + order + heldNote);
    StartClientUnlessRunning(logged);
  } else if (TakePace(Paces().unknown, &heldNote)) {
    smallprog::LogInfo("get unknown message :" + order + heldNote);
  }
  return OrderResult::kGoOn;
}

void RunUdpListener(int port) {
  const int fd = BindOrderSocket(port);
  if (fd < 0) {
    smallprog::LogError("auto run bind udp fail!");
    return;
  }
  smallprog::LogInfo("auto run bind udp success!");
  net::Datagram datagram;
  for (;;) {
    // A failed receive, and a datagram too long to be an order (the system
    // cuts it to the buffer and only marks it), are skipped without a word.
    if (!net::RecvDatagram(fd, proto::kWakeUpMaxSize, &datagram) || datagram.truncated) continue;
    if (HandleOrder(datagram) == OrderResult::kClose) break;
  }
  smallprog::LogInfo("receive close order");
  net::Close(fd);
  smallprog::LogInfo("Wakerly close");
}

}  // namespace wakerly
