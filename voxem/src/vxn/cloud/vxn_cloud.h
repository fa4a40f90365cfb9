// The cloud client: turns an evaluation into the service's websocket messages
// and the service's frames into engine messages.
#pragma once
#include "voxem/src/vxn/cloud/vxn_audioenc.h"
#include "voxem/src/vxn/core/vxn_buf.h"
#include "voxem/src/vxn/engine/vxn_gs.h"

#include <cjson/cJSON.h>
#include <string>

enum { VXN_CLOUD_COMPRESS = 1, VXN_CLOUD_ENDING = 4 };
enum { VXN_OGG_SEND_THRESHOLD = 300, VXN_BINARY_PIECE = 4096 };

struct vxn_cloud {
  vxn_audioenc *enc;
  const char *id;  // the engine-side id
  char path[48];
  vxn_engine *engine;
  vxn_cmt_pipe *pipe;
  int channels;
  int rate;
  int sample_bytes;
  vxn_mq *mq;
  unsigned char flags;
  vxn_buf *ogg;
  const vxn_param *speex;
};

void *_cloud_prepare(vxn_engine *engine, const char *cfg);
int vxn_cloud_start(void *inst, const char *request);
int vxn_cloud_perform(void *inst, const void *audio, int size);
int vxn_cloud_stop(void *inst);
int vxn_cloud_cancel(void *inst);
void vxn_cloud_free(void *inst);
void vxn_cloud_close(void *inst);
void vxn_cloud_net_notify(void *data, int event, int opcode, const unsigned char *payload, size_t len);

// The messages, built from the configuration (also for tests).
cJSON *_cloud_get_connect_msg(const vxn_cfg *cfg, long timestamp);
// The start message, or null after posting an audio error; *compress gets the flag.
cJSON *_cloud_get_start_msg(vxn_cloud *cloud, const cJSON *request, long timestamp, bool *compress);
// The text with the application id and signature masked, for the log.
std::string vxn_cloud_log_text(const cJSON *msg);
