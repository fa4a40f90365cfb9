// CQuitWnd1: where the proctor types the console's exit password before the
// student client may be closed or its answers exported. 1 when the typed
// text is the exit password, 2 when cancelled; a wrong password shows the
// error and keeps the window open. Deletes itself once its window is gone.
#pragma once

#include "platform/ui/ui.h"

class CQuitWnd1 : public WindowImplBase {
 public:
  explicit CQuitWnd1(CControlUI* owner) : m_pOwner(owner) {}
  // 0 when the window could not be made (the object is gone then as well).
  int ShowModal();
  void Notify(TNotifyUI& msg) override;
  // Enter acts like the confirm button.
  LRESULT MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;

 protected:
  CDuiString GetSkinFile() override { return "quit_wnd.xml"; }
  LPCTSTR GetWindowClassName() const override { return "考试机"; }
  void OnFinalMessage(HWND hWnd) override;

 private:
  void CheckPassword();

  CControlUI* m_pOwner;
  CEditUI* m_pEdit = nullptr;
  CControlUI* m_pErrText = nullptr;
};
