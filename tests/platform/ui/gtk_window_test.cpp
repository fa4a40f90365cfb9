// A real window's life on the GTK back end beyond input: a thread with a
// window sleeps while nothing happens, and the window manager's minimise
// and restore reach the window. Runs where there is a display (CI: Xvfb).
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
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

}  // namespace
