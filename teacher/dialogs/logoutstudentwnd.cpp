/*
 * Runs a small modal box whose answer is the number handed to Close: ShowMsg creates the window,
 * fills in the text and returns what ShowModal gives.
 */
#include "teacher/dialogs/logoutstudentwnd.h"

CLogoutStudentWnd::CLogoutStudentWnd(CControlUI* owner) : m_pOwner(owner) {}

UINT CLogoutStudentWnd::ShowMsg(const char* text) {
  // With no owner, or an owner without a manager, the box has no parent.
  HWND parent = m_pOwner && m_pOwner->GetManager() ? m_pOwner->GetManager()->GetPaintWindow() : 0;
  // A box whose skin cannot be read is destroyed inside Create, and this
  // object with it.
  if (!Create(parent, GetWindowClassName(),
              WS_POPUP | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_OVERLAPPEDWINDOW, 0))
    return 0;
  if (CControlUI* msgText = m_pm.FindControl("msgText")) {
    msgText->SetText(text ? text : "");
    msgText->SetToolTip(text ? text : "");
  }
  // No member may be used after this call, since OnFinalMessage deletes the object.
  return ShowModal();
}

void CLogoutStudentWnd::Notify(TNotifyUI& msg) {
  if (msg.sType == DUI_MSGTYPE_CLICK && msg.pSender) {
    if (msg.pSender->GetName() == "confirmBtn")
      Close(1);
    else if (msg.pSender->GetName() == "cancelBtn")
      Close(2);
  }
  WindowImplBase::Notify(msg);
}

void CLogoutStudentWnd::OnFinalMessage(HWND hWnd) {
  WindowImplBase::OnFinalMessage(hWnd);
  delete this;
}
