// CLogoutStudentWnd: a yes/no box with one text, shown by the exam-room
// window under its mask (for instance before it closes every exam machine's
// client). The caller allocates it and forgets it: the box deletes itself
// once its window is gone.
#pragma once

#include "platform/ui/ui.h"

class CLogoutStudentWnd : public WindowImplBase {
 public:
  // owner: a control of the opener (its paint window becomes the parent).
  explicit CLogoutStudentWnd(CControlUI* owner);

  // Runs the box modally: 1 after "confirmBtn", 2 after "cancelBtn", 0 when
  // the box could not be made (the object is gone then as well).
  UINT ShowMsg(const char* text);
  void Notify(TNotifyUI& msg) override;

 protected:
  CDuiString GetSkinFile() override { return "logout_student_wnd.xml"; }
  LPCTSTR GetWindowClassName() const override { return "CDownloadWnd"; }
  void OnFinalMessage(HWND hWnd) override;

 private:
  CControlUI* m_pOwner;
};
