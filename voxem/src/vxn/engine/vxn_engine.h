// The engine's record and the providers that plug into it: what the engine
// thread (vxn_gs) and the state machine (vxn_ctl) both work on.
#pragma once
#include "voxem/src/vxn/engine/vxn_cfg.h"
#include "voxem/src/vxn/msg/vxn_msg.h"
#include "voxem/src/vxn/nk/vxn_cmt.h"

#include <atomic>
#include <mutex>
#include <cstdint>
#include <thread>

enum { VXN_FSM_IDLE = 0, VXN_FSM_START = 1, VXN_FSM_PERFORM = 2, VXN_FSM_STOP = 3 };
enum { VXN_STATUS_WAITING = 1, VXN_STATUS_RETURNED = 2 };
enum { VXN_MAX_ENGINE_ID = 253 };

// The caller's result callback, with the signature the public header gives
// voxem_callback; the engine sits below that header and does not include it.
typedef int (*vxn_result_fn)(const void *usrdata, const char *id, int type, const void *message, int size);

struct vxn_provider {
  int (*cancel)(void *inst);
  int (*perform)(void *inst, const void *audio, int size);
  int (*stop)(void *inst);
  int (*start)(void *inst, const char *request);
  void (*free)(void *inst);
  void *(*create)(struct vxn_engine *engine, const char *cfg);
  // Drops the instance's connection; its next start opens a new one.
  void (*close)(void *inst);
};

struct vxn_engine {
  std::atomic<int> running;
  uint16_t id;
  int state;
  int prev_state;
  vxn_cfg *cfg;
  vxn_cmt_pipe *pipe;
  std::thread thread;
  const void *usrdata;
  vxn_result_fn callback;
  char *result;
  int result_type;
  int result_len;
  int result_cap;
  char caller_id[64];
  char engine_side_id[64];
  std::mutex id_mutex;  // the engine thread writes the id; the network thread reads it
  void *provider_inst;
  void *current_inst;
  vxn_mq *mq;
  unsigned char status;
  vxn_param param;
};

// The providers, by provider type (one: the cloud client).
const vxn_provider *vxn_provider_get(int type);
// Posts an error of the library through the engine queue.
void vxn_engine_post_error(vxn_engine *e, int err_id);
