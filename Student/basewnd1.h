// CBaseWnd1: the base of the student client's own windows (main window,
// console chooser, manual address window). Like the console's base it makes
// a skinned captionless window dragged by its caption, shaped by the skin's
// round corners, with overridable steps of the window procedure, a mask and
// message boxes. Alt+F4, the system menu's close and Enter do nothing here.
#pragma once

#include <string>

#include "platform/ui/ui.h"

class CBaseWnd1 : public CWindowWnd, public INotifyUI {
 public:
  CBaseWnd1();
  ~CBaseWnd1() override;

  LPCTSTR GetWindowClassName() const override;
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
  CDuiString GetSkinName() const override { return m_pm.GetSkinFile(); }

  virtual CDuiString GetSkinFile();
  virtual void InitWindow() {}
  virtual LRESULT OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
  // Enter is swallowed, unless a field has the focus: the field takes it.
  virtual LRESULT OnKeyDown(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
  // SC_CLOSE is swallowed.
  virtual LRESULT OnSysCommand(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
  virtual LRESULT OnHotKey(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
  virtual LRESULT OnMouseHover(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
  // The window's own messages; true when handled.
  virtual bool HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam);
  // Makes the native window; 0 when the skin cannot be read (logged).
  virtual HWND Create(HWND parent, DWORD exStyle, int x = CW_USEDEFAULT, int y = CW_USEDEFAULT, int cx = CW_USEDEFAULT,
                      int cy = CW_USEDEFAULT);
  virtual LRESULT OnCreate(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
  virtual LRESULT OnNcActivate(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
  virtual LRESULT OnNcCalcSize(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
  virtual LRESULT OnNcPaint(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
  virtual LRESULT OnNcHitTest(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
  virtual LRESULT OnSize(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
  virtual LRESULT OnGetMinMaxInfo(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);

  virtual void ShowMask();
  virtual void HideMask();
  // Message boxes (see popwnd1.h). ShowTip is the confirm box without a
  // mask; the other two dim the window first and leave the mask for the
  // caller to remove with HideMask. Each answers 1 or 2 (0: no box).
  virtual UINT ShowTip(const std::string& text);
  virtual UINT ShowWarningTip(const std::string& text);
  virtual UINT ShowSuccessTip(const std::string& text);

  void Notify(TNotifyUI& msg) override;

  CPaintManagerUI m_pm;

 protected:
  using CWindowWnd::Create;
  // An edit field holds the focus (keys go to it).
  bool FieldHasFocus();
  CControlUI* m_pMask = nullptr;
};
