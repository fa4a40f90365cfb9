#include "voxem/src/vxn/engine/vxn_cfg.h"

#include "voxem/src/vxn/core/vxn_json.h"
#include "voxem/src/vxn/core/vxn_log.h"
#include "voxem/src/vxn/nk/vxn_nk_io.h"
#include "voxem/src/vxn/os/vxn_settings.h"

#include <cstdio>
#include <cstring>
#include <vector>

vxn_cfg *vxn_cfg_new() {
  vxn_cfg *cfg = new (std::nothrow) vxn_cfg{};
  if (cfg) {
    cfg->connect_timeout = 10;
    cfg->server_timeout = 60;
  }
  return cfg;
}

void vxn_cfg_free(vxn_cfg *cfg) {
  if (!cfg) return;
  cJSON_Delete(cfg->tree);
  delete cfg;
}

int vxn_url_parse(vxn_url *url, const std::string &text) {
  url->text = text;
  size_t slash = text.find('/');
  if (slash == std::string::npos) return -1;
  size_t hb = slash + 2;
  if (hb > text.size()) hb = text.size();
  size_t next_slash = text.find('/', hb);
  size_t colon = text.find(':', hb);
  if (colon != std::string::npos) {
    url->host = text.substr(hb, colon - hb);
    url->port = text.substr(colon + 1, next_slash == std::string::npos ? std::string::npos : next_slash - colon - 1);
    size_t after = text.find('/', colon);
    url->path = after == std::string::npos ? "" : text.substr(after);
  } else {
    url->host = text.substr(hb, next_slash == std::string::npos ? std::string::npos : next_slash - hb);
    url->port = "80";
    url->path = next_slash == std::string::npos ? "" : text.substr(next_slash);
  }
  return 0;
}

void vxn_cfg_apply_server_list(vxn_cfg *cfg, const char *reply) {
  const char *body = strstr(reply, "\r\n\r\n");
  cJSON *doc = body ? cJSON_Parse(body + 4) : nullptr;
  if (!doc) {
    vxn_log(" serverlist reply refused: no JSON body");
    return;
  }
  int timeout_ms;
  if (vxn_json_int(doc, "timeout", &timeout_ms)) cfg->connect_timeout = timeout_ms / 1000;
  const cJSON *list = cJSON_GetObjectItem(doc, "serverList");
  if (!cJSON_IsArray(list)) vxn_log(" serverlist reply without a list of servers");
  if (cJSON_IsArray(list)) {
    std::vector<std::string> servers;
    const cJSON *item;
    cJSON_ArrayForEach(item, list) {
      if (!cJSON_IsString(item)) continue;
      std::string s(item->valuestring);
      if (s.size() > 127) s.resize(127);
      vxn_log(" serverlist[%d] is %s", static_cast<int>(servers.size()), s.c_str());
      servers.push_back(s);
    }
    bool listed = false;
    for (const std::string &s : servers) listed = listed || s == cfg->server.text;
    if (!listed) servers.push_back(cfg->server.text);
    std::string fastest;
    if (vxn_fastest_server(servers, &fastest) == 0) {
      vxn_log(" The fastest server: %s", fastest.c_str());
      cfg->server.text = fastest;
    }
  }
  cJSON_Delete(doc);
}

static void _cfg_parse_cloud(vxn_cfg *cfg, const cJSON *cloud) {
  cfg->cloud = 1;
  vxn_json_int(cloud, "serverTimeout", &cfg->server_timeout);
  vxn_json_int(cloud, "connectTimeout", &cfg->connect_timeout);
  const char *server = vxn_json_str(cloud, "server");
  cfg->server.text = server ? server : vxn_setting("voxem_server", VXN_DEFAULT_SERVER);
  const char *list = vxn_json_str(cloud, "serverList");
  std::string list_url = list ? list : vxn_setting("voxem_server_list", VXN_DEFAULT_SERVER_LIST);
  if (!list_url.empty()) {
    char reply[2049];
    int n = vxn_server_list_get(list_url.c_str(), reply, 2048, cfg->connect_timeout);
    if (n > 0) {
      reply[n] = '\0';
      vxn_cfg_apply_server_list(cfg, reply);
    }
  }
}

int vxn_cfg_parse(vxn_cfg *cfg, const char *text) {
  cfg->tree = cJSON_Parse(text);
  if (!cfg->tree) {
    printf("cfg should be in json format\n");
    return -1;
  }
  const cJSON *log = cJSON_GetObjectItem(cfg->tree, "sdkLog");
  if (cJSON_IsObject(log)) {
    const char *out = vxn_json_str(log, "output");
    if (out) cfg->log_path = out;
    vxn_json_int(log, "enable", &cfg->log_enable);
    if (cfg->log_enable) vxn_log_open(cfg->log_path.c_str());
  }
  cfg->server_timeout = 60;
  cfg->connect_timeout = 10;
  const cJSON *cloud = cJSON_GetObjectItem(cfg->tree, "cloud");
  if (cloud) {
    _cfg_parse_cloud(cfg, cloud);
    if (vxn_url_parse(&cfg->server, cfg->server.text) != 0) return -1;
  }
  vxn_strlcpy(cfg->app_key, vxn_json_str(cfg->tree, "appKey"), sizeof cfg->app_key);
  vxn_strlcpy(cfg->secret_key, vxn_json_str(cfg->tree, "secretKey"), sizeof cfg->secret_key);
  return 0;
}

void vxn_param_reset(vxn_param *param) {
  memset(param, 0, sizeof *param);
  param->quality = 8;
  param->complexity = 2;
  param->compress = 1;
}

int vxn_param_parse(vxn_param *param, const char *text) {
  vxn_param_reset(param);
  cJSON *root = text ? cJSON_Parse(text) : nullptr;
  if (!root) return -1;
  vxn_json_int(root, "soundIntensityEnable", &param->sound_intensity);
  const cJSON *request = cJSON_GetObjectItem(root, "request");
  vxn_strlcpy(param->core_type, vxn_json_str(request, "coreType"), sizeof param->core_type);
  const cJSON *audio = cJSON_GetObjectItem(root, "audio");
  if (cJSON_IsObject(audio)) {
    vxn_json_int(audio, "quality", &param->quality);
    vxn_json_int(audio, "complexity", &param->complexity);
    vxn_json_int(audio, "vbr", &param->vbr);
    const char *compress = vxn_json_str(audio, "compress");
    if (compress) {
      vxn_log(" param configure compress: %s", compress);
      if (strcmp(compress, "raw") == 0)
        param->compress = 0;
      else if (strcmp(compress, "speex") == 0)
        param->compress = 1;
    }
  }
  cJSON_Delete(root);
  return 0;
}

const char *vxn_err_text(int err_id) {
  switch (err_id) {
    case VXN_ERR_PARAM_JSON:
      return "param must be json format.";
    case VXN_ERR_AUDIO_TYPE:
      return "param:audio:audioType not found.";
    case VXN_ERR_SAMPLE_RATE:
      return "param:audio:sampleRate is invalid.";
    case VXN_ERR_CHANNEL:
      return "param:audio:channel is invalid.";
    case VXN_ERR_SAMPLE_BYTES:
      return "param:audio:sampleBytes only support 2 now.";
    case VXN_ERR_NETWORK:
      return "Network abnormal.";
    case VXN_ERR_ORDER:
      return "Interface calls in the wrong order!";
    case VXN_ERR_NO_CLOUD:
      return "no cloud configure!";
    case VXN_ERR_TIMEOUT:
      return "Server timeout.";
    default:
      return "";
  }
}

static std::string _compact_error(int err_id, const char *app_key, const char *token_id) {
  cJSON *obj = cJSON_CreateObject();
  cJSON_AddStringToObject(obj, "error", vxn_err_text(err_id));
  cJSON_AddNumberToObject(obj, "errId", err_id);
  cJSON_AddStringToObject(obj, "appKey", app_key ? app_key : "");
  cJSON_AddStringToObject(obj, "tokenId", token_id ? token_id : "");
  char *printed = cJSON_PrintUnformatted(obj);
  std::string text = printed ? printed : "";
  cJSON_free(printed);
  cJSON_Delete(obj);
  return text;
}

std::string vxn_err_json(int err_id, const char *app_key, const char *token_id) {
  // The library's own forms, with the values escaped so that the text stays JSON.
  const std::string id = std::to_string(err_id);
  const std::string key = vxn_json_escape(app_key);
  const std::string token = vxn_json_escape(token_id);
  const std::string text = vxn_err_text(err_id);
  switch (err_id) {
    case VXN_ERR_PARAM_JSON:
      return "{\"errId\": 20000, \"error\": \"param must be json format.\", \"appKey\": \"" + key +
             "\", \"tokenId\": \"" + token + "\" }";
    case VXN_ERR_NETWORK:
      return "{\"errId\": 20009, \"error\": \"Network abnormal.\", \"tokenId\": \"" + token + "\" }";
    case VXN_ERR_NO_CLOUD:
      return "{\"errId\": " + id + ", \"error\": \"" + text + "\", \"appKey\": \"" + key + "\", \"tokenId\": \"" +
             token + "\" }";
    case VXN_ERR_TIMEOUT:
      return "{\"errId\": " + id + ", \"error\": \"" + text + "\", \"appKey\": \"" + key + "\", \"tokenId\": \"" +
             token + "\"}";
    default:
      return _compact_error(err_id, app_key, token_id);
  }
}
