// The configuration of an engine, the parameters of a start request, and the
// error messages the library itself produces.
#pragma once
#include <cjson/cJSON.h>
#include <string>

// Service endpoints used when the configuration names none; the settings
// voxem_server and voxem_server_list replace them.
#define VXN_DEFAULT_SERVER "ws://cloud.voxem.local:8080/"
#define VXN_DEFAULT_SERVER_LIST "http://sdk.voxem.local/serverlist.txt"

struct vxn_url {
  std::string text;
  std::string host;
  std::string port;
  std::string path;
};

struct vxn_cfg {
  int log_enable;
  int connect_timeout;
  int server_timeout;
  std::string log_path;
  char app_key[128];
  char secret_key[128];
  char user_id[128];
  // The machine's device id, sent as the client id; the exported layer
  // fills it when the engine is made, as it owns the id's lock.
  char device_id[64];
  vxn_url server;
  cJSON *tree;
  int cloud;
};

struct vxn_param {
  int provider_type;
  int sound_intensity;
  int quality;
  int complexity;
  int vbr;
  int no_wait;
  int compress;
  char core_type[128];
};

enum {
  VXN_ERR_PARAM_JSON = 20000,
  VXN_ERR_AUDIO_TYPE = 20002,
  VXN_ERR_SAMPLE_RATE = 20003,
  VXN_ERR_CHANNEL = 20004,
  VXN_ERR_SAMPLE_BYTES = 20005,
  VXN_ERR_NETWORK = 20009,
  VXN_ERR_ORDER = 20010,
  VXN_ERR_NO_CLOUD = 20012,
  VXN_ERR_TIMEOUT = 20013,
};

vxn_cfg *vxn_cfg_new();
void vxn_cfg_free(vxn_cfg *cfg);
// Fills cfg from the configuration text; 0, or -1 when it is not JSON or the server URL has no slash.
int vxn_cfg_parse(vxn_cfg *cfg, const char *text);
// Splits a URL into host, port and path; -1 when it has no slash.
int vxn_url_parse(vxn_url *url, const std::string &text);
void vxn_param_reset(vxn_param *param);
int vxn_param_parse(vxn_param *param, const char *text);
// Applies a server-list reply (headers included) to the configuration.
void vxn_cfg_apply_server_list(vxn_cfg *cfg, const char *reply);

// The "error" text of an error id ("" for an unknown id).
const char *vxn_err_text(int err_id);
// The error JSON exactly as the library reports it; app_key and token_id are escaped.
std::string vxn_err_json(int err_id, const char *app_key, const char *token_id);
