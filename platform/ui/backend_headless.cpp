// The back end without a display: windows have geometry and state but no
// pixels on a screen (they can still be rendered to PNG).
#include <cstdio>
#include <cstdlib>

#include "platform/ui/nativewindow.h"

namespace ui {
namespace {

// Each window operation is an empty override, so callers run the same path as with a real display
// and the window state they hold is all that changes. The screen size is the only state here,
// settled in the constructor.
class HeadlessBackend : public Backend {
 public:
  // UI_SCREEN_SIZE replaces the default size when both numbers parse and are positive: "1280,800"
  // gives 1280 by 800, while "1280" or "0,800" leaves 1920 by 1080.
  HeadlessBackend() {
    const char* size = std::getenv("UI_SCREEN_SIZE");
    int cx = 0, cy = 0;
    if (size && std::sscanf(size, "%d,%d", &cx, &cy) == 2 && cx > 0 && cy > 0) {
      cx_ = cx;
      cy_ = cy;
    }
  }
  const char* Name() const override { return "headless"; }
  bool IsHeadless() const override { return true; }
  void Create(NativeWindow&) override {}
  void Destroy(NativeWindow&) override {}
  void Show(NativeWindow&, bool, bool) override {}
  void SetGeometry(NativeWindow&) override {}
  void SetTitle(NativeWindow&) override {}
  void SetEnabled(NativeWindow&) override {}
  void SetTopmost(NativeWindow&) override {}
  void SetShape(NativeWindow&) override {}
  void Minimize(NativeWindow&) override {}
  void Focus(NativeWindow&) override {}
  void Present(NativeWindow&, const RECT&) override {}
  void SetToolTip(NativeWindow&, const std::string&) override {}
  void SetPointer(NativeWindow&, int) override {}
  void BeginDrag(NativeWindow&, POINT) override {}
  void ScreenSize(int* cx, int* cy) override {
    *cx = cx_;
    *cy = cy_;
  }
  // The bottom 40 pixels are kept out of the work area, so the default 1080 high screen leaves
  // 1040.
  RECT WorkArea() override { return RECT{0, 0, cx_, cy_ - 40}; }
  std::string BrowseFolder(NativeWindow*, const std::string&) override { return ""; }
  void* NativeObject(NativeWindow&) override { return nullptr; }
  // The result is a marker to test against null, not an object to use or free; HideStatusIcon
  // ignores it.
  void* ShowStatusIcon(void* existing, const std::string&, const std::string&, std::function<void(UINT)>) override {
    return existing ? existing : this;  // nothing to show; any non-null marks it
  }
  void HideStatusIcon(void*) override {}

 private:
  int cx_ = 1920;
  int cy_ = 1080;
};

}  // namespace

std::unique_ptr<Backend> MakeHeadlessBackend() { return std::make_unique<HeadlessBackend>(); }

}  // namespace ui
