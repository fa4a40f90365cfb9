#include "platform/ui/window.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "platform/ui/nativewindow.h"
#include "platform/ui/paintmanager.h"
#include "platform/win/payload.h"

namespace {
// wParam of the WM_CLOSE that closed each window, until ShowModal takes it.
std::mutex g_resultMutex;
std::map<HWND, UINT> g_closeResults;

void RecordCloseResult(HWND h, WPARAM w) {
  std::lock_guard<std::mutex> lock(g_resultMutex);
  g_closeResults[h] = static_cast<UINT>(w);
}

UINT TakeCloseResult(HWND h) {
  std::lock_guard<std::mutex> lock(g_resultMutex);
  auto it = g_closeResults.find(h);
  if (it == g_closeResults.end()) return 0;
  UINT r = it->second;
  g_closeResults.erase(it);
  return r;
}

void ForgetCloseResult(HWND h) {
  std::lock_guard<std::mutex> lock(g_resultMutex);
  g_closeResults.erase(h);
}

constexpr int kDefaultWidth = 400;
constexpr int kDefaultHeight = 300;

std::mutex g_placeMutex;
bool g_hasMainPlace = false;
RECT g_mainPlace{};

// A window without an owner on the screen as it goes: its place is kept.
void NotePlaceOfMainWindow(HWND h) {
  RECT rc{};
  {
    ui::RegistryLock registry;
    const ui::NativeWindow* nw = registry.Find(h);
    if (nw == nullptr || nw->owner != 0 || !nw->visible || nw->iconic) return;
    rc = nw->rect;
  }
  std::lock_guard<std::mutex> lock(g_placeMutex);
  g_mainPlace = rc;
  g_hasMainPlace = true;
}
}  // namespace

// Hooks for the automation listener: a click answered once the handler runs
// a nested modal loop (see automation.cpp).
namespace ui {
void NotifyModalLoopStarted();
}

CWindowWnd::CWindowWnd() = default;

CWindowWnd::~CWindowWnd() {
  if (m_hWnd && !m_bFinalized) {
    // The object goes before its window: the window stays behind without us.
    HWND h = m_hWnd;
    m_hWnd = 0;
    m_bFinalized = true;
    ::SetWindowProc(h, [](HWND hw, UINT m, WPARAM w, LPARAM l) { return ::DefWindowProc(hw, m, w, l); });
    NotePlaceOfMainWindow(h);
    if (ui::NativeWindow* nw = ui::FindNative(h)) ui::GetBackend().Destroy(*nw);
    ui::RemoveNative(h);
    ::DestroyWindow(h);
    ForgetCloseResult(h);
  }
}

CWindowWnd* CWindowWnd::FromHandle(HWND hWnd) {
  ui::RegistryLock registry;
  ui::NativeWindow* nw = registry.Find(hWnd);
  return nw ? nw->wnd : nullptr;
}

HWND CWindowWnd::CreateDuiWindow(HWND hwndParent, LPCTSTR pstrWindowName, DWORD dwStyle, DWORD dwExStyle) {
  return Create(hwndParent, pstrWindowName, dwStyle, dwExStyle, 0, 0, 0, 0);
}

HWND CWindowWnd::Create(HWND hwndParent, LPCTSTR pstrName, DWORD dwStyle, DWORD dwExStyle, const RECT rc) {
  return Create(hwndParent, pstrName, dwStyle, dwExStyle, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top);
}

HWND CWindowWnd::Create(HWND hwndParent, LPCTSTR pstrName, DWORD dwStyle, DWORD dwExStyle, int x, int y, int cx,
                        int cy) {
  CPaintManagerUI::Initialize();
  if (m_hWnd) return 0;
  HWND h = ::CreateMessageWindow([this](HWND hw, UINT m, WPARAM w, LPARAM l) { return Dispatch(hw, m, w, l); });
  if (!h) return 0;
  m_hWnd = h;
  m_bDestroyed = false;
  m_bFinalized = false;
  bool defaultPos = x == CW_USEDEFAULT || y == CW_USEDEFAULT;
  bool defaultSize = cx == CW_USEDEFAULT || cy == CW_USEDEFAULT || cx <= 0 || cy <= 0;
  {
    ui::RegistryLock registry;
    ui::NativeWindow& nw = registry.Add(h);
    nw.wnd = this;
    nw.thread = ::GetCurrentThreadId();
    nw.owner = hwndParent;
    nw.title = pstrName ? pstrName : "";
    nw.className = GetWindowClassName() ? GetWindowClassName() : "";
    nw.style = dwStyle & ~WS_VISIBLE;
    nw.exStyle = dwExStyle;
    nw.topmost = (dwExStyle & WS_EX_TOPMOST) != 0;
    long px = defaultPos ? 0 : x, py = defaultPos ? 0 : y;
    nw.rect = RECT{px, py, px + (defaultSize ? 0 : cx), py + (defaultSize ? 0 : cy)};
  }
  if (ui::NativeWindow* nw = ui::FindNative(h)) ui::GetBackend().Create(*nw);
  if (Dispatch(h, WM_CREATE, 0, 0) == -1) {
    ::DestroyWindow(h);
    return 0;
  }
  ui::NativeWindow* nw = ui::FindNative(h);
  if (!nw) return 0;  // destroyed while it was created
  if (nw->rect.right - nw->rect.left <= 0 || nw->rect.bottom - nw->rect.top <= 0)
    ::SetWindowPos(h, 0, 0, 0, kDefaultWidth, kDefaultHeight, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  // A window given the default position is centred, unless it placed itself
  // while it was made (a pop-up at its anchor): then it opens there.
  if (defaultPos && !nw->placed) CenterWindow();
  if (nw->topmost) ui::GetBackend().SetTopmost(*nw);
  if (dwStyle & WS_VISIBLE) ShowWindow(true, true);
  return h;
}

LRESULT CWindowWnd::Dispatch(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  if (uMsg == WM_UI_INVOKE) {
    (*reinterpret_cast<const std::function<void()>*>(lParam))();
    return 0;
  }
  if (uMsg == WM_UI_AUTOJOB) {
    if (auto job = TakePayload<ui::AutomationJob>(lParam)) job->run();
    return 0;
  }
  if (uMsg == WM_CLOSE) RecordCloseResult(hWnd, wParam);
  ++m_nDepth;
  LRESULT r = HandleMessage(uMsg, wParam, lParam);
  --m_nDepth;
  if (uMsg == WM_DESTROY) m_bDestroyed = true;
  // Only when no message of this window is being handled any more may the
  // object go (OnFinalMessage of a pop-up deletes it).
  if (m_bDestroyed && m_nDepth == 0 && !m_bFinalized) Finalize(hWnd);
  return r;
}

void CWindowWnd::Finalize(HWND hWnd) {
  m_bFinalized = true;
  NotePlaceOfMainWindow(hWnd);
  if (ui::NativeWindow* nw = ui::FindNative(hWnd)) ui::GetBackend().Destroy(*nw);
  ui::RemoveNative(hWnd);
  if (::GetFocus() == hWnd) ::SetFocus(0);
  m_hWnd = 0;
  m_bModal = false;
  OnFinalMessage(hWnd);
}

LRESULT CWindowWnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  // What the system's default procedure does for a frameless window.
  switch (uMsg) {
    case WM_SYSCOMMAND:
      switch (wParam & 0xFFF0) {
        case SC_MINIMIZE:
          ::ShowWindow(m_hWnd, SW_MINIMIZE);
          return 0;
        case SC_MAXIMIZE:
          ::ShowWindow(m_hWnd, SW_MAXIMIZE);
          return 0;
        case SC_RESTORE:
          ::ShowWindow(m_hWnd, SW_RESTORE);
          return 0;
        case SC_CLOSE:
          ::PostMessage(m_hWnd, WM_CLOSE, 0, 0);
          return 0;
        default:
          return 0;
      }
    case WM_NCHITTEST:
      return HTCLIENT;
    case WM_NCACTIVATE:
      return TRUE;
    default:
      return ::DefWindowProc(m_hWnd, uMsg, wParam, lParam);
  }
}

void CWindowWnd::ShowWindow(bool bShow, bool bTakeFocus) {
  if (!m_hWnd) return;
  ::ShowWindow(m_hWnd, bShow ? (bTakeFocus ? SW_SHOWNORMAL : SW_SHOWNOACTIVATE) : SW_HIDE);
}

UINT CWindowWnd::ShowModal() {
  HWND h = m_hWnd;
  if (!h) return 0;
  HWND owner = ::GetWindowOwner(h);
  m_bModal = true;
  {
    ui::RegistryLock registry;
    if (ui::NativeWindow* nw = registry.Find(h)) nw->modal = true;
  }
  ShowWindow(true, true);
  if (owner && ::IsWindow(owner)) ::EnableWindow(owner, FALSE);
  ui::NotifyModalLoopStarted();
  bool quit = false;
  WPARAM quitCode = 0;
  MSG msg;
  // From here on this object may be deleted by its OnFinalMessage: only the
  // handle is used.
  while (::IsWindow(h) && ui::FindNative(h)) {
    if (!::GetMessage(&msg, 0, 0, 0)) {
      quit = true;
      quitCode = msg.wParam;
      break;
    }
    if (!CPaintManagerUI::TranslateMessage(&msg)) {
      ::TranslateMessage(&msg);
      ::DispatchMessage(&msg);
    }
  }
  if (owner && ::IsWindow(owner)) {
    ::EnableWindow(owner, TRUE);
    ::SetFocus(owner);
  }
  UINT result = TakeCloseResult(h);
  if (quit) ::PostQuitMessage(static_cast<int>(quitCode));
  return result;
}

void CWindowWnd::Close(UINT nRet) {
  if (!m_hWnd) return;
  ::PostMessage(m_hWnd, WM_CLOSE, nRet, 0);
}

namespace {

// The windows running their modal loop that owner owns, directly or through
// windows it owns.
std::vector<HWND> ModalsOwnedBy(HWND owner) {
  std::vector<HWND> modals;
  ui::RegistryLock registry;
  // A window is made after its owner: one pass in creation order meets
  // every owner before the windows it owns.
  std::vector<HWND> owned{owner};
  for (HWND h : registry.Handles()) {
    const ui::NativeWindow* nw = registry.Find(h);
    if (nw == nullptr || std::find(owned.begin(), owned.end(), nw->owner) == owned.end()) continue;
    owned.push_back(h);
    if (nw->modal) modals.push_back(h);
  }
  return modals;
}

}  // namespace

int CWindowWnd::CloseModalsOwnedBy(HWND owner, UINT nRet) {
  const std::vector<HWND> modals = ModalsOwnedBy(owner);
  for (HWND h : modals) ::PostMessage(h, WM_CLOSE, nRet, 0);
  return static_cast<int>(modals.size());
}

int CWindowWnd::CountModalsOwnedBy(HWND owner) { return static_cast<int>(ModalsOwnedBy(owner).size()); }

void CWindowWnd::CenterWindow() {
  if (!m_hWnd) return;
  RECT rc;
  ::GetWindowRect(m_hWnd, &rc);
  MONITORINFO mi;
  ::GetMonitorInfo(::MonitorFromWindow(m_hWnd, MONITOR_DEFAULTTOPRIMARY), &mi);
  RECT area = mi.rcWork;
  HWND owner = ::GetWindowOwner(m_hWnd);
  if (owner && ::IsWindowVisible(owner) && !::IsIconic(owner)) ::GetWindowRect(owner, &area);
  long w = rc.right - rc.left, h = rc.bottom - rc.top;
  long x = area.left + (area.right - area.left - w) / 2;
  long y = area.top + (area.bottom - area.top - h) / 2;
  x = std::max(mi.rcWork.left, std::min(x, mi.rcWork.right - w));
  y = std::max(mi.rcWork.top, std::min(y, mi.rcWork.bottom - h));
  ::SetWindowPos(m_hWnd, 0, static_cast<int>(x), static_cast<int>(y), 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

bool CWindowWnd::LastPlaceOfMainWindow(RECT* rc) {
  std::lock_guard<std::mutex> lock(g_placeMutex);
  if (g_hasMainPlace && rc) *rc = g_mainPlace;
  return g_hasMainPlace;
}

void CWindowWnd::ResizeClient(int cx, int cy) {
  if (!m_hWnd) return;
  RECT rc;
  ::GetClientRect(m_hWnd, &rc);
  if (cx < 0) cx = static_cast<int>(rc.right - rc.left);
  if (cy < 0) cy = static_cast<int>(rc.bottom - rc.top);
  ::SetWindowPos(m_hWnd, 0, 0, 0, cx, cy, SWP_NOZORDER | SWP_NOMOVE | SWP_NOACTIVATE);
}

LRESULT CWindowWnd::SendMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  return ::SendMessage(m_hWnd, uMsg, wParam, lParam);
}

LRESULT CWindowWnd::PostMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  return ::PostMessage(m_hWnd, uMsg, wParam, lParam);
}

bool PumpUntilPaint(HWND hWnd) {
  MSG msg;
  while (::IsWindow(hWnd)) {
    if (!::GetMessage(&msg, 0, 0, 0)) {
      ::PostQuitMessage(static_cast<int>(msg.wParam));
      return false;
    }
    if (CPaintManagerUI::TranslateMessage(&msg)) continue;
    ::TranslateMessage(&msg);
    ::DispatchMessage(&msg);
    if (msg.message == WM_PAINT && msg.hwnd == hWnd) return true;
  }
  return false;
}

bool RunOnWindowThread(HWND hWnd, const std::function<void()>& fn) {
  DWORD thread = ::GetWindowThreadProcessId(hWnd, nullptr);
  if (thread == 0) return false;
  if (thread == ::GetCurrentThreadId()) {
    fn();
    return true;
  }
  DWORD_PTR result = 0;
  return ::SendMessageTimeout(hWnd, WM_UI_INVOKE, 0, reinterpret_cast<LPARAM>(&fn), SMTO_NORMAL, 0, &result) != FALSE;
}
