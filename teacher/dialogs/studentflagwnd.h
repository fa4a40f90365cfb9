// CStudentFlagWnd: gives one student, or several at once, a flag (what went
// wrong) and a handling. It applies nothing itself: OK and cancel both post
// a StudentFlagResult to the window that opened it, then close with 1 or 2.
// The opener allocates it, runs it modally; it deletes itself when its
// window is gone.
#pragma once

#include <vector>

#include "teacher/windows/windowkind.h"
#include "teacher/foundation/dbrecords.h"

class CStudentFlagWnd : public CBaseWnd {
 public:
  CStudentFlagWnd() : CBaseWnd(kConsoleWindow) {}
  LPCTSTR GetWindowClassName() const override { return "CStudentFlagWnd"; }
  CDuiString GetSkinFile() override { return "student_flag_wnd.xml"; }

  // students: a copy of the students to mark (taken by the opener on its own
  // thread); batch: several at once, also the result's endExam.
  HWND CreateWnd(HWND notifyWnd, UINT notifyMsg, WPARAM notifyWParam, std::vector<StudentData> students, bool batch);

  void InitWindow() override;
  void Notify(TNotifyUI& msg) override;
  LRESULT OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;

 protected:
  void OnFinalMessage(HWND hWnd) override;

 private:
  using CBaseWnd::CreateWnd;
  void OnOk();
  void PostResult(bool confirmed, int flag, int handling);

  std::vector<StudentData> m_students;
  bool m_batch = false;
  HWND m_notifyWnd = 0;
  UINT m_notifyMsg = 0;
  WPARAM m_notifyWParam = 0;
  CComboUI* m_pFlagCb = nullptr;
  CComboUI* m_pHandleCb = nullptr;
  CControlUI* m_pFlagLab = nullptr;
  CControlUI* m_pHandleLab = nullptr;
};
