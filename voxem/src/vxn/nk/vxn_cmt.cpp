#include "voxem/src/vxn/nk/vxn_cmt.h"

#include "voxem/src/vxn/core/vxn_log.h"
#include "voxem/src/vxn/os/vxn_socket.h"

#include <cerrno>
#include <cstring>
#include <new>

vxn_cmt *vxn_cmt_new(int type, const void *payload, size_t len) {
  vxn_cmt *cmt = new (std::nothrow) vxn_cmt;
  if (!cmt) return nullptr;
  cmt->type = type;
  memset(&cmt->params, 0, sizeof cmt->params);
  if (payload && len) cmt->payload.assign(static_cast<const char *>(payload), len);
  return cmt;
}

void vxn_cmt_free(vxn_cmt *cmt) { delete cmt; }

vxn_cmt_pipe *vxn_cmt_pipe_new() {
  int rfd = -1;
  int wfd = -1;
  if (vxn_socket_pair(&rfd, &wfd) != 0) return nullptr;
  vxn_cmt_pipe *pipe = new (std::nothrow) vxn_cmt_pipe;
  if (!pipe) {
    vxn_socket_close(rfd);
    vxn_socket_close(wfd);
    return nullptr;
  }
  pipe->rfd = rfd;
  pipe->wfd = wfd;
  return pipe;
}

void vxn_cmt_pipe_free(vxn_cmt_pipe *pipe) {
  if (!pipe) return;
  for (auto &entry : pipe->list) vxn_cmt_free(entry.second);
  vxn_socket_close(pipe->rfd);
  vxn_socket_close(pipe->wfd);
  delete pipe;
}

int vxn_cmt_send(vxn_cmt_pipe *pipe, vxn_cmt *cmt, int engine_id) {
  if (!pipe || !cmt) {
    vxn_cmt_free(cmt);
    return -1;
  }
  {
    std::lock_guard<std::mutex> lock(pipe->mutex);
    pipe->list.emplace_back(engine_id, cmt);
  }
  // The wake-up is written outside the lock: a full socket must never hold
  // the network thread off the list. A full socket already means a wake-up
  // is pending, and the network thread takes every queued command on it.
  unsigned char byte = static_cast<unsigned char>(engine_id & 0xff);
  size_t written = 0;
  int r;
  while ((r = vxn_fd_send(pipe->wfd, &byte, 1, &written)) == VXN_IO_AGAIN && errno == EINTR) {
  }
  if (r == VXN_IO_DONE || r == VXN_IO_AGAIN) return 0;
  int err = errno;
  std::lock_guard<std::mutex> lock(pipe->mutex);
  for (auto it = pipe->list.begin(); it != pipe->list.end(); ++it) {
    if (it->second == cmt) {
      pipe->list.erase(it);
      vxn_cmt_free(cmt);
      vxn_log(" write pipe failed, errno: %d", err);
      return -1;
    }
  }
  return 0;  // the network thread has taken it already
}

int vxn_cmt_recv_all(vxn_cmt_pipe *pipe, std::deque<std::pair<int, vxn_cmt *>> *out) {
  unsigned char bytes[256];
  size_t got = 0;
  while (vxn_fd_recv(pipe->rfd, bytes, sizeof bytes, &got) == VXN_IO_DONE) {
  }
  std::lock_guard<std::mutex> lock(pipe->mutex);
  out->swap(pipe->list);
  return static_cast<int>(out->size());
}
