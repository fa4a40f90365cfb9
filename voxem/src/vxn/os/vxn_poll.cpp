#include "voxem/src/vxn/os/vxn_poll.h"

#include <poll.h>
#include <vector>

int vxn_poll(vxn_poll_fd *fds, size_t n, int timeout_ms) {
  std::vector<pollfd> waits(n);
  for (size_t i = 0; i < n; i++) {
    short events = 0;
    if (fds[i].want & VXN_POLL_READ) events |= POLLIN;
    if (fds[i].want & VXN_POLL_WRITE) events |= POLLOUT;
    waits[i] = pollfd{fds[i].fd, events, 0};
  }
  int ready = poll(waits.data(), waits.size(), timeout_ms);
  for (size_t i = 0; i < n; i++) {
    short rev = ready > 0 ? waits[i].revents : 0;
    fds[i].ready = rev != 0;
    fds[i].readable = (rev & (POLLIN | POLLHUP)) != 0;
    fds[i].writable = (rev & POLLOUT) != 0;
    fds[i].error = (rev & (POLLERR | POLLNVAL)) != 0;
  }
  return ready;
}

bool vxn_poll_one(int fd, int want, int timeout_ms) {
  vxn_poll_fd one{fd, want, false, false, false, false};
  return vxn_poll(&one, 1, timeout_ms) == 1;
}
