/*
 * Carries one engine's evaluations to the cloud service. vxn_cloud_start sends a connect command
 * and then the start message; audio follows, raw or through the Speex encoder, whose pages collect
 * in the ogg buffer until a batch is sent, and vxn_cloud_stop finishes the encoder before it sends
 * the stop command. Outgoing traffic is written as commands to the engine's pipe. Replies come
 * back through vxn_cloud_net_notify, which turns network events into messages on the engine's
 * queue. The instance made by _cloud_prepare links both directions, and its flags tell whether
 * encoding is on and whether it is ending.
 */
#include "voxem/src/vxn/cloud/vxn_cloud.h"

#include "voxem/src/vxn/core/vxn_json.h"
#include "voxem/src/vxn/core/vxn_log.h"
#include "voxem/src/vxn/os/vxn_sha1.h"
#include "voxem/src/vxn/os/vxn_sysinfo.h"

#include <cstdio>
#include <cstring>
#include <ctime>

// Filled by position, so the order has to follow the fields of vxn_provider.
static const vxn_provider g_cloud_provider = {
    vxn_cloud_cancel, vxn_cloud_perform, vxn_cloud_stop,  vxn_cloud_start,
    vxn_cloud_free,   _cloud_prepare,    vxn_cloud_close,
};

const vxn_provider *vxn_provider_get(int) { return &g_cloud_provider; }

static int _send_cmt(vxn_cloud *c, int type, const void *payload, size_t len) {
  return vxn_cmt_send(c->pipe, vxn_cmt_new(type, payload, len), c->engine->id);
}

static void vxn_cloud_send_error(vxn_cloud *c, int err_id) { vxn_engine_post_error(c->engine, err_id); }

// Builds the instance and announces it with a prepare command that carries the notify function and
// the instance as its data. If that command cannot be sent, nothing is kept and the null result
// makes voxem_new fail.
void *_cloud_prepare(vxn_engine *engine, const char *) {
  vxn_cloud *c = new (std::nothrow) vxn_cloud{};
  if (!c) return nullptr;
  c->ogg = vxn_buf_new(10240);
  if (!c->ogg) {
    delete c;
    return nullptr;
  }
  c->engine = engine;
  // Refers to the engine's own id, which can change later; vxn_cloud_net_notify therefore reads it
  // under id_mutex.
  c->id = engine->engine_side_id;
  c->pipe = engine->pipe;
  c->mq = engine->mq;
  c->speex = &engine->param;
  vxn_cmt *cmt = vxn_cmt_new(VXN_CMT_PREPARE, nullptr, 0);
  if (cmt) {
    cmt->params.notify = vxn_cloud_net_notify;
    cmt->params.notify_data = c;
  }
  vxn_log(" prepare");
  if (vxn_cmt_send(c->pipe, cmt, engine->id) != 0) {
    vxn_buf_free(c->ogg);
    delete c;
    return nullptr;
  }
  return c;
}

std::string vxn_cloud_log_text(const cJSON *msg) { return vxn_json_log_text(msg); }

// Hex SHA-1 of key, timestamp and secret joined without separators, a missing part counting as
// empty. Key "app", time "1700000000" and secret "s" hash as "app1700000000s".
static std::string _signature(const char *app_key, const std::string &timestamp, const char *secret) {
  return vxn_sha1_hex(std::string(app_key ? app_key : "") + timestamp + std::string(secret ? secret : ""));
}

cJSON *_cloud_get_connect_msg(const vxn_cfg *cfg, long timestamp) {
  const vxn_sysinfo *si = vxn_sysinfo_get();
  char sdk[512];
  snprintf(sdk, sizeof sdk,
           "{\"version\": %d,\"source\":%d,\"arch\":\"%s\",\"protocol\":%d,\"os\":\"%s\","
           "\"os_version\":\"%s\",\"product\":\"%s\"}",
           si->version, si->source, si->arch, si->protocol, si->os, si->os_version, si->product);
  const char *app_key = vxn_json_str(cfg->tree, "appKey");
  const char *secret = vxn_json_str(cfg->tree, "secretKey");
  std::string ts = std::to_string(timestamp);

  cJSON *root = cJSON_CreateObject();
  cJSON_AddStringToObject(root, "cmd", "connect");
  cJSON *param = cJSON_AddObjectToObject(root, "param");
  cJSON_AddItemToObject(param, "sdk", cJSON_Parse(sdk));
  cJSON *app = cJSON_AddObjectToObject(param, "app");
  cJSON_AddStringToObject(app, "applicationId", app_key ? app_key : "");
  cJSON_AddStringToObject(app, "timestamp", ts.c_str());
  cJSON_AddStringToObject(app, "sig", _signature(app_key, ts, secret).c_str());
  return root;
}

static cJSON *_app_block(vxn_cloud *c, const cJSON *req_app, long timestamp) {
  vxn_cfg *cfg = c->engine->cfg;
  // A userId in the request is kept in the configuration, so a later app block without one sends
  // the last userId given.
  const char *user = vxn_json_str(req_app, "userId");
  if (user) vxn_strlcpy(cfg->user_id, user, sizeof cfg->user_id);
  std::string ts = std::to_string(timestamp);
  cJSON *app = cJSON_CreateObject();
  cJSON_AddStringToObject(app, "applicationId", cfg->app_key);
  cJSON_AddStringToObject(app, "timestamp", ts.c_str());
  cJSON_AddStringToObject(app, "sig", _signature(cfg->app_key, ts, cfg->secret_key).c_str());
  cJSON_AddStringToObject(app, "userId", cfg->user_id);
  cJSON_AddStringToObject(app, "clientId", cfg->device_id);
  return app;
}

// Checks and adjusts the request's audio block; returns the error id, or 0.
static int _audio_block(vxn_cloud *c, cJSON *audio, bool *compress) {
  const cJSON *type = cJSON_GetObjectItem(audio, "audioType");
  if (!type) return VXN_ERR_AUDIO_TYPE;
  // Another type is sent as it is: no encoding, no check of the format, and c->rate keeps its
  // earlier value.
  if (!cJSON_IsString(type) || strcmp(type->valuestring, "wav") != 0) {
    *compress = false;
    return 0;
  }
  int rate = 0, channel = 0, bytes = 0;
  if (!vxn_json_int(audio, "sampleRate", &rate) || (rate != 8000 && rate != 16000)) return VXN_ERR_SAMPLE_RATE;
  if (!vxn_json_int(audio, "channel", &channel) || channel != 1) return VXN_ERR_CHANNEL;
  if (!vxn_json_int(audio, "sampleBytes", &bytes) || bytes != 2) return VXN_ERR_SAMPLE_BYTES;
  c->rate = rate;
  c->channels = channel;
  c->sample_bytes = bytes;
  if (*compress) {
    cJSON_DeleteItemFromObject(audio, "audioType");
    cJSON_AddStringToObject(audio, "audioType", "ogg");
  }
  return 0;
}

// Builds the message from copies of the request's blocks, leaving request untouched; the caller
// owns the result. A rejected audio block posts its error to the engine and returns null.
cJSON *_cloud_get_start_msg(vxn_cloud *c, const cJSON *request, long timestamp, bool *compress) {
  *compress = false;
  cJSON *root = cJSON_CreateObject();
  cJSON_AddStringToObject(root, "cmd", "start");
  cJSON *param = cJSON_AddObjectToObject(root, "param");
  const cJSON *req_app = cJSON_GetObjectItem(request, "app");
  if (req_app) cJSON_AddItemToObject(param, "app", _app_block(c, req_app, timestamp));
  const cJSON *req_audio = cJSON_GetObjectItem(request, "audio");
  if (req_audio) {
    *compress = c->speex->compress != 0;
    cJSON *audio = cJSON_Duplicate(req_audio, 1);
    int err = _audio_block(c, audio, compress);
    if (err) {
      // audio is not yet attached to root, so each needs its own delete.
      cJSON_Delete(audio);
      cJSON_Delete(root);
      vxn_cloud_send_error(c, err);
      return nullptr;
    }
    cJSON_AddItemToObject(param, "audio", audio);
  }
  const cJSON *req_request = cJSON_GetObjectItem(request, "request");
  if (req_request) {
    cJSON *r = cJSON_Duplicate(req_request, 1);
    cJSON_AddStringToObject(r, "tokenId", c->id);
    const char *core = vxn_json_str(r, "coreType");
    if (core && strcmp(core, "en.syn") == 0) *compress = false;
    cJSON_AddItemToObject(param, "request", r);
  }
  return root;
}

static int _cloud_audioenc_notify(void *data, const unsigned char *body, long body_len, const unsigned char *header,
                                  long header_len) {
  vxn_cloud *c = static_cast<vxn_cloud *>(data);
  vxn_buf_append(c->ogg, header, static_cast<size_t>(header_len));
  vxn_buf_append(c->ogg, body, static_cast<size_t>(body_len));
  // Pages pile up to the threshold so that small ones share a command. Once VXN_CLOUD_ENDING is
  // set, each page goes at once, as no later page may come to push it out.
  if (c->ogg->len >= VXN_OGG_SEND_THRESHOLD || (c->flags & VXN_CLOUD_ENDING)) {
    vxn_log(" ogg len:%d", static_cast<int>(c->ogg->len));
    int r = _send_cmt(c, VXN_CMT_AUDIO, c->ogg->data, c->ogg->len);
    vxn_buf_reset(c->ogg);
    return r;
  }
  return 0;
}

static void _cloud_start_encoder(vxn_cloud *c) {
  vxn_log(" encoder start!");
  if (!c->enc) c->enc = vxn_audioenc_new(_cloud_audioenc_notify, c);
  if (!c->enc) return;
  vxn_buf_reset(c->ogg);
  // Has to be cleared before vxn_audioenc_start, which already hands its header pages to the sink;
  // with the flag still set from the last stop they would be sent one by one.
  c->flags &= ~VXN_CLOUD_ENDING;
  vxn_audioenc_settings s{c->speex->quality, c->speex->complexity, c->speex->vbr};
  vxn_audioenc_start(c->enc, c->rate, 1, 16, &s);
}

static vxn_cmt *_cloud_get_cmd_connect_msg(vxn_cloud *c) {
  vxn_cfg *cfg = c->engine->cfg;
  vxn_cmt *cmt = vxn_cmt_new(VXN_CMT_CONNECT, nullptr, 0);
  if (!cmt) return nullptr;
  cmt->params.engine_id = c->engine->id;
  cmt->params.connect_timeout = cfg->connect_timeout;
  cmt->params.notify = vxn_cloud_net_notify;
  cmt->params.notify_data = c;
  vxn_strlcpy(cmt->params.host, cfg->server.host.c_str(), sizeof cmt->params.host);
  vxn_strlcpy(cmt->params.port, cfg->server.port.c_str(), sizeof cmt->params.port);
  // A path containing .syn gets e=1, another e=2: en.syn/a becomes /en.syn/a?e=1&t=1.
  snprintf(cmt->params.path, sizeof cmt->params.path, strstr(c->path, ".syn") ? "/%s?e=1&t=1" : "/%s?e=2&t=1", c->path);
  cJSON *msg = _cloud_get_connect_msg(cfg, static_cast<long>(time(nullptr)));
  char *text = cJSON_PrintUnformatted(msg);
  vxn_log(" connect msg: %s\n", vxn_cloud_log_text(msg).c_str());
  cmt->attached = text ? text : "";
  cJSON_free(text);
  cJSON_Delete(msg);
  return cmt;
}

int vxn_cloud_start(void *inst, const char *text) {
  vxn_cloud *c = static_cast<vxn_cloud *>(inst);
  cJSON *request = cJSON_Parse(text);
  const char *core = vxn_json_str(cJSON_GetObjectItem(request, "request"), "coreType");
  if (!core) {
    cJSON_Delete(request);
    return 0;
  }
  std::string path = core;
  if (const char *res = vxn_json_str(cJSON_GetObjectItem(request, "request"), "res")) path += std::string("/") + res;
  // Cut to what c->path can hold before comparing; an uncut long path would differ from the stored
  // one every time and cause a close at each start.
  if (path.size() > sizeof c->path - 1) path.resize(sizeof c->path - 1);
  // The path is part of the connect request, so a different one needs a new connection. On the
  // first start c->path is empty and there is none to close.
  if (path != c->path && c->path[0]) vxn_cloud_close(c);
  vxn_strlcpy(c->path, path.c_str(), sizeof c->path);

  if (vxn_cmt_send(c->pipe, _cloud_get_cmd_connect_msg(c), c->engine->id) != 0) {
    cJSON_Delete(request);
    return 0;
  }
  bool compress = false;
  cJSON *start = _cloud_get_start_msg(c, request, static_cast<long>(time(nullptr)), &compress);
  cJSON_Delete(request);
  if (!start) return 0;
  char *printed = cJSON_PrintUnformatted(start);
  std::string msg = printed ? printed : "";
  cJSON_free(printed);
  vxn_log(" start_msg:%s, len is %d", vxn_cloud_log_text(start).c_str(), static_cast<int>(msg.size()));
  cJSON_Delete(start);
  int r = _send_cmt(c, VXN_CMT_START, msg.data(), msg.size());
  vxn_log(" write pipe type:%d", VXN_CMT_START);
  if (compress)
    c->flags |= VXN_CLOUD_COMPRESS;
  else
    c->flags &= ~VXN_CLOUD_COMPRESS;
  // The encoder starts only after the start command is sent, because its header pages travel as
  // audio and must come after that command.
  if (r == 0 && compress)
    _cloud_start_encoder(c);
  else
    vxn_log(" no compress");
  return 0;
}

int vxn_cloud_perform(void *inst, const void *audio, int size) {
  vxn_cloud *c = static_cast<vxn_cloud *>(inst);
  if ((c->flags & VXN_CLOUD_COMPRESS) && c->enc) {
    vxn_log(" audioenc start");
    vxn_audioenc_feed(c->enc, audio, size);
    vxn_log(" audioenc end");
    return 0;
  }
  return _send_cmt(c, VXN_CMT_AUDIO, audio, static_cast<size_t>(size));
}

int vxn_cloud_stop(void *inst) {
  vxn_cloud *c = static_cast<vxn_cloud *>(inst);
  if ((c->flags & VXN_CLOUD_COMPRESS) && c->enc) {
    vxn_log(" encoder stop start");
    // Set first, so that the final page takes the rest of c->ogg with it; a tail below the
    // threshold would otherwise stay behind. The stop command goes last, after all the audio.
    c->flags |= VXN_CLOUD_ENDING;
    vxn_audioenc_stop(c->enc);
    vxn_log(" encoder stop end");
  }
  return _send_cmt(c, VXN_CMT_STOP, nullptr, 0);
}

int vxn_cloud_cancel(void *inst) {
  vxn_cloud *c = static_cast<vxn_cloud *>(inst);
  vxn_log(" cancel");
  _send_cmt(c, VXN_CMT_CANCEL, nullptr, 0);
  // Audio still held by the encoder or in c->ogg is not sent; the next _cloud_start_encoder
  // discards it.
  vxn_cloud_close(c);
  return 0;
}

void vxn_cloud_close(void *inst) { _send_cmt(static_cast<vxn_cloud *>(inst), VXN_CMT_CLOSE, nullptr, 0); }

void vxn_cloud_free(void *inst) {
  vxn_cloud *c = static_cast<vxn_cloud *>(inst);
  if (!c) return;
  // Freeing the encoder hands on no pages, so its sink is not called here. The close command still
  // needs the engine's id and pipe, so the engine must outlive this call.
  if (c->enc) vxn_audioenc_free(c->enc);
  vxn_cloud_close(c);
  vxn_buf_free(c->ogg);
  delete c;
}

static void _post(vxn_cloud *c, const void *data, int len, int type, const char *id, int priority) {
  vxn_msg_post(c->mq, data, len, type, id, priority);
}

void vxn_cloud_net_notify(void *data, int event, int opcode, const unsigned char *payload, size_t len) {
  vxn_cloud *c = static_cast<vxn_cloud *>(data);
  char id[64];
  {
    // The id is copied under the lock so that one whole id is used throughout; the lock is
    // released before anything is posted.
    std::lock_guard<std::mutex> lock(c->engine->id_mutex);
    vxn_strlcpy(id, c->id, sizeof id);
  }
  if (event == VXN_NK_EVT_DELETED) {
    vxn_log(" nk clean up");
    _post(c, nullptr, 0, VXN_MSG_NK_CLEANUP, nullptr, 2);
    return;
  }
  if (event == VXN_NK_EVT_FAILED) {
    vxn_log(" net error from network");
    std::string text = vxn_err_json(VXN_ERR_NETWORK, nullptr, id);
    _post(c, text.data(), static_cast<int>(text.size()), VXN_MSG_NET_ERROR, id, 1);
    return;
  }
  if (opcode == 1) {
    // cJSON_Parse needs a terminated string and payload comes with a length only, hence the copy.
    // Text that does not parse gives a null root, for which cJSON_GetObjectItem returns null, so
    // it is dropped like a reply without eof.
    std::string text(reinterpret_cast<const char *>(payload), len);
    cJSON *root = cJSON_Parse(text.c_str());
    const cJSON *eof = cJSON_GetObjectItem(root, "eof");
    if (!eof) vxn_log(" text frame dropped: not JSON or without eof");
    if (eof) {
      // true or a non-zero number is final; false, 0 or another type, such as the string "1",
      // makes the text a partial result.
      bool final_result = cJSON_IsTrue(eof) || (cJSON_IsNumber(eof) && eof->valuedouble != 0);
      _post(c, text.data(), static_cast<int>(text.size()), final_result ? VXN_MSG_RESULT : VXN_MSG_PARTIAL, id, 1);
    }
    cJSON_Delete(root);
    return;
  }
  // A frame of two and a half pieces is posted as two full messages, a half one and then an empty
  // one that closes the sequence; an empty frame posts just the last.
  for (size_t off = 0; off < len; off += VXN_BINARY_PIECE) {
    size_t n = len - off < size_t{VXN_BINARY_PIECE} ? len - off : size_t{VXN_BINARY_PIECE};
    _post(c, payload + off, static_cast<int>(n), VXN_MSG_BINARY, id, 1);
  }
  _post(c, nullptr, 0, VXN_MSG_BINARY, id, 1);
}
