#include "voxem/src/vxn/nk/vxn_select.h"

#include "voxem/src/vxn/core/vxn_log.h"
#include "voxem/src/vxn/os/vxn_clock.h"
#include "voxem/src/vxn/os/vxn_poll.h"

#include <algorithm>
#include <cerrno>
#include <utility>

double vxn_now() { return static_cast<double>(vxn_clock_unix_us()) / 1e6; }

void vxn_select_init(vxn_select *s) {
  s->handlers.clear();
  s->timers.clear();
  s->next_serial = 1;
}

void vxn_select_register(vxn_select *s, vxn_select_handler *h) {
  if (std::find(s->handlers.begin(), s->handlers.end(), h) != s->handlers.end()) return;
  h->serial = s->next_serial++;
  s->handlers.push_back(h);
}

void vxn_select_unregister(vxn_select *s, vxn_select_handler *h) {
  auto it = std::find(s->handlers.begin(), s->handlers.end(), h);
  if (it != s->handlers.end()) s->handlers.erase(it);
}

void vxn_timer_add(vxn_select *s, vxn_timer *t) {
  if (!t->added) {
    s->timers.push_back(t);
    t->added = true;
  }
}

void vxn_timer_remove(vxn_select *s, vxn_timer *t) {
  auto it = std::find(s->timers.begin(), s->timers.end(), t);
  if (it != s->timers.end()) s->timers.erase(it);
  t->added = false;
}

static bool _still_registered(vxn_select *s, vxn_select_handler *h, uint64_t serial) {
  return std::find(s->handlers.begin(), s->handlers.end(), h) != s->handlers.end() && h->serial == serial;
}

static void _select_handle_timers(vxn_select *s) {
  double now = vxn_now();
  std::vector<vxn_timer *> due;
  for (vxn_timer *t : s->timers)
    if (t->key > 0 && t->key <= now) due.push_back(t);
  for (vxn_timer *t : due) {
    // an earlier handler may have removed it
    if (std::find(s->timers.begin(), s->timers.end(), t) == s->timers.end()) continue;
    vxn_log(" delete timer, cur time: %f, timer key: %f", now, t->key);
    t->handler(t);
  }
}

int vxn_select_process(vxn_select *s, int timeout_ms) {
  std::vector<vxn_poll_fd> fds;
  std::vector<std::pair<vxn_select_handler *, uint64_t>> owners;
  for (size_t i = 0; i < s->handlers.size();) {
    vxn_select_handler *h = s->handlers[i];
    if (h->fd < 0) {
      vxn_log(" fd is -1");
      s->handlers.erase(s->handlers.begin() + i);
      continue;
    }
    int want = 0;
    if (h->want_read) want |= VXN_POLL_READ;
    if (h->want_write) want |= VXN_POLL_WRITE;
    fds.push_back(vxn_poll_fd{h->fd, want, false, false, false, false});
    owners.emplace_back(h, h->serial);
    i++;
  }
  int ready = vxn_poll(fds.data(), fds.size(), timeout_ms);
  if (ready <= 0) {
    if (ready < 0 && errno != EINTR) vxn_log(" select ret: %d, errno: %d", ready, errno);
  } else {
    int handled = 0;
    for (size_t i = 0; i < fds.size() && handled < ready; i++) {
      if (!fds[i].ready) continue;
      handled++;
      vxn_select_handler *h = owners[i].first;
      if (!_still_registered(s, h, owners[i].second) || h->fd != fds[i].fd) continue;
      h->readable = fds[i].readable;
      h->writable = fds[i].writable;
      // An error with data still to read is found by the read itself.
      h->exceptional = fds[i].error && !h->readable;
      vxn_log(" fd:%d, r:%d w:%d e:%d", h->fd, h->readable, h->writable, h->exceptional);
      int r = h->process(h);
      if (r != 0) return r;
    }
  }
  _select_handle_timers(s);
  return 0;
}
