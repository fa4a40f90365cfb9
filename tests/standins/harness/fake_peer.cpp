#include "tests/standins/harness/fake_peer.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace harness_test {

namespace {

sockaddr_in Loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

int BoundSocket(int type, int* port) {
  int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  sockaddr_in a = Loopback(0);
  socklen_t len = sizeof a;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    throw std::runtime_error("cannot bind a test socket");
  }
  *port = ntohs(a.sin_port);
  return fd;
}

bool Readable(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, timeout_ms) > 0;
}

long MsLeft(std::chrono::steady_clock::time_point until) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
}

}  // namespace

TcpPeer::TcpPeer() {
  fd_ = BoundSocket(SOCK_STREAM, &port_);
  listen(fd_, 128);
}

TcpPeer::~TcpPeer() { close(fd_); }

int TcpPeer::Accept(int timeout_ms) {
  if (!Readable(fd_, timeout_ms)) return -1;
  return accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
}

std::string ReadExactly(int fd, std::size_t n, int timeout_ms) {
  std::string out;
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  char buf[65536];
  while (out.size() < n) {
    long left = MsLeft(until);
    if (left <= 0 || !Readable(fd, static_cast<int>(left))) break;
    ssize_t r = recv(fd, buf, std::min(sizeof buf, n - out.size()), 0);
    if (r <= 0) break;
    out.append(buf, static_cast<std::size_t>(r));
  }
  return out;
}

std::string ReadUntilClosed(int fd, int timeout_ms) {
  std::string out;
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  char buf[65536];
  for (;;) {
    long left = MsLeft(until);
    if (left <= 0 || !Readable(fd, static_cast<int>(left))) break;
    ssize_t r = recv(fd, buf, sizeof buf, 0);
    if (r <= 0) break;
    out.append(buf, static_cast<std::size_t>(r));
  }
  return out;
}

std::vector<std::size_t> ReadChunks(int fd, std::size_t n, int timeout_ms) {
  std::vector<std::size_t> chunks;
  std::size_t total = 0;
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  char buf[65536];
  while (total < n) {
    long left = MsLeft(until);
    if (left <= 0 || !Readable(fd, static_cast<int>(left))) break;
    ssize_t r = recv(fd, buf, std::min(sizeof buf, n - total), 0);
    if (r <= 0) break;
    chunks.push_back(static_cast<std::size_t>(r));
    total += static_cast<std::size_t>(r);
  }
  return chunks;
}

void SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t r = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (r <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(r));
  }
}

bool Silent(int fd, int ms) {
  if (!Readable(fd, ms)) return true;
  char c;
  return recv(fd, &c, 1, MSG_PEEK) == 0;  // the end of the stream is silence too
}

std::string Unhex(std::string_view hex) {
  auto digit = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(digit(hex[i]) * 16 + digit(hex[i + 1])));
  }
  return out;
}

std::string Hex(std::string_view bytes) {
  static const char d[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(d[c >> 4]);
    out.push_back(d[c & 15]);
  }
  return out;
}

std::string Golden(std::size_t size, const std::vector<std::pair<std::size_t, std::string>>& parts) {
  std::string out(size, '\0');
  for (const auto& [offset, hex] : parts) {
    std::string bytes = Unhex(hex);
    out.replace(offset, bytes.size(), bytes);
  }
  return out.substr(0, size);
}

UdpPeer::UdpPeer() { fd_ = BoundSocket(SOCK_DGRAM, &port_); }

UdpPeer::~UdpPeer() { close(fd_); }

std::string UdpPeer::Receive(int timeout_ms, std::string* from_addr, int* from_port) {
  if (!Readable(fd_, timeout_ms)) return {};
  char buf[65536];
  sockaddr_in from{};
  socklen_t len = sizeof from;
  ssize_t r = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
  if (r < 0) return {};
  if (from_addr) {
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    *from_addr = text;
  }
  if (from_port) *from_port = ntohs(from.sin_port);
  return std::string(buf, static_cast<std::size_t>(r));
}

void UdpPeer::SendTo(int port, std::string_view bytes) {
  sockaddr_in to = Loopback(port);
  sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

}  // namespace harness_test
