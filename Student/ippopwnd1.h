// CIpPopWnd1: opened when discovery found no console. Page 0 of "tab" says
// so; "setIpBtn" turns to page 1, where the console's address is typed and
// submitted (2024 / 27 to the main window, close with 1). Closing or
// cancelling posts 2024 / 28 (the student quits) and closes with 2. Deletes
// itself once its window is gone.
#pragma once

#include "Student/sessionstate.h"
#include "Student/windowkind.h"

class CIpPopWnd1 : public CBaseWnd {
 public:
  // The typed address goes into the session.
  explicit CIpPopWnd1(StudentSession& session = TheStudentSession()) : CBaseWnd(kStudentWindow), m_session(session) {}
  CDuiString GetSkinFile() override { return "ip_wnd.xml"; }
  void InitWindow() override;
  void Notify(TNotifyUI& msg) override;
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;

 protected:
  void OnFinalMessage(HWND hWnd) override;

 private:
  void Submit();

  StudentSession& m_session;
  CTabLayoutUI* m_pTab = nullptr;
  CControlUI* m_pSetIpBtn = nullptr;
  CControlUI* m_pCloseBtn = nullptr;
  CControlUI* m_pIp = nullptr;
  CControlUI* m_pPort = nullptr;
};

// ClientMsgType values these windows post with 2024.
constexpr WPARAM kMtTypedIp = 27;
constexpr WPARAM kMtQuit = 28;
