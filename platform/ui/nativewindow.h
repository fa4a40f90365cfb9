// The toolkit's record of each native window and the back end that shows it
// (internal to the toolkit; windows use native.h and CWindowWnd).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ui/uidefs.h"

class CWindowWnd;
class CPaintManagerUI;

namespace ui {

struct NativeWindow {
  HWND hwnd = 0;
  CWindowWnd* wnd = nullptr;
  CPaintManagerUI* pm = nullptr;  // set by CPaintManagerUI::Init
  DWORD thread = 0;
  HWND owner = 0;
  std::string title;
  std::string className;
  DWORD style = 0;
  DWORD exStyle = 0;
  RECT rect;  // screen rectangle
  RECT restoreRect;
  bool visible = false;
  bool enabled = true;
  bool iconic = false;
  bool zoomed = false;
  bool topmost = false;
  bool modal = false;
  bool placed = false;  // moved by its own code (SetWindowPos) since it was made
  SIZE roundCorner;
  void* backendData = nullptr;
  unsigned long nativeId = 0;  // the X window under GTK on X11, else 0
};

// Pixels on a screen (GTK) or none (headless). Every call is made on the
// window's thread.
class Backend {
 public:
  virtual ~Backend() = default;
  virtual const char* Name() const = 0;
  virtual bool IsHeadless() const = 0;
  virtual void Create(NativeWindow& w) = 0;
  virtual void Destroy(NativeWindow& w) = 0;
  virtual void Show(NativeWindow& w, bool show, bool activate) = 0;
  virtual void SetGeometry(NativeWindow& w) = 0;
  virtual void SetTitle(NativeWindow& w) = 0;
  virtual void SetEnabled(NativeWindow& w) = 0;
  virtual void SetTopmost(NativeWindow& w) = 0;
  virtual void SetShape(NativeWindow& w) = 0;
  virtual void Minimize(NativeWindow& w) = 0;
  virtual void Focus(NativeWindow& w) = 0;
  // The pixels of rc (client coordinates) changed: show them (the back end
  // asks the paint manager to paint that part).
  virtual void Present(NativeWindow& w, const RECT& rc) = 0;
  virtual void SetToolTip(NativeWindow& w, const std::string& tip) = 0;
  // The mouse pointer over the window: 0 arrow, 1 hand, 2 text beam.
  virtual void SetPointer(NativeWindow& w, int shape) = 0;
  virtual void BeginDrag(NativeWindow& w, POINT ptScreen) = 0;
  virtual void ScreenSize(int* cx, int* cy) = 0;
  virtual RECT WorkArea() = 0;
  virtual std::string BrowseFolder(NativeWindow* owner, const std::string& title) = 0;
  virtual void* NativeObject(NativeWindow& w) = 0;
  // A notification-area icon: shows a new one (existing null) or updates it;
  // onMouse gets WM_LBUTTONDOWN, WM_LBUTTONDBLCLK or WM_RBUTTONUP. Null when
  // the desktop has nowhere to show it.
  virtual void* ShowStatusIcon(void* existing, const std::string& image, const std::string& tip,
                               std::function<void(UINT)> onMouse) = 0;
  virtual void HideStatusIcon(void* icon) = 0;
  // Takes the whole keyboard for the window (every key of the desktop comes
  // to it, or to a window of the program shown in front of it later) or
  // gives it back. Without a display there is nothing to take.
  virtual void GrabKeyboard(NativeWindow&, bool) {}
  // Gives the keyboard back, whichever window held it.
  virtual void ReleaseKeyboard() {}
};

// The process's back end (chosen on first use, see CPaintManagerUI::Initialize).
Backend& GetBackend();
bool BackendReady();
std::unique_ptr<Backend> MakeHeadlessBackend();
// nullptr when no display can be opened.
std::unique_ptr<Backend> MakeGtkBackend();

// ---- Registry --------------------------------------------------------------------
// The windows made by CWindowWnd live here from creation until destruction.
// Lookups from other threads (automation) take the lock and copy.
NativeWindow* FindNative(HWND hwnd);
NativeWindow& AddNative(HWND hwnd);
void RemoveNative(HWND hwnd);
// Handles of all windows, in creation order.
std::vector<HWND> AllNativeHandles();

// Holds the registry's lock for a scope, for a caller that reads or fills a
// window's record in several steps. The lock is not reentrant: while one of
// these lives, reach the registry through it, never through the functions
// above.
class RegistryLock {
 public:
  RegistryLock();
  ~RegistryLock();
  RegistryLock(const RegistryLock&) = delete;
  RegistryLock& operator=(const RegistryLock&) = delete;

  NativeWindow* Find(HWND hwnd) const;
  NativeWindow& Add(HWND hwnd);
  void Remove(HWND hwnd);
  const std::vector<HWND>& Handles() const;

 private:
  std::unique_lock<std::mutex> lock_;
};

// A piece of work the automation listener has a window's thread do; posted
// with PostPayload as WM_UI_AUTOJOB.
struct AutomationJob {
  std::function<void()> run;
};

// Last modifier state seen by the back end (GetKeyState).
void SetModifierState(bool shift, bool ctrl, bool alt);
// The native focus moved (GTK focus-in/out): sends WM_SETFOCUS/WM_KILLFOCUS.
void OnNativeFocus(HWND hwnd, bool focused);
// True while OnNativeFocus runs.
bool FocusFromDisplay();

}  // namespace ui
