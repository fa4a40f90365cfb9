// The gallery demo: shows the window of every control until it is closed.
// With UI_AUTOMATION=<path> it can be driven from outside.
#include "tests/platform/ui/gallery_wnd.h"

int main() {
  CPaintManagerUI::SetInstance(nullptr);
  CGalleryWnd wnd;
  if (!wnd.Create(0, "控件一览", UI_WNDSTYLE_FRAME, 0)) return 1;
  wnd.CenterWindow();
  wnd.ShowWindow(true, true);
  CPaintManagerUI::MessageLoop();
  return 0;
}
