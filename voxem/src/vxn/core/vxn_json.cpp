#include "voxem/src/vxn/core/vxn_json.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <strings.h>

std::string vxn_json_escape(const char *text) {
  std::string out;
  if (!text) return out;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p) {
    switch (*p) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (*p < 0x20) {
          char esc[8];
          snprintf(esc, sizeof esc, "\\u%04x", *p);
          out += esc;
        } else {
          out += static_cast<char>(*p);
        }
    }
  }
  return out;
}

// The number cut toward zero, held to the range of int: a value outside it
// (3e9, 1e400) gives the nearest end, NaN gives 0.
static int _clamp_to_int(double value) {
  if (std::isnan(value)) return 0;
  if (value >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (value <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<int>(value);
}

bool vxn_json_int(const cJSON *obj, const char *name, int *out) {
  const cJSON *item = cJSON_GetObjectItem(obj, name);
  if (!item) return false;
  if (cJSON_IsNumber(item)) {
    *out = _clamp_to_int(item->valuedouble);
    return true;
  }
  if (cJSON_IsBool(item)) {
    *out = cJSON_IsTrue(item) ? 1 : 0;
    return true;
  }
  return false;
}

const char *vxn_json_str(const cJSON *obj, const char *name) {
  const cJSON *item = cJSON_GetObjectItem(obj, name);
  return cJSON_IsString(item) ? item->valuestring : nullptr;
}

void vxn_strlcpy(char *dst, const char *src, size_t size) {
  if (size == 0) return;
  size_t n = src ? strnlen(src, size - 1) : 0;
  if (n) memcpy(dst, src, n);
  dst[n] = '\0';
}

// Replaces, at any depth, the members that name or sign the application.
static void _mask_credentials(cJSON *node) {
  for (cJSON *child = node ? node->child : nullptr; child; child = child->next) {
    if (child->string && cJSON_IsString(child)) {
      for (const char *name : {"applicationId", "appKey", "secretKey", "sig"})
        if (strcasecmp(child->string, name) == 0) cJSON_SetValuestring(child, "***");
    }
    _mask_credentials(child);
  }
}

std::string vxn_json_log_text(const cJSON *msg) {
  cJSON *copy = cJSON_Duplicate(msg, 1);
  _mask_credentials(copy);
  char *printed = cJSON_PrintUnformatted(copy);
  std::string text = printed ? printed : "";
  cJSON_free(printed);
  cJSON_Delete(copy);
  return text;
}

std::string vxn_json_log_text(const char *text, size_t len) {
  cJSON *msg = cJSON_ParseWithLength(text, len);
  if (!msg) return std::string(text, strnlen(text, len));
  std::string masked = vxn_json_log_text(msg);
  cJSON_Delete(msg);
  return masked;
}
