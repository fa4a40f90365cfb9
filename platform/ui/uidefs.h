// Basic types of the window toolkit: geometry, colours, window messages and
// styles, the notification record and the interfaces that windows implement.
//
// Handles, queues and timers come from platform/win; this header adds what a
// window with pixels needs on top (painting, mouse, keyboard, placement).
// Texts are UTF-8 everywhere in the toolkit.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/win/window.h"

using LPCTSTR = const char*;
using LPCSTR = const char*;
using LPTSTR = char*;

// ---- Geometry ----------------------------------------------------------------

struct POINT {
  long x = 0;
  long y = 0;
};
struct SIZE {
  long cx = 0;
  long cy = 0;
};
struct RECT {
  long left = 0;
  long top = 0;
  long right = 0;
  long bottom = 0;
};

// A RECT with the small helpers the controls need.
class CDuiRect : public RECT {
 public:
  CDuiRect() = default;
  CDuiRect(const RECT& rc) : RECT(rc) {}
  CDuiRect(long l, long t, long r, long b) : RECT{l, t, r, b} {}
  long GetWidth() const { return right - left; }
  long GetHeight() const { return bottom - top; }
  bool IsNull() const { return left == 0 && right == 0 && top == 0 && bottom == 0; }
  bool IsEmpty() const { return right <= left || bottom <= top; }
  bool Contains(POINT pt) const { return pt.x >= left && pt.x < right && pt.y >= top && pt.y < bottom; }
  void Offset(long dx, long dy) {
    left += dx;
    right += dx;
    top += dy;
    bottom += dy;
  }
  void Deflate(const RECT& by) {
    left += by.left;
    top += by.top;
    right -= by.right;
    bottom -= by.bottom;
  }
  // Intersection; false (and an empty rect) when the two do not overlap.
  bool Intersect(const RECT& other);
};

inline bool PtInRect(const RECT* rc, POINT pt) { return CDuiRect(*rc).Contains(pt); }
bool IntersectRect(RECT* out, const RECT* a, const RECT* b);

inline long LOWORD_SIGNED(LPARAM l) { return static_cast<int16_t>(l & 0xFFFF); }
inline long HIWORD_SIGNED(LPARAM l) { return static_cast<int16_t>((l >> 16) & 0xFFFF); }
#define GET_X_LPARAM(lp) (LOWORD_SIGNED(lp))
#define GET_Y_LPARAM(lp) (HIWORD_SIGNED(lp))
inline LPARAM MAKELPARAM(long lo, long hi) {
  return static_cast<LPARAM>(
      static_cast<uint32_t>((static_cast<uint32_t>(hi & 0xFFFF) << 16) | static_cast<uint32_t>(lo & 0xFFFF)));
}
inline unsigned LOWORD(uintptr_t v) { return static_cast<unsigned>(v & 0xFFFF); }
inline unsigned HIWORD(uintptr_t v) { return static_cast<unsigned>((v >> 16) & 0xFFFF); }

// Colours are 0xAARRGGBB; an alpha of 0 with other bits set counts as opaque
// (skins often write "#RRGGBB"), and 0 itself means "no colour".
using DWORD_COLOR = uint32_t;

// ---- Strings -------------------------------------------------------------------

// The toolkit's string: a UTF-8 std::string with the few helpers windows use.
class CDuiString : public std::string {
 public:
  using std::string::string;
  CDuiString() = default;
  CDuiString(const std::string& s) : std::string(s) {}
  CDuiString(std::string&& s) : std::string(std::move(s)) {}
  CDuiString(const char* s) : std::string(s ? s : "") {}
  const char* GetData() const { return c_str(); }
  int GetLength() const { return static_cast<int>(size()); }
  bool IsEmpty() const { return empty(); }
  void Empty() { clear(); }
  static CDuiString Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
};

// ---- Window messages (besides those of platform/win) ---------------------------

constexpr UINT WM_MOVE = 0x0003;
constexpr UINT WM_SIZE = 0x0005;
constexpr UINT WM_ACTIVATE = 0x0006;
constexpr UINT WM_SETFOCUS = 0x0007;
constexpr UINT WM_KILLFOCUS = 0x0008;
constexpr UINT WM_ENABLE = 0x000A;
constexpr UINT WM_SETTEXT = 0x000C;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_ERASEBKGND = 0x0014;
constexpr UINT WM_SHOWWINDOW = 0x0018;
constexpr UINT WM_SETCURSOR = 0x0020;
constexpr UINT WM_GETMINMAXINFO = 0x0024;
constexpr UINT WM_WINDOWPOSCHANGED = 0x0047;
constexpr UINT WM_CONTEXTMENU = 0x007B;
constexpr UINT WM_NCCREATE = 0x0081;
constexpr UINT WM_NCCALCSIZE = 0x0083;
constexpr UINT WM_NCHITTEST = 0x0084;
constexpr UINT WM_NCPAINT = 0x0085;
constexpr UINT WM_NCACTIVATE = 0x0086;
constexpr UINT WM_NCLBUTTONDOWN = 0x00A1;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_KEYUP = 0x0101;
constexpr UINT WM_CHAR = 0x0102;
constexpr UINT WM_SYSKEYDOWN = 0x0104;
constexpr UINT WM_SYSKEYUP = 0x0105;
constexpr UINT WM_SYSCOMMAND = 0x0112;
constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
constexpr UINT WM_RBUTTONDOWN = 0x0204;
constexpr UINT WM_RBUTTONUP = 0x0205;
constexpr UINT WM_MOUSEWHEEL = 0x020A;
constexpr UINT WM_MOUSEHOVER = 0x02A1;
constexpr UINT WM_MOUSELEAVE = 0x02A3;
constexpr UINT WM_HOTKEY = 0x0312;

// WM_SIZE wParam
constexpr WPARAM SIZE_RESTORED = 0;
constexpr WPARAM SIZE_MINIMIZED = 1;
constexpr WPARAM SIZE_MAXIMIZED = 2;

// WM_SYSCOMMAND wParam
constexpr WPARAM SC_SIZE = 0xF000;
constexpr WPARAM SC_MOVE = 0xF010;
constexpr WPARAM SC_MINIMIZE = 0xF020;
constexpr WPARAM SC_MAXIMIZE = 0xF030;
constexpr WPARAM SC_CLOSE = 0xF060;
constexpr WPARAM SC_RESTORE = 0xF120;

// WM_NCHITTEST results
constexpr LRESULT HTERROR = -2;
constexpr LRESULT HTTRANSPARENT = -1;
constexpr LRESULT HTNOWHERE = 0;
constexpr LRESULT HTCLIENT = 1;
constexpr LRESULT HTCAPTION = 2;
constexpr LRESULT HTLEFT = 10;
constexpr LRESULT HTRIGHT = 11;
constexpr LRESULT HTTOP = 12;
constexpr LRESULT HTTOPLEFT = 13;
constexpr LRESULT HTTOPRIGHT = 14;
constexpr LRESULT HTBOTTOM = 15;
constexpr LRESULT HTBOTTOMLEFT = 16;
constexpr LRESULT HTBOTTOMRIGHT = 17;

// Virtual keys
constexpr UINT VK_BACK = 0x08;
constexpr UINT VK_TAB = 0x09;
constexpr UINT VK_RETURN = 0x0D;
constexpr UINT VK_SHIFT = 0x10;
constexpr UINT VK_CONTROL = 0x11;
constexpr UINT VK_MENU = 0x12;
constexpr UINT VK_ESCAPE = 0x1B;
constexpr UINT VK_SPACE = 0x20;
constexpr UINT VK_PRIOR = 0x21;
constexpr UINT VK_NEXT = 0x22;
constexpr UINT VK_END = 0x23;
constexpr UINT VK_HOME = 0x24;
constexpr UINT VK_LEFT = 0x25;
constexpr UINT VK_UP = 0x26;
constexpr UINT VK_RIGHT = 0x27;
constexpr UINT VK_DOWN = 0x28;
constexpr UINT VK_DELETE = 0x2E;
constexpr UINT VK_F4 = 0x73;

// Mouse key state in wParam of mouse messages
constexpr WPARAM MK_LBUTTON = 0x0001;
constexpr WPARAM MK_RBUTTON = 0x0002;
constexpr WPARAM MK_SHIFT = 0x0004;
constexpr WPARAM MK_CONTROL = 0x0008;

// Window styles
constexpr DWORD WS_OVERLAPPED = 0x00000000;
constexpr DWORD WS_POPUP = 0x80000000;
constexpr DWORD WS_CHILD = 0x40000000;
constexpr DWORD WS_MINIMIZE = 0x20000000;
constexpr DWORD WS_VISIBLE = 0x10000000;
constexpr DWORD WS_DISABLED = 0x08000000;
constexpr DWORD WS_CLIPSIBLINGS = 0x04000000;
constexpr DWORD WS_CLIPCHILDREN = 0x02000000;
constexpr DWORD WS_MAXIMIZE = 0x01000000;
constexpr DWORD WS_CAPTION = 0x00C00000;
constexpr DWORD WS_BORDER = 0x00800000;
constexpr DWORD WS_SYSMENU = 0x00080000;
constexpr DWORD WS_THICKFRAME = 0x00040000;
constexpr DWORD WS_MINIMIZEBOX = 0x00020000;
constexpr DWORD WS_MAXIMIZEBOX = 0x00010000;
constexpr DWORD WS_OVERLAPPEDWINDOW = 0x00CF0000;
constexpr DWORD WS_EX_TOPMOST = 0x00000008;
constexpr DWORD WS_EX_TOOLWINDOW = 0x00000080;
constexpr DWORD WS_EX_WINDOWEDGE = 0x00000100;
constexpr DWORD UI_WNDSTYLE_FRAME = WS_VISIBLE | WS_OVERLAPPEDWINDOW;
constexpr DWORD UI_WNDSTYLE_DIALOG = WS_VISIBLE | WS_POPUP | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000);

constexpr int GWL_STYLE = -16;
constexpr int GWL_EXSTYLE = -20;

// ShowWindow commands
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOWMINIMIZED = 2;
constexpr int SW_SHOWMAXIMIZED = 3;
constexpr int SW_MAXIMIZE = 3;
constexpr int SW_SHOWNOACTIVATE = 4;
constexpr int SW_SHOW = 5;
constexpr int SW_MINIMIZE = 6;
constexpr int SW_SHOWNA = 8;
constexpr int SW_RESTORE = 9;

// SetWindowPos
constexpr HWND HWND_TOP = 0;
constexpr HWND HWND_BOTTOM = 1;
constexpr HWND HWND_TOPMOST = static_cast<HWND>(-1);
constexpr HWND HWND_NOTOPMOST = static_cast<HWND>(-2);
constexpr UINT SWP_NOSIZE = 0x0001;
constexpr UINT SWP_NOMOVE = 0x0002;
constexpr UINT SWP_NOZORDER = 0x0004;
constexpr UINT SWP_NOREDRAW = 0x0008;
constexpr UINT SWP_NOACTIVATE = 0x0010;
constexpr UINT SWP_FRAMECHANGED = 0x0020;
constexpr UINT SWP_SHOWWINDOW = 0x0040;
constexpr UINT SWP_HIDEWINDOW = 0x0080;

// GetSystemMetrics
constexpr int SM_CXSCREEN = 0;
constexpr int SM_CYSCREEN = 1;

// Dialog results
constexpr UINT IDOK = 1;
constexpr UINT IDCANCEL = 2;

// WM_GETMINMAXINFO record (lParam points at it).
struct MINMAXINFO {
  POINT ptReserved;
  POINT ptMaxSize;
  POINT ptMaxPosition;
  POINT ptMinTrackSize;
  POINT ptMaxTrackSize;
};

// ---- Text styles (align attribute, end ellipsis, ...) -----------------------------

constexpr UINT DT_LEFT = 0x0000;
constexpr UINT DT_TOP = 0x0000;
constexpr UINT DT_CENTER = 0x0001;
constexpr UINT DT_RIGHT = 0x0002;
constexpr UINT DT_VCENTER = 0x0004;
constexpr UINT DT_BOTTOM = 0x0008;
constexpr UINT DT_WORDBREAK = 0x0010;
constexpr UINT DT_SINGLELINE = 0x0020;
constexpr UINT DT_NOPREFIX = 0x0800;
constexpr UINT DT_CALCRECT = 0x0400;
constexpr UINT DT_END_ELLIPSIS = 0x8000;
// Ours (skin attribute "balance"): wrapped lines are made as even as the
// same number of lines allows, so the last one never holds a lone
// character while a better break exists.
constexpr UINT DT_BALANCED = 0x100000;

// ---- Notifications ---------------------------------------------------------------

class CControlUI;

// Notification types the controls send (notifications of other names are sent
// by windows themselves, e.g. a menu item's name).
#define DUI_MSGTYPE_WINDOWINIT "windowinit"
#define DUI_MSGTYPE_CLICK "click"
#define DUI_MSGTYPE_RETURN "return"
#define DUI_MSGTYPE_SETFOCUS "setfocus"
#define DUI_MSGTYPE_KILLFOCUS "killfocus"
#define DUI_MSGTYPE_TEXTCHANGED "textchanged"
#define DUI_MSGTYPE_SELECTCHANGED "selectchanged"
#define DUI_MSGTYPE_ITEMSELECT "itemselect"
#define DUI_MSGTYPE_ITEMCLICK "itemclick"
#define DUI_MSGTYPE_TABSELECT "tabselect"
#define DUI_MSGTYPE_VALUECHANGED "valuechanged"
#define DUI_MSGTYPE_TIMER "timer"
#define DUI_MSGTYPE_MENU "menu"
#define DUI_MSGTYPE_DROPDOWN "dropdown"

// One notification. For "menu" lParam is MAKELPARAM(x, y) of the click in
// client coordinates (also in ptMouse); for "timer" wParam is the timer id; for
// "itemselect" wParam is the new index and lParam the old one; for
// "tabselect" the same; for "valuechanged" wParam is the value.
struct TNotifyUI {
  CDuiString sType;
  CDuiString sVirtualWnd;
  CControlUI* pSender = nullptr;
  DWORD dwTimestamp = 0;
  POINT ptMouse;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
};

// Receives every notification of a paint manager's controls.
class INotifyUI {
 public:
  virtual ~INotifyUI() = default;
  virtual void Notify(TNotifyUI& msg) = 0;
};

// A filter that sees a message before (pre-message filter, from the message
// loop) or instead of (message filter, inside the window procedure) the normal
// handling. Setting bHandled stops the message.
class IMessageFilterUI {
 public:
  virtual ~IMessageFilterUI() = default;
  virtual LRESULT MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) = 0;
};

// Lets a window make controls of its own classes while a skin is read: called
// for an element name the toolkit does not know; returns nullptr to refuse.
class IDialogBuilderCallback {
 public:
  virtual ~IDialogBuilderCallback() = default;
  virtual CControlUI* CreateControl(const char* pstrClass) = 0;
};
