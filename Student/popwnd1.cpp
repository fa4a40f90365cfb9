#include "Student/popwnd1.h"

HWND OwnerWindowOf(CControlUI* control) {
  return control && control->GetManager() ? control->GetManager()->GetPaintWindow() : 0;
}

UINT CPopWnd1::ShowConfirm(const std::string& text) { return Show(text, 0); }
UINT CPopWnd1::ShowWarning(const std::string& text) { return Show(text, 1); }
UINT CPopWnd1::ShowSuccess(const std::string& text) { return Show(text, 2); }

UINT CPopWnd1::Show(const std::string& text, int kind) {
  // A failed creation has already deleted this object.
  if (!Create(OwnerWindowOf(m_pOwner), GetWindowClassName(),
              WS_POPUP | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_OVERLAPPEDWINDOW, 0))
    return 0;
  SetContent(text, kind);
  return ShowModal();
}

void CPopWnd1::SetContent(const std::string& text, int kind) {
  const char* icons[] = {"confrimIocnBtn", "warningIocnBtn", "successIocnBtn"};
  if (CControlUI* msgText = m_pm.FindControl("msgText")) {
    msgText->SetText(text);
    msgText->SetToolTip(text);
  }
  for (const char* name : icons)
    if (CControlUI* icon = m_pm.FindControl(name)) icon->SetVisible(false);
  CControlUI* cancel = m_pm.FindControl("cancelBtn");
  if (cancel) cancel->SetVisible(false);
  if (kind >= 0 && kind <= 2)
    if (CControlUI* icon = m_pm.FindControl(icons[kind])) icon->SetVisible(true);
  if (kind == 0 && cancel) cancel->SetVisible(true);
}

void CPopWnd1::Notify(TNotifyUI& msg) {
  if (msg.sType == DUI_MSGTYPE_CLICK && msg.pSender) {
    if (msg.pSender->GetName() == "confirmBtn")
      Close(1);
    else if (msg.pSender->GetName() == "cancelBtn")
      Close(2);
  }
  WindowImplBase::Notify(msg);
}

void CPopWnd1::OnFinalMessage(HWND hWnd) {
  WindowImplBase::OnFinalMessage(hWnd);
  delete this;
}
