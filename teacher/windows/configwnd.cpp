#include "teacher/windows/configwnd.h"

#include "teacher/foundation/globalstate.h"
#include "teacher/foundation/msgcb.h"
#include "teacher/foundation/tool.h"

void CConfigWnd::InitWindow() {
  m_pEdit = static_cast<CEditUI*>(m_pm.FindControl("edit"));
  m_pLab = static_cast<CLabelUI*>(m_pm.FindControl("lab"));
  m_pConfirmBtn = m_pm.FindControl("confirmBtn");
  m_pCancelBtn = m_pm.FindControl("cancelBtn");
  if (m_pLab) {
    m_pLab->SetText("设置失败，请修改端口");
    m_pLab->SetVisible(true);
  }
  decided = false;
}

// Only clicks count: a button merely gaining or losing the focus (Tab, a
// press released elsewhere) must neither post a port nor end the console.
void CConfigWnd::Notify(TNotifyUI& msg) {
  if (decided || msg.sType != DUI_MSGTYPE_CLICK || !msg.pSender) return;
  if (msg.pSender == m_pConfirmBtn) {
    CheckPort();
  } else if (msg.pSender == m_pCancelBtn) {
    decided = true;
    Close(2);
  }
}

void CConfigWnd::CheckPort() {
  int port = StringToInt(m_pEdit ? std::string(m_pEdit->GetText()) : std::string());
  const char* error = nullptr;
  if (port == 0)
    error = "端口不能为空";
  else if (port < 1024 || port > 65535)
    error = "端口格式不正确";
  if (error) {
    if (m_pLab) {
      m_pLab->SetText(error);
      m_pLab->SetVisible(true);
    }
    return;
  }
  decided = true;
  ::PostMessage(g_hMainWnd.load(), WM_MAINWND_CB, SetPortCb, port);
  Close(1);
}
