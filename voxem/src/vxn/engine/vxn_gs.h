// The engine: its thread and the handling of its messages.
#pragma once
#include "voxem/src/vxn/engine/vxn_engine.h"

vxn_engine *_engine_init(vxn_cfg *cfg);
void _engine_clean(vxn_engine *e);
// Starts the engine thread; 0 or -1.
int vxn_engine_run(vxn_engine *e);
// Deletes an engine whose thread never ran (a failed voxem_new).
void vxn_engine_abandon(vxn_engine *e);
// Hands a JSON text to the callback as a type 1 result.
void _engine_handle_result_json(vxn_engine *e, const char *id, const void *data, int len);
