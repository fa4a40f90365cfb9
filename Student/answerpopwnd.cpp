#include "Student/answerpopwnd.h"

#include "Student/popwnd1.h"

int CAnswerPopWnd::ShowModal(const std::string& question) {
  if (!Create(OwnerWindowOf(m_pOwner), GetWindowClassName(),
              WS_POPUP | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_OVERLAPPEDWINDOW, 0))
    return 0;
  if (CControlUI* msgText = m_pm.FindControl("msgText")) msgText->SetText(question);
  return static_cast<int>(CWindowWnd::ShowModal());
}

void CAnswerPopWnd::Notify(TNotifyUI& msg) {
  if (msg.sType == DUI_MSGTYPE_CLICK && msg.pSender) {
    if (msg.pSender->GetName() == "confirmBtn")
      Close(1);
    else if (msg.pSender->GetName() == "cancelBtn")
      Close(2);
  }
  WindowImplBase::Notify(msg);
}

void CAnswerPopWnd::OnFinalMessage(HWND hWnd) {
  WindowImplBase::OnFinalMessage(hWnd);
  delete this;
}
