#include "platform/net/icmp.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace net {

namespace {
constexpr size_t kMaxDatagram = 256;
}

IcmpSocket::~IcmpSocket() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

bool IcmpSocket::Open() {
  fd_ = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (fd_ >= 0) {
    raw_ = true;
    return true;
  }
  lastError_ = errno;
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (fd_ < 0) {
    lastError_ = errno;
    return false;
  }
  raw_ = false;
  int on = 1;
  ::setsockopt(fd_, IPPROTO_IP, IP_RECVTTL, &on, sizeof on);
  return true;
}

bool IcmpSocket::SendTo(uint32_t address, const uint8_t* data, size_t length) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = address;
  ssize_t sent = ::sendto(fd_, data, length, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  if (sent != static_cast<ssize_t>(length)) {
    lastError_ = sent < 0 ? errno : EMSGSIZE;
    return false;
  }
  return true;
}

int IcmpSocket::WaitReadable(int timeoutMs) {
  pollfd pfd{fd_, POLLIN, 0};
  int ready = ::poll(&pfd, 1, timeoutMs);
  if (ready < 0) {
    lastError_ = errno;
    return errno == EINTR ? 0 : -1;
  }
  return ready > 0 && (pfd.revents & POLLIN) ? 1 : (ready > 0 ? -1 : 0);
}

bool IcmpSocket::Receive(IcmpDatagram& out) {
  uint8_t buffer[kMaxDatagram];
  alignas(cmsghdr) char control[64];
  iovec iov{buffer, sizeof buffer};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t n = ::recvmsg(fd_, &msg, MSG_DONTWAIT);
  if (n < 0) {
    lastError_ = errno;
    return false;
  }
  out.bytes.assign(buffer, buffer + n);
  out.hasIpHeader = raw_;
  out.ttl = 0;
  if (raw_) {
    if (n >= 9) {
      out.ttl = buffer[8];
    }
    return true;
  }
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL) {
      int ttl = 0;
      std::memcpy(&ttl, CMSG_DATA(c), sizeof ttl);
      out.ttl = ttl;
    }
  }
  return true;
}

std::vector<std::string> ResolveIPv4(const std::string& host) {
  std::vector<std::string> texts;
  if (host.empty()) {
    return texts;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_RAW;  // one answer per address, not per socket type
  addrinfo* result = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0) {
    return texts;
  }
  for (addrinfo* a = result; a != nullptr; a = a->ai_next) {
    char text[INET_ADDRSTRLEN];
    const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
    if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) != nullptr) {
      texts.emplace_back(text);
    }
  }
  ::freeaddrinfo(result);
  return texts;
}

bool ParseIPv4(const std::string& text, uint32_t* address) {
  in_addr parsed{};
  if (::inet_pton(AF_INET, text.c_str(), &parsed) != 1) {
    return false;
  }
  *address = parsed.s_addr;
  return true;
}

}  // namespace net
