#include "platform/ui/native.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#include "platform/ui/nativewindow.h"
#include "platform/ui/paintmanager.h"
#include "platform/ui/window.h"
#include "platform/win/site.h"

struct RoundRectRegion {
  RECT rc;
  SIZE corner;
};

namespace ui {

namespace {
std::mutex g_registryMutex;
std::map<HWND, std::unique_ptr<NativeWindow>> g_windows;
std::vector<HWND> g_order;
std::atomic<HWND> g_focus{0};
std::atomic<int> g_modifiers{0};

std::mutex g_backendMutex;
std::unique_ptr<Backend> g_backend;

std::unique_ptr<Backend> ChooseBackend() {
  const char* forced = std::getenv("UI_BACKEND");
  std::string want = forced ? forced : "";
  if (want == "headless") return MakeHeadlessBackend();
  bool display = (std::getenv("DISPLAY") && *std::getenv("DISPLAY")) ||
                 (std::getenv("WAYLAND_DISPLAY") && *std::getenv("WAYLAND_DISPLAY"));
  if (want == "gtk" || (want.empty() && display)) {
    if (auto gtk = MakeGtkBackend()) return gtk;
    std::fprintf(stderr, "ui: no display for the GTK back end; running headless\n");
  } else if (!want.empty()) {
    std::fprintf(stderr, "ui: unknown UI_BACKEND \"%s\"; running headless\n", want.c_str());
  }
  return MakeHeadlessBackend();
}
}  // namespace

RegistryLock::RegistryLock() : lock_(g_registryMutex) {}
RegistryLock::~RegistryLock() = default;

NativeWindow* RegistryLock::Find(HWND hwnd) const {
  auto it = g_windows.find(hwnd);
  return it == g_windows.end() ? nullptr : it->second.get();
}

NativeWindow& RegistryLock::Add(HWND hwnd) {
  auto& slot = g_windows[hwnd];
  slot = std::make_unique<NativeWindow>();
  slot->hwnd = hwnd;
  g_order.push_back(hwnd);
  return *slot;
}

void RegistryLock::Remove(HWND hwnd) {
  g_windows.erase(hwnd);
  g_order.erase(std::remove(g_order.begin(), g_order.end(), hwnd), g_order.end());
}

const std::vector<HWND>& RegistryLock::Handles() const { return g_order; }

NativeWindow* FindNative(HWND hwnd) { return RegistryLock().Find(hwnd); }

NativeWindow& AddNative(HWND hwnd) { return RegistryLock().Add(hwnd); }

void RemoveNative(HWND hwnd) { RegistryLock().Remove(hwnd); }

std::vector<HWND> AllNativeHandles() { return RegistryLock().Handles(); }

Backend& GetBackend() {
  std::lock_guard<std::mutex> lock(g_backendMutex);
  if (!g_backend) g_backend = ChooseBackend();
  return *g_backend;
}

bool BackendReady() {
  std::lock_guard<std::mutex> lock(g_backendMutex);
  return g_backend != nullptr;
}

void SetModifierState(bool shift, bool ctrl, bool alt) {
  g_modifiers = (shift ? 1 : 0) | (ctrl ? 2 : 0) | (alt ? 4 : 0);
}

namespace {
// Set while the focus moves because the display moved it: the window has it
// already, so it is not presented again (two windows presenting themselves on
// each other's focus changes would pass the focus back and forth forever).
thread_local bool g_focusFromDisplay = false;
}  // namespace

void OnNativeFocus(HWND hwnd, bool focused) {
  g_focusFromDisplay = true;
  if (focused)
    ::SetFocus(hwnd);
  else if (g_focus.load() == hwnd)
    ::SetFocus(0);
  g_focusFromDisplay = false;
}

bool FocusFromDisplay() { return g_focusFromDisplay; }

}  // namespace ui

using ui::FindNative;
using ui::GetBackend;
using ui::NativeWindow;

namespace {
long Width(const RECT& rc) { return rc.right - rc.left; }
long Height(const RECT& rc) { return rc.bottom - rc.top; }

void SendSize(HWND h, const NativeWindow& w) {
  WPARAM kind = w.iconic ? SIZE_MINIMIZED : w.zoomed ? SIZE_MAXIMIZED : SIZE_RESTORED;
  ::SendMessage(h, WM_SIZE, kind, MAKELPARAM(Width(w.rect), Height(w.rect)));
}
}  // namespace

BOOL ShowWindow(HWND hWnd, int nCmdShow) {
  NativeWindow* w = FindNative(hWnd);
  if (!w) return FALSE;
  bool was = w->visible;
  switch (nCmdShow) {
    case SW_HIDE:
      if (!was) return FALSE;
      w->visible = false;
      GetBackend().Show(*w, false, false);
      ::SendMessage(hWnd, WM_SHOWWINDOW, FALSE, 0);
      if (::GetFocus() == hWnd) ::SetFocus(0);
      return TRUE;
    case SW_MINIMIZE:
    case SW_SHOWMINIMIZED:
      w->iconic = true;
      GetBackend().Minimize(*w);
      SendSize(hWnd, *w);
      return was;
    case SW_MAXIMIZE: {
      MINMAXINFO info{};
      MONITORINFO mi;
      ::GetMonitorInfo(::MonitorFromWindow(hWnd, MONITOR_DEFAULTTOPRIMARY), &mi);
      info.ptMaxPosition = POINT{mi.rcWork.left, mi.rcWork.top};
      info.ptMaxSize = POINT{Width(mi.rcWork), Height(mi.rcWork)};
      ::SendMessage(hWnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
      w = FindNative(hWnd);
      if (!w) return was;
      if (!w->zoomed) w->restoreRect = w->rect;
      w->zoomed = true;
      w->iconic = false;
      w->rect = RECT{info.ptMaxPosition.x, info.ptMaxPosition.y, info.ptMaxPosition.x + info.ptMaxSize.x,
                     info.ptMaxPosition.y + info.ptMaxSize.y};
      GetBackend().SetGeometry(*w);
      if (!w->visible) {
        w->visible = true;
        GetBackend().Show(*w, true, true);
        ::SendMessage(hWnd, WM_SHOWWINDOW, TRUE, 0);
      }
      if ((w = FindNative(hWnd))) SendSize(hWnd, *w);
      return was;
    }
    case SW_RESTORE: {
      if (w->zoomed) {
        w->zoomed = false;
        w->rect = w->restoreRect;
        GetBackend().SetGeometry(*w);
      }
      bool wasIconic = w->iconic;
      w->iconic = false;
      if (!w->visible) {
        w->visible = true;
        GetBackend().Show(*w, true, true);
        ::SendMessage(hWnd, WM_SHOWWINDOW, TRUE, 0);
      } else if (wasIconic) {
        GetBackend().Show(*w, true, true);  // back from the task bar
      }
      if ((w = FindNative(hWnd))) SendSize(hWnd, *w);
      return was;
    }
    default: {
      bool activate = nCmdShow != SW_SHOWNA && nCmdShow != SW_SHOWNOACTIVATE;
      w->iconic = false;
      w->visible = true;
      GetBackend().Show(*w, true, activate);
      if (!was) ::SendMessage(hWnd, WM_SHOWWINDOW, TRUE, 0);
      if (activate && ::IsWindowEnabled(hWnd)) ::SetFocus(hWnd);
      return was;
    }
  }
}

BOOL IsWindowVisible(HWND hWnd) {
  NativeWindow* w = FindNative(hWnd);
  return w && w->visible;
}

BOOL MoveWindow(HWND hWnd, int x, int y, int cx, int cy, BOOL bRepaint) {
  (void)bRepaint;
  return SetWindowPos(hWnd, 0, x, y, cx, cy, SWP_NOZORDER | SWP_NOACTIVATE);
}

BOOL SetWindowPos(HWND hWnd, HWND hWndInsertAfter, int x, int y, int cx, int cy, UINT uFlags) {
  NativeWindow* w = FindNative(hWnd);
  if (!w) return FALSE;
  if (!(uFlags & SWP_NOZORDER) && (hWndInsertAfter == HWND_TOPMOST || hWndInsertAfter == HWND_NOTOPMOST)) {
    w->topmost = hWndInsertAfter == HWND_TOPMOST;
    GetBackend().SetTopmost(*w);
  }
  RECT old = w->rect;
  if (!(uFlags & SWP_NOMOVE)) {
    w->placed = true;
    w->rect.right = x + Width(old);
    w->rect.bottom = y + Height(old);
    w->rect.left = x;
    w->rect.top = y;
  }
  if (!(uFlags & SWP_NOSIZE)) {
    w->rect.right = w->rect.left + std::max(0, cx);
    w->rect.bottom = w->rect.top + std::max(0, cy);
  }
  bool moved = old.left != w->rect.left || old.top != w->rect.top;
  bool sized = Width(old) != Width(w->rect) || Height(old) != Height(w->rect);
  if (moved || sized) GetBackend().SetGeometry(*w);
  if (sized) SendSize(hWnd, *w);
  if (moved && FindNative(hWnd))
    ::SendMessage(hWnd, WM_MOVE, 0, MAKELPARAM(FindNative(hWnd)->rect.left, FindNative(hWnd)->rect.top));
  if (uFlags & SWP_SHOWWINDOW) ::ShowWindow(hWnd, (uFlags & SWP_NOACTIVATE) ? SW_SHOWNA : SW_SHOW);
  if (uFlags & SWP_HIDEWINDOW) ::ShowWindow(hWnd, SW_HIDE);
  return TRUE;
}

BOOL GetWindowRect(HWND hWnd, RECT* rc) {
  NativeWindow* w = FindNative(hWnd);
  if (!w || !rc) return FALSE;
  *rc = w->rect;
  return TRUE;
}

BOOL GetClientRect(HWND hWnd, RECT* rc) {
  NativeWindow* w = FindNative(hWnd);
  if (!w || !rc) return FALSE;
  *rc = RECT{0, 0, Width(w->rect), Height(w->rect)};
  return TRUE;
}

BOOL ClientToScreen(HWND hWnd, POINT* pt) {
  NativeWindow* w = FindNative(hWnd);
  if (!w || !pt) return FALSE;
  pt->x += w->rect.left;
  pt->y += w->rect.top;
  return TRUE;
}

BOOL ScreenToClient(HWND hWnd, POINT* pt) {
  NativeWindow* w = FindNative(hWnd);
  if (!w || !pt) return FALSE;
  pt->x -= w->rect.left;
  pt->y -= w->rect.top;
  return TRUE;
}

BOOL EnableWindow(HWND hWnd, BOOL bEnable) {
  NativeWindow* w = FindNative(hWnd);
  if (!w) return FALSE;
  BOOL wasDisabled = w->enabled ? FALSE : TRUE;
  if (w->enabled != (bEnable != FALSE)) {
    w->enabled = bEnable != FALSE;
    GetBackend().SetEnabled(*w);
    ::SendMessage(hWnd, WM_ENABLE, bEnable, 0);
  }
  return wasDisabled;
}

BOOL IsWindowEnabled(HWND hWnd) {
  NativeWindow* w = FindNative(hWnd);
  return w && w->enabled;
}

BOOL IsIconic(HWND hWnd) {
  NativeWindow* w = FindNative(hWnd);
  return w && w->iconic;
}

BOOL IsZoomed(HWND hWnd) {
  NativeWindow* w = FindNative(hWnd);
  return w && w->zoomed;
}

HWND SetFocus(HWND hWnd) {
  HWND old = ui::g_focus.load();
  if (old == hWnd) return old;
  if (hWnd && !FindNative(hWnd)) return old;
  ui::g_focus = hWnd;
  if (old && FindNative(old)) ::SendMessage(old, WM_KILLFOCUS, hWnd, 0);
  if (hWnd && FindNative(hWnd)) {
    if (NativeWindow* w = FindNative(hWnd); w && w->visible && !ui::FocusFromDisplay()) GetBackend().Focus(*w);
    ::SendMessage(hWnd, WM_SETFOCUS, old, 0);
  }
  return old;
}

HWND GetFocus() { return ui::g_focus.load(); }

BOOL SetForegroundWindow(HWND hWnd) {
  if (!FindNative(hWnd)) return FALSE;
  ::SetFocus(hWnd);
  return TRUE;
}

HWND SetActiveWindow(HWND hWnd) { return ::SetFocus(hWnd); }

HWND GetParent(HWND hWnd) {
  NativeWindow* w = FindNative(hWnd);
  return w ? w->owner : 0;
}

HWND GetWindowOwner(HWND hWnd) { return GetParent(hWnd); }

long GetWindowLong(HWND hWnd, int nIndex) {
  NativeWindow* w = FindNative(hWnd);
  if (!w) return 0;
  DWORD style = w->style | (w->visible ? WS_VISIBLE : 0) | (w->enabled ? 0 : WS_DISABLED);
  if (nIndex == GWL_STYLE) return static_cast<long>(style);
  if (nIndex == GWL_EXSTYLE) return static_cast<long>((w->exStyle & ~WS_EX_TOPMOST) | (w->topmost ? WS_EX_TOPMOST : 0));
  return 0;
}

long SetWindowLong(HWND hWnd, int nIndex, long dwNewLong) {
  NativeWindow* w = FindNative(hWnd);
  if (!w) return 0;
  long old = GetWindowLong(hWnd, nIndex);
  if (nIndex == GWL_STYLE)
    w->style = static_cast<DWORD>(dwNewLong) & ~(WS_VISIBLE | WS_DISABLED);
  else if (nIndex == GWL_EXSTYLE) {
    w->exStyle = static_cast<DWORD>(dwNewLong);
    bool top = (w->exStyle & WS_EX_TOPMOST) != 0;
    if (top != w->topmost) {
      w->topmost = top;
      GetBackend().SetTopmost(*w);
    }
  }
  return old;
}

BOOL SetWindowText(HWND hWnd, const char* text) {
  NativeWindow* w = FindNative(hWnd);
  if (!w) return FALSE;
  w->title = text ? text : "";
  GetBackend().SetTitle(*w);
  return TRUE;
}

int GetWindowText(HWND hWnd, char* buf, int max) {
  NativeWindow* w = FindNative(hWnd);
  if (!w || !buf || max <= 0) return 0;
  int n = static_cast<int>(std::min<size_t>(w->title.size(), static_cast<size_t>(max - 1)));
  std::memcpy(buf, w->title.data(), static_cast<size_t>(n));
  buf[n] = 0;
  return n;
}

HWND FindWindow(const char* className, const char* title) {
  ui::RegistryLock registry;
  for (HWND h : registry.Handles()) {
    NativeWindow* w = registry.Find(h);
    if (!w) continue;
    if (className && w->className != className) continue;
    if (title && w->title != title) continue;
    return h;
  }
  return 0;
}

BOOL InvalidateRect(HWND hWnd, const RECT* rc, BOOL bErase) {
  (void)bErase;
  NativeWindow* w = FindNative(hWnd);
  if (!w) return FALSE;
  if (w->pm && rc != nullptr) {
    w->pm->Invalidate(*rc);
  } else if (w->pm) {
    w->pm->Invalidate();
  }
  return TRUE;
}

BOOL UpdateWindow(HWND hWnd) {
  NativeWindow* w = FindNative(hWnd);
  if (!w) return FALSE;
  if (w->pm) w->pm->UpdateLayout();
  return TRUE;
}

short GetKeyState(int nVirtKey) {
  int m = ui::g_modifiers.load();
  bool down = (nVirtKey == static_cast<int>(VK_SHIFT) && (m & 1)) ||
              (nVirtKey == static_cast<int>(VK_CONTROL) && (m & 2)) ||
              (nVirtKey == static_cast<int>(VK_MENU) && (m & 4));
  return down ? static_cast<short>(0x8000) : 0;
}

int GetSystemMetrics(int nIndex) {
  int cx = 0, cy = 0;
  GetBackend().ScreenSize(&cx, &cy);
  if (nIndex == SM_CXSCREEN) return cx;
  if (nIndex == SM_CYSCREEN) return cy;
  return 0;
}

HMONITOR MonitorFromWindow(HWND hWnd, DWORD dwFlags) {
  (void)hWnd;
  (void)dwFlags;
  return 1;  // one monitor
}

BOOL GetMonitorInfo(HMONITOR hMonitor, MONITORINFO* info) {
  if (hMonitor != 1 || !info) return FALSE;
  int cx = 0, cy = 0;
  GetBackend().ScreenSize(&cx, &cy);
  info->rcMonitor = RECT{0, 0, cx, cy};
  info->rcWork = GetBackend().WorkArea();
  info->dwFlags = 1;
  return TRUE;
}

HRGN CreateRoundRectRgn(int x1, int y1, int x2, int y2, int w, int h) {
  return new RoundRectRegion{RECT{x1, y1, x2, y2}, SIZE{w, h}};
}

int SetWindowRgn(HWND hWnd, HRGN hRgn, BOOL bRedraw) {
  (void)bRedraw;
  NativeWindow* w = FindNative(hWnd);
  if (!w) return 0;
  w->roundCorner = hRgn ? hRgn->corner : SIZE{};
  GetBackend().SetShape(*w);
  return 1;
}

BOOL DeleteObject(HRGN hRgn) {
  delete hRgn;
  return TRUE;
}

SIZE GetWindowRoundCorner(HWND hWnd) {
  NativeWindow* w = FindNative(hWnd);
  return w ? w->roundCorner : SIZE{};
}

void BeginWindowDrag(HWND hWnd, POINT ptScreen) {
  if (NativeWindow* w = FindNative(hWnd)) GetBackend().BeginDrag(*w, ptScreen);
}

void* GetNativeWindowObject(HWND hWnd) {
  NativeWindow* w = FindNative(hWnd);
  return w ? GetBackend().NativeObject(*w) : nullptr;
}

std::string BrowseFolder(HWND hOwner, const std::string& title) {
  std::string preset = SiteSetting("ui_folder_picker", "");
  if (!preset.empty() || GetBackend().IsHeadless()) return preset;
  return GetBackend().BrowseFolder(FindNative(hOwner), title);
}
