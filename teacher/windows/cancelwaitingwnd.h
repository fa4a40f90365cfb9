// CCancelWaitingWnd: the countdown the exam-room window shows before it
// enters an exam whose restoration the teacher has just declined. The
// exam-room window's timer counts g_cancelWaitTime down into the window's
// "time" label and closes the window; the user cannot close it.
#pragma once

#include <string>

#include "teacher/windows/windowkind.h"

// The countdown text ("10" at start) and the label that shows it while the
// window is open (nullptr otherwise).
extern std::string g_cancelWaitTime;
extern CControlUI* g_cancelWaitTimeLab;

class CCancelWaitingWnd : public CBaseWnd {
 public:
  explicit CCancelWaitingWnd(CControlUI* owner) : CBaseWnd(kConsoleWindow), m_pOwner(owner) {}
  CDuiString GetSkinFile() override { return "cancel_waiting_wnd.xml"; }
  void Notify(TNotifyUI& msg) override;
  LRESULT OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;

 private:
  [[maybe_unused]] CControlUI* m_pOwner;  // the control it was opened for; kept, not read
};
