// CAnswerPopWnd: the exam window's question with confirm (1) and cancel (2).
// Allocated with new; deletes itself once its window is gone.
#pragma once

#include <string>

#include "platform/ui/ui.h"

class CAnswerPopWnd : public WindowImplBase {
 public:
  explicit CAnswerPopWnd(CControlUI* owner) : m_pOwner(owner) {}
  // 0 when the window could not be made (the object is gone then as well).
  int ShowModal(const std::string& question);
  void Notify(TNotifyUI& msg) override;

 protected:
  CDuiString GetSkinFile() override { return "answer_pop_wnd.xml"; }
  LPCTSTR GetWindowClassName() const override { return "CDownloadWnd"; }
  void OnFinalMessage(HWND hWnd) override;

 private:
  CControlUI* m_pOwner;
};
