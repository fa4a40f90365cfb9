#include "voxem/src/vxn/engine/vxn_gs.h"

#include "voxem/src/vxn/core/vxn_log.h"
#include "voxem/src/vxn/engine/vxn_ctl.h"
#include "voxem/src/vxn/nk/vxn_nk.h"

#include <bitset>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {
std::mutex g_id_mutex;
std::bitset<256> g_ids;

int _engine_take_id() {
  std::lock_guard<std::mutex> lock(g_id_mutex);
  for (int i = 1; i <= VXN_MAX_ENGINE_ID; i++) {
    if (!g_ids.test(i)) {
      g_ids.set(i);
      return i;
    }
  }
  return -1;
}

void _engine_return_id(int id) {
  std::lock_guard<std::mutex> lock(g_id_mutex);
  if (id > 0 && id < 256) g_ids.reset(id);
}
}  // namespace

vxn_engine *_engine_init(vxn_cfg *cfg) {
  vxn_engine *e = new (std::nothrow) vxn_engine{};
  if (!e) return nullptr;
  e->mq = vxn_mq_new();
  if (!e->mq) {
    delete e;
    return nullptr;
  }
  e->status &= ~VXN_STATUS_RETURNED;
  e->running = 1;
  e->state = e->prev_state = VXN_FSM_IDLE;
  e->cfg = cfg;
  vxn_param_reset(&e->param);
  int id = _engine_take_id();
  if (id < 0) {
    vxn_log(" engine alloc id error!");
    vxn_mq_free(e->mq);
    delete e;
    return nullptr;
  }
  e->id = static_cast<uint16_t>(id);
  e->pipe = vxn_nk_attach();
  if (!e->pipe) {
    _engine_return_id(id);
    vxn_mq_free(e->mq);
    delete e;
    return nullptr;
  }
  e->result_cap = 10240;
  e->result = static_cast<char *>(calloc(e->result_cap, 1));
  return e;
}

void _engine_clean(vxn_engine *e) {
  free(e->result);
  vxn_mq_free(e->mq);
  if (vxn_nk_running()) vxn_nk_exit();
  _engine_return_id(e->id);
  vxn_log(" free engine success!");
  if (e->cfg && e->cfg->log_enable) vxn_log_close();
  vxn_cfg_free(e->cfg);
  delete e;
}

static void _deliver(vxn_engine *e, const char *id, int type, const void *data, int len) {
  if (len + 1 > e->result_cap) {
    char *grown = static_cast<char *>(realloc(e->result, len + 1));
    if (!grown) return;
    e->result = grown;
    e->result_cap = len + 1;
  }
  memset(e->result, 0, len + 1);
  if (len) memcpy(e->result, data, len);
  e->result_type = type;
  e->result_len = len;
  if (e->callback) e->callback(e->usrdata, id, type, e->result, len);
  e->result_len = 0;
}

void _engine_handle_result_json(vxn_engine *e, const char *id, const void *data, int len) {
  if (len > 0) _deliver(e, id, 1, data, len);
}

// A binary piece (a ping's payload among them) is a sign of the service but
// no result: an evaluation that awaits its result goes on awaiting it, and
// the service time-out counts again from this piece.
static void _engine_handle_result_bin(vxn_engine *e, vxn_msg *m) { _deliver(e, m->id, 2, m->data, m->length); }

// Messages that leave an awaited result still awaited: none of them ends
// the evaluation.
static bool _keeps_waiting(int type) {
  return type == VXN_MSG_PARTIAL || type == VXN_MSG_BINARY || type == VXN_MSG_INTENSITY;
}

static void _engine_send_err_json_msg(vxn_engine *e) {
  std::string text = vxn_err_json(VXN_ERR_TIMEOUT, e->cfg->app_key, e->engine_side_id);
  _deliver(e, e->engine_side_id, 1, text.data(), static_cast<int>(text.size()));
  if (e->current_inst) vxn_provider_get(e->param.provider_type)->close(e->current_inst);
  e->status |= VXN_STATUS_RETURNED;
  e->status &= ~VXN_STATUS_WAITING;
}

// The feeds and stops still queued for an evaluation that has ended. The
// queue drops them in one step, so a delete (or, after a network error, a
// start) posted meanwhile is never taken for one of them: a lost delete
// would leave its caller waiting for ever.
static void _drop_queued(vxn_engine *e, bool keep_start) {
  if (keep_start)
    vxn_mq_drop_until(e->mq, {VXN_MSG_START, VXN_MSG_DELETE});
  else
    vxn_mq_drop_until(e->mq, {VXN_MSG_DELETE});
}

static void _engine_handle_net_err(vxn_engine *e, vxn_msg *m) {
  if ((e->status & VXN_STATUS_RETURNED) || !e->current_inst) return;
  if (e->state != VXN_FSM_IDLE) {
    _engine_handle_result_json(e, m->id, m->data, m->length);
    _drop_queued(e, true);  // the feeds and the stop of the broken evaluation
  }
  e->status |= VXN_STATUS_RETURNED;
  e->state = e->prev_state = VXN_FSM_IDLE;
}

static void _engine_handle_cancel(vxn_engine *e) {
  if (e->state != VXN_FSM_IDLE && e->current_inst) vxn_provider_get(e->param.provider_type)->cancel(e->current_inst);
  _drop_queued(e, false);
  e->state = e->prev_state = VXN_FSM_IDLE;
}

// Waits for the network layer to drop the engine's connection.
static void _await_nk_cleanup(vxn_engine *e) {
  for (;;) {
    vxn_msg *m = nullptr;
    if (vxn_mq_recv(e->mq, &m, 2, -1) != 0) continue;
    int type = m ? m->type : 0;
    vxn_msg_free(m);
    if (type == VXN_MSG_NK_CLEANUP) break;
  }
  vxn_log(" recv nk exit");
}

static void _engine_handle_del_msg(vxn_engine *e) {
  if (e->provider_inst) {
    vxn_log(" send exit cmt msg ");
    // Without the command no clean-up message would ever come.
    if (vxn_cmt_send(e->pipe, vxn_cmt_new(VXN_CMT_DELETE, nullptr, 0), e->id) == 0) _await_nk_cleanup(e);
  }
  e->running = 0;
  vxn_log(" main thread exit!");
}

static void _engine_handle(vxn_engine *e, vxn_msg *m) {
  switch (m->type) {
    case VXN_MSG_START:
    case VXN_MSG_FEED:
    case VXN_MSG_STOP:
      vxn_ctl_dispatch(e, m);
      break;
    case VXN_MSG_DELETE:
      _engine_handle_del_msg(e);
      break;
    case VXN_MSG_ERROR:
      _engine_handle_result_json(e, m->id, m->data, m->length);
      e->status |= VXN_STATUS_RETURNED;
      break;
    case VXN_MSG_NET_ERROR:
      _engine_handle_net_err(e, m);
      break;
    case VXN_MSG_CANCEL:
      _engine_handle_cancel(e);
      break;
    case VXN_MSG_RESULT:
      _engine_handle_result_json(e, m->id, m->data, m->length);
      e->status |= VXN_STATUS_RETURNED;
      if (e->state == VXN_FSM_STOP) e->state = VXN_FSM_IDLE;
      break;
    case VXN_MSG_BINARY:
      _engine_handle_result_bin(e, m);
      break;
    case VXN_MSG_PARTIAL:
    case VXN_MSG_INTENSITY:
      _engine_handle_result_json(e, m->id, m->data, m->length);
      break;
    default:
      break;
  }
}

static int _server_timeout_ms(const vxn_engine *e) {
  const int most = 24 * 3600;  // a day; keeps the milliseconds inside an int
  int seconds = e->cfg->server_timeout;
  return (seconds > most ? most : seconds < 0 ? 0 : seconds) * 1000;
}

static void _run(vxn_engine *e) {
  while (e->running) {
    vxn_msg *m = nullptr;
    int r;
    if (e->status & VXN_STATUS_WAITING)
      r = vxn_mq_recv(e->mq, &m, 1, _server_timeout_ms(e));
    else
      r = vxn_mq_recv(e->mq, &m, 0, -1);
    if (r != 0) {
      if (errno == ETIMEDOUT)
        _engine_send_err_json_msg(e);
      else
        vxn_log(" not timeout!");
      continue;
    }
    if (!m) continue;
    bool wanted = m->type == VXN_MSG_START || m->type == VXN_MSG_DELETE || m->type == VXN_MSG_CANCEL;
    if ((e->status & VXN_STATUS_RETURNED) && !wanted) {
      vxn_msg_free(m);
      continue;
    }
    if (m->type == VXN_MSG_START) {
      if (e->status & VXN_STATUS_RETURNED) e->state = e->prev_state = VXN_FSM_IDLE;
      e->status &= ~VXN_STATUS_RETURNED;
    }
    if (!_keeps_waiting(m->type)) e->status &= ~VXN_STATUS_WAITING;
    _engine_handle(e, m);
    vxn_msg_free(m);
  }
}

int vxn_engine_run(vxn_engine *e) {
  try {
    e->thread = std::thread(_run, e);
  } catch (...) {
    return -1;
  }
  return 0;
}

void vxn_engine_abandon(vxn_engine *e) {
  if (e->provider_inst) {
    if (vxn_cmt_send(e->pipe, vxn_cmt_new(VXN_CMT_DELETE, nullptr, 0), e->id) == 0) _await_nk_cleanup(e);
    vxn_provider_get(0)->free(e->provider_inst);
  }
  _engine_clean(e);
}
