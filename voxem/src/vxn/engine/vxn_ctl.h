// The engine's state machine and its actions.
#pragma once
#include "voxem/src/vxn/engine/vxn_engine.h"
#include "voxem/src/vxn/msg/vxn_msg.h"

// Dispatches a start, feed or stop message through the state machine.
void vxn_ctl_dispatch(vxn_engine *e, vxn_msg *msg);
int vxn_ctl_service_start(vxn_engine *e, vxn_msg *msg);
int vxn_ctl_service_stop(vxn_engine *e);
int vxn_ctl_service_perform(vxn_engine *e, vxn_msg *msg);
// The sound intensity of a chunk of 16-bit samples (0 to 100).
double vxn_ctl_sound_intensity(const unsigned char *bytes, int size);
