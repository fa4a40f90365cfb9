// Operations on the toolkit's native windows (the windows made by
// CWindowWnd::Create), named as their Windows counterparts so window code
// reads the same. They act on windows of this process only and must be called
// on the thread that owns the window. Coordinates are screen pixels; a
// window has no frame, so its client area is its whole rectangle.
#pragma once

#include "platform/ui/uidefs.h"

BOOL ShowWindow(HWND hWnd, int nCmdShow);
BOOL IsWindowVisible(HWND hWnd);
BOOL MoveWindow(HWND hWnd, int x, int y, int cx, int cy, BOOL bRepaint = TRUE);
// hWndInsertAfter: HWND_TOPMOST / HWND_NOTOPMOST change the topmost state;
// other values only order the window (ignored).
BOOL SetWindowPos(HWND hWnd, HWND hWndInsertAfter, int x, int y, int cx, int cy, UINT uFlags);
BOOL GetWindowRect(HWND hWnd, RECT* rc);
BOOL GetClientRect(HWND hWnd, RECT* rc);
BOOL ClientToScreen(HWND hWnd, POINT* pt);
BOOL ScreenToClient(HWND hWnd, POINT* pt);
// A disabled window gets no mouse or key input (used under a modal window).
BOOL EnableWindow(HWND hWnd, BOOL bEnable);
BOOL IsWindowEnabled(HWND hWnd);
BOOL IsIconic(HWND hWnd);
BOOL IsZoomed(HWND hWnd);
// Keyboard focus between the toolkit's windows; the old one gets
// WM_KILLFOCUS, the new one WM_SETFOCUS. Returns the previous focus window.
HWND SetFocus(HWND hWnd);
HWND GetFocus();
BOOL SetForegroundWindow(HWND hWnd);
HWND SetActiveWindow(HWND hWnd);
// The owner given to Create (0 for none).
HWND GetParent(HWND hWnd);
HWND GetWindowOwner(HWND hWnd);
long GetWindowLong(HWND hWnd, int nIndex);
long SetWindowLong(HWND hWnd, int nIndex, long dwNewLong);
BOOL SetWindowText(HWND hWnd, const char* text);
int GetWindowText(HWND hWnd, char* buf, int max);
// The first toolkit window of this process with this window class name
// (and title when given); 0 when none.
HWND FindWindow(const char* className, const char* title);
BOOL InvalidateRect(HWND hWnd, const RECT* rc, BOOL bErase);
BOOL UpdateWindow(HWND hWnd);

// Negative (high bit set) while the key is down: VK_SHIFT, VK_CONTROL,
// VK_MENU as the back end last saw them.
short GetKeyState(int nVirtKey);

// Screen size (SM_CXSCREEN, SM_CYSCREEN). Headless: 1920 x 1080 unless
// UI_SCREEN_SIZE="w,h" says otherwise.
int GetSystemMetrics(int nIndex);

using HMONITOR = uintptr_t;
constexpr DWORD MONITOR_DEFAULTTONULL = 0;
constexpr DWORD MONITOR_DEFAULTTOPRIMARY = 1;
constexpr DWORD MONITOR_DEFAULTTONEAREST = 2;
struct MONITORINFO {
  DWORD cbSize = sizeof(MONITORINFO);
  RECT rcMonitor;
  RECT rcWork;  // the monitor less panels and docks
  DWORD dwFlags = 0;
};
HMONITOR MonitorFromWindow(HWND hWnd, DWORD dwFlags);
BOOL GetMonitorInfo(HMONITOR hMonitor, MONITORINFO* info);

// Window shape: a rounded rectangle (round corners of a skin).
struct RoundRectRegion;
using HRGN = RoundRectRegion*;
HRGN CreateRoundRectRgn(int x1, int y1, int x2, int y2, int w, int h);
// The window keeps its own copy; the caller still frees hRgn with
// DeleteObject. nullptr restores the rectangular shape.
int SetWindowRgn(HWND hWnd, HRGN hRgn, BOOL bRedraw);
BOOL DeleteObject(HRGN hRgn);
// The corner size last given by SetWindowRgn (0,0 for a rectangular window).
SIZE GetWindowRoundCorner(HWND hWnd);

// Starts moving the window with the mouse (caption drag), as the system does
// after HTCAPTION. Headless: nothing.
void BeginWindowDrag(HWND hWnd, POINT ptScreen);

// The back end's own object of a toolkit window, for layers that put native
// children into it (the web views): the GtkWindow* under GTK (its child is
// the drawing area the toolkit paints in), nullptr headless or when hWnd is
// not a toolkit window of this process.
void* GetNativeWindowObject(HWND hWnd);

// A folder chosen by the user, "" when cancelled. Headless (or when the
// setting is given): the folder named by site setting "ui_folder_picker"
// (environment SITE_UI_FOLDER_PICKER).
std::string BrowseFolder(HWND hOwner, const std::string& title);
