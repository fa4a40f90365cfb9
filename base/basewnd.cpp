/*
 * Routes a window's messages through overridable steps, with defaults that drop the native frame
 * but keep resize edges and a draggable caption. A message goes to its step if it has one, then to
 * OnCustomMessage, the paint manager and CWindowWnd, stopping at the first that takes it. OnCreate
 * attaches the control tree to m_pm; hit testing, the mask and the message boxes then work on that
 * tree.
 */
#include "base/basewnd.h"

#include <strings.h>

CBaseWnd::CBaseWnd(const WindowKind& kind) : m_kind(kind) {}
CBaseWnd::~CBaseWnd() = default;

LPCTSTR CBaseWnd::GetWindowClassName() const { return m_kind.className; }

LRESULT CBaseWnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  LRESULT lRes = 0;
  // Starts true, so a step that leaves the flag alone ends the message with its own result; a step
  // must clear it to let the later handlers see the message.
  bool bHandled = true;
  switch (uMsg) {
    case WM_CREATE:
      lRes = OnCreate(uMsg, wParam, lParam, bHandled);
      break;
    case WM_DESTROY:
      // The tree (and the mask in it) goes with the window.
      m_pMask = nullptr;
      lRes = OnDestroy(uMsg, wParam, lParam, bHandled);
      break;
    case WM_SIZE:
      lRes = OnSize(uMsg, wParam, lParam, bHandled);
      break;
    case WM_GETMINMAXINFO:
      lRes = OnGetMinMaxInfo(uMsg, wParam, lParam, bHandled);
      break;
    case WM_NCCALCSIZE:
      lRes = OnNcCalcSize(uMsg, wParam, lParam, bHandled);
      break;
    case WM_NCACTIVATE:
      lRes = OnNcActivate(uMsg, wParam, lParam, bHandled);
      break;
    case WM_NCPAINT:
      lRes = OnNcPaint(uMsg, wParam, lParam, bHandled);
      break;
    case WM_NCHITTEST:
      lRes = OnNcHitTest(uMsg, wParam, lParam, bHandled);
      break;
    case WM_KEYDOWN:
      lRes = OnKeyDown(uMsg, wParam, lParam, bHandled);
      break;
    case WM_SYSCOMMAND:
      lRes = OnSysCommand(uMsg, wParam, lParam, bHandled);
      break;
    case WM_HOTKEY:
      lRes = OnHotKey(uMsg, wParam, lParam, bHandled);
      break;
    default:
      bHandled = false;
      break;
  }
  if (bHandled) return lRes;
  if (OnCustomMessage(uMsg, wParam, lParam)) return lRes;
  if (m_pm.MessageHandler(uMsg, wParam, lParam, lRes)) return lRes;
  return CWindowWnd::HandleMessage(uMsg, wParam, lParam);
}

LRESULT CBaseWnd::OnDestroy(UINT, WPARAM, LPARAM, bool& bHandled) {
  // Passed on so that the paint manager and CWindowWnd also see the window go.
  bHandled = false;
  return 0;
}

LRESULT CBaseWnd::OnKeyDown(UINT, WPARAM wParam, LPARAM, bool& bHandled) {
  bHandled = m_kind.swallowEnter && wParam == VK_RETURN && !FieldHasFocus();
  return 0;
}

bool CBaseWnd::FieldHasFocus() {
  CControlUI* focus = m_pm.GetFocus();
  return focus != nullptr && focus->GetInterface("Edit") != nullptr;
}

LRESULT CBaseWnd::OnSysCommand(UINT, WPARAM wParam, LPARAM, bool& bHandled) {
  bHandled = wParam == SC_CLOSE;
  return 0;
}

LRESULT CBaseWnd::OnHotKey(UINT, WPARAM, LPARAM, bool& bHandled) {
  bHandled = false;
  return 0;
}

bool CBaseWnd::OnCustomMessage(UINT, WPARAM, LPARAM) { return false; }

HWND CBaseWnd::CreateWnd(HWND parent) { return CreateWnd(parent, 0); }

HWND CBaseWnd::CreateWnd(HWND parent, DWORD exStyle, int x, int y, int cx, int cy) {
  return Create(parent, GetWindowClassName(), WS_VISIBLE | WS_OVERLAPPEDWINDOW, exStyle, x, y, cx, cy);
}

LRESULT CBaseWnd::OnCreate(UINT, WPARAM, LPARAM, bool& bHandled) {
  bHandled = true;
  // Runs while Create is still in progress, so the caption bit passed by CreateWnd is gone before
  // Create returns.
  DWORD style = static_cast<DWORD>(::GetWindowLong(m_hWnd, GWL_STYLE));
  ::SetWindowLong(m_hWnd, GWL_STYLE, static_cast<long>((style & ~WS_CAPTION) | WS_CLIPSIBLINGS | WS_CLIPCHILDREN));
  m_pm.Init(m_hWnd);
  CDialogBuilder builder;
  CControlUI* root = builder.Create(std::string(GetSkinFile()), nullptr, nullptr, &m_pm);
  if (!root) {
    if (m_kind.logNotCreated) m_kind.logNotCreated(GetWindowClassName(), builder.GetLastError());
    // Answering WM_CREATE with -1 makes the system destroy the window, and creation yields 0.
    return -1;
  }
  m_pm.AttachDialog(root);
  m_pm.AddNotifier(this);
  CenterWindow();
  // Comes last so that a derived window finds its controls attached and the window already
  // centred.
  InitWindow();
  return 0;
}

LRESULT CBaseWnd::OnNcActivate(UINT, WPARAM wParam, LPARAM, bool& bHandled) {
  // Only a minimised window gets the default handling; otherwise the message ends here and no
  // native title bar is redrawn. TRUE on deactivation lets the change proceed.
  if (::IsIconic(m_hWnd)) bHandled = false;
  return wParam == 0 ? TRUE : FALSE;
}

// Answering 0 without the default handling leaves the whole window rectangle as client area, so no
// frame is reserved.
LRESULT CBaseWnd::OnNcCalcSize(UINT, WPARAM, LPARAM, bool&) { return 0; }

LRESULT CBaseWnd::OnNcPaint(UINT, WPARAM, LPARAM, bool&) { return 0; }

LRESULT CBaseWnd::OnNcHitTest(UINT, WPARAM, LPARAM lParam, bool&) {
  POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  ::ScreenToClient(m_hWnd, &pt);
  RECT client;
  ::GetClientRect(m_hWnd, &client);
  // Edges are tested before the caption, so a strip along the top still resizes. With a size box
  // of 4 on each side, client point (2,1) gives HTTOPLEFT and (2,100) gives HTLEFT.
  if (m_kind.edgesResize && !::IsZoomed(m_hWnd)) {
    RECT box = m_pm.GetSizeBox();
    bool left = pt.x < client.left + box.left;
    bool right = pt.x > client.right - box.right;
    if (pt.y < client.top + box.top) return left ? HTTOPLEFT : right ? HTTOPRIGHT : HTTOP;
    if (pt.y > client.bottom - box.bottom) return left ? HTBOTTOMLEFT : right ? HTBOTTOMRIGHT : HTBOTTOM;
    if (left) return HTLEFT;
    if (right) return HTRIGHT;
  }
  // The caption's left and right are insets from the client edges, while top and bottom are y
  // positions. In an 800 wide client with caption {0,0,100,40}, (300,20) can drag, but (750,20)
  // lies past 700 and stays HTCLIENT.
  RECT caption = m_pm.GetCaptionRect();
  if (pt.x >= client.left + caption.left && pt.x < client.right - caption.right && pt.y >= caption.top &&
      pt.y < caption.bottom) {
    if (DragsWindow(m_pm.FindControl(pt))) return HTCAPTION;
  }
  return HTCLIENT;
}

LRESULT CBaseWnd::OnSize(UINT, WPARAM, LPARAM, bool& bHandled) {
  ApplySkinRoundCorner(m_pm, m_hWnd);
  // The paint manager still needs the new size.
  bHandled = false;
  return 0;
}

LRESULT CBaseWnd::OnGetMinMaxInfo(UINT, WPARAM, LPARAM lParam, bool& bHandled) {
  FillMaxInfoFromWorkArea(m_hWnd, reinterpret_cast<MINMAXINFO*>(lParam));
  bHandled = false;
  return 0;
}

void CBaseWnd::ShowMask() {
  // One mask at a time: a second one could never be removed.
  if (m_pMask) return;
  m_pMask = AddSkinMask(m_pm);
}

void CBaseWnd::HideMask() {
  if (!m_pMask) return;
  RemoveSkinMask(m_pm, m_pMask);
  m_pMask = nullptr;
}

bool CBaseWnd::DragsWindow(CControlUI* control) const {
  // A point over no control does not drag.
  if (!control) return false;
  for (const std::string& cls : m_kind.captionClicks)
    if (strcasecmp(control->GetClass(), cls.c_str()) == 0) return false;
  return true;
}

UINT CBaseWnd::ShowBox(BoxKind kind, const std::string& text) {
  return m_kind.showBox ? m_kind.showBox(m_pm.GetRoot(), kind, text) : 0;
}

UINT CBaseWnd::ShowConfirm(const std::string& text) { return ShowBox(BoxKind::kConfirm, text); }

void CBaseWnd::ShowWarning(const std::string& text) { ShowBox(BoxKind::kWarning, text); }

void CBaseWnd::ShowErrCode(int code) { ShowWarning(m_kind.errorText ? m_kind.errorText(code) : std::string()); }

void CBaseWnd::ShowSuccess(const std::string& text) { ShowBox(BoxKind::kSuccess, text); }

UINT CBaseWnd::ShowWarningTip(const std::string& text) {
  // The mask must come first: the box is modal, so ShowBox returns only after it closes.
  ShowMask();
  return ShowBox(BoxKind::kWarning, text);
}

UINT CBaseWnd::ShowSuccessTip(const std::string& text) {
  ShowMask();
  return ShowBox(BoxKind::kSuccess, text);
}

void CBaseWnd::Notify(TNotifyUI& msg) { (void)msg; }
