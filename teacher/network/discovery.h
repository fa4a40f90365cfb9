// Discovery of the console on the classroom network: the thread that answers
// the student machines' datagrams, and the wake-up broadcast. The rest of the
// console includes teacher/network/socketserver.h; the class is the network's own.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "base/threadsafety.h"
#include "teacher/network/netparts.h"

namespace classroom {

// Discovery: the thread that answers the student machines' datagrams, and the
// target of the wake-up broadcast.
class Discovery {
 public:
  Discovery() = default;
  Discovery(const Discovery&) = delete;
  Discovery& operator=(const Discovery&) = delete;
  ~Discovery();

  void Start(int port);
  int RunAutoBind(int port);  // the thread procedure

  void SetWakeUpTarget(const std::string& ip, int port, std::function<std::vector<std::string>()> addresses)
      EXCLUDES(wakeLock_);
  void BroadCastUdpStart() EXCLUDES(wakeLock_);
  void BroadCastUdp(const std::string& ip) EXCLUDES(wakeLock_);

 private:
  // Notes the local addresses (the first is g_localIpStr) and the port.
  static void GetLocalIps(int port);

  std::atomic<bool> stopping_{false};
  SharedSocket socket_;
  Mutex wakeLock_;
  std::string wakeIp_ GUARDED_BY(wakeLock_) = "255.255.255.255";
  // The agents' port: the site's "wake_port" setting unless a test sets one.
  int wakePort_ GUARDED_BY(wakeLock_) = 0;
  std::function<std::vector<std::string>()> wakeAddresses_ GUARDED_BY(wakeLock_);
  OwnedThreads threads_;  // last: joined before the rest goes
};

}  // namespace classroom
