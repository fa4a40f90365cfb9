// CSelectIPWnd: the console chooser, shown when several consoles answered
// the discovery broadcast. A click on a row connects to that console (2024
// with Mt_UpdateSeatNo when it assigns a seat, then Mt_UdpOk, to the main
// window) and closes the chooser; "refreshIP" asks again, with the list
// masked until the answer (message 2028, wParam 2) arrives. Deletes itself
// once its window is gone.
#pragma once

#include <functional>

#include "Student/sessionstate.h"
#include "Student/windowkind.h"

constexpr WPARAM kMtUdpOk = 0;
constexpr WPARAM kMtUpdateSeatNo = 22;
constexpr UINT kWmSelectIpRefreshed = WM_USER + 1004;  // 2028

class CSelectIPWnd : public CBaseWnd {
 public:
  // Lists the session's consoles; the one chosen becomes the session's.
  explicit CSelectIPWnd(StudentSession& session = TheStudentSession()) : CBaseWnd(kStudentWindow), m_session(session) {}
  LPCTSTR GetWindowClassName() const override { return "IP select wnd"; }
  CDuiString GetSkinFile() override { return "selectIP_wnd.xml"; }
  // Creates the chooser owned by parent with its top-left corner at pt
  // (client coordinates of parent) and fills it. false when it could not be
  // made (the object is gone then as well).
  bool ShowAt(HWND parent, POINT pt);
  void FillList();
  void InitWindow() override;
  void Notify(TNotifyUI& msg) override;
  bool OnCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
  void ShowMask() override;
  void HideMask() override;

  // Starts the thread that broadcasts again and posts 2028 / 2 to
  // g_hSelectIPWnd when it is done (the discovery side provides it).
  static std::function<void()> s_startRefresh;

 protected:
  void OnFinalMessage(HWND hWnd) override;

 private:
  void ChooseSelected(int index);

  StudentSession& m_session;
  CListUI* m_pList = nullptr;
  CControlUI* m_pRefresh = nullptr;
  CControlUI* m_pMaskWrap = nullptr;
  CControlUI* m_pListVer = nullptr;
  bool m_refreshing = false;
};
