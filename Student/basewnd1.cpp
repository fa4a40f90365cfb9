#include "Student/basewnd1.h"

#include <strings.h>

#include "Student/daylog.h"
#include "Student/popwnd1.h"

CBaseWnd1::CBaseWnd1() = default;
CBaseWnd1::~CBaseWnd1() = default;

LPCTSTR CBaseWnd1::GetWindowClassName() const { return "考试机"; }

CDuiString CBaseWnd1::GetSkinFile() { return "main_wnd.xml"; }

LRESULT CBaseWnd1::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  LRESULT lRes = 0;
  bool bHandled = true;
  switch (uMsg) {
    case WM_CREATE:
      lRes = OnCreate(uMsg, wParam, lParam, bHandled);
      break;
    case WM_DESTROY:
      m_pMask = nullptr;  // goes with the tree
      lRes = OnDestroy(uMsg, wParam, lParam, bHandled);
      break;
    case WM_SIZE:
      lRes = OnSize(uMsg, wParam, lParam, bHandled);
      break;
    case WM_GETMINMAXINFO:
      lRes = OnGetMinMaxInfo(uMsg, wParam, lParam, bHandled);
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
    case WM_KEYDOWN:
      lRes = OnKeyDown(uMsg, wParam, lParam, bHandled);
      break;
    case WM_SYSCOMMAND:
      lRes = OnSysCommand(uMsg, wParam, lParam, bHandled);
      break;
    case WM_MOUSEHOVER:
      lRes = OnMouseHover(uMsg, wParam, lParam, bHandled);
      break;
    case WM_HOTKEY:
      lRes = OnHotKey(uMsg, wParam, lParam, bHandled);
      break;
    default:
      bHandled = false;
      break;
  }
  if (bHandled) return lRes;
  if (HandleCustomMessage(uMsg, wParam, lParam)) return 0;
  if (m_pm.MessageHandler(uMsg, wParam, lParam, lRes)) return lRes;
  return CWindowWnd::HandleMessage(uMsg, wParam, lParam);
}

LRESULT CBaseWnd1::OnDestroy(UINT, WPARAM, LPARAM, bool& bHandled) {
  bHandled = false;
  return 0;
}

LRESULT CBaseWnd1::OnKeyDown(UINT, WPARAM wParam, LPARAM, bool& bHandled) {
  bHandled = wParam == VK_RETURN && !FieldHasFocus();
  return 0;
}

bool CBaseWnd1::FieldHasFocus() {
  CControlUI* focus = m_pm.GetFocus();
  return focus != nullptr && focus->GetInterface("Edit") != nullptr;
}

LRESULT CBaseWnd1::OnSysCommand(UINT, WPARAM wParam, LPARAM, bool& bHandled) {
  bHandled = wParam == SC_CLOSE;
  return 0;
}

LRESULT CBaseWnd1::OnHotKey(UINT, WPARAM, LPARAM, bool& bHandled) {
  bHandled = false;
  return 0;
}

LRESULT CBaseWnd1::OnMouseHover(UINT, WPARAM, LPARAM, bool& bHandled) {
  bHandled = false;
  return 0;
}

bool CBaseWnd1::HandleCustomMessage(UINT, WPARAM, LPARAM) { return false; }

HWND CBaseWnd1::Create(HWND parent, DWORD exStyle, int x, int y, int cx, int cy) {
  return CWindowWnd::Create(parent, GetWindowClassName(), WS_VISIBLE | WS_OVERLAPPEDWINDOW, exStyle, x, y, cx, cy);
}

LRESULT CBaseWnd1::OnCreate(UINT, WPARAM, LPARAM, bool& bHandled) {
  bHandled = true;
  DWORD style = static_cast<DWORD>(::GetWindowLong(m_hWnd, GWL_STYLE));
  ::SetWindowLong(m_hWnd, GWL_STYLE, static_cast<long>((style & ~WS_CAPTION) | WS_CLIPSIBLINGS | WS_CLIPCHILDREN));
  m_pm.Init(m_hWnd);
  CDialogBuilder builder;
  CControlUI* root = builder.Create(std::string(GetSkinFile()), nullptr, nullptr, &m_pm);
  if (!root) {
    LogError("window not created: " + builder.GetLastError());
    return -1;
  }
  m_pm.AttachDialog(root);
  m_pm.AddNotifier(this);
  CenterWindow();
  InitWindow();
  return 0;
}

LRESULT CBaseWnd1::OnNcActivate(UINT, WPARAM wParam, LPARAM, bool& bHandled) {
  if (::IsIconic(m_hWnd)) bHandled = false;
  return wParam == 0 ? TRUE : FALSE;
}

LRESULT CBaseWnd1::OnNcCalcSize(UINT, WPARAM, LPARAM, bool&) { return 0; }

LRESULT CBaseWnd1::OnNcPaint(UINT, WPARAM, LPARAM, bool&) { return 0; }

// No size box: only the caption area drags, and not over a button.
LRESULT CBaseWnd1::OnNcHitTest(UINT, WPARAM, LPARAM lParam, bool&) {
  POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  ::ScreenToClient(m_hWnd, &pt);
  RECT client;
  ::GetClientRect(m_hWnd, &client);
  RECT caption = m_pm.GetCaptionRect();
  if (pt.x >= client.left + caption.left && pt.x < client.right - caption.right && pt.y >= caption.top &&
      pt.y < caption.bottom) {
    CControlUI* control = m_pm.FindControl(pt);
    if (control && strcasecmp(control->GetClass(), "ButtonUI") != 0) return HTCAPTION;
  }
  return HTCLIENT;
}

LRESULT CBaseWnd1::OnSize(UINT, WPARAM, LPARAM, bool& bHandled) {
  ApplySkinRoundCorner(m_pm, m_hWnd);
  bHandled = false;
  return 0;
}

LRESULT CBaseWnd1::OnGetMinMaxInfo(UINT, WPARAM, LPARAM lParam, bool& bHandled) {
  FillMaxInfoFromWorkArea(m_hWnd, reinterpret_cast<MINMAXINFO*>(lParam));
  bHandled = false;
  return 0;
}

void CBaseWnd1::ShowMask() {
  // One mask at a time: a second one could never be removed.
  if (m_pMask) return;
  m_pMask = AddSkinMask(m_pm);
}

void CBaseWnd1::HideMask() {
  if (!m_pMask) return;
  RemoveSkinMask(m_pm, m_pMask);
  m_pMask = nullptr;
}

UINT CBaseWnd1::ShowTip(const std::string& text) { return (new CPopWnd1(m_pm.GetRoot()))->ShowConfirm(text); }

UINT CBaseWnd1::ShowWarningTip(const std::string& text) {
  ShowMask();
  return (new CPopWnd1(m_pm.GetRoot()))->ShowWarning(text);
}

UINT CBaseWnd1::ShowSuccessTip(const std::string& text) {
  ShowMask();
  return (new CPopWnd1(m_pm.GetRoot()))->ShowSuccess(text);
}

void CBaseWnd1::Notify(TNotifyUI& msg) { (void)msg; }
