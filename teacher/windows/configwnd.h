// CConfigWnd: the port dialog the login window opens when the classroom
// network cannot bind its port. A port from 1024 to 65535 is posted to the
// login window (2024 / SetPortCb) and the dialog closes with 1; cancelling
// closes it with 2. Other entries keep it open with a message.
#pragma once

#include "teacher/windows/windowkind.h"

class CConfigWnd : public CBaseWnd {
 public:
  CConfigWnd() : CBaseWnd(kConsoleWindow) {}
  LPCTSTR GetWindowClassName() const override { return "CConfigWnd"; }
  CDuiString GetSkinFile() override { return "config_wnd.xml"; }
  void InitWindow() override;
  void Notify(TNotifyUI& msg) override;

 private:
  void CheckPort();

  CEditUI* m_pEdit = nullptr;
  CLabelUI* m_pLab = nullptr;
  CControlUI* m_pConfirmBtn = nullptr;
  CControlUI* m_pCancelBtn = nullptr;
  bool decided = false;
};
