// A console played by the test: raw sockets on loopback and bytes written out
// by hand.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/wait.h"

namespace harness_test {

// A listening TCP socket on 127.0.0.1 at a free port.
class TcpPeer {
 public:
  TcpPeer();
  ~TcpPeer();
  int port() const { return port_; }
  // An accepted connection (closed by the caller), or -1 after timeout_ms.
  int Accept(int timeout_ms = testsupport::kPatienceMs);

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Reads until n bytes are in, the stream ends or timeout_ms passes.
std::string ReadExactly(int fd, std::size_t n, int timeout_ms = testsupport::kPatienceMs);
// Reads until the stream ends (or timeout_ms passes).
std::string ReadUntilClosed(int fd, int timeout_ms = testsupport::kPatienceMs);
// The sizes of the successive receives until n bytes are in.
std::vector<std::size_t> ReadChunks(int fd, std::size_t n, int timeout_ms = testsupport::kPatienceMs);
void SendAll(int fd, std::string_view bytes);
// True when nothing arrives within ms.
bool Silent(int fd, int ms);

std::string Unhex(std::string_view hex);
std::string Hex(std::string_view bytes);
// A message of size zero bytes with the given hex pieces written at their
// offsets: the golden bytes of a layout, written out by hand.
std::string Golden(std::size_t size, const std::vector<std::pair<std::size_t, std::string>>& parts);

// A UDP socket on 127.0.0.1 at a free port.
class UdpPeer {
 public:
  UdpPeer();
  ~UdpPeer();
  int port() const { return port_; }
  // One datagram and its sender, or "" after timeout_ms.
  std::string Receive(int timeout_ms, std::string* from_addr = nullptr, int* from_port = nullptr);
  void SendTo(int port, std::string_view bytes);

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace harness_test
