#include "teacher/windows/popwnd.h"

CPopWnd::CPopWnd(CControlUI* owner) : m_pOwner(owner) {}

UINT CPopWnd::ShowConfirm(const char* text) { return Show(text, 0); }
UINT CPopWnd::ShowWarning(const char* text) { return Show(text, 1); }
UINT CPopWnd::ShowSuccess(const char* text) { return Show(text, 2); }

UINT CPopWnd::Show(const char* text, int kind) {
  HWND parent = m_pOwner && m_pOwner->GetManager() ? m_pOwner->GetManager()->GetPaintWindow() : 0;
  // A box whose skin cannot be read is destroyed inside Create, and this
  // object with it: nothing of it may be touched after a failure.
  if (!Create(parent, GetWindowClassName(),
              WS_POPUP | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_OVERLAPPEDWINDOW, 0))
    return 0;
  SetContent(text, kind);
  return ShowModal();
}

void CPopWnd::SetContent(const char* text, int kind) {
  CControlUI* msgText = m_pm.FindControl("msgText");
  const char* icons[] = {"confrimIconBtn", "warningIocnBtn", "successIconBtn"};
  CControlUI* cancel = m_pm.FindControl("cancelBtn");
  if (msgText) {
    msgText->SetText(text ? text : "");
    msgText->SetToolTip(text ? text : "");
  }
  for (const char* name : icons)
    if (CControlUI* icon = m_pm.FindControl(name)) icon->SetVisible(false);
  if (cancel) cancel->SetVisible(false);
  if (kind >= 0 && kind <= 2)
    if (CControlUI* icon = m_pm.FindControl(icons[kind])) icon->SetVisible(true);
  if (kind == 0 && cancel) cancel->SetVisible(true);
}

void CPopWnd::Notify(TNotifyUI& msg) {
  if (msg.sType == DUI_MSGTYPE_CLICK && msg.pSender) {
    if (msg.pSender->GetName() == "confirmBtn")
      Close(1);
    else if (msg.pSender->GetName() == "cancelBtn")
      Close(2);
  }
  WindowImplBase::Notify(msg);
}

void CPopWnd::OnFinalMessage(HWND hWnd) {
  WindowImplBase::OnFinalMessage(hWnd);
  delete this;
}
