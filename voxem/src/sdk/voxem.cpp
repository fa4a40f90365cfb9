// The library's exported functions.
#include "voxem/src/sdk/voxem.h"

#include "voxem/src/vxn/cloud/vxn_cloud.h"
#include "voxem/src/vxn/core/vxn_json.h"
#include "voxem/src/vxn/core/vxn_log.h"
#include "voxem/src/vxn/engine/vxn_evalid.h"
#include "voxem/src/vxn/engine/vxn_gs.h"
#include "voxem/src/vxn/nk/vxn_nk.h"
#include "voxem/src/vxn/os/vxn_devid.h"
#include "voxem/src/vxn/os/vxn_sha1.h"

#include <cctype>
#include <cjson/cJSON.h>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#ifndef VOXEM_BUILD_STAMP
#define VOXEM_BUILD_STAMP "0"
#endif

namespace {
std::mutex g_new_mutex;
// Separate from g_new_mutex because voxem_new calls voxem_get_device_id while it holds that one;
// locking a std::mutex twice on one thread would deadlock.
std::mutex g_devid_mutex;
const char *const kVersionText = "voxem-linux-1.0.8-" VOXEM_BUILD_STAMP;

vxn_engine *as_engine(struct voxem *handle) { return reinterpret_cast<vxn_engine *>(handle); }

// Copies as much of text as fits, NUL-terminates it and returns the number of characters without
// the NUL. With size 10 and a longer text, 9 characters and the NUL are stored and 9 is returned.
// size must be at least 1, which voxem_opt checks first.
int write_opt(char *buf, int size, const std::string &text) {
  int n = static_cast<int>(text.size());
  if (n > size - 1) n = size - 1;
  memcpy(buf, text.data(), n);
  buf[n] = '\0';
  return n;
}
}  // namespace

extern "C" struct voxem *voxem_new(const char *cfg_text) {
  if (!cfg_text) return nullptr;
  std::lock_guard<std::mutex> lock(g_new_mutex);
  vxn_sha1_hold_at_exit();
  vxn_cfg *cfg = vxn_cfg_new();
  if (!cfg) return nullptr;
  // Until _engine_init succeeds, cfg belongs to this function, so both early failures close the
  // log if cfg enabled it and then free cfg.
  if (vxn_cfg_parse(cfg, cfg_text) != 0) {
    if (cfg->log_enable) vxn_log_close();
    vxn_cfg_free(cfg);
    return nullptr;
  }
  vxn_engine *e = _engine_init(cfg);
  if (!e) {
    if (cfg->log_enable) vxn_log_close();
    vxn_cfg_free(cfg);
    return nullptr;
  }
  int ret = 0;
  if (cfg->cloud) {
    // The id has to be in cfg before requests are built, since the cloud provider sends it as
    // clientId. A failed lookup leaves it empty and does not stop creation.
    voxem_get_device_id(cfg->device_id);
    e->provider_inst = vxn_provider_get(0)->create(e, cfg_text);
    if (!e->provider_inst) ret = -1;
  }
  if (ret == 0 && vxn_engine_run(e) != 0) ret = -1;
  vxn_log(" engine :%p;;ret: %d", static_cast<void *>(e), ret);
  if (ret != 0) {
    // cfg went to the engine with _engine_init, so this path no longer frees it here.
    vxn_engine_abandon(e);
    return nullptr;
  }
  return reinterpret_cast<struct voxem *>(e);
}

extern "C" int voxem_delete(struct voxem *handle) {
  vxn_engine *e = as_engine(handle);
  if (!e) return -1;
  // A delete that cannot be posted leaves the engine running: say so.
  if (vxn_msg_post(e->mq, nullptr, 0, VXN_MSG_DELETE, e->caller_id, 1) != 0) return -1;
  vxn_log(" waiting for main thread exit");
  // Joined before anything is freed, so the thread cannot touch freed state. The provider goes
  // before the engine because vxn_cloud_free still reads the engine's id to send its close
  // command.
  if (e->thread.joinable()) e->thread.join();
  if (e->provider_inst) vxn_provider_get(0)->free(e->provider_inst);
  _engine_clean(e);
  return 0;
}

extern "C" int voxem_start(struct voxem *handle, const char *param, char *id, voxem_callback callback,
                           const void *usrdata) {
  vxn_engine *e = as_engine(handle);
  if (!e || !id) return -1;
  memset(id, 0, 64);
  if (cJSON *root = param ? cJSON_Parse(param) : nullptr) {
    // A tokenId in the request becomes the evaluation id; if it is missing or empty, id stays
    // zeroed and vxn_evalid_make fills it below.
    const char *token = vxn_json_str(cJSON_GetObjectItem(root, "request"), "tokenId");
    if (token) vxn_strlcpy(id, token, 64);  // longer ids are cut to the field
    cJSON_Delete(root);
  }
  if (!id[0]) vxn_evalid_make(id);
  vxn_strlcpy(e->caller_id, id, sizeof e->caller_id);

  // The message is the callback pointer, the user pointer, then param with its NUL. With 8-byte
  // pointers and param "{}" that is 16 + 3 = 19 bytes; a null param still contributes one NUL,
  // giving 17.
  size_t text_len = param ? strlen(param) + 1 : 1;
  std::string data(2 * sizeof(void *) + text_len, '\0');
  memcpy(&data[0], &callback, sizeof(void *));
  memcpy(&data[sizeof(void *)], &usrdata, sizeof(void *));
  if (param) memcpy(&data[2 * sizeof(void *)], param, text_len);
  if (vxn_msg_post(e->mq, data.data(), static_cast<int>(data.size()), VXN_MSG_START, e->caller_id, 0) != 0) return -1;
  return 0;
}

extern "C" int voxem_feed(struct voxem *handle, const void *data, int size) {
  vxn_engine *e = as_engine(handle);
  if (!e || !e->mq) return -1;
  // Tested before data, so a null pointer with size 0 succeeds as an empty feed; the Java binding
  // relies on this.
  if (size <= 0) return 0;
  if (!data) return -1;
  return vxn_msg_post(e->mq, data, size, VXN_MSG_FEED, e->caller_id, 0);
}

extern "C" int voxem_stop(struct voxem *handle) {
  vxn_engine *e = as_engine(handle);
  if (!e) return -1;
  vxn_msg_post(e->mq, nullptr, 0, VXN_MSG_STOP, e->caller_id, 0);
  return 0;
}

extern "C" int voxem_cancel(struct voxem *handle) {
  vxn_engine *e = as_engine(handle);
  if (!e) return -1;
  vxn_msg_send_to_mq_wait(e->mq, nullptr, 0, VXN_MSG_CANCEL, e->caller_id, 1);
  return 0;
}

// Only the traffic query looks at the handle, so version and modules also work with a null one.
extern "C" int voxem_opt(struct voxem *handle, int opt, char *buf, int size) {
  if (!buf || size <= 0) return -1;
  char text[256];
  switch (opt) {
    case VOXEM_OPT_VERSION:
      snprintf(text, sizeof text, "{\"version\": \"%s\"}", kVersionText);
      return write_opt(buf, size, text);
    case VOXEM_OPT_MODULES: {
      std::string list = "{\"modules\":[";
      // no optional module is built into this library
      if (list.back() == ',') list.pop_back();
      list += "]}";
      return write_opt(buf, size, list);
    }
    case VOXEM_OPT_TRAFFIC: {
      long up = 0, down = 0;
      vxn_engine *e = as_engine(handle);
      if (e && e->provider_inst) vxn_nk_traffic(e->id, &up, &down);
      snprintf(text, sizeof text, "{\"traffic\": {\"up\": %ld, \"down\": %ld}}", up, down);
      return write_opt(buf, size, text);
    }
    default:
      return -1;
  }
}

extern "C" int voxem_get_device_id(char *id) {
  if (!id) return -1;
  std::lock_guard<std::mutex> lock(g_devid_mutex);
  int r = vxn_device_id(id, 64);
  if (r != 0) {
    id[0] = '\0';
    return r;
  }
  // The cast keeps bytes above 127 from reaching tolower as negative values, which would be
  // undefined.
  for (char *p = id; *p; ++p) *p = static_cast<char>(tolower(static_cast<unsigned char>(*p)));
  return 0;
}
