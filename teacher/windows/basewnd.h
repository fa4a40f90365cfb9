// CBaseWnd: the base of the console's own windows. It makes a toolkit window
// captionless and skinned: the control tree comes from the skin named by
// GetSkinFile, the caption area drags the window, the skin's round corners
// shape it, and the window procedure is split into steps that a derived
// window overrides. It also dims the window under a modal child (the mask)
// and shows the console's message boxes.
//
// Life: construct, CreateWnd(parent) (WM_CREATE builds the tree, centres the
// window and calls InitWindow), show or ShowModal, WM_DESTROY, OnFinalMessage.
#pragma once

#include <string>

#include "platform/ui/ui.h"

// Text of one of the console's error codes; "" for a code it does not know.
std::string GetErrMsg(int code);

class CBaseWnd : public CWindowWnd, public INotifyUI {
 public:
  CBaseWnd();
  ~CBaseWnd() override;

  LPCTSTR GetWindowClassName() const override;
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
  CDuiString GetSkinName() const override { return m_pm.GetSkinFile(); }

  virtual CDuiString GetSkinFile();
  // Called once the control tree is attached.
  virtual void InitWindow() {}
  virtual LRESULT OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
  virtual LRESULT OnKeyDown(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
  // SC_CLOSE is swallowed: windows close through their own buttons.
  virtual LRESULT OnSysCommand(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
  virtual LRESULT OnHotKey(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
  // Messages of the window's own (posted by workers, timers, ...); true when
  // handled.
  virtual bool OnCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam);
  // Makes the native window under parent; 0 when it could not be made (the
  // skin is missing or malformed: the reason is logged).
  virtual HWND CreateWnd(HWND parent);
  virtual LRESULT OnCreate(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
  virtual LRESULT OnNcActivate(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
  virtual LRESULT OnNcCalcSize(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
  virtual LRESULT OnNcPaint(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
  virtual LRESULT OnNcHitTest(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
  virtual LRESULT OnSize(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
  virtual LRESULT OnGetMinMaxInfo(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);

  // Dims the whole window with a floating control named "mask"; HideMask
  // removes it (nothing when none is shown).
  virtual void ShowMask();
  virtual void HideMask();
  // Modal message boxes over this window. ShowConfirm answers 1 (confirm) or
  // 2 (cancel); 0 when the box could not be made.
  virtual UINT ShowConfirm(const std::string& text);
  virtual void ShowWarning(const std::string& text);
  virtual void ShowErrCode(int code);
  virtual void ShowSuccess(const std::string& text);

  void Notify(TNotifyUI& msg) override;

  CPaintManagerUI m_pm;

 protected:
  CControlUI* m_pMask = nullptr;
};
