/*
 * Keeps the window open until CloseWhenDone sets a flag and posts WM_CLOSE; destroying the window
 * then ends the message loop.
 */
#include "pcclient/Update/mainwnd.h"

namespace vidura {

void CMainWnd::OnFinalMessage(HWND hWnd) {
  WindowImplBase::OnFinalMessage(hWnd);
  // The window owns itself: it must come from new, and nothing may touch it afterwards.
  delete this;
}

void CMainWnd::Notify(TNotifyUI& msg) { (void)msg; }

void CMainWnd::CloseWhenDone() {
  // Set before the post, or OnClose could still swallow the message.
  m_done = true;
  ::PostMessage(GetHWND(), WM_CLOSE, 0, 0);
}

LRESULT CMainWnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  return WindowImplBase::HandleMessage(uMsg, wParam, lParam);
}

LRESULT CMainWnd::OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
  ::PostQuitMessage(0);
  return WindowImplBase::OnDestroy(uMsg, wParam, lParam, bHandled);
}

LRESULT CMainWnd::OnClose(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
  if (!m_done) {
    bHandled = true;
    return 0;
  }
  return WindowImplBase::OnClose(uMsg, wParam, lParam, bHandled);
}

}  // namespace vidura
