/*
 * Takes a window message through up to four stages: its step in HandleMessage, then
 * OnCustomMessage, the paint manager and the toolkit's base procedure. A step ends the journey by
 * leaving bHandled true and passes the message on by clearing it. WM_CREATE builds the control
 * tree from the skin and attaches it to m_pm, which the hit test, the mask and the message boxes
 * then use.
 */
#include "teacher/windows/basewnd.h"

#include <glog/logging.h>
#include <strings.h>

#include <map>

#include "teacher/windows/popwnd.h"

std::string GetErrMsg(int code) {
  static const std::map<int, std::string> kTexts = {
      {1000, "程序socket环境初始化失败"},
      {1001, "网络异常，请重试"},
      {1999, "登录失败，请重新登录"},
      {2000, "当前网络连接失败，请检查网络"},
      {2001, "当前网络连接失败，请检查网络"},
      {2002, "下载更新包失败，请重试"},
      {2003, "资源准备中，请稍等1~2分钟"},
      {2004, "正在上传数据，请勿重新登录"},
      {2005, "正在上传数据，请勿关闭"},
      {2006, "正在上传数据，请勿返回列表"},
      {2007, "答案包正在上传中，本次不能全部结束，请稍等"},
      {2008, "导出压缩包失败"},
      {2009, "请先取消学生登录状态"},
      {2010, "请求失败，请重试"},
      {3001, "请选择学校"},
      {3002, "用户名或密码错误，请检查后重试"},
      {3003, "用户名或密码不能为空"},
      {3004, "请选择省份"},
      {3005, "请选择城市"},
      {3006, "请选择区县"},
  };
  auto it = kTexts.find(code);
  return it == kTexts.end() ? std::string() : it->second;
}

CBaseWnd::CBaseWnd() = default;
CBaseWnd::~CBaseWnd() = default;

LPCTSTR CBaseWnd::GetWindowClassName() const { return "监考机"; }

CDuiString CBaseWnd::GetSkinFile() { return "login_wnd.xml"; }

LRESULT CBaseWnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  LRESULT lRes = 0;
  // Starts true, so a step that leaves the flag alone swallows the message; OnNcCalcSize and
  // OnNcPaint rely on this.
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

// OnDestroy, OnKeyDown and OnHotKey only clear the flag, so the later stages still see the
// message; an override that ends with this call passes it on as well.
LRESULT CBaseWnd::OnDestroy(UINT, WPARAM, LPARAM, bool& bHandled) {
  bHandled = false;
  return 0;
}

LRESULT CBaseWnd::OnKeyDown(UINT, WPARAM, LPARAM, bool& bHandled) {
  bHandled = false;
  return 0;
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

HWND CBaseWnd::CreateWnd(HWND parent) {
  return Create(parent, GetWindowClassName(), WS_VISIBLE | WS_OVERLAPPEDWINDOW, 0, CW_USEDEFAULT, CW_USEDEFAULT,
                CW_USEDEFAULT, CW_USEDEFAULT);
}

LRESULT CBaseWnd::OnCreate(UINT, WPARAM, LPARAM, bool& bHandled) {
  bHandled = true;
  DWORD style = static_cast<DWORD>(::GetWindowLong(m_hWnd, GWL_STYLE));
  ::SetWindowLong(m_hWnd, GWL_STYLE, static_cast<long>((style & ~WS_CAPTION) | WS_CLIPSIBLINGS | WS_CLIPCHILDREN));
  m_pm.Init(m_hWnd);
  CDialogBuilder builder;
  CControlUI* root = builder.Create(std::string(GetSkinFile()), nullptr, nullptr, &m_pm);
  if (!root) {
    LOG(ERROR) << "window " << GetWindowClassName() << " not created: " << builder.GetLastError();
    // Answering WM_CREATE with -1 makes the system destroy the window, so CreateWnd returns 0.
    return -1;
  }
  m_pm.AttachDialog(root);
  m_pm.AddNotifier(this);
  CenterWindow();
  // Comes last because overrides look up their controls in the attached tree.
  InitWindow();
  return 0;
}

// Ending the message here keeps the default procedure from redrawing the frame. TRUE on
// deactivation lets the change go ahead; a minimised window leaves the message to the later
// stages.
LRESULT CBaseWnd::OnNcActivate(UINT, WPARAM wParam, LPARAM, bool& bHandled) {
  if (::IsIconic(m_hWnd)) bHandled = false;
  return wParam == 0 ? TRUE : FALSE;
}

// Answering 0 with the proposed rectangle unchanged makes the client area fill the whole window,
// leaving no system frame.
LRESULT CBaseWnd::OnNcCalcSize(UINT, WPARAM, LPARAM, bool&) { return 0; }

LRESULT CBaseWnd::OnNcPaint(UINT, WPARAM, LPARAM, bool&) { return 0; }

// As the client area fills the window, the edges and the caption are worked out here, edges first.
// With a size box of 4 on each side and a client 800 wide, x=2, y=2 gives HTTOPLEFT and x=797, y=2
// gives HTTOPRIGHT.
LRESULT CBaseWnd::OnNcHitTest(UINT, WPARAM, LPARAM lParam, bool&) {
  // The macros keep the sign, because screen coordinates can be negative on a monitor left of or
  // above the primary one.
  POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  ::ScreenToClient(m_hWnd, &pt);
  RECT client;
  ::GetClientRect(m_hWnd, &client);
  if (!::IsZoomed(m_hWnd)) {
    RECT box = m_pm.GetSizeBox();
    bool left = pt.x < client.left + box.left;
    bool right = pt.x > client.right - box.right;
    if (pt.y < client.top + box.top) return left ? HTTOPLEFT : right ? HTTOPRIGHT : HTTOP;
    if (pt.y > client.bottom - box.bottom) return left ? HTBOTTOMLEFT : right ? HTBOTTOMRIGHT : HTBOTTOM;
    if (left) return HTLEFT;
    if (right) return HTRIGHT;
  }
  // The caption's left and right are insets from the client edges, its top and bottom plain y
  // values: 0, 0, 100, 40 in a client 800 wide covers x 0 to 699 and y 0 to 39.
  RECT caption = m_pm.GetCaptionRect();
  if (pt.x >= client.left + caption.left && pt.x < client.right - caption.right && pt.y >= caption.top &&
      pt.y < caption.bottom) {
    // Buttons, options and texts inside the caption stay client area so that they receive the
    // mouse; a point without a control does not drag the window either.
    CControlUI* control = m_pm.FindControl(pt);
    if (control && strcasecmp(control->GetClass(), "ButtonUI") != 0 &&
        strcasecmp(control->GetClass(), "OptionUI") != 0 && strcasecmp(control->GetClass(), "TextUI") != 0)
      return HTCAPTION;
  }
  return HTCLIENT;
}

LRESULT CBaseWnd::OnSize(UINT, WPARAM, LPARAM, bool& bHandled) {
  ApplySkinRoundCorner(m_pm, m_hWnd);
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
  // Lets the next ShowMask add a mask again.
  m_pMask = nullptr;
}

UINT CBaseWnd::ShowConfirm(const std::string& text) { return (new CPopWnd(m_pm.GetRoot()))->ShowConfirm(text.c_str()); }

void CBaseWnd::ShowWarning(const std::string& text) { (new CPopWnd(m_pm.GetRoot()))->ShowWarning(text.c_str()); }

void CBaseWnd::ShowErrCode(int code) { (new CPopWnd(m_pm.GetRoot()))->ShowWarning(GetErrMsg(code).c_str()); }

void CBaseWnd::ShowSuccess(const std::string& text) { (new CPopWnd(m_pm.GetRoot()))->ShowSuccess(text.c_str()); }

void CBaseWnd::Notify(TNotifyUI& msg) { (void)msg; }
