// WindowImplBase: a skinned window in one class. On WM_CREATE it initialises
// its paint manager, reads GetSkinFolder() + GetSkinFile() from the resource
// path, sizes itself to the skin, registers itself as notifier and as
// pre-message filter and calls InitWindow. It has no frame: the skin's
// caption area drags it, its size box resizes it, its round corners shape it.
#pragma once

#include <initializer_list>

#include "platform/ui/dialogbuilder.h"
#include "platform/ui/paintmanager.h"
#include "platform/ui/window.h"

// Maps notifications to handlers by virtual window name; WindowImplBase
// passes every notification on to it after its own Notify.
class CNotifyPump {
 public:
  virtual ~CNotifyPump() = default;
  // false: nobody handled it (the base handles nothing).
  virtual bool NotifyPump(TNotifyUI& msg) {
    (void)msg;
    return false;
  }
};

class WindowImplBase : public CWindowWnd,
                       public CNotifyPump,
                       public INotifyUI,
                       public IMessageFilterUI,
                       public IDialogBuilderCallback {
 public:
  WindowImplBase() = default;
  ~WindowImplBase() override = default;

  virtual void InitWindow() {}
  void OnFinalMessage(HWND hWnd) override;
  // Passes the notification to NotifyPump.
  void Notify(TNotifyUI& msg) override;
  // Pre-message filter: nothing consumed in the base.
  LRESULT MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
  CControlUI* CreateControl(const char* pstrClass) override {
    (void)pstrClass;
    return nullptr;
  }
  CDuiString GetSkinName() const override { return m_pm.GetSkinFile(); }

  CPaintManagerUI m_pm;

 protected:
  virtual CDuiString GetSkinFolder() { return ""; }
  virtual CDuiString GetSkinFile() = 0;
  LPCTSTR GetWindowClassName() const override = 0;

  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
  // Messages a derived window wants before the toolkit: set bHandled.
  virtual LRESULT HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);

  virtual LRESULT OnCreate(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
  virtual LRESULT OnClose(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
  virtual LRESULT OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
  virtual LRESULT OnNcActivate(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
  virtual LRESULT OnNcCalcSize(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
  virtual LRESULT OnNcPaint(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
  // Size box, then caption (not over a button, option or text), else client.
  virtual LRESULT OnNcHitTest(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
  virtual LRESULT OnGetMinMaxInfo(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
  // Applies the skin's round corners.
  virtual LRESULT OnSize(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
  virtual LRESULT OnSysCommand(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
  virtual LRESULT OnKeyDown(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
  virtual LRESULT OnKillFocus(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
  virtual LRESULT OnSetFocus(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
};

// The hit test the skinned windows share: size box (when not maximised), then
// the caption rectangle, where any control except the classes in
// clientClasses (compared without case) drags the window.
LRESULT SkinHitTest(CPaintManagerUI& pm, HWND hWnd, LPARAM lParam,
                    std::initializer_list<const char*> clientClasses = {"ButtonUI", "OptionUI", "TextUI"});
// The round-corner shape of a skin applied to its window (nothing when the
// skin has no round corners or the window is minimised).
void ApplySkinRoundCorner(CPaintManagerUI& pm, HWND hWnd);
// WM_GETMINMAXINFO for a frameless window: maximised = the work area of the
// window's monitor, relative to the monitor.
void FillMaxInfoFromWorkArea(HWND hWnd, MINMAXINFO* info);
// A translucent cover named "mask" over the whole skin, added to the root
// container so it catches every click; nullptr when the root is no
// container.
CControlUI* AddSkinMask(CPaintManagerUI& pm);
// Removes (and destroys) a mask AddSkinMask added.
void RemoveSkinMask(CPaintManagerUI& pm, CControlUI* mask);
