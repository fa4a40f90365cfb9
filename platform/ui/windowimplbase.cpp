/*
 * Runs a frameless skinned window: HandleMessage offers each message first to its On... method,
 * then to HandleCustomMessage, then to the paint manager m_pm and last to CWindowWnd, stopping at
 * the first that handles it. WM_CREATE must come first, since it ties m_pm to the native window
 * and loads the skin whose size box, caption and corners the free functions read later. Those
 * functions take the paint manager and handle as arguments, so a window with another base can use
 * them too. Notifications take a separate path, from m_pm through Notify to NotifyPump.
 */
#include "platform/ui/windowimplbase.h"

#include <strings.h>

#include <cstdio>

#include "platform/ui/container.h"

LRESULT SkinHitTest(CPaintManagerUI& pm, HWND hWnd, LPARAM lParam, std::initializer_list<const char*> clientClasses) {
  POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  ::ScreenToClient(hWnd, &pt);
  RECT rcClient;
  ::GetClientRect(hWnd, &rcClient);
  if (!::IsZoomed(hWnd)) {
    // The size box holds border widths, not coordinates. With all four at 4 in an 800 by 600
    // client area, the point (2, 3) is inside both the left and top borders and gives HTTOPLEFT,
    // while (2, 300) gives HTLEFT. The top and bottom rows are tested first because they also
    // decide the corners.
    RECT sb = pm.GetSizeBox();
    bool left = pt.x < rcClient.left + sb.left;
    bool right = pt.x >= rcClient.right - sb.right;
    if (pt.y < rcClient.top + sb.top) return left ? HTTOPLEFT : right ? HTTOPRIGHT : HTTOP;
    if (pt.y >= rcClient.bottom - sb.bottom) return left ? HTBOTTOMLEFT : right ? HTBOTTOMRIGHT : HTBOTTOM;
    if (left) return HTLEFT;
    if (right) return HTRIGHT;
  }
  RECT cap = pm.GetCaptionRect();
  // The caption's left and right are insets from the client edges, but its top and bottom are
  // plain y positions. With a width of 800 and a right value of 100, the caption ends before x =
  // 700. A point where FindControl finds nothing falls through to HTCLIENT and does not drag.
  if (pt.x >= rcClient.left + cap.left && pt.x < rcClient.right - cap.right && pt.y >= cap.top && pt.y < cap.bottom) {
    if (CControlUI* c = pm.FindControl(pt)) {
      for (const char* cls : clientClasses)
        if (strcasecmp(c->GetClass(), cls) == 0) return HTCLIENT;
      return HTCAPTION;
    }
  }
  return HTCLIENT;
}

void ApplySkinRoundCorner(CPaintManagerUI& pm, HWND hWnd) {
  SIZE sz = pm.GetRoundCorner();
  if (::IsIconic(hWnd) || (sz.cx == 0 && sz.cy == 0)) return;
  RECT rc;
  ::GetWindowRect(hWnd, &rc);
  // The region is in window coordinates, so it starts at 0, 0 wherever the window stands.
  // CreateRoundRectRgn leaves out the right and bottom edges, hence the + 1: a window 800 wide
  // passes 801.
  HRGN rgn = ::CreateRoundRectRgn(0, 0, rc.right - rc.left + 1, rc.bottom - rc.top + 1, sz.cx, sz.cy);
  ::SetWindowRgn(hWnd, rgn, TRUE);
  ::DeleteObject(rgn);
}

void FillMaxInfoFromWorkArea(HWND hWnd, MINMAXINFO* info) {
  MONITORINFO mi;
  ::GetMonitorInfo(::MonitorFromWindow(hWnd, MONITOR_DEFAULTTOPRIMARY), &mi);
  RECT work = mi.rcWork;
  // ptMaxPosition counts from the monitor's own corner, while rcWork is in screen coordinates. On
  // a monitor starting at x = 1920 whose work area also starts there, the position becomes 0.
  work.left -= mi.rcMonitor.left;
  work.right -= mi.rcMonitor.left;
  work.top -= mi.rcMonitor.top;
  work.bottom -= mi.rcMonitor.top;
  info->ptMaxPosition = POINT{work.left, work.top};
  info->ptMaxSize = POINT{work.right, work.bottom};
}

void WindowImplBase::OnFinalMessage(HWND hWnd) {
  (void)hWnd;
  m_pm.RemovePreMessageFilter(this);
  // The notifier stays registered through WM_DESTROY and goes only here, while OnDestroy has
  // already withdrawn the filter. An override should call this base method to keep both removals.
  m_pm.RemoveNotifier(this);
}

void WindowImplBase::Notify(TNotifyUI& msg) { NotifyPump(msg); }

LRESULT WindowImplBase::MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
  (void)uMsg;
  (void)wParam;
  (void)lParam;
  bHandled = false;
  return 0;
}

LRESULT WindowImplBase::HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
  (void)uMsg;
  (void)wParam;
  (void)lParam;
  bHandled = false;
  return 0;
}

// The order matters: m_pm needs the handle before the builder works with it, and InitWindow comes
// last so that it finds the skin's controls attached. The message counts as handled even on
// failure, so HandleCustomMessage does not see WM_CREATE unless an override clears bHandled.
LRESULT WindowImplBase::OnCreate(UINT, WPARAM, LPARAM, bool& bHandled) {
  bHandled = true;
  long style = ::GetWindowLong(m_hWnd, GWL_STYLE);
  ::SetWindowLong(m_hWnd, GWL_STYLE,
                  static_cast<long>((static_cast<DWORD>(style) & ~WS_CAPTION) | WS_CLIPSIBLINGS | WS_CLIPCHILDREN));
  m_pm.Init(m_hWnd);
  m_pm.AddPreMessageFilter(this);
  std::string folder = GetSkinFolder();
  // An empty folder adds no slash: "skins" and "main.xml" give "skins/main.xml", an empty folder
  // gives "main.xml".
  std::string skin = folder.empty() ? std::string(GetSkinFile()) : folder + "/" + GetSkinFile();
  CDialogBuilder builder;
  CControlUI* root = builder.Create(skin, nullptr, this, &m_pm);
  if (!root) {
    std::fprintf(stderr, "ui: window %s not created: %s\n", GetWindowClassName(), builder.GetLastError().c_str());
    // Only the filter is undone, because the notifier is not registered until the skin has loaded.
    // The -1 makes Create return 0.
    m_pm.RemovePreMessageFilter(this);
    return -1;
  }
  m_pm.AttachDialog(root);
  m_pm.AddNotifier(this);
  InitWindow();
  return 0;
}

LRESULT WindowImplBase::OnClose(UINT, WPARAM, LPARAM, bool& bHandled) {
  bHandled = false;
  return 0;
}

LRESULT WindowImplBase::OnDestroy(UINT, WPARAM, LPARAM, bool& bHandled) {
  m_pm.RemovePreMessageFilter(this);
  bHandled = false;
  return 0;
}

// The answer to a deactivation (wParam 0) must be TRUE, or the system would refuse the change. A
// minimised window leaves the message unhandled, so the value returned here is dropped and later
// stages answer.
LRESULT WindowImplBase::OnNcActivate(UINT, WPARAM wParam, LPARAM, bool& bHandled) {
  if (::IsIconic(m_hWnd)) bHandled = false;
  return wParam == 0 ? TRUE : FALSE;
}

// Answering 0 without default handling makes the client area fill the whole window, which removes
// the frame. SkinHitTest relies on this when it measures borders from the client edges.
LRESULT WindowImplBase::OnNcCalcSize(UINT, WPARAM, LPARAM, bool&) { return 0; }

LRESULT WindowImplBase::OnNcPaint(UINT, WPARAM, LPARAM, bool&) { return 0; }

LRESULT WindowImplBase::OnNcHitTest(UINT, WPARAM, LPARAM lParam, bool&) { return SkinHitTest(m_pm, m_hWnd, lParam); }

LRESULT WindowImplBase::OnGetMinMaxInfo(UINT, WPARAM, LPARAM lParam, bool& bHandled) {
  FillMaxInfoFromWorkArea(m_hWnd, reinterpret_cast<MINMAXINFO*>(lParam));
  // Left unhandled after filling the structure, so HandleCustomMessage in a derived window can
  // still change the limits.
  bHandled = false;
  return 0;
}

LRESULT WindowImplBase::OnSize(UINT, WPARAM, LPARAM, bool& bHandled) {
  ApplySkinRoundCorner(m_pm, m_hWnd);
  bHandled = false;
  return 0;
}

LRESULT WindowImplBase::OnSysCommand(UINT, WPARAM, LPARAM, bool& bHandled) {
  bHandled = false;
  return 0;
}

LRESULT WindowImplBase::OnKeyDown(UINT, WPARAM, LPARAM, bool& bHandled) {
  bHandled = false;
  return 0;
}

LRESULT WindowImplBase::OnKillFocus(UINT, WPARAM, LPARAM, bool& bHandled) {
  bHandled = false;
  return 0;
}

LRESULT WindowImplBase::OnSetFocus(UINT, WPARAM, LPARAM, bool& bHandled) {
  bHandled = false;
  return 0;
}

LRESULT WindowImplBase::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  LRESULT lRes = 0;
  // Starts as true, so an On... method that never touches bHandled, such as OnNcPaint, consumes
  // its message. An override that only observes must set it to false.
  bool bHandled = true;
  switch (uMsg) {
    case WM_CREATE:
      lRes = OnCreate(uMsg, wParam, lParam, bHandled);
      break;
    case WM_CLOSE:
      lRes = OnClose(uMsg, wParam, lParam, bHandled);
      break;
    case WM_DESTROY:
      lRes = OnDestroy(uMsg, wParam, lParam, bHandled);
      break;
    case WM_NCACTIVATE:
      lRes = OnNcActivate(uMsg, wParam, lParam, bHandled);
      break;
    case WM_NCCALCSIZE:
      lRes = OnNcCalcSize(uMsg, wParam, lParam, bHandled);
      break;
    case WM_NCPAINT:
      lRes = OnNcPaint(uMsg, wParam, lParam, bHandled);
      break;
    case WM_NCHITTEST:
      lRes = OnNcHitTest(uMsg, wParam, lParam, bHandled);
      break;
    case WM_GETMINMAXINFO:
      lRes = OnGetMinMaxInfo(uMsg, wParam, lParam, bHandled);
      break;
    case WM_SIZE:
      lRes = OnSize(uMsg, wParam, lParam, bHandled);
      break;
    case WM_SYSCOMMAND:
      lRes = OnSysCommand(uMsg, wParam, lParam, bHandled);
      break;
    case WM_KEYDOWN:
      lRes = OnKeyDown(uMsg, wParam, lParam, bHandled);
      break;
    case WM_KILLFOCUS:
      lRes = OnKillFocus(uMsg, wParam, lParam, bHandled);
      break;
    case WM_SETFOCUS:
      lRes = OnSetFocus(uMsg, wParam, lParam, bHandled);
      break;
    default:
      bHandled = false;
      break;
  }
  if (bHandled) return lRes;
  // bHandled is false here on every path, so a HandleCustomMessage override has to set it to true
  // to stop the message.
  lRes = HandleCustomMessage(uMsg, wParam, lParam, bHandled);
  if (bHandled) return lRes;
  if (m_pm.MessageHandler(uMsg, wParam, lParam, lRes)) return lRes;
  return CWindowWnd::HandleMessage(uMsg, wParam, lParam);
}

CControlUI* AddSkinMask(CPaintManagerUI& pm) {
  CControlUI* root = pm.GetRoot();
  auto* container = root ? static_cast<CContainerUI*>(root->GetInterface("Container")) : nullptr;
  if (!container) return nullptr;
  auto* mask = new CControlUI;
  mask->SetName("mask");
  mask->SetBkColor(0x66000000);
  mask->SetFloat(true);
  mask->SetFixedXY(SIZE{0, 0});
  // The size is taken once from the root as it is now; a mask left up while the window grows would
  // not cover the new area.
  mask->SetFixedWidth(root->GetWidth());
  mask->SetFixedHeight(root->GetHeight());
  container->Add(mask);
  return mask;
}

// The root must still be the container the mask was added to, and mask must not be used
// afterwards.
void RemoveSkinMask(CPaintManagerUI& pm, CControlUI* mask) {
  static_cast<CContainerUI*>(pm.GetRoot()->GetInterface("Container"))->Remove(mask);
}
