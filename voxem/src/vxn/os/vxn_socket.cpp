#include "voxem/src/vxn/os/vxn_socket.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

addrinfo *vxn_socket_resolve(const char *host, const char *port) {
  addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_CANONNAME;
  addrinfo *res = nullptr;
  if (getaddrinfo(host, port, &hints, &res) != 0) return nullptr;
  return res;
}

void vxn_socket_free_address(addrinfo *addr) {
  if (addr) freeaddrinfo(addr);
}

int vxn_socket_connect(const addrinfo *addr, bool *in_progress) {
  *in_progress = false;
  int fd = socket(addr->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  int sndbuf = 1024;  // small, so that back-pressure shows early
  if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) != 0 ||
      setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0 ||
      setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf) != 0) {
    close(fd);
    return -1;
  }
  if (connect(fd, addr->ai_addr, addr->ai_addrlen) == 0) return fd;
  if (errno == EINPROGRESS || errno == EWOULDBLOCK) {
    *in_progress = true;
    return fd;
  }
  close(fd);
  return -1;
}

int vxn_fd_send(int fd, const void *bytes, size_t n, size_t *written) {
  const char *p = static_cast<const char *>(bytes);
  *written = 0;
  while (*written < n) {
    ssize_t r = send(fd, p + *written, n - *written, MSG_NOSIGNAL);
    if (r > 0) {
      *written += static_cast<size_t>(r);
      continue;
    }
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return VXN_IO_AGAIN;
    if (r < 0 && (errno == EPIPE || errno == ECONNRESET || errno == ENOTCONN)) return VXN_IO_BROKEN;
    return r == 0 ? VXN_IO_AGAIN : VXN_IO_ERROR;
  }
  return VXN_IO_DONE;
}

int vxn_fd_recv(int fd, void *bytes, size_t n, size_t *got) {
  *got = 0;
  ssize_t r = recv(fd, bytes, n, 0);
  if (r > 0) {
    *got = static_cast<size_t>(r);
    return VXN_IO_DONE;
  }
  if (r == 0) return VXN_IO_BROKEN;
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return VXN_IO_AGAIN;
  if (errno == ECONNRESET || errno == EPIPE || errno == ENOTCONN) return VXN_IO_BROKEN;
  return VXN_IO_ERROR;
}

void vxn_socket_close(int fd) {
  if (fd >= 0) close(fd);
}

bool vxn_socket_connected(int fd) {
  int err = 0;
  socklen_t len = sizeof err;
  return getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
}

int vxn_socket_pair(int *first, int *second) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return -1;
  fcntl(sv[0], F_SETFL, fcntl(sv[0], F_GETFL) | O_NONBLOCK);
  fcntl(sv[1], F_SETFL, fcntl(sv[1], F_GETFL) | O_NONBLOCK);
  *first = sv[0];
  *second = sv[1];
  return 0;
}
