#include "Student/ippopwnd1.h"

#include "Student/sessionstate.h"

void CIpPopWnd1::InitWindow() {
  m_pTab = static_cast<CTabLayoutUI*>(m_pm.FindControl("tab"));
  m_pSetIpBtn = m_pm.FindControl("setIpBtn");
  m_pCloseBtn = m_pm.FindControl("closeBtn");
  m_pIp = m_pm.FindControl("ip_addr");
  m_pPort = m_pm.FindControl("socket_port");
  if (m_pTab) m_pTab->SelectItem(0);
}

void CIpPopWnd1::Notify(TNotifyUI& msg) {
  if (msg.sType != DUI_MSGTYPE_CLICK || !msg.pSender) return;
  std::string name = msg.pSender->GetName();
  if (msg.pSender == m_pSetIpBtn) {
    if (m_pTab) m_pTab->SelectItem(1);
  } else if (msg.pSender == m_pCloseBtn || name == "cancel") {
    ::PostMessage(g_hStudentMainWnd, WM_USER + 1000, kMtQuit, 0);
    Close(2);
  } else if (name == "submit") {
    Submit();
  }
}

// The address goes on as typed; a wrong one shows as a failed connection.
void CIpPopWnd1::Submit() {
  m_session.typedIp = m_pIp ? std::string(m_pIp->GetText()) : std::string();
  m_session.typedPort = m_pPort ? std::string(m_pPort->GetText()) : std::string();
  ::PostMessage(g_hStudentMainWnd, WM_USER + 1000, kMtTypedIp, 0);
  Close(1);
}

LRESULT CIpPopWnd1::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  if (uMsg == WM_KEYDOWN && wParam == VK_RETURN) {
    if (!m_pTab || m_pTab->GetCurSel() != 1) return 0;
    Submit();
  }
  return CBaseWnd::HandleMessage(uMsg, wParam, lParam);
}

void CIpPopWnd1::OnFinalMessage(HWND hWnd) {
  CBaseWnd::OnFinalMessage(hWnd);
  delete this;
}
