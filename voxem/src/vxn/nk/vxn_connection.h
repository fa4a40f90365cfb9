// One websocket connection per engine id, driven by the network thread.
#pragma once
#include "voxem/src/vxn/core/vxn_buf.h"
#include "voxem/src/vxn/core/vxn_send_buf.h"
#include "voxem/src/vxn/nk/vxn_cmt.h"
#include "voxem/src/vxn/nk/vxn_nk_state.h"
#include "voxem/src/vxn/nk/vxn_select.h"
#include "voxem/src/vxn/nk/websocket/vxn_ws.h"

#include <deque>
#include <string>

struct addrinfo;  // the resolved address, from os/vxn_socket

struct vxn_pending_msg {
  int type;
  std::string bytes;
};

struct vxn_connection {
  vxn_ws ws;
  vxn_send_buf sbuf;
  std::deque<vxn_pending_msg> pending;
  vxn_buf *frame;
  addrinfo *addr;
  vxn_connect_params params;
  vxn_select_handler reg;
  vxn_timer connect_timer;
  vxn_timer idle_timer;
  long written;
  long read;
  unsigned status;  // bit 0: connected
};

enum { VXN_IDLE_TIMEOUT = 120 };

vxn_connection *vxn_connection_find(vxn_nk *nk, int id);
int vxn_connection_prepare(vxn_nk *nk, int id, vxn_nk_notify_fn notify, void *data);
// 0 when a new connection was set up, 1 when an open one is reused, -1 on failure.
int vxn_connection_connect(vxn_nk *nk, int id, const vxn_connect_params *params);
int vxn_connection_send_msg(vxn_nk *nk, int id, int type, const std::string &bytes);
void vxn_connection_discon(vxn_nk *nk, vxn_connection *c);
void vxn_connection_cancel(vxn_nk *nk, int id);
void vxn_connection_del(vxn_nk *nk, int id);
void vxn_connection_free_all(vxn_nk *nk);
// Writes from the send buffer; returns the last write state (VXN_IO_*), or 3 when the removal failed.
int vxn_fd_flush_send_buf(int fd, vxn_send_buf *sb, size_t *written);
