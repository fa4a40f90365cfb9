#include "standins/harness/discovery.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "standins/harness/net.h"

namespace harness {

namespace {

std::optional<Received> ReceiveDatagram(int fd, int timeout_ms, const char* channel) {
  if (!WaitReadable(fd, timeout_ms)) return std::nullopt;
  char buf[65536];
  sockaddr_in from{};
  socklen_t len = sizeof from;
  ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
  if (n < 0) return std::nullopt;
  Received r;
  Stamp(r);
  r.channel = channel;
  r.bytes.assign(buf, static_cast<std::size_t>(n));
  r.from = AddressText(from);
  return r;
}

}  // namespace

std::vector<Received> Discover(const std::string& host, int port, const std::string& payload, int wait_ms,
                               bool broadcast, Recorder* record, const std::string& student) {
  std::vector<Received> replies;
  sockaddr_in to;
  if (!ResolveIpv4(host, port, &to)) return replies;
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return replies;
  int on = broadcast ? 1 : 0;
  setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  if (sendto(fd, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
      static_cast<ssize_t>(payload.size())) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    for (;;) {
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
      if (left <= 0) break;
      auto r = ReceiveDatagram(fd, static_cast<int>(left), "discovery");
      if (!r) break;
      r->student = student;
      if (record) record->Write(*r);
      replies.push_back(std::move(*r));
    }
  }
  close(fd);
  return replies;
}

DatagramListener::~DatagramListener() {
  if (fd_ >= 0) close(fd_);
}

bool DatagramListener::Bind(int port) {
  if (fd_ >= 0) close(fd_);
  fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return false;
  int one = 1;
  setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  setsockopt(fd_, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  socklen_t len = sizeof addr;
  if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(fd_);
    fd_ = -1;
    return false;
  }
  port_ = ntohs(addr.sin_port);
  return true;
}

std::optional<Received> DatagramListener::Receive(int timeout_ms, Recorder* record, const std::string& student) {
  if (fd_ < 0) return std::nullopt;
  auto r = ReceiveDatagram(fd_, timeout_ms, "udp");
  if (r) {
    r->student = student;
    if (record) record->Write(*r);
  }
  return r;
}

}  // namespace harness
