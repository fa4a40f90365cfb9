#include "platform/ui/notifyicon.h"

#include <sys/stat.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "platform/ui/nativewindow.h"
#include "platform/ui/paintmanager.h"

struct IconResource {
  std::string path;
};

namespace {

struct Icon {
  UINT callback = 0;
  std::string image;
  std::string tip;
  void* native = nullptr;
};

std::mutex g_iconMutex;
std::map<std::pair<HWND, UINT>, Icon> g_icons;

bool Exists(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

// False when the desktop has nowhere to show the icon.
bool Show(HWND h, UINT id, Icon& icon) {
  UINT callback = icon.callback;
  icon.native = ui::GetBackend().ShowStatusIcon(icon.native, icon.image, icon.tip, [h, id, callback](UINT mouse) {
    if (callback) ::PostMessage(h, callback, id, static_cast<LPARAM>(mouse));
  });
  return icon.native != nullptr;
}

}  // namespace

HICON LoadIcon(void* hInstance, int resourceId) {
  (void)hInstance;
  std::string img = std::string(CPaintManagerUI::GetResourcePath()) + "/../img/";
  std::string own = img + "icon_" + std::to_string(resourceId) + ".png";
  // Icons live as long as the program, like resources do.
  static std::mutex mutex;
  static std::map<int, IconResource*> loaded;
  std::lock_guard<std::mutex> lock(mutex);
  IconResource*& r = loaded[resourceId];
  if (!r) r = new IconResource{Exists(own) ? own : img + "app.png"};
  return r;
}

BOOL Shell_NotifyIcon(DWORD dwMessage, NOTIFYICONDATAA* d) {
  if (!d || !d->hWnd) return FALSE;
  std::lock_guard<std::mutex> lock(g_iconMutex);
  auto key = std::make_pair(d->hWnd, d->uID);
  auto it = g_icons.find(key);
  switch (dwMessage) {
    case NIM_ADD:
    case NIM_MODIFY: {
      if ((dwMessage == NIM_ADD) == (it != g_icons.end())) return FALSE;
      Icon& icon = g_icons[key];
      if (d->uFlags & NIF_MESSAGE) icon.callback = d->uCallbackMessage;
      if ((d->uFlags & NIF_ICON) && d->hIcon) icon.image = d->hIcon->path;
      if (d->uFlags & NIF_TIP) icon.tip = std::string(d->szTip, strnlen(d->szTip, sizeof(d->szTip)));
      if (!Show(d->hWnd, d->uID, icon)) {
        g_icons.erase(key);
        return FALSE;
      }
      return TRUE;
    }
    case NIM_DELETE:
      if (it == g_icons.end()) return FALSE;
      ui::GetBackend().HideStatusIcon(it->second.native);
      g_icons.erase(it);
      return TRUE;
    default:
      return FALSE;
  }
}

bool IsNotifyIconShown(HWND hWnd, UINT uID) {
  std::lock_guard<std::mutex> lock(g_iconMutex);
  return g_icons.count(std::make_pair(hWnd, uID)) > 0;
}
