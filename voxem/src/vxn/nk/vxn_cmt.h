// Commands from the engine threads to the network thread, woken through a
// socket pair: one byte (the engine id) per command.
#pragma once
#include <deque>
#include <mutex>
#include <string>

enum {
  VXN_CMT_AUDIO = 0,
  VXN_CMT_START = 1,
  VXN_CMT_STOP = 2,
  VXN_CMT_CONNECT = 4,
  VXN_CMT_CLOSE = 5,
  VXN_CMT_DELETE = 7,
  VXN_CMT_CANCEL = 8,
  VXN_CMT_PREPARE = 9,
};

// Frame events reported to a connection's owner.
enum { VXN_NK_EVT_DELETED = 0, VXN_NK_EVT_FAILED = 1, VXN_NK_EVT_FRAME = 2 };
typedef void (*vxn_nk_notify_fn)(void *data, int event, int opcode, const unsigned char *payload, size_t len);

struct vxn_connect_params {
  int engine_id;
  int connect_timeout;
  void *notify_data;
  vxn_nk_notify_fn notify;
  char host[64];
  char port[64];
  char path[64];
};

struct vxn_cmt {
  int type;
  std::string payload;        // message bytes for audio, start and stop
  vxn_connect_params params;  // connect; notify and its data also for prepare
  std::string attached;       // the connect message sent with a new connection
};

struct vxn_cmt_pipe {
  int rfd;
  int wfd;
  std::mutex mutex;
  std::deque<std::pair<int, vxn_cmt *>> list;
};

vxn_cmt *vxn_cmt_new(int type, const void *payload, size_t len);
void vxn_cmt_free(vxn_cmt *cmt);
vxn_cmt_pipe *vxn_cmt_pipe_new();
void vxn_cmt_pipe_free(vxn_cmt_pipe *pipe);
// Hands the command to the network thread (which then owns it); -1 when the
// wake-up cannot be written (the command is then freed).
int vxn_cmt_send(vxn_cmt_pipe *pipe, vxn_cmt *cmt, int engine_id);
// Takes every waiting command, in order, each with the engine id it is for;
// returns their number.
int vxn_cmt_recv_all(vxn_cmt_pipe *pipe, std::deque<std::pair<int, vxn_cmt *>> *out);
