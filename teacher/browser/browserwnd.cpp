#include "teacher/browser/browserwnd.h"

#include <glog/logging.h>

#include <cstring>

#include "platform/ui/native.h"
#include "teacher/browser/cefhandler.h"
#include "teacher/browser/cefpage.h"
#include "teacher/foundation/globalstate.h"
#include "teacher/windows/loadingwnd.h"
#include "teacher/foundation/msgcb.h"

namespace {
constexpr const char* kTrayTip = "Zuvuva-监考机";
}  // namespace

CBrowserWnd::CBrowserWnd() : CBaseWnd(kConsoleWindow) {}

CBrowserWnd::~CBrowserWnd() {
  // The overlay's object outlives its window; it is freed once that is gone.
  if (m_pLoadingWnd != nullptr && !::IsWindow(m_pLoadingWnd->GetHWND())) delete m_pLoadingWnd;
}

void CBrowserWnd::InitBrowser(UINT ownerMessage, const std::string& url, const std::string& logPrefix) {
  minBtn = m_pm.FindControl("minBtn");
  maxBtn = m_pm.FindControl("maxBtn");
  resizeBtn = m_pm.FindControl("resizeBtn");
  closeBtn = m_pm.FindControl("closeBtn");
  returnBtn = m_pm.FindControl("returnBtn");
  nextBtn = m_pm.FindControl("nextBtn");
  refreshBtn = m_pm.FindControl("refreshBtn");
  cefLy = m_pm.FindControl("cefLy");
  if (nextBtn != nullptr) nextBtn->SetEnabled(false);
  if (returnBtn != nullptr) returnBtn->SetEnabled(false);
  if (cefLy != nullptr) g_cefRect = cefLy->GetPos();

  LOG(INFO) << logPrefix << PageUrlForLog(url);
  if (CCefHandler* handler = CCefHandler::GetInstance()) {
    handler->SetOwnerWnd(m_hWnd, ownerMessage, CefLoadErrorCb, 0);
    handler->CreateBrowser(m_hWnd, g_cefRect, url);
  } else {
    LOG(ERROR) << "no browser: the page cannot be shown";
  }

  m_nid = NOTIFYICONDATAA{};
  m_nid.hWnd = m_hWnd;
  m_nid.uID = kTrayIconId;
  m_nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  m_nid.uCallbackMessage = WM_TRAY_NOTIFY;
  m_nid.hIcon = LoadIcon(nullptr, MAKEINTRESOURCE(kTrayIconId));
  std::strncpy(m_nid.szTip, kTrayTip, sizeof(m_nid.szTip) - 1);
  Shell_NotifyIcon(NIM_ADD, &m_nid);
}

void CBrowserWnd::OpenLoadingOverlay() {
  m_pLoadingWnd = new CLoadingWnd();
  if (m_pLoadingWnd->CreateWnd(m_hWnd) == 0) return;
  // Registered at once, not only when it first paints: a page that loads
  // quickly calls loadEnd() for the overlay, not for the review bar.
  g_hLoadingWnd = m_pLoadingWnd->GetHWND();
  m_pLoadingWnd->CenterWindow();
  // The overlay is a window of its own here, not a child: taking the focus
  // from the browser window would start the two windows taking it back and
  // forth.
  m_pLoadingWnd->ShowWindow(true, false);
}

// The overlay is a window of its own that only the page's loadEnd() or the
// close button's message ends: a load that fails, or any other end of this
// window before the page has loaded, would leave it on the screen.
void CBrowserWnd::CloseLoadingOverlay() {
  if (m_pLoadingWnd == nullptr) return;
  HWND overlay = m_pLoadingWnd->GetHWND();
  if (overlay == 0 || !::IsWindow(overlay)) return;
  HWND registered = overlay;
  g_hLoadingWnd.compare_exchange_strong(registered, 0);
  ::DestroyWindow(overlay);
}

LRESULT CBrowserWnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  if (uMsg == WM_TRAY_NOTIFY) {
    if (wParam == kTrayIconId && lParam == WM_LBUTTONDBLCLK && !::IsWindowVisible(m_hWnd)) {
      ::ShowWindow(m_hWnd, SW_SHOW);
      ::SetFocus(m_hWnd);
    }
    return 0;
  }
  if (uMsg == WM_CLOSE) Shell_NotifyIcon(NIM_DELETE, &m_nid);
  if (uMsg == WM_DESTROY) CloseLoadingOverlay();
  if (uMsg == WM_MOVE) PlaceOverlayRestored();
  return CBaseWnd::HandleMessage(uMsg, wParam, lParam);
}

LRESULT CBrowserWnd::OnSize(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
  CCefHandler* handler = CCefHandler::GetInstance();
  if (maxBtn != nullptr && resizeBtn != nullptr && cefLy != nullptr) {
    const int top = cefLy->GetPos().top;
    const bool maximized = wParam == SIZE_MAXIMIZED;
    maxBtn->SetVisible(!maximized);
    resizeBtn->SetVisible(maximized);
    if (maximized) {
      RECT rc{};
      ::GetWindowRect(m_hWnd, &rc);
      int width = 0;
      int height = 0;
      MaximizedBrowserSize(rc, &width, &height);
      if (handler != nullptr) handler->MoveBrowser(0, top, width, height);
    } else if (handler != nullptr) {
      handler->MoveBrowser(0, top, kBrowserRestoredWidth, kBrowserRestoredHeight - top);
    }
    OnMaximizedChanged(maximized);
  }
  return CBaseWnd::OnSize(uMsg, wParam, lParam, bHandled);
}

void CBrowserWnd::MaximizedBrowserSize(const RECT& window, int* width, int* height) const {
  *width = window.right;
  *height = window.bottom - cefLy->GetPos().top;
}

void CBrowserWnd::OnLoadEnd(LPARAM flags) {
  if (nextBtn != nullptr) nextBtn->SetEnabled(HIWORD(flags) != 0);
  if (returnBtn != nullptr) returnBtn->SetEnabled(LOWORD(flags) != 0);
}

void CBrowserWnd::OnLoadError() {
  ShowWarning("网络异常，请重试");
  Close(2);
}

void CBrowserWnd::RunPageFunction(const std::string& code, const std::string& what) {
  if (CCefHandler* handler = CCefHandler::GetInstance()) handler->ExecuteJavaScript(code);
  LOG(INFO) << "ExecuteJavaScript: " << what;
}

bool CBrowserWnd::OnSharedClick(const std::string& name) {
  if (name == "maxBtn") {
    ::SendMessage(m_hWnd, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
    PlaceOverlayMaximized();
  } else if (name == "resizeBtn") {
    ::SendMessage(m_hWnd, WM_SYSCOMMAND, SC_RESTORE, 0);
    PlaceOverlayRestored();
  } else if (name == "nextBtn") {
    RunPageFunction("nextPage();", "nextPage");
  } else if (name == "refreshBtn") {
    RunPageFunction("refresh();", "refresh");
  } else {
    return false;
  }
  return true;
}

void CBrowserWnd::PlaceOverlayRestored() {
  HWND overlay = g_hLoadingWnd.load();
  if (m_pLoadingWnd == nullptr || overlay == 0 || cefLy == nullptr) return;
  POINT at{0, cefLy->GetPos().top - 12};
  ::ClientToScreen(m_hWnd, &at);
  ::MoveWindow(overlay, at.x, at.y, kBrowserRestoredWidth, 642, TRUE);
  g_loadingPos = POINT{454, 305};
}

void CBrowserWnd::PlaceOverlayMaximized() {
  HWND overlay = g_hLoadingWnd.load();
  if (m_pLoadingWnd == nullptr || overlay == 0 || cefLy == nullptr) return;
  RECT rc{};
  ::GetWindowRect(m_hWnd, &rc);
  POINT at{0, cefLy->GetPos().top - 12};
  ::ClientToScreen(m_hWnd, &at);
  ::MoveWindow(overlay, at.x, at.y, rc.right, rc.bottom, TRUE);
  g_loadingPos = POINT{(rc.right - 1092) / 2 + 454, (rc.bottom - 642) / 2 + 305};
}
