// Client side of the websocket: the upgrade request and its check, the frames
// the library writes, and the parser of the frames it reads.
#pragma once
#include "voxem/src/vxn/core/vxn_buf.h"

#include <cstddef>
#include <cstdint>
#include <string>

enum { VXN_WS_CLOSED = 0, VXN_WS_HANDSHAKE = 1, VXN_WS_OPEN = 2 };
enum { VXN_WS_MSG_AUDIO = 0, VXN_WS_MSG_START = 1, VXN_WS_MSG_STOP = 2, VXN_WS_MSG_CONNECT = 4 };
// The longest handshake reply header accepted.
enum { VXN_WS_MAX_REPLY_HEADER = 16384 };
// The largest frame accepted from the service.
constexpr uint64_t VXN_WS_MAX_FRAME = 64ull << 20;

// Called for every complete frame; returns 0 to go on.
typedef int (*vxn_ws_frame_fn)(void *owner, int opcode, const unsigned char *payload, size_t len);

struct vxn_ws {
  char host[1024];
  char accept[512];
  unsigned int mode;  // 0 none, 2 outgoing text enciphered, 3 both ways
  unsigned char send_key[20];
  unsigned char recv_key[20];
  int pstate;  // parser state 0..4
  int fin;
  int opcode;
  int masked;
  uint64_t plen;
  unsigned char mkey[4];
  int counter;
  int lencode;
  vxn_buf *payload;
  int state;  // VXN_WS_CLOSED, VXN_WS_HANDSHAKE, VXN_WS_OPEN
  void *owner;
  vxn_ws_frame_fn on_frame;
  vxn_buf *reply;  // handshake reply collected until its blank line
};

int vxn_ws_init(vxn_ws *ws, void *owner, vxn_ws_frame_fn on_frame);
void vxn_ws_release(vxn_ws *ws);
// Forgets any parse in progress (at disconnect).
void vxn_ws_reset(vxn_ws *ws);

// Writes the upgrade request into out and prepares the accept value and keys.
void vxn_ws_handshake(vxn_ws *ws, vxn_buf *out, const char *path, const char *host, const char *port);
void vxn_ws_handshake_with_key(vxn_ws *ws, vxn_buf *out, const char *path, const char *host, const char *port,
                               const unsigned char key[16]);
// Checks the reply header (up to its blank line); 0 opens the websocket, -1 fails.
// The header must open with a 101 status line and carry the accept value of
// the key sent; a refusal is logged with its reason.
int vxn_ws_check_reply(vxn_ws *ws, const char *header, size_t len);

// One masked client frame of a message type, appended to out.
void vxn_ws_encap_frame(vxn_buf *out, const void *payload, size_t len, int type);
void vxn_ws_encap_frame_with_mask(vxn_buf *out, const void *payload, size_t len, int type, const unsigned char mask[4]);
void vxn_ws_close_frame(vxn_buf *out);
// The frame bytes of one message, enciphered as the mode requires.
void vxn_ws_packet_msg(vxn_ws *ws, vxn_buf *out, int type, const void *bytes, size_t len);

// Consumes received bytes: the handshake reply while it is pending, frames
// afterwards. Returns 0, or -1 when the handshake fails.
int vxn_ws_parse(vxn_ws *ws, const unsigned char *bytes, size_t count);
