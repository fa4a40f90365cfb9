// A topmost window that covers the screen becomes a true full-screen window
// under a window manager (no panel or frame left over it), and leaves full
// screen when it is made smaller again, at the size it was given last. Runs
// on a private X server with a window manager of its own, since only a
// window manager grants full screen.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>

#include "tests/platform/ui/ui_test_support.h"
#include "tests/support/xscreen.h"

namespace {

// Runs GTK's events too: the window manager's answers come as X events,
// which only the thread's waits dispatch, never a peek at its queue.
bool PumpGtkUntil(const std::function<bool()>& done) {
  return testsupport::WaitUntil([&] {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    testsupport::Pump();
    return done();
  });
}

bool IsFullscreen(GtkWidget* window) {
  GdkWindow* gdk = gtk_widget_get_window(window);
  return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}

TEST(UiGtkFullscreen, ATopmostWindowOverTheWholeScreenIsFullScreenUntilItIsMadeSmaller) {
  display_test::XScreen screen;
  if (!screen.Start(true)) GTEST_SKIP() << "no Xvfb or no openbox";
  // This program's windows go to the private screen: GTK has not opened a
  // display yet.
  setenv("DISPLAY", screen.name().c_str(), 1);
  UseTestSkins();
  RecordingWindow w{"form.xml", "FullscreenTestWnd"};
  HWND h = Open(w);
  ASSERT_NE(h, 0u);
  ASSERT_FALSE(CPaintManagerUI::IsHeadless());
  GtkWidget* window = GTK_WIDGET(GetNativeWindowObject(h));
  ASSERT_TRUE(window && GTK_IS_WINDOW(window));

  const int cx = ::GetSystemMetrics(SM_CXSCREEN), cy = ::GetSystemMetrics(SM_CYSCREEN);
  ::SetWindowPos(h, HWND_TOPMOST, 0, 0, cx, cy, 0);
  EXPECT_TRUE(PumpGtkUntil([&] { return IsFullscreen(window); })) << "the window manager never made it full screen";

  // as the student client does when the exam goes back to a window
  ::SetWindowPos(h, 0, (cx - 1000) / 2, (cy - 680) / 2, 1000, 680, SWP_NOZORDER);
  ::SetWindowPos(h, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  EXPECT_TRUE(PumpGtkUntil([&] { return !IsFullscreen(window); })) << "it stayed full screen";

  // topmost alone, or the whole screen alone, is not full screen
  ::SetWindowPos(h, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  ::SetWindowPos(h, HWND_NOTOPMOST, 0, 0, cx, cy, 0);
  // once the window has its new size, the window manager has seen the change
  int width = 0, height = 0;
  EXPECT_TRUE(PumpGtkUntil([&] {
    gtk_window_get_size(GTK_WINDOW(window), &width, &height);
    return width == cx && height == cy;
  })) << "it stayed " << width << "x" << height;
  EXPECT_FALSE(IsFullscreen(window));

  // Full screen from a window of another size, then smaller and at once the
  // whole screen again but not topmost: the window manager puts the window
  // back at its size from before full screen, and the last size asked for
  // must still win.
  ::SetWindowPos(h, 0, 100, 100, 1000, 680, SWP_NOZORDER);
  EXPECT_TRUE(PumpGtkUntil([&] {
    gtk_window_get_size(GTK_WINDOW(window), &width, &height);
    return width == 1000 && height == 680;
  })) << "it stayed " << width << "x" << height;
  ::SetWindowPos(h, HWND_TOPMOST, 0, 0, cx, cy, 0);
  EXPECT_TRUE(PumpGtkUntil([&] {
    gtk_window_get_size(GTK_WINDOW(window), &width, &height);
    return IsFullscreen(window) && width == cx && height == cy;
  }));
  ::SetWindowPos(h, 0, 100, 100, 700, 500, SWP_NOZORDER);
  ::SetWindowPos(h, HWND_NOTOPMOST, 0, 0, cx, cy, 0);
  EXPECT_TRUE(PumpGtkUntil([&] {
    gtk_window_get_size(GTK_WINDOW(window), &width, &height);
    return !IsFullscreen(window) && width == cx && height == cy;
  })) << "it stayed " << width << "x" << height << (IsFullscreen(window) ? ", full screen" : "");

  w.Close();
  Pump();
}

}  // namespace
