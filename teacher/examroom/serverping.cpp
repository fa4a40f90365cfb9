/*
 * Measures the round trip to the web service's host on a thread of its own and posts each result
 * to a window as a plain number. The thread starts in the constructor and repeats measure, post,
 * wait until the destructor asks it to stop.
 */
#include "teacher/examroom/serverping.h"

#include <glog/logging.h>

#include "platform/win/site.h"
#include "teacher/foundation/msgcb.h"
#include "teacher/foundation/ping.h"

std::string WebServiceHost() {
  std::string host = SiteSetting("web_host", "api.vudaze.example");
  const size_t slash = host.find('/');
  if (slash != std::string::npos) host.resize(slash);
  const size_t colon = host.rfind(':');
  if (colon != std::string::npos && host.find(']') == std::string::npos) host.resize(colon);
  return host;
}

int PingHostOnce(const std::string& host) {
  CPing ping;
  if (!ping.IsInitSucc()) {
    LOG(WARNING) << "pingServer: no usable ICMP socket";
    return -1;
  }
  char ips[CPing::kMaxHostIps][CPing::kHostIpSlot] = {};
  int count = 0;
  ping.GetHostIps(host, ips, &count);
  if (count <= 0) {
    LOG(WARNING) << "pingServer: host does not resolve: " << host;
    return -1;
  }
  // Only the first resolved address is pinged; the others in ips are ignored.
  return ping.Ping(ips[0], 3, 1000);
}

ServerPing::ServerPing(HWND target, PingRound round, int periodMs)
    : target_(target), round_(std::move(round)), periodMs_(periodMs) {
  LOG(INFO) << "pingServerThread host=" << WebServiceHost() << " pingNum=3, pingTimeOut=1s";
  thread_ = std::jthread([this](std::stop_token stop) { Run(stop); });
}

// Members are destroyed in reverse order, so thread_, declared last, joins while mutex_ and wake_
// still exist. A round under way is finished first.
ServerPing::~ServerPing() {
  thread_.request_stop();
  wake_.notify_all();
}

void ServerPing::Run(std::stop_token stop) {
  while (!stop.stop_requested()) {
    const int rtt = round_();
    if (stop.stop_requested()) break;
    // A window that has gone refuses the post; nothing to free for a number.
    PostMessage(target_, WM_LISTWND_CB, ShowNetWorkCb, rtt);
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is always false, so only the timeout or a stop request ends the wait.
    wake_.wait_for(lock, stop, std::chrono::milliseconds(periodMs_), [] { return false; });
  }
}
