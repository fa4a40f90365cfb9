#include "voxem/src/vxn/engine/vxn_engine.h"

#include <string>

void vxn_engine_post_error(vxn_engine *e, int err_id) {
  std::string text = vxn_err_json(err_id, e->cfg->app_key, e->engine_side_id);
  vxn_msg_post(e->mq, text.data(), static_cast<int>(text.size()), VXN_MSG_ERROR, e->engine_side_id, 1);
}
