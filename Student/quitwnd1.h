// CQuitWnd1: where the proctor types the console's exit password before the
// student client may be closed or its answers exported. 1 when the typed
// text is the exit password, 2 when cancelled; a wrong password shows the
// error and keeps the window open. Deletes itself once its window is gone.
#pragma once

#include "Student/sessionstate.h"
#include "platform/ui/ui.h"

class CQuitWnd1 : public WindowImplBase {
 public:
  // The exit password and the exam number it is a digest with are the
  // session's.
  explicit CQuitWnd1(CControlUI* owner, const StudentSession& session = TheStudentSession())
      : m_pOwner(owner), m_session(session) {}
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
  const StudentSession& m_session;
  CEditUI* m_pEdit = nullptr;
  CControlUI* m_pErrText = nullptr;
};
