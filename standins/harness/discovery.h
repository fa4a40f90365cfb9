// Discovery datagrams of a student machine, and a listener for the
// datagrams the console sends (such as the wake-up "start").
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "standins/harness/record.h"

namespace harness {

// The text a client sends when it wants no seat number.
constexpr const char* kClientProbe = "vudaze udp client 1";

// Sends payload as one datagram to host:port (with SO_BROADCAST when
// broadcast is set) and collects the replies that arrive within wait_ms, each
// recorded with channel "discovery". An empty list when nothing came back or
// the datagram could not be sent.
std::vector<Received> Discover(const std::string& host, int port, const std::string& payload, int wait_ms,
                               bool broadcast = false, Recorder* record = nullptr, const std::string& student = "");

class DatagramListener {
 public:
  DatagramListener() = default;
  ~DatagramListener();
  DatagramListener(const DatagramListener&) = delete;
  DatagramListener& operator=(const DatagramListener&) = delete;

  // Binds 0.0.0.0:port with address and port reuse, so that several
  // listeners on one machine all get broadcasts. Port 0 picks a free port.
  bool Bind(int port);
  int port() const { return port_; }
  // The next datagram (channel "udp"), recorded when a recorder is given.
  std::optional<Received> Receive(int timeout_ms, Recorder* record = nullptr, const std::string& student = "");

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace harness
