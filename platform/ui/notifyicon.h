// Notification-area (tray) icons of windows: a click on the icon is posted to
// the window as its callback message, wParam the icon id and lParam the mouse
// message (WM_LBUTTONDOWN, WM_LBUTTONDBLCLK, WM_RBUTTONUP). Shown as a status
// status-notifier icon where the session bus has a host that shows them;
// headless the icons are only remembered.
#pragma once

#include "platform/ui/uidefs.h"

// An icon image: res/img/icon_<id>.png of the program when there is one,
// else the toolkit's res/img/app.png.
struct IconResource;
using HICON = IconResource*;
#define MAKEINTRESOURCE(id) (id)
HICON LoadIcon(void* hInstance, int resourceId);

constexpr DWORD NIM_ADD = 0x0;
constexpr DWORD NIM_MODIFY = 0x1;
constexpr DWORD NIM_DELETE = 0x2;
constexpr UINT NIF_MESSAGE = 0x1;
constexpr UINT NIF_ICON = 0x2;
constexpr UINT NIF_TIP = 0x4;

struct NOTIFYICONDATAA {
  DWORD cbSize = sizeof(NOTIFYICONDATAA);
  HWND hWnd = 0;
  UINT uID = 0;
  UINT uFlags = 0;
  UINT uCallbackMessage = 0;
  HICON hIcon = nullptr;
  char szTip[128] = {};
};

// NIM_ADD fails for an icon (window, id) that is already there, NIM_MODIFY
// and NIM_DELETE for one that is not; NIM_ADD and NIM_MODIFY fail when the
// desktop shows no such icons (the icon is then not kept).
BOOL Shell_NotifyIcon(DWORD dwMessage, NOTIFYICONDATAA* lpData);
// Whether the icon (window, id) is shown now.
bool IsNotifyIconShown(HWND hWnd, UINT uID);
