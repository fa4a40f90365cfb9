// A window under a window manager that frames it: the frame is made at the
// screen's corner and placed later, as a window manager does on a busy
// machine. The window must keep the place it asked for meanwhile: a box
// opened then is centred on it. The test plays the window manager itself,
// so that it decides when the frame is placed.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "tests/platform/ui/ui_test_support.h"
#include "tests/support/xscreen.h"
// Last: its macros would rename what the headers above declare.
#include <X11/Xlib.h>

namespace {

// The frame's border: the window sits this far inside it.
constexpr int kBorder = 1;

// A window manager reduced to what the test needs: windows not yet managed
// are configured as they ask; a window mapped is framed at the screen's
// corner, and the frame is placed only when the test says so.
class FramingWindowManager {
 public:
  bool Start(const std::string& display) {
    dpy_ = XOpenDisplay(display.c_str());
    if (!dpy_) return false;
    XSelectInput(dpy_, DefaultRootWindow(dpy_), SubstructureRedirectMask | SubstructureNotifyMask);
    XSync(dpy_, False);
    return true;
  }
  ~FramingWindowManager() {
    if (dpy_) XCloseDisplay(dpy_);
  }

  // Handles what has come so far; a window asking to be mapped waits for
  // FrameNow.
  void Serve() {
    while (XPending(dpy_)) {
      XEvent e;
      XNextEvent(dpy_, &e);
      if (e.type == ConfigureRequest) ConfigureAsAsked(e.xconfigurerequest);
      if (e.type == MapRequest) waiting_ = e.xmaprequest.window;
    }
  }
  bool MapAsked() const { return waiting_ != 0; }
  void FrameNow() { Frame(waiting_); }

  // Moves the frame so that the window's corner is at (x, y), and tells the
  // window where it is, as the protocol between them asks.
  void Place(int x, int y) {
    XMoveWindow(dpy_, frame_, x - kBorder, y - kBorder);
    XWindowAttributes a;
    XGetWindowAttributes(dpy_, client_, &a);
    XEvent e{};
    e.xconfigure.type = ConfigureNotify;
    e.xconfigure.event = client_;
    e.xconfigure.window = client_;
    e.xconfigure.x = x;
    e.xconfigure.y = y;
    e.xconfigure.width = a.width;
    e.xconfigure.height = a.height;
    XSendEvent(dpy_, client_, False, StructureNotifyMask, &e);
    XSync(dpy_, False);
  }

 private:
  void ConfigureAsAsked(const XConfigureRequestEvent& r) {
    XWindowChanges c{};
    c.x = r.x;
    c.y = r.y;
    c.width = r.width;
    c.height = r.height;
    c.border_width = r.border_width;
    c.sibling = r.above;
    c.stack_mode = r.detail;
    XConfigureWindow(dpy_, r.window, static_cast<unsigned>(r.value_mask), &c);
    XSync(dpy_, False);
  }
  void Frame(Window w) {
    XWindowAttributes a;
    XGetWindowAttributes(dpy_, w, &a);
    const Window root = DefaultRootWindow(dpy_);
    frame_ = XCreateSimpleWindow(dpy_, root, 0, 0, static_cast<unsigned>(a.width + 2 * kBorder),
                                 static_cast<unsigned>(a.height + 2 * kBorder), 0, 0, 0);
    client_ = w;
    XReparentWindow(dpy_, w, frame_, 0, 0);
    // The window is set inside the border: the display tells the window of
    // this move, at the frame's place of the moment.
    XMoveWindow(dpy_, w, kBorder, kBorder);
    XMapWindow(dpy_, w);
    XMapWindow(dpy_, frame_);
    XSync(dpy_, False);
  }

  Display* dpy_ = nullptr;
  Window waiting_ = 0;
  Window frame_ = 0;
  Window client_ = 0;
};

struct Told {
  bool byWindowManager;
  int x, y;
};

gboolean RecordTold(GtkWidget*, GdkEventConfigure* e, gpointer p) {
  static_cast<std::vector<Told>*>(p)->push_back(Told{e->send_event != 0, e->x, e->y});
  return FALSE;
}

TEST(UiGtkFraming, AWindowKeepsItsPlaceWhileItsFrameIsBeingPlaced) {
  display_test::XScreen screen;
  if (!screen.Start(false)) GTEST_SKIP() << "no Xvfb";
  setenv("DISPLAY", screen.name().c_str(), 1);
  FramingWindowManager wm;
  ASSERT_TRUE(wm.Start(screen.name()));
  UseTestSkins();
  RecordingWindow w{"form.xml", "FramedWnd"};
  const HWND h = w.Create(0, "framed", UI_WNDSTYLE_DIALOG, 0);
  ASSERT_NE(h, 0u);
  ASSERT_FALSE(CPaintManagerUI::IsHeadless());
  RECT asked{};
  ::GetWindowRect(h, &asked);
  ASSERT_GT(asked.left, kBorder) << "the window opens centred, away from the corner";
  std::vector<Told> told;
  g_signal_connect(GTK_WIDGET(GetNativeWindowObject(h)), "configure-event", G_CALLBACK(RecordTold), &told);
  w.ShowWindow(true, true);
  auto serveUntil = [&](const std::function<bool()>& done) {
    return testsupport::PumpUntil([&] {
      wm.Serve();
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      return done();
    });
  };
  auto toldOf = [&](int x, int y) {
    for (const Told& t : told)
      if (!t.byWindowManager && t.x == x && t.y == y) return true;
    return false;
  };
  // The window is where it asked to be, and has heard so, before the
  // window manager comes to frame it.
  ASSERT_TRUE(serveUntil([&] { return wm.MapAsked() && toldOf(asked.left, asked.top); }))
      << "the window was never told of the place it asked for";

  // Framed at the corner: the display tells the window it is there.
  wm.FrameNow();
  ASSERT_TRUE(serveUntil([&] { return toldOf(kBorder, kBorder); })) << "the window was never told of its frame";
  RECT now{};
  ::GetWindowRect(h, &now);
  EXPECT_EQ(now.left, asked.left) << "the window took the frame's corner for its place";
  EXPECT_EQ(now.top, asked.top);

  // The frame placed where the window asked to be, then somewhere else (a
  // drag): the window manager's word is the window's place each time.
  for (const POINT at : {POINT{asked.left, asked.top}, POINT{200, 150}}) {
    SCOPED_TRACE("placed at " + std::to_string(at.x) + "," + std::to_string(at.y));
    told.clear();
    wm.Place(static_cast<int>(at.x), static_cast<int>(at.y));
    ASSERT_TRUE(serveUntil([&] { return !told.empty() && told.back().byWindowManager; }));
    ::GetWindowRect(h, &now);
    EXPECT_EQ(now.left, at.x);
    EXPECT_EQ(now.top, at.y);
    EXPECT_EQ(now.right - now.left, asked.right - asked.left);
    EXPECT_EQ(now.bottom - now.top, asked.bottom - asked.top);
  }
  w.Close();
  Pump();
}

}  // namespace
