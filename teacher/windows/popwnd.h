// CPopWnd: the console's modal message box, in three kinds: confirm (icon and
// a cancel button), warning and success. The caller allocates it with new
// and forgets it: the box deletes itself once its window is gone.
#pragma once

#include "platform/ui/ui.h"

class CPopWnd : public WindowImplBase {
 public:
  // owner: a control of the window the box belongs to (its paint window
  // becomes the box's parent, disabled while the box runs).
  explicit CPopWnd(CControlUI* owner);

  // Run the box modally; 1 after "confirmBtn", 2 after "cancelBtn", 0 when the
  // box could not be made (the object is gone then as well).
  UINT ShowConfirm(const char* text);
  UINT ShowWarning(const char* text);
  UINT ShowSuccess(const char* text);

  // kind 0 confirm, 1 warning, 2 success.
  void SetContent(const char* text, int kind);
  void Notify(TNotifyUI& msg) override;

 protected:
  CDuiString GetSkinFile() override { return "pop_wnd.xml"; }
  LPCTSTR GetWindowClassName() const override { return "CDownloadWnd"; }
  void OnFinalMessage(HWND hWnd) override;

 private:
  UINT Show(const char* text, int kind);

  CControlUI* m_pOwner;
};
