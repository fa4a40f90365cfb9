#include "voxem/src/vxn/engine/vxn_ctl.h"

#include "voxem/src/vxn/core/vxn_log.h"

#include <cmath>
#include <cstdio>
#include <cstring>

static void _set_state(vxn_engine *e, int state) {
  e->prev_state = e->state;
  e->state = state;
}

static int _wrong_order(vxn_engine *e) {
  vxn_engine_post_error(e, VXN_ERR_ORDER);
  return -1;
}

static int _fsm_idle(vxn_engine *e, vxn_msg *msg) {
  if (msg->type == VXN_MSG_START) {
    _set_state(e, VXN_FSM_START);
    return 0;
  }
  return _wrong_order(e);
}

static int _fsm_start(vxn_engine *e, vxn_msg *msg) {
  switch (msg->type) {
    case VXN_MSG_START: {
      int r = vxn_ctl_service_start(e, msg);
      _set_state(e, VXN_FSM_START);
      return r;
    }
    case VXN_MSG_FEED:
      _set_state(e, VXN_FSM_PERFORM);
      return 0;
    default:
      _set_state(e, VXN_FSM_STOP);
      return 0;
  }
}

static int _fsm_perform(vxn_engine *e, vxn_msg *msg) {
  switch (msg->type) {
    case VXN_MSG_START:
      return _wrong_order(e);
    case VXN_MSG_FEED: {
      int r = vxn_ctl_service_perform(e, msg);
      if (r == 0) _set_state(e, VXN_FSM_PERFORM);
      return r;
    }
    default:
      _set_state(e, VXN_FSM_STOP);
      return 0;
  }
}

static int _fsm_stop(vxn_engine *e, vxn_msg *msg) {
  switch (msg->type) {
    case VXN_MSG_START:
      _set_state(e, VXN_FSM_START);
      return 0;
    case VXN_MSG_FEED:
      return _wrong_order(e);
    default: {
      int r = vxn_ctl_service_stop(e);
      if (r == 0) _set_state(e, VXN_FSM_STOP);
      return r;
    }
  }
}

void vxn_ctl_dispatch(vxn_engine *e, vxn_msg *msg) {
  static int (*const handlers[])(vxn_engine *, vxn_msg *) = {_fsm_idle, _fsm_start, _fsm_perform, _fsm_stop};
  int r;
  do {
    r = handlers[e->state](e, msg);
  } while (r == 0 && e->prev_state != e->state);
}

int vxn_ctl_service_start(vxn_engine *e, vxn_msg *msg) {
  e->status &= ~VXN_STATUS_WAITING;
  std::unique_lock<std::mutex> id_lock(e->id_mutex);
  memset(e->engine_side_id, 0, sizeof e->engine_side_id);
  const char *text = "";
  if (msg->length >= static_cast<int>(2 * sizeof(void *))) {
    memcpy(&e->callback, msg->data, sizeof(void *));
    memcpy(&e->usrdata, msg->data + sizeof(void *), sizeof(void *));
    text = reinterpret_cast<const char *>(msg->data + 2 * sizeof(void *));
  }
  memcpy(e->engine_side_id, msg->id, sizeof e->engine_side_id - 1);
  id_lock.unlock();
  if (vxn_param_parse(&e->param, text) != 0) {
    vxn_engine_post_error(e, VXN_ERR_PARAM_JSON);
    return 0;
  }
  e->current_inst = e->param.provider_type == 0 ? e->provider_inst : nullptr;
  if (!e->current_inst) {
    vxn_engine_post_error(e, VXN_ERR_NO_CLOUD);
    return 0;
  }
  vxn_log(" service current : %p, type: %d", e->current_inst, e->param.provider_type);
  vxn_provider_get(e->param.provider_type)->start(e->current_inst, text);
  return 0;
}

int vxn_ctl_service_stop(vxn_engine *e) {
  if (!e->current_inst) return -1;
  int r = vxn_provider_get(e->param.provider_type)->stop(e->current_inst);
  e->status |= VXN_STATUS_WAITING;
  return r;
}

double vxn_ctl_sound_intensity(const unsigned char *bytes, int size) {
  int largest = 0, smallest = 0;
  for (int i = 0; i + 1 < size; i += 2) {
    int v = static_cast<short>(bytes[i] | (bytes[i + 1] << 8));
    if (v > largest) largest = v;
    if (v < smallest) smallest = v;
  }
  double intensity = std::floor((largest - smallest) * 0.5 / 320);
  return intensity > 100 ? 100 : intensity;
}

int vxn_ctl_service_perform(vxn_engine *e, vxn_msg *msg) {
  if (!msg || !e->current_inst) return -1;
  int r = vxn_provider_get(e->param.provider_type)->perform(e->current_inst, msg->data, msg->length);
  if (e->param.sound_intensity) {
    char text[64];
    int n = snprintf(text, sizeof text, "{\"sound_intensity\": %f}", vxn_ctl_sound_intensity(msg->data, msg->length));
    vxn_msg_post(e->mq, text, n, VXN_MSG_INTENSITY, e->engine_side_id, 1);
  }
  return r;
}
