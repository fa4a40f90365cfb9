#include "voxem/src/vxn/nk/vxn_nk.h"

#include "voxem/src/vxn/core/vxn_log.h"
#include "voxem/src/vxn/nk/vxn_connection.h"

#include <mutex>

namespace {
std::mutex g_nk_mutex;
}

static void _handle_cmt(vxn_nk *nk, int id, vxn_cmt *cmt) {
  vxn_log(" engine id :%d", id);
  vxn_log(" cmt_msg:%d", cmt->type);
  switch (cmt->type) {
    case VXN_CMT_AUDIO:
      vxn_connection_send_msg(nk, id, VXN_WS_MSG_AUDIO, cmt->payload);
      break;
    case VXN_CMT_START:
      vxn_connection_send_msg(nk, id, VXN_WS_MSG_START, cmt->payload);
      break;
    case VXN_CMT_STOP:
      vxn_connection_send_msg(nk, id, VXN_WS_MSG_STOP, std::string());
      break;
    case VXN_CMT_CONNECT:
      if (vxn_connection_connect(nk, id, &cmt->params) == 0 && !cmt->attached.empty())
        vxn_connection_send_msg(nk, id, VXN_WS_MSG_CONNECT, cmt->attached);
      break;
    case VXN_CMT_CLOSE:
      if (vxn_connection *c = vxn_connection_find(nk, id))
        if (c->reg.fd >= 0) vxn_connection_discon(nk, c);
      break;
    case VXN_CMT_DELETE:
      vxn_connection_del(nk, id);
      break;
    case VXN_CMT_CANCEL:
      vxn_connection_cancel(nk, id);
      break;
    case VXN_CMT_PREPARE:
      vxn_connection_prepare(nk, id, cmt->params.notify, cmt->params.notify_data);
      break;
    default:
      vxn_log(" no current cmt msg type!");
      break;
  }
}

static int _cmt_pipe_process(vxn_select_handler *h) {
  vxn_nk *nk = static_cast<vxn_nk *>(h->data);
  if (!h->readable) return 0;
  std::deque<std::pair<int, vxn_cmt *>> cmts;
  vxn_cmt_recv_all(nk->pipe, &cmts);
  for (auto &entry : cmts) {
    _handle_cmt(nk, entry.first, entry.second);
    vxn_cmt_free(entry.second);
  }
  return 0;
}

static void _nk_run(vxn_nk *nk) {
  while (nk->run.load()) {
    if (vxn_select_process(&nk->sel, 100) != 0) vxn_log(" network abormal");
  }
  vxn_log(" nk thread exit!");
}

vxn_cmt_pipe *vxn_nk_attach() {
  std::lock_guard<std::mutex> lock(g_nk_mutex);
  vxn_nk *nk = vxn_nk_state();
  if (nk->users == 0) {
    nk->pipe = vxn_cmt_pipe_new();
    if (!nk->pipe) return nullptr;
    vxn_select_init(&nk->sel);
    nk->connections.clear();
    nk->pipe_handler = vxn_select_handler{};
    nk->pipe_handler.fd = nk->pipe->rfd;
    nk->pipe_handler.want_read = true;
    nk->pipe_handler.process = _cmt_pipe_process;
    nk->pipe_handler.data = nk;
    vxn_select_register(&nk->sel, &nk->pipe_handler);
  }
  if (!nk->run.load()) {
    nk->run = true;
    try {
      nk->thread = std::thread(_nk_run, nk);
    } catch (...) {
      nk->run = false;
      if (nk->users == 0) {
        vxn_cmt_pipe_free(nk->pipe);
        nk->pipe = nullptr;
      }
      return nullptr;
    }
  }
  nk->users++;
  return nk->pipe;
}

bool vxn_nk_running() { return vxn_nk_state()->run.load(); }

void vxn_nk_exit() {
  std::lock_guard<std::mutex> lock(g_nk_mutex);
  vxn_nk *nk = vxn_nk_state();
  if (nk->users == 0 || --nk->users > 0) return;
  nk->run = false;
  if (nk->thread.joinable()) nk->thread.join();
  vxn_connection_free_all(nk);
  vxn_select_unregister(&nk->sel, &nk->pipe_handler);
  vxn_cmt_pipe_free(nk->pipe);
  nk->pipe = nullptr;
  vxn_log(" nk clean over");
}
