// The network layer: one thread per process that owns every socket of the
// library, fed with commands through the command pipe.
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
// Counts an engine in; the first one starts the thread. Returns the command pipe, or null.
vxn_cmt_pipe *vxn_nk_attach();
// Counts an engine out; the last one stops the thread and frees everything.
void vxn_nk_exit();
bool vxn_nk_running();
// Bytes written to and read from the connection of an engine id since it was prepared.
void vxn_nk_traffic(int engine_id, long *up, long *down);
void vxn_nk_count_traffic(int engine_id, long up, long down);
void vxn_nk_reset_traffic(int engine_id);
