/*
 * Fills a drop-down list with the stored accounts, places it under the entry g_nameEdit and copies
 * a clicked row's account name into that entry. InitWindow finds the list control and then calls
 * AddItem, which rebuilds the rows and ends by sizing the window through MoveToAnchor. Notify
 * handles the click and HandleMessage the loss of focus; both hide the window rather than destroy
 * it and enable g_nameBtn.
 */
#include "teacher/program/userwnd.h"

#include <glog/logging.h>

#include <exception>
#include <vector>

#include "teacher/database/database.h"
#include "teacher/foundation/globalstate.h"
#include "teacher/program/loginreply.h"
#include "teacher/program/loginstate.h"
#include "teacher/foundation/tool.h"

std::string CUserWnd::AvatarPath(const std::string& programDir, const std::string& picture) {
  if (picture == kDefaultAvatar) return programDir + "/res/img/" + kDefaultAvatar;
  return programDir + "/PictureDownload/" + picture;
}

// Up to three rows get 64 each, so 3 rows make 192; from the fourth on the height stays 224, room
// for three and a half rows. No rows give 0.
int CUserWnd::ListHeight(int rows) { return rows <= 3 ? rows * 64 : 224; }

void CUserWnd::OnFinalMessage(HWND hWnd) {
  (void)hWnd;
  // The window owns itself: the object must come from new, and nothing may touch it after this
  // call.
  delete this;
}

void CUserWnd::InitWindow() {
  m_list = static_cast<CListUI*>(m_pm.FindControl("nameList"));
  AddItem();
}

LRESULT CUserWnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  if (uMsg == WM_KILLFOCUS) {
    if (g_nameBtn != nullptr) g_nameBtn->SetEnabled(true);
    ::ShowWindow(m_hWnd, SW_HIDE);
    return 0;
  }
  return CBaseWnd::HandleMessage(uMsg, wParam, lParam);
}

void CUserWnd::AddItem() {
  if (m_list == nullptr) return;
  m_list->SetScrollPos(SIZE{0, 0});
  m_list->RemoveAll();
  std::vector<UserData> users;
  // A failed read is logged and leaves users empty, so the list shows no rows and its height
  // becomes 0.
  try {
    users = CDatabase::GetInstance()->GetUserRecords();
  } catch (const std::exception& e) {
    LOG(ERROR) << "GetUserRecords: " << e.what();
  }
  const std::string dir = GetExeDir();
  for (size_t i = 0; i < users.size(); ++i) {
    CDialogBuilder builder;
    CControlUI* row = builder.Create("user_item.xml");
    if (row == nullptr) {
      LOG(ERROR) << "user_item.xml: " << builder.GetLastError();
      break;
    }
    // The first row has 11 above it and the last 11 below, all other gaps are 12; a single row
    // gets 11 on both sides.
    const long top = i == 0 ? 11 : 12;
    const long bottom = i + 1 == users.size() ? 11 : 12;
    row->SetPadding(RECT{0, top, 0, bottom});
    row->SetName("item");
    auto* container = static_cast<CContainerUI*>(row->GetInterface("Container"));
    if (container != nullptr) {
      if (CControlUI* image = container->FindSubControl("imageLab")) {
        image->SetBkImage(AvatarPath(dir, users[i].picture));
      }
      if (CControlUI* real = container->FindSubControl("realNameLab")) real->SetText(users[i].real_name);
      if (CControlUI* uname = container->FindSubControl("uNameLab")) uname->SetText(users[i].uname);
    }
    m_list->Add(row);
  }
  MoveToAnchor(static_cast<int>(users.size()));
}

void CUserWnd::MoveToAnchor(int rows) {
  RECT owner{};
  ::GetWindowRect(g_hMainWnd.load(), &owner);
  const RECT anchor = g_nameEdit != nullptr ? g_nameEdit->GetPos() : RECT{};
  ::SetWindowPos(m_hWnd, 0, static_cast<int>(owner.left + anchor.left), static_cast<int>(owner.top + anchor.top + 35),
                 290, ListHeight(rows), SWP_NOZORDER | SWP_NOACTIVATE);
}

void CUserWnd::Notify(TNotifyUI& msg) {
  if (msg.sType != DUI_MSGTYPE_ITEMCLICK || msg.pSender == nullptr) return;
  if (msg.pSender->GetName() != "item") return;
  auto* row = static_cast<CContainerUI*>(msg.pSender->GetInterface("Container"));
  if (row == nullptr || g_nameEdit == nullptr) return;
  // The entry takes the account name: the login sends the entry's text as
  // the name to sign in with, which the real name is not.
  CControlUI* uname = row->FindSubControl("uNameLab");
  g_nameEdit->SetText(uname != nullptr ? uname->GetText() : "");
  g_nameEdit->SetFocus();
  if (g_nameBtn != nullptr) g_nameBtn->SetEnabled(true);
  ::ShowWindow(m_hWnd, SW_HIDE);
}
