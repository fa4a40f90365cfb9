/*
 * Shows which students are logged in, in rows of three, read anew from the database when the
 * window opens, when refresh is clicked and when a filter item is chosen. CreateWnd makes the
 * backdrop first and uses it as owner; the init notification then fills the list and centres the
 * window over it. A menu choice goes through the window's own message queue before it changes
 * m_filter. OnDestroy takes the backdrop down with the window, and both objects delete themselves.
 */
#include "teacher/browser/loginsituationwnd.h"

#include <glog/logging.h>

#include "platform/ui/native.h"
#include "platform/win/payload.h"
#include "teacher/database/database.h"
#include "teacher/foundation/globalstate.h"
#include "teacher/windows/menuwnd.h"
#include "teacher/foundation/msgcb.h"

void CLoginSituationBack::OnFinalMessage(HWND) { delete this; }

std::string CLoginSituationWnd::FilterText(int filter) {
  switch (filter) {
    case 1:
      return "已登录";
    case 2:
      return "未登录";
    default:
      return "全部";
  }
}

HWND CLoginSituationWnd::CreateWnd(HWND parent) {
  // The backdrop is made once and reused by a later call. If it cannot be made, m_pBack goes back
  // to null and parent itself becomes the owner, without dimming.
  if (m_pBack == nullptr) {
    m_pBack = new CLoginSituationBack();
    if (m_pBack->CreateWnd(parent) == 0) {
      delete m_pBack;
      m_pBack = nullptr;
    } else {
      RECT rc{};
      ::GetWindowRect(parent, &rc);
      ::MoveWindow(m_pBack->GetHWND(), rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top, TRUE);
    }
  }
  HWND owner = parent;
  if (m_pBack != nullptr) {
    m_pBack->ShowWindow(true, true);
    ::EnableWindow(m_pBack->GetHWND(), FALSE);
    owner = m_pBack->GetHWND();
  }
  return CBaseWnd::CreateWnd(owner);
}

void CLoginSituationWnd::OnWindowInit() {
  g_hLoginSituationWnd = m_hWnd;
  titleLab = m_pm.FindControl("titleLab");
  closeBtn = m_pm.FindControl("closeBtn");
  statusCb = m_pm.FindControl("statusCb");
  numLab = m_pm.FindControl("numLab");
  refreshBtn = m_pm.FindControl("refreshBtn");
  situationList = static_cast<CListUI*>(m_pm.FindControl("situationList"));
  m_filter = 0;
  FillList();
  if (m_pBack == nullptr) return;
  RECT back{};
  RECT own{};
  ::GetWindowRect(m_pBack->GetHWND(), &back);
  ::GetClientRect(m_hWnd, &own);
  // Centring example: a backdrop 1000 wide at left 100 and a window 400 wide give 100 + (1000 -
  // 400) / 2 = 400 as the new left edge.
  const int width = own.right - own.left;
  const int height = own.bottom - own.top;
  ::MoveWindow(m_hWnd, back.left + (back.right - back.left - width) / 2,
               back.top + (back.bottom - back.top - height) / 2, width, height, TRUE);
}

void CLoginSituationWnd::FillList() {
  int32_t count = 0;
  auto read = TryRead("review logins", [&] {
    return CDatabase::GetInstance()->GetConsultStudentRecords(g_examIdStr.Get(), m_filter, count);
  });
  // A failed read leaves the labels and rows of the last good read in place.
  if (!read) {
    ShowWarning(kDatabaseRetryText);
    return;
  }
  std::vector<ConsultStudentData> students = std::move(*read);
  if (statusCb != nullptr) statusCb->SetText(FilterText(m_filter));
  if (numLab != nullptr) numLab->SetText(std::to_string(students.size()) + "人");
  if (situationList == nullptr) return;
  situationList->RemoveAll();
  CContainerUI* row = nullptr;
  for (size_t i = 0; i < students.size(); ++i) {
    // A new row starts at every third student and is added once its last student is filled in.
    // With 4 students, rows are made at i = 0 and i = 3 and added at i = 2 and i = 3.
    if (i % 3 == 0) {
      CDialogBuilder builder;
      row = static_cast<CContainerUI*>(builder.Create("login_situation_item.xml"));
      if (row == nullptr) {
        LOG(ERROR) << "login_situation_item.xml: " << builder.GetLastError();
        return;
      }
    }
    const std::string column = std::to_string(i % 3 + 1);
    if (CControlUI* real = row->FindSubControl(("real_name" + column).c_str())) {
      real->SetText(students[i].realNameStr);
    }
    if (CControlUI* uname = row->FindSubControl(("uname" + column).c_str())) uname->SetText(students[i].unameStr);
    if (i % 3 == 2 || i + 1 == students.size()) situationList->Add(row);
  }
}

void CLoginSituationWnd::Notify(TNotifyUI& msg) {
  if (msg.sType == DUI_MSGTYPE_WINDOWINIT) {
    OnWindowInit();
    return;
  }
  const std::string type = msg.sType;
  if (type == DUI_MSGTYPE_CLICK && msg.pSender != nullptr) {
    const std::string name = msg.pSender->GetName();
    if (name == "closeBtn") {
      Close(1);
    } else if (name == "refreshBtn") {
      FillList();
    } else if (name == "statusCb") {
      const RECT& rc = statusCb->GetPos();
      (new CMenuWnd("consult_combo_small.xml"))->Init(statusCb, POINT{rc.left - 22, rc.top + 21});
    }
    return;
  }
  if (type.find("menu_") != std::string::npos) PostMenuItem(type);
}

void CLoginSituationWnd::PostMenuItem(const std::string& item) {
  // Posted rather than handled here, so the list is refilled only after the menu's notification
  // has returned.
  PostPayload(m_hWnd, WM_LOGINSITUATION_CB, MenuItemCb, std::make_unique<std::string>(item));
}

bool CLoginSituationWnd::OnCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  if (uMsg != WM_LOGINSITUATION_CB || wParam != MenuItemCb) return false;
  std::unique_ptr<std::string> item = TakePayload<std::string>(lParam);
  // A missing payload becomes an empty name, which OnFilterMenu ignores.
  OnFilterMenu(item ? *item : std::string());
  return true;
}

void CLoginSituationWnd::OnFilterMenu(const std::string& item) {
  if (item == "menu_all") {
    m_filter = 0;
  } else if (item == "menu_login") {
    m_filter = 1;
  } else if (item == "menu_exit") {
    m_filter = 2;
  } else {
    return;
  }
  FillList();
}

LRESULT CLoginSituationWnd::OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
  // Cleared only if it still names this window; a window opened later may have registered its own
  // handle.
  if (g_hLoginSituationWnd.load() == m_hWnd) g_hLoginSituationWnd = 0;
  // At once, not by a posted close: when the review goes with this window,
  // no loop of the review's is left to end the backdrop.
  if (m_pBack != nullptr) {
    // The backdrop deletes itself in its OnFinalMessage, so the pointer is only dropped here; a
    // delete would free it twice.
    if (::IsWindow(m_pBack->GetHWND())) ::DestroyWindow(m_pBack->GetHWND());
    m_pBack = nullptr;
  }
  return CBaseWnd::OnDestroy(uMsg, wParam, lParam, bHandled);
}

void CLoginSituationWnd::OnFinalMessage(HWND) { delete this; }
