/*
 * Hosts the publishing page and leaves the work to it: the window only forwards button clicks and
 * reacts to the load results that CCefHandler posts as WM_CEFWND_CB. Initialisation starts the
 * browser first and then covers it with the loading overlay.
 */
#include "teacher/browser/cefwnd.h"

#include <glog/logging.h>

#include "teacher/browser/cefhandler.h"
#include "teacher/browser/cefpage.h"
#include "teacher/foundation/globalstate.h"
#include "teacher/foundation/msgcb.h"

void CCefWnd::OnInitWindow() {
  // Publishes the handle while the window lives; OnDestroy sets it back to 0.
  g_hCefWnd = m_hWnd;
  InitBrowser(WM_CEFWND_CB, BuildPageUrl(kPublishPagePath), "发布考试url：");
}

void CCefWnd::Notify(TNotifyUI& msg) {
  if (msg.sType == DUI_MSGTYPE_WINDOWINIT) {
    OnInitWindow();
    OpenLoadingOverlay();
    return;
  }
  if (msg.sType != DUI_MSGTYPE_CLICK || msg.pSender == nullptr) return;
  const std::string name = msg.pSender->GetName();
  if (name == "closeBtn") {
    ::PostMessage(g_hLoadingWnd.load(), WM_LOADINGWND_CB, CloseLoadingCb, 0);
    // The close message for the loading window is posted beforehand, so that window does not
    // outlast this one.
    Close(1);
  } else if (name == "minBtn") {
    ::ShowWindow(m_hWnd, IsNotifyIconShown(m_hWnd, kTrayIconId) ? SW_HIDE : SW_MINIMIZE);
  } else if (name == "returnBtn") {
    RunPageFunction("previousPage();", "previousPage");
  } else {
    // Names not handled above go to the base class, which serves the buttons shared with the
    // review window.
    OnSharedClick(name);
  }
}

bool CCefWnd::OnCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  if (uMsg != WM_CEFWND_CB) return false;
  switch (wParam) {
    case CefLoadErrorCb:
      OnLoadError();
      return true;
    case CefLoadEndCb:
      OnLoadEnd(lParam);
      return true;
    default:
      return false;
  }
}

LRESULT CCefWnd::OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
  g_hCefWnd = 0;
  // The handler outlives this window, so the views placed in it are closed here, before the base
  // class finishes the destruction.
  if (CCefHandler* handler = CCefHandler::GetInstance()) handler->CloseAllBrowsers(true);
  return CBaseWnd::OnDestroy(uMsg, wParam, lParam, bHandled);
}
