// The network layer: one thread per process that owns every socket of the
// library, fed with commands through the command pipe.
#pragma once
#include "voxem/src/vxn/nk/vxn_nk_state.h"

// Counts an engine in; the first one starts the thread. Returns the command pipe, or null.
vxn_cmt_pipe *vxn_nk_attach();
// Counts an engine out; the last one stops the thread and frees everything.
void vxn_nk_exit();
bool vxn_nk_running();
