#include "Student/quitwnd1.h"

#include "protocol/exitpassword.h"
#include "Student/popwnd1.h"

int CQuitWnd1::ShowModal() {
  if (!Create(OwnerWindowOf(m_pOwner), GetWindowClassName(),
              WS_POPUP | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_OVERLAPPEDWINDOW, 0))
    return 0;
  m_pEdit = static_cast<CEditUI*>(m_pm.FindControl("edit"));
  m_pErrText = m_pm.FindControl("errText");
  return static_cast<int>(CWindowWnd::ShowModal());
}

// The console sends a digest of the password, so the typed text is compared
// by its digest: still exact and case-sensitive.
void CQuitWnd1::CheckPassword() {
  std::string typed = m_pEdit ? std::string(m_pEdit->GetText()) : std::string();
  if (proto::IsExitPassword(typed, m_session.examNoText, m_session.exitPassword))
    Close(1);
  else if (m_pErrText)
    m_pErrText->SetVisible(true);
}

void CQuitWnd1::Notify(TNotifyUI& msg) {
  if (msg.pSender) {
    std::string name = msg.pSender->GetName();
    if (msg.sType == DUI_MSGTYPE_CLICK && name == "confirm")
      CheckPassword();
    else if (msg.sType == DUI_MSGTYPE_CLICK && name == "cancel")
      Close(2);
    else if (msg.sType == DUI_MSGTYPE_SETFOCUS && name == "edit" && m_pErrText)
      m_pErrText->SetVisible(false);
  }
  WindowImplBase::Notify(msg);
}

LRESULT CQuitWnd1::MessageHandler(UINT uMsg, WPARAM wParam, LPARAM, bool& bHandled) {
  bHandled = false;
  if (uMsg == WM_KEYDOWN && wParam == VK_RETURN) CheckPassword();
  return 0;
}

void CQuitWnd1::OnFinalMessage(HWND hWnd) {
  WindowImplBase::OnFinalMessage(hWnd);
  delete this;
}
