// A real window's life on the GTK back end beyond input: a thread with a
// window sleeps while nothing happens, the display's late news of an older
// size leaves a window its size, and the window manager's minimise and
// restore reach the window, and a control that changes repaints its own
// rectangle only. Runs where there is a display (CI: Xvfb).
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cairo-gobject.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "tests/platform/ui/ui_test_support.h"

namespace {

class UiGtkWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no display";
    UseTestSkins();
    w.onMessage = [this](UINT msg, WPARAM wParam, LPARAM) {
      if (msg == WM_SIZE) sizes.push_back(wParam);
      return false;
    };
    h = Open(w);
    ASSERT_NE(h, 0u);
    ASSERT_FALSE(CPaintManagerUI::IsHeadless());
    window = GTK_WIDGET(GetNativeWindowObject(h));
    ASSERT_TRUE(window && GTK_IS_WINDOW(window));
  }
  void TearDown() override {
    if (h && ::IsWindow(h)) {
      w.Close();
      Pump();
    }
  }

  // What the window manager's change of state looks like to the window.
  void WindowState(GdkWindowState changed, GdkWindowState now) {
    GdkEvent* e = gdk_event_new(GDK_WINDOW_STATE);
    e->window_state.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
    e->window_state.changed_mask = changed;
    e->window_state.new_window_state = now;
    gtk_widget_event(window, e);
    gdk_event_free(e);
    Pump();
  }

  RecordingWindow w{"form.xml", "GtkWindowTestWnd"};
  HWND h = 0;
  GtkWidget* window = nullptr;
  std::vector<WPARAM> sizes;
};

TEST(UiGtkIdleTest, AThreadWithAWindowSleepsWhileNothingHappens) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) GTEST_SKIP() << "no display";
  UseTestSkins();
  // Not shown, so that nothing another program does on the display (a
  // window over it, the keyboard going elsewhere) sends it events: every
  // wake-up counted is one the loop made itself.
  RecordingWindow w{"form.xml", "GtkIdleWnd"};
  HWND h = w.Create(0, "idle", 0, 0);
  ASSERT_NE(h, 0u);
  ASSERT_FALSE(CPaintManagerUI::IsHeadless());
  Pump();
  WaitHook gtk = GetThreadWaitHook();
  ASSERT_TRUE(gtk);
  int waits = 0;
  SetThreadWaitHook([&](int fd, int timeout_ms) {
    ++waits;
    gtk(fd, timeout_ms);
  });
  // A second with nothing to do, ended by a thread timer. A thread that
  // sleeps waits once or twice; one that spins turns thousands of times.
  UINT_PTR id = ::SetTimer(0, 0, 1000);
  MSG msg;
  while (::GetMessage(&msg, 0, 0, 0)) {
    if (msg.message == WM_TIMER && msg.hwnd == 0 && msg.wParam == id) break;
    ::TranslateMessage(&msg);
    ::DispatchMessage(&msg);
  }
  ::KillTimer(0, id);
  SetThreadWaitHook(gtk);
  EXPECT_LE(waits, 10);
  w.Close();
  Pump();
}

// What the display tells of the window's size, one configure event at a
// time, and the window's own client size right after each.
struct ConfigureSeen {
  HWND h = 0;
  std::vector<SIZE> told;
  std::vector<SIZE> kept;
};

gboolean RecordConfigure(GtkWidget*, GdkEventConfigure* e, gpointer p) {
  auto* seen = static_cast<ConfigureSeen*>(p);
  RECT rc{};
  ::GetClientRect(seen->h, &rc);
  seen->told.push_back(SIZE{e->width, e->height});
  seen->kept.push_back(SIZE{rc.right - rc.left, rc.bottom - rc.top});
  return FALSE;
}

// A window is made at 1x1 and then given its skin's size; the display's
// news of the 1x1 comes later, between the window's own messages. It must
// not shrink the window back: a picture of it, or a box centred on it,
// would take that size.
TEST(UiGtkConfigureTest, LateNewsOfAnOlderSizeLeavesTheWindowItsSize) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) GTEST_SKIP() << "no display";
  UseTestSkins();
  RecordingWindow w{"form.xml", "GtkConfigureWnd"};
  ConfigureSeen seen;
  seen.h = w.Create(0, "configure", UI_WNDSTYLE_DIALOG, 0);
  ASSERT_NE(seen.h, 0u);
  ASSERT_FALSE(CPaintManagerUI::IsHeadless());
  RECT rc{};
  ::GetClientRect(seen.h, &rc);
  ASSERT_EQ(rc.right - rc.left, 400);
  ASSERT_EQ(rc.bottom - rc.top, 300);
  // After the toolkit's own handler, which was connected first.
  GtkWidget* window = GTK_WIDGET(GetNativeWindowObject(seen.h));
  ASSERT_TRUE(window && GTK_IS_WINDOW(window));
  g_signal_connect(window, "configure-event", G_CALLBACK(RecordConfigure), &seen);
  w.ShowWindow(true, true);
  auto toldItsSize = [&] {
    g_main_context_iteration(nullptr, FALSE);  // what the display sent so far
    for (const SIZE& s : seen.told)
      if (s.cx == 400 && s.cy == 300) return true;
    return false;
  };
  auto toldText = [&] {
    std::string text;
    for (const SIZE& s : seen.told) text += " " + std::to_string(s.cx) + "x" + std::to_string(s.cy);
    return text;
  };
  ASSERT_TRUE(testsupport::PumpUntil(toldItsSize)) << "told:" << toldText();
  ASSERT_GT(seen.told.size(), 1u) << "the display told of no older size";
  EXPECT_NE(seen.told.front().cx, 400) << "the display told of no older size first";
  for (size_t i = 0; i < seen.told.size(); ++i) {
    SCOPED_TRACE("told " + std::to_string(seen.told[i].cx) + "x" + std::to_string(seen.told[i].cy));
    EXPECT_EQ(seen.kept[i].cx, 400);
    EXPECT_EQ(seen.kept[i].cy, 300);
  }
  w.Close();
  Pump();
}

TEST_F(UiGtkWindowTest, TheWindowManagersMinimiseAndRestoreReachTheWindow) {
  ::ShowWindow(h, SW_MINIMIZE);
  ASSERT_TRUE(::IsIconic(h));
  sizes.clear();
  WindowState(GDK_WINDOW_STATE_ICONIFIED, GDK_WINDOW_STATE_FOCUSED);  // restored from the task bar
  EXPECT_FALSE(::IsIconic(h));
  EXPECT_EQ(sizes, std::vector<WPARAM>{SIZE_RESTORED});

  sizes.clear();
  WindowState(GDK_WINDOW_STATE_ICONIFIED, GDK_WINDOW_STATE_ICONIFIED);  // minimised by the window manager
  EXPECT_TRUE(::IsIconic(h));
  EXPECT_EQ(sizes, std::vector<WPARAM>{SIZE_MINIMIZED});
  // Other changes of state leave the flag alone.
  sizes.clear();
  WindowState(GDK_WINDOW_STATE_FOCUSED, static_cast<GdkWindowState>(GDK_WINDOW_STATE_ICONIFIED));
  EXPECT_TRUE(::IsIconic(h));
  EXPECT_TRUE(sizes.empty());
}

// A control that counts its paints.
class CountedControl : public CControlUI {
 public:
  void DoPaint(cairo_t* cr, const RECT& rcPaint) override {
    ++paints;
    CControlUI::DoPaint(cr, rcPaint);
  }
  int paints = 0;
};

// The clip of every draw of one window's drawing area, in its coordinates.
class DrawClips {
 public:
  explicit DrawClips(GtkWidget* window) : window_(window) {
    signal_ = g_signal_lookup("draw", GTK_TYPE_WIDGET);
    hook_ = g_signal_add_emission_hook(signal_, 0, &DrawClips::Heard, this, nullptr);
  }
  ~DrawClips() { g_signal_remove_emission_hook(signal_, hook_); }
  std::vector<RECT> clips;

 private:
  static gboolean Heard(GSignalInvocationHint*, guint, const GValue* values, gpointer data) {
    auto* self = static_cast<DrawClips*>(data);
    GtkWidget* widget = GTK_WIDGET(g_value_get_object(&values[0]));
    if (!GTK_IS_DRAWING_AREA(widget) || gtk_widget_get_toplevel(widget) != self->window_) return TRUE;
    auto* cr = static_cast<cairo_t*>(g_value_get_boxed(&values[1]));
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
    self->clips.push_back(RECT{static_cast<long>(std::floor(x1)), static_cast<long>(std::floor(y1)),
                               static_cast<long>(std::ceil(x2)), static_cast<long>(std::ceil(y2))});
    return TRUE;  // stays
  }
  GtkWidget* window_;
  guint signal_ = 0;
  gulong hook_ = 0;
};

// The window's queue and GTK's own work (drawing among it) until done() holds.
bool RunUntil(const std::function<bool()>& done) {
  return testsupport::PumpUntil([&] {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    return done();
  });
}

bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// A clock's text changing every second must not send the whole window to
// the display again: the display is asked to show the label's rectangle,
// and only the controls under it paint.
TEST_F(UiGtkWindowTest, AChangedTextRepaintsItsControlsRectangleOnly) {
  auto* counted = new CountedControl;
  counted->SetFixedHeight(20);
  ASSERT_TRUE(w.Find<CContainerUI>("root")->Add(counted));
  DrawClips draws(window);
  ASSERT_TRUE(RunUntil([&] { return counted->paints > 0; }));  // laid out and drawn whole
  CControlUI* text = w.Find<CControlUI>("titleText");
  CControlUI* marker = w.Find<CControlUI>("titleLab");
  ASSERT_NE(text, nullptr);
  ASSERT_NE(marker, nullptr);
  const RECT label = text->GetPos();
  ASSERT_FALSE(SameRect(label, RECT{}));

  // Whole draws of the window's opening may still be on their way: another
  // label changes until its draw comes alone. The exposes of the window's
  // mapping come from the display server, which a busy machine may run late:
  // each round waits for the server to have sent all it owes, and a draw
  // they bring counts in that round.
  bool quiet = false;
  for (int round = 0; round < 20 && !quiet; ++round) {
    draws.clips.clear();
    marker->SetText("标题" + std::to_string(round));
    ASSERT_TRUE(RunUntil([&] { return !draws.clips.empty(); }));
    gdk_display_sync(gtk_widget_get_display(window));
    ASSERT_TRUE(RunUntil([] { return true; }));
    quiet = draws.clips.size() == 1 && SameRect(draws.clips[0], marker->GetPos());
  }
  ASSERT_TRUE(quiet) << "every draw took more than the label changed";

  // A draw of the whole window may still come from outside at any time (the
  // focus of the display's other windows changes how a window is drawn):
  // the change is tried again, and a change that sends the whole window
  // again does so every time.
  std::string last;
  bool alone = false;
  for (int attempt = 0; attempt < 5 && !alone; ++attempt) {
    draws.clips.clear();
    const int countedBefore = counted->paints;
    text->SetText("已改" + std::to_string(attempt));
    ASSERT_TRUE(RunUntil([&] { return !draws.clips.empty(); }));
    gdk_display_sync(gtk_widget_get_display(window));
    ASSERT_TRUE(RunUntil([] { return true; }));
    const RECT& clip = draws.clips.front();
    alone = draws.clips.size() == 1 && SameRect(clip, label) && counted->paints == countedBefore;
    last = "asked to draw " + std::to_string(clip.left) + "," + std::to_string(clip.top) + "-" +
           std::to_string(clip.right) + "," + std::to_string(clip.bottom) + " (" +
           std::to_string(draws.clips.size()) + " draws, " + std::to_string(counted->paints - countedBefore) +
           " paints of the control below) for the label at " + std::to_string(label.left) + "," +
           std::to_string(label.top) + "-" + std::to_string(label.right) + "," + std::to_string(label.bottom);
  }
  EXPECT_TRUE(alone) << last;
}

}  // namespace
