// CUserWnd: the drop-down list of the teachers who signed in on this console
// (the database keeps the latest ten), under the login window's account
// name. Picking a row puts its account name into the entry.
#pragma once

#include <string>

#include "teacher/windows/windowkind.h"
#include "teacher/foundation/dbrecords.h"

class CUserWnd : public CBaseWnd {
 public:
  CUserWnd() : CBaseWnd(kConsoleWindow) {}

  LPCTSTR GetWindowClassName() const override { return "CUserWnd"; }
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
  CDuiString GetSkinFile() override { return "user_wnd.xml"; }
  void InitWindow() override;
  void Notify(TNotifyUI& msg) override;

  // Rebuilds the rows from the stored accounts and places the window.
  void AddItem();
  void MoveToAnchor(int rows);

  // The picture a row shows for an account's picture name.
  static std::string AvatarPath(const std::string& programDir, const std::string& picture);
  // Height of the list for a number of rows.
  static int ListHeight(int rows);

 protected:
  void OnFinalMessage(HWND hWnd) override;

 private:
  CListUI* m_list = nullptr;
};
