// CRestartNoticeWnd: what a student machine shows when the exam program has
// ended on its own again and again, soon after each start: the student is
// to call the teacher. Shown by the run started after such an end, before
// it goes on. With a pause it stays that long and the program then comes
// back by itself; without one it stays until its button is clicked, which
// the teacher does once called. Neither the close button of the system nor
// Alt+F4 ends it.
//
// Threads: the UI thread.
#pragma once

#include <chrono>

#include "platform/ui/ui.h"

extern const char* const kRestartNoticeText;

class CRestartNoticeWnd : public WindowImplBase {
 public:
  // pause: how long the notice stays; zero: until its button is clicked.
  explicit CRestartNoticeWnd(std::chrono::milliseconds pause) : m_pause(pause) {}
  // Shows the notice in front of every window and returns once it has
  // ended; false when it could not be made (the object is gone then too).
  bool ShowModal();
  void Notify(TNotifyUI& msg) override;

 protected:
  CDuiString GetSkinFile() override { return "restart_notice.xml"; }
  LPCTSTR GetWindowClassName() const override { return "考试机"; }
  LRESULT HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
  LRESULT OnSysCommand(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
  void OnFinalMessage(HWND hWnd) override;

 private:
  std::chrono::milliseconds m_pause;
};
