#include "teacher/windows/cancelwaitingwnd.h"

std::string g_cancelWaitTime = "10";
CControlUI* g_cancelWaitTimeLab = nullptr;

void CCancelWaitingWnd::Notify(TNotifyUI& msg) {
  if (msg.sType == DUI_MSGTYPE_WINDOWINIT) {
    g_cancelWaitTimeLab = m_pm.FindControl("time");
    if (g_cancelWaitTimeLab) g_cancelWaitTimeLab->SetText(g_cancelWaitTime);
  }
  CBaseWnd::Notify(msg);
}

// The label goes with the window: the countdown must not write to it after.
LRESULT CCancelWaitingWnd::OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
  g_cancelWaitTimeLab = nullptr;
  return CBaseWnd::OnDestroy(uMsg, wParam, lParam, bHandled);
}
