// The network layer's process-wide state and its traffic counts: what the
// network thread (vxn_nk) and the connections both work on.
#pragma once
#include "voxem/src/vxn/nk/vxn_cmt.h"
#include "voxem/src/vxn/nk/vxn_select.h"

#include <atomic>
#include <thread>
#include <vector>

struct vxn_connection;

struct vxn_nk {
  int users;
  std::atomic<bool> run;
  std::thread thread;
  vxn_cmt_pipe *pipe;
  std::vector<vxn_connection *> connections;
  vxn_select sel;
  vxn_select_handler pipe_handler;
};

// The process-wide network state (touched by the network thread only, apart
// from attach and detach).
vxn_nk *vxn_nk_state();
// Bytes written to and read from the connection of an engine id since it was prepared.
void vxn_nk_traffic(int engine_id, long *up, long *down);
void vxn_nk_count_traffic(int engine_id, long up, long down);
void vxn_nk_reset_traffic(int engine_id);
