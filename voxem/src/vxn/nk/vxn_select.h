// The network thread's wait: a registry of sockets waited on with poll, and timers.
#pragma once
#include <cstdint>
#include <vector>

struct vxn_select_handler;
typedef int (*vxn_select_fn)(vxn_select_handler *h);

struct vxn_select_handler {
  int fd;
  bool want_read;
  bool want_write;
  bool readable;
  bool writable;
  bool exceptional;
  vxn_select_fn process;
  void *data;
  uint64_t serial;  // tells a live registration from a stale pointer during a pass
};

struct vxn_timer;
typedef void (*vxn_timer_fn)(vxn_timer *t);

struct vxn_timer {
  double key;  // absolute expiry in seconds, 0 when unset
  vxn_timer_fn handler;
  void *data;
  bool added;
};

struct vxn_select {
  std::vector<vxn_select_handler *> handlers;
  std::vector<vxn_timer *> timers;
  uint64_t next_serial;
};

double vxn_now();
void vxn_select_init(vxn_select *s);
void vxn_select_register(vxn_select *s, vxn_select_handler *h);
void vxn_select_unregister(vxn_select *s, vxn_select_handler *h);
void vxn_timer_add(vxn_select *s, vxn_timer *t);
void vxn_timer_remove(vxn_select *s, vxn_timer *t);
// One pass: wait up to timeout_ms, run the handlers of ready sockets, then the
// due timers. Returns 0 or the first non-zero result of a handler.
int vxn_select_process(vxn_select *s, int timeout_ms);
