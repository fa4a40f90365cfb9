#include "voxem/src/vxn/nk/vxn_nk_io.h"

#include "voxem/src/vxn/core/vxn_log.h"
#include "voxem/src/vxn/os/vxn_poll.h"
#include "voxem/src/vxn/os/vxn_socket.h"

#include <cerrno>
#include <chrono>
#include <cstring>

namespace {
using clock_type = std::chrono::steady_clock;

int ms_left(clock_type::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Connects with a deadline; returns the socket (non-blocking) or -1.
int connect_until(const addrinfo *ai, clock_type::time_point deadline) {
  bool in_progress = false;
  int fd = vxn_socket_connect(ai, &in_progress);
  if (fd < 0 || !in_progress) return fd;
  if (vxn_poll_one(fd, VXN_POLL_WRITE, ms_left(deadline)) && vxn_socket_connected(fd)) return fd;
  vxn_socket_close(fd);
  return -1;
}

// The reply is complete when the peer closes, or when the body announced by
// Content-Length has arrived.
bool reply_complete(const std::string &reply) {
  size_t end = reply.find("\r\n\r\n");
  if (end == std::string::npos) return false;
  std::string head = reply.substr(0, end);
  for (char &ch : head) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
  size_t cl = head.find("\r\ncontent-length:");
  if (cl == std::string::npos) return false;
  size_t body = strtoul(head.c_str() + cl + 17, nullptr, 10);
  return reply.size() >= end + 4 + body;
}
}  // namespace

int vxn_server_list_get(const char *url, char *out, size_t size, int timeout_s) {
  std::string rest(url);
  size_t scheme = rest.find("://");
  if (scheme != std::string::npos) rest = rest.substr(scheme + 3);
  std::string hostport = rest.substr(0, rest.find('/'));
  std::string path = rest.find('/') == std::string::npos ? "" : rest.substr(rest.find('/') + 1);
  std::string host = hostport, port = "80";
  if (hostport.find(':') != std::string::npos) {
    host = hostport.substr(0, hostport.find(':'));
    port = hostport.substr(hostport.find(':') + 1);
  }
  addrinfo *ai = vxn_socket_resolve(host.c_str(), port.c_str());
  if (!ai) return -1;
  if (timeout_s <= 0) timeout_s = 10;
  auto deadline = clock_type::now() + std::chrono::seconds(timeout_s);
  int fd = connect_until(ai, deadline);
  vxn_socket_free_address(ai);
  if (fd < 0) return -1;
  std::string req = "GET /" + path + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
  size_t sent = 0;
  while (sent < req.size()) {
    if (!vxn_poll_one(fd, VXN_POLL_WRITE, ms_left(deadline))) {
      vxn_socket_close(fd);
      return -1;
    }
    size_t n = 0;
    int r = vxn_fd_send(fd, req.data() + sent, req.size() - sent, &n);
    if (r != VXN_IO_DONE && r != VXN_IO_AGAIN) {
      vxn_socket_close(fd);
      return -1;
    }
    sent += n;
  }
  std::string reply;
  char buf[4096];
  while (reply.size() < 4096 && !reply_complete(reply)) {
    if (!vxn_poll_one(fd, VXN_POLL_READ, ms_left(deadline))) break;  // time is up: what has arrived is the reply
    size_t n = 0;
    int r = vxn_fd_recv(fd, buf, sizeof buf, &n);
    if (r == VXN_IO_AGAIN) continue;
    if (r != VXN_IO_DONE) break;
    reply.append(buf, n);
  }
  vxn_socket_close(fd);
  if (reply.size() > 4096) reply.resize(4096);
  size_t n = reply.size() < size ? reply.size() : size;
  memcpy(out, reply.data(), n);
  return static_cast<int>(n);
}

int vxn_fastest_server(const std::vector<std::string> &list, std::string *out, int wait_ms) {
  struct candidate {
    const std::string *url;
    int fd;
    bool connected;
  };
  std::vector<candidate> cands;
  int result = -1;
  for (const std::string &url : list) {
    std::string rest = url;
    size_t scheme = rest.find("://");
    if (scheme != std::string::npos) rest = rest.substr(scheme + 3);
    std::string host = rest, port = "80";
    if (rest.find(':') != std::string::npos) {
      host = rest.substr(0, rest.find(':'));
      port = rest.substr(rest.find(':') + 1, 7);
    }
    addrinfo *ai = vxn_socket_resolve(host.c_str(), port.c_str());
    if (!ai) continue;  // for example a port followed by a path
    bool in_progress = false;
    int fd = vxn_socket_connect(ai, &in_progress);
    vxn_socket_free_address(ai);
    if (fd < 0) continue;
    cands.push_back(candidate{&url, fd, !in_progress});
  }
  // Wait for the first established connection; a refused one is not an answer.
  auto deadline = clock_type::now() + std::chrono::milliseconds(wait_ms);
  bool any = false;
  for (const candidate &c : cands) any = any || c.connected;
  while (!any && !cands.empty()) {
    std::vector<vxn_poll_fd> fds;
    for (const candidate &c : cands) fds.push_back(vxn_poll_fd{c.fd, VXN_POLL_WRITE, false, false, false, false});
    int left = ms_left(deadline);
    if (vxn_poll(fds.data(), fds.size(), left) <= 0) break;
    bool pending = false;
    for (size_t i = 0; i < cands.size(); i++) {
      if (cands[i].fd < 0) continue;
      if (!fds[i].ready) {
        pending = true;
        continue;
      }
      if (vxn_socket_connected(cands[i].fd)) {
        cands[i].connected = true;
        any = true;
      } else {
        vxn_socket_close(cands[i].fd);
        cands[i].fd = -1;
      }
    }
    if (!any) {
      // drop the failed ones from the next wait
      std::vector<candidate> alive;
      for (const candidate &c : cands)
        if (c.fd >= 0) alive.push_back(c);
      cands.swap(alive);
      if (!pending || left == 0) break;
    }
  }
  for (candidate &c : cands) {
    if (c.fd >= 0 && !c.connected) c.connected = vxn_poll_one(c.fd, VXN_POLL_WRITE, 0) && vxn_socket_connected(c.fd);
  }
  for (const candidate &c : cands) {
    if (c.fd < 0) continue;
    if (result != 0 && c.connected) {
      *out = *c.url;
      result = 0;
    }
    vxn_socket_close(c.fd);
  }
  return result;
}
