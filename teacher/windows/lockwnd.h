// CLockWnd: the screen lock of the exam-room window. It stays until the
// proctor's login password is typed exactly; then it tells the exam-room
// window (2025 / UnlockCb) and closes with 1. It deletes itself once its
// window is gone.
#pragma once

#include <string>

#include "platform/ui/ui.h"

// Whether the lock's password entry hides its characters; kept for the next
// lock window of the run.
extern bool lockPasswordMode;

class CLockWnd : public WindowImplBase {
 public:
  explicit CLockWnd(HWND owner) : m_hOwner(owner) {}
  // Runs the lock modally; 1 once unlocked, 0 when it could not be made (the
  // object is gone then as well).
  UINT ShowLock(const char* password);
  void FindControls(const char* password);
  LRESULT MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
  void Notify(TNotifyUI& msg) override;

 protected:
  CDuiString GetSkinFile() override { return "lock_wnd.xml"; }
  LPCTSTR GetWindowClassName() const override { return "CLockWnd"; }
  void OnFinalMessage(HWND hWnd) override;
  // Only the right password ends the lock: a close from the system (the
  // window manager, Alt+F4) is refused while the console is locked.
  LRESULT OnClose(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;

 private:
  void CheckPassword();
  void ApplyPasswordMode();

  HWND m_hOwner;
  std::string m_password;
  CEditUI* m_pEdit = nullptr;
  CControlUI* m_pBody = nullptr;
  CControlUI* m_pMiddle = nullptr;
  CControlUI* m_pPwdError = nullptr;
  CControlUI* m_pBtn = nullptr;
  CControlUI* m_pLockMask = nullptr;
  bool m_bUnlocked = false;
};
