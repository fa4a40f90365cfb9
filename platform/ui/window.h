// CWindowWnd: a native window of the toolkit. A derived class names its
// window class and handles its messages in HandleMessage; Create makes the
// native window (sending WM_CREATE first), ShowModal runs a nested message
// loop until the window is closed and returns the value given to Close.
//
// Life: construct, Create (WM_CREATE), show or ShowModal, Close (posts
// WM_CLOSE; the default handling destroys the window: WM_DESTROY), then
// OnFinalMessage once no message of the window is being handled any more -
// a pop-up that was allocated with new deletes itself there.
#pragma once

#include <functional>

#include "platform/ui/native.h"
#include "platform/ui/uidefs.h"

class CWindowWnd {
 public:
  CWindowWnd();
  virtual ~CWindowWnd();

  HWND GetHWND() const { return m_hWnd; }
  operator HWND() const { return m_hWnd; }

  // Makes the native window owned by hwndParent (0: none). WS_VISIBLE shows
  // it after WM_CREATE. CW_USEDEFAULT (or 0) sizes take the skin's size and
  // centre the window. Returns 0 when WM_CREATE answered -1 (e.g. a skin
  // that cannot be read); the window is then gone again.
  HWND Create(HWND hwndParent, LPCTSTR pstrName, DWORD dwStyle, DWORD dwExStyle, int x = CW_USEDEFAULT,
              int y = CW_USEDEFAULT, int cx = CW_USEDEFAULT, int cy = CW_USEDEFAULT);
  HWND Create(HWND hwndParent, LPCTSTR pstrName, DWORD dwStyle, DWORD dwExStyle, const RECT rc);
  HWND CreateDuiWindow(HWND hwndParent, LPCTSTR pstrWindowName, DWORD dwStyle = 0, DWORD dwExStyle = 0);

  void ShowWindow(bool bShow = true, bool bTakeFocus = true);
  // Disables the owner, runs the message loop (posted messages, sends and
  // timers of every window of the thread keep flowing, pre-message filters
  // apply) until this window is destroyed, enables the owner again and
  // returns the wParam of the WM_CLOSE that closed it (0 when destroyed
  // without one). A WM_QUIT ends the loop too and is posted again for the
  // outer loop.
  UINT ShowModal();
  // Closes the window: posts WM_CLOSE with nRet.
  void Close(UINT nRet = IDOK);
  // Posts WM_CLOSE with nRet to every window running its modal loop that
  // owner owns, directly or through windows it owns (a box over a mask over
  // the window); the number of such windows. Their loops run nested inside
  // some handler of the thread: the owner's own modal loop ends only after
  // theirs.
  static int CloseModalsOwnedBy(HWND owner, UINT nRet);
  // The number of such windows: the modal loops running over owner.
  static int CountModalsOwnedBy(HWND owner);
  // Centres over the owner window, or over the screen's work area.
  void CenterWindow();
  // Where the last window without an owner that was on the screen (shown,
  // not minimised) was when it was destroyed: a program's main window, once
  // it is gone. False when no such window has gone yet.
  static bool LastPlaceOfMainWindow(RECT* rc);
  // Sets the client size (-1 keeps a dimension).
  void ResizeClient(int cx = -1, int cy = -1);
  void SetIcon(UINT nRes) { (void)nRes; }
  bool IsModal() const { return m_bModal; }

  LRESULT SendMessage(UINT uMsg, WPARAM wParam = 0, LPARAM lParam = 0);
  LRESULT PostMessage(UINT uMsg, WPARAM wParam = 0, LPARAM lParam = 0);

  virtual LPCTSTR GetWindowClassName() const = 0;
  // The skin file shown in the automation listing ("" for none).
  virtual CDuiString GetSkinName() const { return ""; }

  // The CWindowWnd of a handle of this process, nullptr when none.
  static CWindowWnd* FromHandle(HWND hWnd);

 protected:
  virtual LPCTSTR GetSuperClassName() const { return nullptr; }
  virtual UINT GetClassStyle() const { return 0; }
  // Default: ::DefWindowProc (WM_CLOSE destroys the window).
  virtual LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam);
  virtual void OnFinalMessage(HWND hWnd) { (void)hWnd; }

  HWND m_hWnd = 0;

 private:
  void Finalize(HWND hWnd);
  friend struct WindowThunk;
  LRESULT Dispatch(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);

  int m_nDepth = 0;  // messages of this window being handled right now
  bool m_bDestroyed = false;
  bool m_bModal = false;
  bool m_bFinalized = false;
};

// Call it before the window's first paint was dispatched.
// Dispatches this thread's messages until a WM_PAINT of hWnd has been
// dispatched (true), the window is gone or WM_QUIT arrives (false; the quit
// is posted again).
bool PumpUntilPaint(HWND hWnd);

// Runs fn on the thread that owns hWnd and waits for it (fn runs at once
// when called on that thread). false when the window is gone.
bool RunOnWindowThread(HWND hWnd, const std::function<void()>& fn);

// The toolkit's own message: lParam points at a std::function<void()>.
constexpr UINT WM_UI_INVOKE = WM_APP + 0x3F2;
constexpr UINT WM_UI_AUTOJOB = WM_APP + 0x3F3;
