#include "voxem/src/vxn/nk/vxn_connection.h"

#include "voxem/src/vxn/core/vxn_log.h"
#include "voxem/src/vxn/os/vxn_socket.h"

#include <algorithm>
#include <cstring>

static int _connection_process(vxn_select_handler *h);
static int _connection_ws_notify(void *owner, int opcode, const unsigned char *payload, size_t len);

// Connections belong to the one network layer of the process.
static vxn_nk *_nk_of(vxn_connection *) { return vxn_nk_state(); }

vxn_connection *vxn_connection_find(vxn_nk *nk, int id) {
  for (vxn_connection *c : nk->connections)
    if (c->params.engine_id == id) return c;
  return nullptr;
}

static void _connection_fail(vxn_nk *nk, vxn_connection *c) {
  vxn_connection_discon(nk, c);
  if (c->params.notify) c->params.notify(c->params.notify_data, VXN_NK_EVT_FAILED, 0, nullptr, 0);
}

static void _connection_reset_tmr(vxn_nk *nk, vxn_timer *t, int timeout) {
  double now = vxn_now();
  t->key = now + timeout;
  vxn_log(" cur time:%f, timer key:%f, timeout:%d", now, t->key, timeout);
  vxn_timer_add(&nk->sel, t);
}

static void _connection_timer_handler(vxn_timer *t) {
  vxn_connection *c = static_cast<vxn_connection *>(t->data);
  vxn_nk *nk = _nk_of(c);
  vxn_timer_remove(&nk->sel, t);
  t->key = 0;
  // The connect time-out also covers the upgrade: a server that takes the TCP
  // connection but never answers the handshake fails the same way.
  if (c->ws.state != VXN_WS_OPEN) {
    vxn_log(" connect timeout fd:%d", c->reg.fd);
    vxn_log(" timeout error");
    _connection_fail(nk, c);
  }
}

static void _connection_idle_tmr_handler(vxn_timer *t) {
  vxn_connection *c = static_cast<vxn_connection *>(t->data);
  vxn_log(" idle timer timeout, fd:%d", c->reg.fd);
  vxn_connection_discon(_nk_of(c), c);
}

int vxn_connection_prepare(vxn_nk *nk, int id, vxn_nk_notify_fn notify, void *data) {
  vxn_log(" connect");
  if (vxn_connection_find(nk, id)) return -1;
  vxn_connection *c = new (std::nothrow) vxn_connection;
  if (!c) return -1;
  if (vxn_ws_init(&c->ws, c, _connection_ws_notify) != 0) {
    delete c;
    return -1;
  }
  vxn_send_buf_init(&c->sbuf);
  c->frame = vxn_buf_new(4096);
  c->addr = nullptr;
  memset(&c->params, 0, sizeof c->params);
  c->params.engine_id = id;
  c->params.notify = notify;
  c->params.notify_data = data;
  memset(&c->reg, 0, sizeof c->reg);
  c->reg.fd = -1;
  c->reg.process = _connection_process;
  c->reg.data = c;
  c->connect_timer = vxn_timer{0, _connection_timer_handler, c, false};
  c->idle_timer = vxn_timer{0, _connection_idle_tmr_handler, c, false};
  c->written = c->read = 0;
  c->status = 0;
  nk->connections.push_back(c);
  vxn_nk_reset_traffic(id);
  return 0;
}

static int _write_bytes(vxn_connection *c, const char *bytes, size_t n) {
  size_t written = 0;
  int st = vxn_fd_send(c->reg.fd, bytes, n, &written);
  c->written += static_cast<long>(written);
  vxn_nk_count_traffic(c->params.engine_id, static_cast<long>(written), 0);
  if (written < n && st < VXN_IO_BROKEN) vxn_send_buf_append(&c->sbuf, bytes + written, n - written);
  return st;
}

static void _send_handshake(vxn_connection *c) {
  vxn_ws_handshake(&c->ws, c->frame, c->params.path, c->params.host, c->params.port);
  _write_bytes(c, c->frame->data, c->frame->len);
  c->reg.want_write = c->sbuf.total > 0;  // nothing more to write until the reply
}

int vxn_connection_connect(vxn_nk *nk, int id, const vxn_connect_params *params) {
  vxn_connection *c = vxn_connection_find(nk, id);
  if (!c) {
    if (vxn_connection_prepare(nk, id, params->notify, params->notify_data) != 0) return -1;
    c = vxn_connection_find(nk, id);
  }
  c->params = *params;
  c->params.engine_id = id;
  if (c->reg.fd >= 0) return 1;
  if (c->addr) vxn_socket_free_address(c->addr);
  vxn_log(" addr:%s , port:%s", c->params.host, c->params.port);
  c->addr = vxn_socket_resolve(c->params.host, c->params.port);
  bool in_progress = false;
  int fd = c->addr ? vxn_socket_connect(c->addr, &in_progress) : -1;
  if (fd < 0) {
    _connection_fail(nk, c);
    return -1;
  }
  c->reg.fd = fd;
  c->reg.want_read = true;
  c->reg.want_write = true;
  vxn_select_register(&nk->sel, &c->reg);
  _connection_reset_tmr(nk, &c->connect_timer, c->params.connect_timeout);
  if (!in_progress) {
    vxn_log(" ret is 0");
    c->status |= 1;
    vxn_log(" __first handshake");
    _send_handshake(c);
  } else {
    vxn_log(" ret is not 0");
    vxn_log(" __is not connected");
  }
  _connection_reset_tmr(nk, &c->idle_timer, VXN_IDLE_TIMEOUT);
  return 0;
}

static void _move_pending(vxn_connection *c) {
  while (!c->pending.empty()) {
    vxn_pending_msg &m = c->pending.front();
    vxn_buf_reset(c->frame);
    vxn_ws_packet_msg(&c->ws, c->frame, m.type, m.bytes.data(), m.bytes.size());
    vxn_send_buf_append(&c->sbuf, c->frame->data, c->frame->len);
    c->pending.pop_front();
  }
}

int vxn_fd_flush_send_buf(int fd, vxn_send_buf *sb, size_t *written) {
  *written = 0;
  int st = VXN_IO_DONE;
  while (sb->total > 0 && *written < VXN_SEND_BLOCK_SIZE) {
    size_t n;
    const unsigned char *p = vxn_send_buf_front(sb, &n);
    size_t done = 0;
    st = vxn_fd_send(fd, p, n, &done);
    if (done && vxn_send_buf_pop(sb, nullptr, done) != 0) return VXN_IO_ERROR;
    *written += done;
    if (st != VXN_IO_DONE) break;
  }
  return st;
}

static int _flush(vxn_connection *c) {
  size_t written = 0;
  int st = vxn_fd_flush_send_buf(c->reg.fd, &c->sbuf, &written);
  c->written += static_cast<long>(written);
  vxn_nk_count_traffic(c->params.engine_id, static_cast<long>(written), 0);
  return st;
}

int vxn_connection_send_msg(vxn_nk *nk, int id, int type, const std::string &bytes) {
  vxn_connection *c = vxn_connection_find(nk, id);
  if (!c) return 0;
  if (c->reg.fd < 0) return -1;
  _connection_reset_tmr(nk, &c->idle_timer, VXN_IDLE_TIMEOUT);
  if (c->ws.state != VXN_WS_OPEN) {
    c->pending.push_back(vxn_pending_msg{type, bytes});
    return 0;
  }
  _move_pending(c);
  vxn_buf_reset(c->frame);
  vxn_ws_packet_msg(&c->ws, c->frame, type, bytes.data(), bytes.size());
  long before = c->written;
  int st;
  if (c->sbuf.total > 0) {
    vxn_send_buf_append(&c->sbuf, c->frame->data, c->frame->len);
    st = _flush(c);
  } else {
    st = _write_bytes(c, c->frame->data, c->frame->len);
  }
  vxn_log(" up traffic total length:%ld", c->written - before);
  if (st >= VXN_IO_BROKEN) {
    _connection_fail(nk, c);
    return -1;
  }
  if (c->sbuf.total > 0) c->reg.want_write = true;
  return 0;
}

void vxn_connection_discon(vxn_nk *nk, vxn_connection *c) {
  c->pending.clear();
  vxn_send_buf_clear(&c->sbuf);
  if (c->reg.fd >= 0 && (c->status & 1)) {
    vxn_buf_reset(c->frame);
    vxn_ws_close_frame(c->frame);
    size_t ignored;
    vxn_fd_send(c->reg.fd, c->frame->data, c->frame->len, &ignored);
  }
  vxn_ws_reset(&c->ws);
  if (c->addr) {
    vxn_socket_free_address(c->addr);
    c->addr = nullptr;
  }
  vxn_select_unregister(&nk->sel, &c->reg);
  vxn_timer_remove(&nk->sel, &c->connect_timer);
  c->connect_timer.key = 0;
  if (c->reg.fd >= 0) {
    vxn_timer_remove(&nk->sel, &c->idle_timer);
    c->idle_timer.key = 0;
    vxn_socket_close(c->reg.fd);
    vxn_log(" fd closed:%d", c->reg.fd);
    c->reg.fd = -1;
  }
  c->reg.want_write = false;
  c->status &= ~1u;
}

void vxn_connection_cancel(vxn_nk *nk, int id) {
  vxn_connection *c = vxn_connection_find(nk, id);
  if (!c) return;
  c->pending.clear();
  vxn_send_buf_clear(&c->sbuf);
}

static void _connection_free(vxn_connection *c) {
  vxn_ws_release(&c->ws);
  vxn_send_buf_clear(&c->sbuf);
  vxn_buf_free(c->frame);
  delete c;
}

void vxn_connection_del(vxn_nk *nk, int id) {
  vxn_connection *c = vxn_connection_find(nk, id);
  if (!c) return;
  nk->connections.erase(std::find(nk->connections.begin(), nk->connections.end(), c));
  if (c->params.notify) c->params.notify(c->params.notify_data, VXN_NK_EVT_DELETED, 0, nullptr, 0);
  vxn_connection_discon(nk, c);
  vxn_log(" connection del: %d", id);
  _connection_free(c);
}

void vxn_connection_free_all(vxn_nk *nk) {
  for (vxn_connection *c : nk->connections) {
    vxn_connection_discon(nk, c);
    _connection_free(c);
  }
  nk->connections.clear();
}

static int _connection_ws_notify(void *owner, int opcode, const unsigned char *payload, size_t len) {
  vxn_connection *c = static_cast<vxn_connection *>(owner);
  if (opcode == 8) {
    vxn_connection_discon(_nk_of(c), c);
    return 0;
  }
  if (c->params.notify) c->params.notify(c->params.notify_data, VXN_NK_EVT_FRAME, opcode, payload, len);
  return 0;
}

static int _connection_read_available(vxn_nk *nk, vxn_connection *c) {
  unsigned char buf[10240];
  int st = VXN_IO_DONE;
  for (;;) {
    size_t got = 0;
    st = vxn_fd_recv(c->reg.fd, buf, sizeof buf, &got);
    if (st == VXN_IO_AGAIN) {
      st = VXN_IO_DONE;
      break;
    }
    if (st != VXN_IO_DONE) {
      vxn_log(" fd eof");
      st = VXN_IO_BROKEN;
      break;
    }
    c->read += static_cast<long>(got);
    vxn_nk_count_traffic(c->params.engine_id, 0, static_cast<long>(got));
    bool was_handshake = c->ws.state == VXN_WS_HANDSHAKE;
    if (vxn_ws_parse(&c->ws, buf, got) != 0) {
      st = VXN_IO_ERROR;
      break;
    }
    if (c->reg.fd < 0) return VXN_IO_DONE;  // the server closed the websocket
    if (was_handshake && c->ws.state == VXN_WS_OPEN) {
      vxn_timer_remove(&nk->sel, &c->connect_timer);
      c->connect_timer.key = 0;
      if (!c->pending.empty()) c->reg.want_write = true;  // what waited for the handshake goes next
    }
  }
  if (c->reg.fd >= 0) _connection_reset_tmr(nk, &c->idle_timer, VXN_IDLE_TIMEOUT);
  vxn_log(" fd state: %d", st);
  return st;
}

static int _connection_process(vxn_select_handler *h) {
  vxn_connection *c = static_cast<vxn_connection *>(h->data);
  vxn_nk *nk = _nk_of(c);
  if (h->exceptional) {
    vxn_log(" network abormal");
    _connection_fail(nk, c);
    return -1;
  }
  if (h->readable) {
    if (_connection_read_available(nk, c) > VXN_IO_AGAIN) {
      vxn_log(" network read error");
      _connection_fail(nk, c);
      return -1;
    }
    if (c->reg.fd < 0) return 0;
  }
  if (!h->writable) return 0;
  if (!(c->status & 1)) {
    if (!vxn_socket_connected(c->reg.fd)) {
      vxn_log(" connect failed fd:%d, id:%d", c->reg.fd, c->params.engine_id);
      _connection_fail(nk, c);
      return -1;
    }
    c->status |= 1;
    vxn_log(" first handshake");
    vxn_log(" connect success fd:%d, id:%d", c->reg.fd, c->params.engine_id);
    _send_handshake(c);
    return 0;
  }
  if (c->ws.state != VXN_WS_OPEN) {
    int st = c->sbuf.total > 0 ? _flush(c) : VXN_IO_DONE;
    if (st >= VXN_IO_BROKEN) {
      _connection_fail(nk, c);
      return -1;
    }
    c->reg.want_write = c->sbuf.total > 0;
    return 0;
  }
  _move_pending(c);
  int st = _flush(c);
  if (c->sbuf.total == 0) c->reg.want_write = false;
  _connection_reset_tmr(nk, &c->idle_timer, VXN_IDLE_TIMEOUT);
  if (st >= VXN_IO_BROKEN) {
    vxn_log(" network write error");
    _connection_fail(nk, c);
    return -1;
  }
  return 0;
}
