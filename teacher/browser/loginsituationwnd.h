// The login situation of a review: which students of the reviewed exam are
// logged in to the review, with a filter (all, logged in, not logged in),
// three students to a row, in front of a backdrop that dims the review
// window. Not modal; it deletes itself when its window is gone.
#pragma once

#include <string>

#include "teacher/windows/windowkind.h"

class CLoginSituationBack : public CBaseWnd {
 public:
  CLoginSituationBack() : CBaseWnd(kConsoleWindow) {}
  CDuiString GetSkinFile() override { return "login_situation_back_wnd.xml"; }
  LPCTSTR GetWindowClassName() const override { return "CLoginSituationBack"; }
  void OnFinalMessage(HWND hWnd) override;
  void Notify(TNotifyUI&) override {}
};

class CLoginSituationWnd : public CBaseWnd {
 public:
  CLoginSituationWnd() : CBaseWnd(kConsoleWindow) {}
  CDuiString GetSkinFile() override { return "login_situation_wnd.xml"; }
  LPCTSTR GetWindowClassName() const override { return "CLoginSituationWnd"; }
  // Opens the backdrop over parent first, then this window in front of it.
  HWND CreateWnd(HWND parent) override;
  LRESULT OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
  bool OnCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
  void OnFinalMessage(HWND hWnd) override;
  void Notify(TNotifyUI& msg) override;
  // Posts a chosen menu item's name to the window itself (2030 / MenuItemCb).
  void PostMenuItem(const std::string& item);

  // The filter's text: 0 "全部", 1 "已登录", 2 "未登录".
  static std::string FilterText(int filter);

 private:
  void OnWindowInit();
  void FillList();
  void OnFilterMenu(const std::string& item);

  CControlUI* titleLab = nullptr;
  CControlUI* closeBtn = nullptr;
  CControlUI* statusCb = nullptr;
  CControlUI* numLab = nullptr;
  CControlUI* refreshBtn = nullptr;
  CListUI* situationList = nullptr;
  CLoginSituationBack* m_pBack = nullptr;
  int m_filter = 0;
};
