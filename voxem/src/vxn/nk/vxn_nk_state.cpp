#include "voxem/src/vxn/nk/vxn_nk_state.h"

namespace {
std::atomic<long> g_up[256];
std::atomic<long> g_down[256];
}  // namespace

vxn_nk *vxn_nk_state() {
  // Never destroyed: a process may end with engines (and this thread) alive.
  static vxn_nk *nk = new vxn_nk();
  return nk;
}

void vxn_nk_traffic(int engine_id, long *up, long *down) {
  *up = *down = 0;
  if (engine_id <= 0 || engine_id > 255) return;
  *up = g_up[engine_id].load();
  *down = g_down[engine_id].load();
}

void vxn_nk_count_traffic(int engine_id, long up, long down) {
  if (engine_id <= 0 || engine_id > 255) return;
  g_up[engine_id] += up;
  g_down[engine_id] += down;
}

void vxn_nk_reset_traffic(int engine_id) {
  if (engine_id <= 0 || engine_id > 255) return;
  g_up[engine_id] = 0;
  g_down[engine_id] = 0;
}
