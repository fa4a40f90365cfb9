// The speech library's websocket as the service's bytes reach it: the
// upgrade reply, then frames, in reads of a size the input chooses; and the
// frames the library itself builds from the input as a message.
//
// Input: byte 0 picks the cipher mode (bits 0-1) and whether the stream
// starts after a proper upgrade reply (bit 2), so that frames are reached
// without guessing the accept value; byte 1 is the size of each read (0: all
// at once); the rest is what the service sends.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "voxem/src/vxn/core/vxn_buf.h"
#include "voxem/src/vxn/core/vxn_log.h"
#include "voxem/src/vxn/nk/websocket/vxn_ws.h"

namespace {

// As the connection does: a close frame ends the websocket.
int OnFrame(void* owner, int opcode, const unsigned char*, size_t) {
  if (opcode == 8) vxn_ws_reset(static_cast<vxn_ws*>(owner));
  return 0;
}

// Only a reply that opens with the 101 status and carries the accept value
// of our key may open the websocket.
void CheckOpenedByAProperReply(const vxn_ws* ws, const std::string& stream) {
  std::string header = stream.substr(0, stream.find("\r\n\r\n") + 2);
  bool status = header.rfind("HTTP/1.1 101", 0) == 0 || header.rfind("HTTP/1.0 101", 0) == 0;
  bool accept = header.find(std::string("\r\nSec-WebSocket-Accept: ") + ws->accept + "\r\n") != std::string::npos;
  if (!status || !accept) {
    std::fprintf(stderr, "the websocket opened on a reply without the status or the accept value\n");
    std::abort();
  }
}

void FeedService(vxn_ws* ws, const std::string& stream, size_t read_size) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(stream.data());
  size_t left = stream.size();
  while (left > 0 && ws->state != VXN_WS_CLOSED) {
    size_t n = read_size == 0 || read_size > left ? left : read_size;
    bool handshake = ws->state == VXN_WS_HANDSHAKE;
    int r = vxn_ws_parse(ws, p, n);
    if (handshake && ws->state != VXN_WS_HANDSHAKE) CheckOpenedByAProperReply(ws, stream);
    if (r != 0) return;
    p += n;
    left -= n;
  }
}

void BuildMessages(vxn_ws* ws, const uint8_t* bytes, size_t len) {
  vxn_buf* out = vxn_buf_new(256);
  for (int type : {VXN_WS_MSG_CONNECT, VXN_WS_MSG_START, VXN_WS_MSG_AUDIO, VXN_WS_MSG_STOP}) {
    vxn_buf_reset(out);
    vxn_ws_packet_msg(ws, out, type, bytes, len);
  }
  vxn_buf_free(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The log is on, as in the field when asked for: it shows the texts it is given.
  static const bool logging = [] {
    vxn_log_open("/dev/null");
    return true;
  }();
  (void)logging;
  if (size < 2) return 0;
  static const char* const kPaths[] = {"/en.word.score", "/en.word.score?e=1&t=1", "/en.sent.score?e=2&t=1",
                                       "/en.sent.score?e=2&t=1"};
  const unsigned char key[16] = {0};
  vxn_ws ws;
  if (vxn_ws_init(&ws, &ws, OnFrame) != 0) return 0;
  vxn_buf* request = vxn_buf_new(256);
  vxn_ws_handshake_with_key(&ws, request, kPaths[data[0] & 3], "cloud.example", "8080", key);
  vxn_buf_free(request);

  std::string stream;
  if (data[0] & 4)
    stream = std::string("HTTP/1.1 101 Switching Protocols\r\nSec-WebSocket-Accept: ") + ws.accept + "\r\n\r\n";
  stream.append(reinterpret_cast<const char*>(data + 2), size - 2);
  FeedService(&ws, stream, data[1]);
  BuildMessages(&ws, data + 2, size - 2);
  vxn_ws_release(&ws);
  return 0;
}
