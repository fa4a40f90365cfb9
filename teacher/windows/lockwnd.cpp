/*
 * Compares the typed text with the stored password and closes the window on a match. Enter is
 * turned into a click on the button, whose notifications lead to CheckPassword. m_bUnlocked links
 * the check to OnClose, which refuses to close while it is false. The show-or-hide choice is a
 * global, so it outlives the window.
 */
#include "teacher/windows/lockwnd.h"

#include <glog/logging.h>

#include "teacher/foundation/globalstate.h"
#include "teacher/foundation/msgcb.h"

bool lockPasswordMode = true;

UINT CLockWnd::ShowLock(const char* password) {
  if (!Create(m_hOwner, "CLockWnd", WS_POPUP | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_OVERLAPPEDWINDOW, 0))
    return 0;
  FindControls(password);
  // The object may already be deleted when ShowModal returns, so no member is touched after it.
  return ShowModal();
}

void CLockWnd::FindControls(const char* password) {
  // A null pointer must not be assigned to a std::string, so it becomes empty text.
  m_password = password ? password : "";
  m_pEdit = static_cast<CEditUI*>(m_pm.FindControl("edit"));
  m_pBody = m_pm.FindControl("body");
  m_pMiddle = m_pm.FindControl("middle");
  m_pPwdError = m_pm.FindControl("pwdError");
  m_pBtn = m_pm.FindControl("btn");
  m_pLockMask = m_pm.FindControl("LockMask");
  ApplyPasswordMode();
  if (m_pEdit) m_pEdit->SetFocus();
}

// The entry opens hidden or shown as the last lock of the run left it.
void CLockWnd::ApplyPasswordMode() {
  if (m_pEdit) m_pEdit->SetPasswordMode(lockPasswordMode);
  if (m_pLockMask) m_pLockMask->SetBkImage(lockPasswordMode ? "../img/LockMask.png" : "../img/LockUnMask.png");
}

LRESULT CLockWnd::MessageHandler(UINT uMsg, WPARAM wParam, LPARAM, bool& bHandled) {
  bHandled = false;
  if (uMsg == WM_KEYDOWN && wParam == VK_RETURN && m_pBtn) {
    m_pBtn->SetFocus();
    // The last argument makes the notification asynchronous: the click arrives after this handler
    // has returned.
    m_pm.SendNotify(m_pBtn, DUI_MSGTYPE_CLICK, 0, 0, true);
  }
  return 0;
}

void CLockWnd::Notify(TNotifyUI& msg) {
  if (!msg.pSender) return;
  if (msg.pSender == m_pBtn) {
    CheckPassword();
  } else if (msg.pSender == m_pLockMask && msg.sType == DUI_MSGTYPE_CLICK) {
    lockPasswordMode = !lockPasswordMode;
    ApplyPasswordMode();
  } else if (msg.pSender == m_pEdit && msg.sType == DUI_MSGTYPE_SETFOCUS) {
    if (m_pPwdError) m_pPwdError->SetVisible(false);
    m_pEdit->SetBorderColor(0xff40bb8a);
  } else if (msg.pSender == m_pEdit && msg.sType == DUI_MSGTYPE_KILLFOCUS) {
    m_pEdit->SetBorderColor(0xffdfdfdf);
  }
}

void CLockWnd::CheckPassword() {
  if (m_bUnlocked) return;  // the focus change of a click checks too: tell the exam room once
  if (m_pEdit && std::string(m_pEdit->GetText()) == m_password) {
    // Must be set before Close, or OnClose would refuse the closing.
    m_bUnlocked = true;
    ::PostMessage(g_hListWnd.load(), WM_LISTWND_CB, UnlockCb, 0);
    Close(1);
  } else if (m_pPwdError) {
    m_pPwdError->SetVisible(true);
  }
}

LRESULT CLockWnd::OnClose(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
  if (!m_bUnlocked) {
    LOG(INFO) << "锁屏未解锁，忽略关闭";
    // Marking the message handled keeps the default processing from destroying the window.
    bHandled = true;
    return 0;
  }
  return WindowImplBase::OnClose(uMsg, wParam, lParam, bHandled);
}

void CLockWnd::OnFinalMessage(HWND hWnd) {
  WindowImplBase::OnFinalMessage(hWnd);
  delete this;
}
