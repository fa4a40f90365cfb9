#include "Student/maskwnd.h"

#include "Student/popwnd1.h"

bool CMaskWnd::ShowOver() {
  if (!Create(OwnerWindowOf(m_pOwner), GetWindowClassName(),
              WS_POPUP | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_OVERLAPPEDWINDOW, 0))
    return false;
  const RECT& rc = m_pOwner->GetPos();
  ResizeClient(rc.right - rc.left, rc.bottom - rc.top);
  ShowWindow(true, true);
  return true;
}

void CMaskWnd::OnFinalMessage(HWND hWnd) {
  WindowImplBase::OnFinalMessage(hWnd);
  delete this;
}

CMaskWnd* ShowMaskWnd(CPaintManagerUI& pm) {
  CControlUI* root = pm.GetRoot();
  auto* mask = new CMaskWnd(root);
  if (!mask->ShowOver()) return nullptr;
  RECT rc;
  ::GetWindowRect(pm.GetPaintWindow(), &rc);
  ::MoveWindow(mask->GetHWND(), rc.left, rc.top, root->GetWidth(), root->GetHeight(), TRUE);
  return mask;
}

int ShowMaskedPop(CPaintManagerUI& pm, const std::string& text) {
  CMaskWnd* mask = ShowMaskWnd(pm);
  (new CPopWnd1(mask ? mask->GetOwnerControl() : pm.GetRoot()))->ShowWarning(text);
  if (mask) mask->Close(1);
  return 0;
}
