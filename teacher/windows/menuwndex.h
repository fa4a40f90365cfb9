// CMenuWndEx: the drop-down list under a combo-like control of a list
// window. Kind 0 lists the exam statuses itself; kinds 1 (sessions), 2
// (classes) and 3 (classes of the account list) get their items from the
// opener. A choice is written into the owner control (text as user data,
// index as tag) and posted to the owner window as message 2039 + kind with
// wParam MenuItemCb and lParam the index; then the list closes. It also
// closes when it loses the focus, and deletes itself when its window is gone.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/ui/ui.h"
#include "teacher/foundation/dbrecords.h"

// Items for kinds 1 (session numbers) and 2 (class names).
struct MenuItemList {
  int kind = 1;
  std::vector<int> sessions;
  std::vector<std::string> classes;
};

class CMenuWndEx : public WindowImplBase {
 public:
  // skin "" means "menu_wnd.xml".
  CMenuWndEx(int kind, CDuiString skin, HWND owner) : m_kind(kind), m_sSkin(std::move(skin)), m_hOwner(owner) {}

  // Creates the list under the owner window at pt (client coordinates of the
  // owner window); the opener then shows it. owner must not be null.
  void Init(CControlUI* owner, POINT pt);
  void InitWindow() override;
  void AddSessionItems(const MenuItemList& items);
  // One item per entry, named after the entry's class.
  void AddUnameClassItems(const std::map<std::string, StudentData>& students);
  void Notify(TNotifyUI& msg) override;

 protected:
  CDuiString GetSkinFile() override { return m_sSkin.empty() ? CDuiString("menu_wnd.xml") : m_sSkin; }
  CDuiString GetSkinFolder() override { return ""; }
  LPCTSTR GetWindowClassName() const override { return "CMenuWin"; }
  LRESULT OnKillFocus(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
  void OnFinalMessage(HWND hWnd) override;

 private:
  CListLabelElementUI* AddItem(const std::string& name, const std::string& text);
  void AddStatusItems();
  static int ListHeight(int items);
  void Place(int x, int y, int width, int height);

  int m_kind;
  CDuiString m_sSkin;
  HWND m_hOwner;
  CControlUI* m_pOwner = nullptr;
  POINT m_pt;
  int m_ownerWidth = 0;
  CListUI* m_pList = nullptr;
  CControlUI* m_pLayout = nullptr;
  CControlUI* m_pPaperItem = nullptr;
};
