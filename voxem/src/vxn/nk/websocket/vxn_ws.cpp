#include "voxem/src/vxn/nk/websocket/vxn_ws.h"

#include "voxem/src/vxn/core/vxn_json.h"
#include "voxem/src/vxn/core/vxn_log.h"
#include "voxem/src/vxn/nk/websocket/vxn_xxtea.h"
#include "voxem/src/vxn/os/vxn_random.h"
#include "voxem/src/vxn/os/vxn_sha1.h"

#include <cjson/cJSON.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>

static const char *kWsGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

int vxn_ws_init(vxn_ws *ws, void *owner, vxn_ws_frame_fn on_frame) {
  memset(ws, 0, sizeof *ws);
  ws->payload = vxn_buf_new(4096);
  ws->reply = vxn_buf_new(1024);
  if (!ws->payload || !ws->reply) {
    vxn_ws_release(ws);
    return -1;
  }
  ws->owner = owner;
  ws->on_frame = on_frame;
  return 0;
}

void vxn_ws_release(vxn_ws *ws) {
  vxn_buf_free(ws->payload);
  vxn_buf_free(ws->reply);
  ws->payload = ws->reply = nullptr;
}

void vxn_ws_reset(vxn_ws *ws) {
  ws->state = VXN_WS_CLOSED;
  ws->pstate = 0;
  ws->plen = 0;
  ws->counter = 0;
  vxn_buf_reset(ws->payload);
  vxn_buf_reset(ws->reply);
}

static unsigned int _cipher_mode(const char *path) {
  const char *e = strstr(path, "?e=");
  if (!e) return 0;
  unsigned int mode = static_cast<unsigned int>(atoi(e + 3));
  if (strlen(e + 3) > 4) mode += static_cast<unsigned int>(atoi(e + 3 + 4));
  return mode;
}

void vxn_ws_handshake_with_key(vxn_ws *ws, vxn_buf *out, const char *path, const char *host, const char *port,
                               const unsigned char key[16]) {
  ws->mode = _cipher_mode(path);
  if (strcmp(port, "80") == 0)
    snprintf(ws->host, sizeof ws->host, "%s", host);
  else
    snprintf(ws->host, sizeof ws->host, "%s:%s", host, port);
  std::string key64 = vxn_base64(key, 16);

  char line[2048];
  vxn_buf_reset(out);
  snprintf(line, sizeof line, "GET %s HTTP/1.1\r\n", path);
  vxn_buf_append(out, line, strlen(line));
  snprintf(line, sizeof line, "Upgrade: websocket\r\nConnection: Upgrade\r\nHost: %s\r\n", ws->host);
  vxn_buf_append(out, line, strlen(line));
  snprintf(line, sizeof line, "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n", key64.c_str());
  vxn_buf_append(out, line, strlen(line));

  std::string material = key64 + kWsGuid;
  unsigned char digest[20];
  vxn_sha1(material.data(), material.size(), digest);
  snprintf(ws->accept, sizeof ws->accept, "%s", vxn_base64(digest, 20).c_str());

  if (ws->mode == 2 || ws->mode == 3) vxn_cipher_key(key64, ws->send_key);
  if (ws->mode == 3) vxn_cipher_key(ws->accept, ws->recv_key);
  ws->state = VXN_WS_HANDSHAKE;
  ws->pstate = 0;
  vxn_buf_reset(ws->reply);
}

void vxn_ws_handshake(vxn_ws *ws, vxn_buf *out, const char *path, const char *host, const char *port) {
  unsigned char key[16];
  for (int i = 0; i < 16; i += 4) {
    uint32_t r = vxn_random32();
    memcpy(key + i, &r, 4);
  }
  vxn_ws_handshake_with_key(ws, out, path, host, port, key);
}

// "HTTP/1.1 101" or "HTTP/1.0 101", whatever reason phrase follows.
static bool _is_switching_status(const std::string &line) {
  size_t sp1 = line.find(' ');
  size_t sp2 = sp1 == std::string::npos ? sp1 : line.find(' ', sp1 + 1);
  std::string head = line.substr(0, sp2);
  return head == "HTTP/1.1 101" || head == "HTTP/1.0 101";
}

static int _check_line(vxn_ws *ws, const std::string &line, bool *accepted) {
  if (line.rfind("HTTP", 0) == 0) {
    if (_is_switching_status(line)) return 0;
    vxn_log(" handshake refused: %s", line.c_str());
    return -1;
  }
  size_t sp = line.find(' ');
  if (sp == std::string::npos) return 0;
  std::string name = line.substr(0, sp);
  std::string value = line.substr(sp + 1);
  if (name == "Upgrade:" && value != "websocket") {
    vxn_log(" no websocket");
    return -1;
  }
  if (name == "Connection:" && value != "upgrade" && value != "Upgrade") {
    vxn_log(" no connection:upgrade");
    return -1;
  }
  if (name == "Sec-WebSocket-Accept:") {
    if (value != ws->accept) {
      vxn_log(" base64 expected:%s, but:%s", ws->accept, value.c_str());
      return -1;
    }
    *accepted = true;
  }
  return 0;
}

int vxn_ws_check_reply(vxn_ws *ws, const char *header, size_t len) {
  std::string text(header, len);
  size_t end = text.find("\r\n\r\n");
  if (end != std::string::npos) text.resize(end);
  // Only a server that took the upgrade answers with the switching status
  // first and the accept value made from our key.
  std::string status = text.substr(0, text.find("\r\n"));
  if (status.rfind("HTTP", 0) != 0) {
    vxn_log(" handshake refused, no status line: %s", status.c_str());
    return -1;
  }
  bool accepted = false;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t eol = text.find("\r\n", pos);
    std::string line = text.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos);
    if (_check_line(ws, line, &accepted) != 0) return -1;
    if (eol == std::string::npos) break;
    pos = eol + 2;
  }
  if (!accepted) {
    vxn_log(" handshake refused, no Sec-WebSocket-Accept");
    return -1;
  }
  ws->state = VXN_WS_OPEN;
  ws->pstate = 0;
  return 0;
}

static int _first_byte(int type) {
  // Audio and stop go out with FIN clear and opcode 0, as the service expects.
  return type == VXN_WS_MSG_START || type == VXN_WS_MSG_CONNECT ? 0x81 : 0x00;
}

void vxn_ws_encap_frame_with_mask(vxn_buf *out, const void *payload, size_t len, int type,
                                  const unsigned char mask[4]) {
  unsigned char head[14];
  size_t n = 0;
  head[n++] = static_cast<unsigned char>(_first_byte(type));
  if (len <= 125) {
    head[n++] = static_cast<unsigned char>(0x80 | len);
  } else if (len <= 65535) {
    head[n++] = 0xFE;
    head[n++] = static_cast<unsigned char>(len >> 8);
    head[n++] = static_cast<unsigned char>(len);
  } else {
    head[n++] = 0xFF;
    for (int i = 7; i >= 0; i--) head[n++] = static_cast<unsigned char>(static_cast<uint64_t>(len) >> (8 * i));
  }
  memcpy(head + n, mask, 4);
  n += 4;
  vxn_buf_append(out, head, n);
  size_t start = out->len;
  if (vxn_buf_append(out, payload, len) != 0) return;
  unsigned char *p = reinterpret_cast<unsigned char *>(out->data) + start;
  for (size_t i = 0; i < len; i++) p[i] ^= mask[i & 3];
}

static void _draw_mask(unsigned char mask[4]) {
  uint32_t r = vxn_random32();
  for (int i = 0; i < 4; i++) mask[i] = static_cast<unsigned char>(r >> (8 * i));
}

void vxn_ws_encap_frame(vxn_buf *out, const void *payload, size_t len, int type) {
  unsigned char mask[4];
  _draw_mask(mask);
  vxn_ws_encap_frame_with_mask(out, payload, len, type, mask);
}

void vxn_ws_close_frame(vxn_buf *out) {
  unsigned char frame[6] = {0x88, 0x80, 0, 0, 0, 0};
  _draw_mask(frame + 2);
  vxn_buf_append(out, frame, sizeof frame);
}

// After the connect message, the send key follows the application's id and time stamp.
static void _rekey_from_connect(vxn_ws *ws, const void *bytes, size_t len) {
  cJSON *root = cJSON_ParseWithLength(static_cast<const char *>(bytes), len);
  cJSON *app = cJSON_GetObjectItem(cJSON_GetObjectItem(root, "param"), "app");
  const cJSON *appid = cJSON_GetObjectItem(app, "applicationId");
  const cJSON *ts = cJSON_GetObjectItem(app, "timestamp");
  std::string text;
  if (cJSON_IsString(appid)) text += appid->valuestring;
  if (cJSON_IsString(ts)) text += ts->valuestring;
  vxn_cipher_key(text, ws->send_key);
  cJSON_Delete(root);
}

void vxn_ws_packet_msg(vxn_ws *ws, vxn_buf *out, int type, const void *bytes, size_t len) {
  if ((type == VXN_WS_MSG_START || type == VXN_WS_MSG_CONNECT) && ws->mode != 0) {
    if (vxn_log_enabled()) {
      cJSON *msg = cJSON_ParseWithLength(static_cast<const char *>(bytes), len);
      vxn_log(" msg before encrypt:%s", vxn_json_log_text(msg).c_str());
      cJSON_Delete(msg);
    }
    std::string sealed = vxn_xxtea_encrypt(bytes, len, ws->send_key);
    vxn_ws_encap_frame(out, sealed.data(), sealed.size(), type);
    if (type == VXN_WS_MSG_CONNECT) _rekey_from_connect(ws, bytes, len);
    return;
  }
  if (type == VXN_WS_MSG_STOP) len = 0;
  vxn_ws_encap_frame(out, bytes, len, type);
}

static int _frame_complete(vxn_ws *ws) {
  unsigned char *p = reinterpret_cast<unsigned char *>(ws->payload->data);
  size_t len = ws->payload->len;
  if (ws->masked)
    for (size_t i = 0; i < len; i++) p[i] ^= ws->mkey[i & 3];
  int opcode = ws->opcode;
  ws->payload->type = opcode;
  ws->pstate = 0;
  ws->plen = 0;
  ws->counter = 0;
  if (opcode == 0xA) {
    vxn_log(" Receive PONG frame");
    vxn_buf_reset(ws->payload);
    return 0;
  }
  int r = 0;
  if (ws->mode == 3) {
    vxn_log(" before decode data:%s", ws->payload->data);
    std::string text = vxn_xxtea_decrypt(p, len, ws->recv_key);
    if (vxn_log_enabled())  // the service's results may name the application
      vxn_log(" decode data:%s", vxn_json_log_text(text.data(), text.size()).c_str());
    if (ws->on_frame)
      r = ws->on_frame(ws->owner, opcode, reinterpret_cast<const unsigned char *>(text.data()), text.size());
  } else if (ws->on_frame) {
    r = ws->on_frame(ws->owner, opcode, p, len);
  }
  if (ws->payload) vxn_buf_reset(ws->payload);
  return r;
}

static int _parse_frames(vxn_ws *ws, const unsigned char *bytes, size_t count) {
  size_t i = 0;
  for (;;) {
    if (ws->state != VXN_WS_OPEN) return 0;  // a close frame ended the connection; the rest is dropped
    if (ws->pstate == 3 && !ws->masked) {
      ws->pstate = 4;
      vxn_buf_reset(ws->payload);
    }
    if (ws->pstate == 4 && ws->payload->len == ws->plen) {
      int r = _frame_complete(ws);
      if (r != 0) return r;
      continue;
    }
    if (i >= count) return 0;  // the frame goes on in the next read
    switch (ws->pstate) {
      case 0:
        ws->fin = bytes[i] >> 7;
        ws->opcode = bytes[i] & 0x0F;
        i++;
        ws->pstate = 1;
        break;
      case 1:
        ws->masked = bytes[i] >> 7;
        ws->lencode = bytes[i] & 0x7F;
        i++;
        ws->counter = 0;
        ws->plen = static_cast<uint64_t>(ws->lencode);
        ws->pstate = ws->lencode <= 125 ? 3 : 2;
        if (ws->lencode > 125) ws->plen = 0;
        break;
      case 2:
        ws->plen = (ws->plen << 8) | bytes[i++];
        if (++ws->counter == (ws->lencode == 126 ? 2 : 8)) {
          if (ws->plen > VXN_WS_MAX_FRAME) return -1;  // no result is that large; the stream is broken
          ws->counter = 0;
          ws->pstate = 3;
        }
        break;
      case 3:
        ws->mkey[ws->counter++] = bytes[i++];
        if (ws->counter == 4) {
          ws->counter = 0;
          ws->pstate = 4;
          vxn_buf_reset(ws->payload);
        }
        break;
      default: {
        uint64_t missing = ws->plen - ws->payload->len;
        size_t take = count - i < missing ? count - i : static_cast<size_t>(missing);
        if (vxn_buf_append(ws->payload, bytes + i, take) != 0) return -1;
        i += take;
        break;
      }
    }
  }
}

int vxn_ws_parse(vxn_ws *ws, const unsigned char *bytes, size_t count) {
  if (ws->state == VXN_WS_CLOSED) {
    vxn_log(" websocket parse current is closed, discard all of data from server!");
    return 0;
  }
  if (ws->state == VXN_WS_HANDSHAKE) {
    // The reply header may come in several reads; collect it up to its blank line.
    size_t before = ws->reply->len;
    if (vxn_buf_append(ws->reply, bytes, count) != 0) return -1;
    const char *end = strstr(ws->reply->data, "\r\n\r\n");
    if (!end) {
      if (ws->reply->len > VXN_WS_MAX_REPLY_HEADER) return -1;
      return 0;
    }
    size_t header_len = static_cast<size_t>(end - ws->reply->data) + 4;
    if (vxn_ws_check_reply(ws, ws->reply->data, header_len) != 0) {
      vxn_buf_reset(ws->reply);
      return -1;
    }
    size_t used = header_len - before;
    vxn_buf_reset(ws->reply);
    if (used >= count) return 0;
    bytes += used;
    count -= used;
  }
  return _parse_frames(ws, bytes, count);
}
