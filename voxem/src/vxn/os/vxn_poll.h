// Waiting for sockets to become ready.
#pragma once
#include <cstddef>

enum { VXN_POLL_READ = 1, VXN_POLL_WRITE = 2 };

struct vxn_poll_fd {
  int fd;
  int want;       // VXN_POLL_READ and/or VXN_POLL_WRITE
  bool ready;     // anything at all came for it
  bool readable;  // data, or a hang-up, to read
  bool writable;
  bool error;  // an error, or a descriptor that is not open
};

// Waits at most timeout_ms (-1: without a limit) until one of the n is
// ready and fills in what came. The number of ready ones, 0 when the time
// ran out, -1 on failure (errno tells why).
int vxn_poll(vxn_poll_fd *fds, size_t n, int timeout_ms);
// The same for one socket; true when anything came for it in time.
bool vxn_poll_one(int fd, int want, int timeout_ms);
