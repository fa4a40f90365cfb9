#include "teacher/windows/loadingwnd.h"

#include "teacher/foundation/globalstate.h"
#include "teacher/foundation/msgcb.h"

RECT g_cefRect;
POINT g_loadingPos;

void CLoadingWnd::Notify(TNotifyUI& msg) {
  if (msg.sType == DUI_MSGTYPE_WINDOWINIT) OnWindowInit();
}

bool CLoadingWnd::OnCustomMessage(UINT uMsg, WPARAM wParam, LPARAM) {
  if (uMsg != WM_LOADINGWND_CB || wParam != CloseLoadingCb) return false;
  CloseLoading();
  return true;
}

void CLoadingWnd::CloseLoading() {
  if (g_hLoadingWnd.load() == 0) return;
  Close(1);
  g_hLoadingWnd = 0;
}

// The animation itself is the skin's animated-image control "loadLab"; it
// runs on the toolkit's timer while the overlay is shown.
void CLoadingWnd::OnWindowInit() {
  g_hLoadingWnd = m_hWnd;
  if (CControlUI* lab = m_pm.FindControl("loadLab")) g_loadingPos = POINT{lab->GetX(), lab->GetY()};
  HWND parent = g_hConsultWnd.load() ? g_hConsultWnd.load() : g_hCefWnd.load();
  // Our windows have no child windows: the overlay stays a window of its own,
  // placed over the browser area in screen coordinates.
  POINT topLeft{g_cefRect.left, g_cefRect.top - 12};
  if (parent) ::ClientToScreen(parent, &topLeft);
  ::SetWindowPos(m_hWnd, 0, topLeft.x, topLeft.y, g_cefRect.right - g_cefRect.left,
                 g_cefRect.bottom - (g_cefRect.top - 12), SWP_NOZORDER | SWP_NOACTIVATE);
}
