// CBaseWnd: the base of the programs' own windows, the console's and the
// student client's. It makes a toolkit window captionless and skinned: the
// control tree comes from the layout named by GetSkinFile, the caption area
// drags the window, the layout's round corners shape it, and the window
// procedure is split into steps that a derived window overrides. It also dims
// the window under a modal child (the mask) and shows message boxes.
//
// What differs from one program's windows to the other's is a WindowKind,
// given once by the program (teacher/windows/windowkind.h,
// Student/windowkind.h) and passed by each window to this constructor: the
// window class of windows that name none, how the edges and the caption
// answer the mouse, what Enter does, where a failure is logged and which
// message box the program shows.
//
// Life: construct, CreateWnd(parent) (WM_CREATE builds the tree, centres the
// window and calls InitWindow), show or ShowModal, WM_DESTROY, OnFinalMessage.
// UI thread only: workers reach a window by posting to it, and the posts
// arrive at OnCustomMessage.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/ui.h"

// The three kinds of message box.
enum class BoxKind { kConfirm, kWarning, kSuccess };

struct WindowKind {
  // The window class of the program's windows that name none of their own.
  const char* className = "";
  // The layout's size box resizes the window at its edges (not when
  // maximised); without it only the caption answers the mouse.
  bool edgesResize = false;
  // Control classes (compared without case) in the caption area that take
  // the mouse instead of dragging the window.
  std::vector<std::string> captionClicks;
  // Enter does nothing unless an edit field has the focus.
  bool swallowEnter = false;
  // Writes the line about a window whose layout could not be built.
  void (*logNotCreated)(const char* className, const std::string& why) = nullptr;
  // Runs the program's modal message box owned by the control's window; 1
  // for confirm, 2 for cancel, 0 when the box could not be made.
  UINT (*showBox)(CControlUI* owner, BoxKind kind, const std::string& text) = nullptr;
  // The text of one of the program's error codes; "" for a code it does not
  // know (and for every code when the program has none).
  std::string (*errorText)(int code) = nullptr;
};

class CBaseWnd : public CWindowWnd, public INotifyUI {
 public:
  // kind outlives the window (each program's is a constant).
  explicit CBaseWnd(const WindowKind& kind);
  ~CBaseWnd() override;

  LPCTSTR GetWindowClassName() const override;
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
  CDuiString GetSkinName() const override { return m_pm.GetSkinFile(); }

  // The layout file of the window.
  virtual CDuiString GetSkinFile() = 0;
  // Called once the control tree is attached.
  virtual void InitWindow() {}
  virtual LRESULT OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
  // Not handled, except Enter where the kind swallows it.
  virtual LRESULT OnKeyDown(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
  // SC_CLOSE is swallowed: windows close through their own buttons.
  virtual LRESULT OnSysCommand(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
  virtual LRESULT OnHotKey(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
  // Messages of the window's own (posted by workers, timers, ...); true when
  // handled.
  virtual bool OnCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam);
  // Makes the native window under parent; 0 when it could not be made (the
  // layout is missing or malformed: the reason is logged).
  virtual HWND CreateWnd(HWND parent);
  // The same with an extended style and a place of the caller's.
  HWND CreateWnd(HWND parent, DWORD exStyle, int x = CW_USEDEFAULT, int y = CW_USEDEFAULT, int cx = CW_USEDEFAULT,
                 int cy = CW_USEDEFAULT);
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
  // A warning with the text of the program's error code.
  virtual void ShowErrCode(int code);
  virtual void ShowSuccess(const std::string& text);
  // A warning or success box over the dimmed window; the mask stays for the
  // caller to remove with HideMask. Each answers 1 (0: no box).
  virtual UINT ShowWarningTip(const std::string& text);
  virtual UINT ShowSuccessTip(const std::string& text);

  void Notify(TNotifyUI& msg) override;

  CPaintManagerUI m_pm;

 protected:
  // An edit field holds the focus (keys go to it).
  bool FieldHasFocus();
  CControlUI* m_pMask = nullptr;

 private:
  UINT ShowBox(BoxKind kind, const std::string& text);
  bool DragsWindow(CControlUI* control) const;

  const WindowKind& m_kind;
};
