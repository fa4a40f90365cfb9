// CMenuWnd: a pop-up command menu. Its items come from a skin; an item's
// control name is its command. A click on an item reaches the owner control's
// window as a notification of that name (asynchronously), once per menu.
// The menu closes when an item is selected or when it loses the focus, and
// deletes itself when its window is gone.
#pragma once

#include <atomic>
#include <vector>

#include "platform/ui/ui.h"

// Exam mode (0) or training mode (otherwise) of the exam-room window; picks
// which of "menu_startExam" and "menu_startPractice" a menu shows.
extern std::atomic<int> g_practiceMode;

class CMenuWnd : public WindowImplBase {
 public:
  explicit CMenuWnd(CDuiString skin) : m_sSkin(std::move(skin)) {}

  // Creates and shows the menu with its top-left corner at pt, a point in the
  // client coordinates of the owner control's window. owner must not be null.
  void Init(CControlUI* owner, POINT pt);
  // Enables the items by position from the top; items past the flags keep
  // what the skin gives them.
  void SetItemsEnabled(const std::vector<bool>& flags);
  void Notify(TNotifyUI& msg) override;

 protected:
  CDuiString GetSkinFile() override { return m_sSkin; }
  CDuiString GetSkinFolder() override { return ""; }
  LPCTSTR GetWindowClassName() const override { return "CMenuWin"; }
  LRESULT OnKillFocus(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
  void OnFinalMessage(HWND hWnd) override;

 private:
  void FitPaperItem();

  CDuiString m_sSkin;
  CControlUI* m_pOwner = nullptr;
  CListUI* m_pList = nullptr;
  CControlUI* m_pLayout = nullptr;
  CControlUI* m_pPaperItem = nullptr;
};
