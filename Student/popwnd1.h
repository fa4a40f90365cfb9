// CPopWnd1: the student client's message box in three kinds: confirm (with
// a cancel button), warning and success. Allocated with new by its caller;
// it deletes itself once its window is gone.
#pragma once

#include <string>

#include "platform/ui/ui.h"

class CPopWnd1 : public WindowImplBase {
 public:
  // owner: a control of the window the box belongs to.
  explicit CPopWnd1(CControlUI* owner) : m_pOwner(owner) {}
  // 1 for "confirmBtn", 2 for "cancelBtn"; 0 when the box could not be made
  // (the object is gone then as well).
  UINT ShowConfirm(const std::string& text);
  UINT ShowWarning(const std::string& text);
  UINT ShowSuccess(const std::string& text);
  void SetContent(const std::string& text, int kind);
  void Notify(TNotifyUI& msg) override;

 protected:
  CDuiString GetSkinFile() override { return "pop_wnd.xml"; }
  LPCTSTR GetWindowClassName() const override { return "考试机"; }
  void OnFinalMessage(HWND hWnd) override;

 private:
  UINT Show(const std::string& text, int kind);
  CControlUI* m_pOwner;
};

// The paint window of a control's paint manager (0 when it has none): the
// window a pop-up created for that control belongs to.
HWND OwnerWindowOf(CControlUI* control);
