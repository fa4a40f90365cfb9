// Input on the GTK back end: GTK events of the window's drawing area become
// the toolkit's messages and reach the controls (mouse, keys, input method,
// caption dragging). Runs where there is a display (CI: Xvfb).
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <cstring>

#include "tests/platform/ui/ui_test_support.h"

namespace {

class UiGtkInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no display";
    UseTestSkins();
    h = w.Create(0, "gtk-input", UI_WNDSTYLE_DIALOG, 0);
    ASSERT_NE(h, 0u);
    ASSERT_FALSE(CPaintManagerUI::IsHeadless());
    ASSERT_TRUE(PumpUntilPaint(h));
    void* native = GetNativeWindowObject(h);
    ASSERT_TRUE(native && GTK_IS_WINDOW(native));
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(native)), "gtk-input");
    area = gtk_bin_get_child(GTK_BIN(native));
    ASSERT_NE(area, nullptr);
    w.log.clear();
  }
  void TearDown() override {
    if (h && ::IsWindow(h)) {
      w.Close();
      Pump();
    }
  }

  void Button(GdkEventType type, guint button, POINT pt) {
    GdkEvent* e = gdk_event_new(type);
    e->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(area)));
    e->button.button = button;
    e->button.x = pt.x;
    e->button.y = pt.y;
    RECT rc;
    ::GetWindowRect(h, &rc);
    e->button.x_root = rc.left + pt.x;
    e->button.y_root = rc.top + pt.y;
    e->button.time = GDK_CURRENT_TIME;
    gdk_event_set_device(e, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
    gtk_widget_event(area, e);
    gdk_event_free(e);
  }
  void ClickAt(POINT pt) {
    Button(GDK_BUTTON_PRESS, 1, pt);
    Button(GDK_BUTTON_RELEASE, 1, pt);
    Pump();
  }
  void Key(guint keyval) {
    for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
      GdkEvent* e = gdk_event_new(type);
      e->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(area)));
      e->key.keyval = keyval;
      e->key.time = GDK_CURRENT_TIME;
      gdk_event_set_device(e, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
      gtk_widget_event(area, e);
      gdk_event_free(e);
    }
    Pump();
  }

  RecordingWindow w{"form.xml", "GtkInputWnd"};
  HWND h = 0;
  GtkWidget* area = nullptr;
};

TEST_F(UiGtkInputTest, MouseAndKeysReachTheControls) {
  auto* edit = w.Find<CEditUI>("nameEdit");
  ClickAt(CenterOf(edit));
  EXPECT_EQ(w.m_pm.GetFocus(), edit);
  Key(GDK_KEY_a);
  Key(GDK_KEY_b);
  Key(gdk_unicode_to_keyval(0x4E2D));  // a character that comes through the input method
  EXPECT_EQ(edit->GetText(), "ab中");
  Key(GDK_KEY_BackSpace);
  EXPECT_EQ(edit->GetText(), "ab");
  Key(GDK_KEY_Return);
  EXPECT_EQ(w.Of("return"), std::vector<std::string>{"nameEdit"});
  ClickAt(CenterOf(w.Find<CControlUI>("okBtn")));
  EXPECT_EQ(w.Of("click"), std::vector<std::string>{"okBtn"});
}

TEST_F(UiGtkInputTest, PressInTheCaptionDragsInsteadOfClicking) {
  ClickAt(CenterOf(w.Find<CControlUI>("titleLab")));
  EXPECT_TRUE(w.Of("setfocus").empty());  // the window was dragged, no control was pressed
  ClickAt(CenterOf(w.Find<CControlUI>("closeBtn")));
  EXPECT_EQ(w.Of("click"), std::vector<std::string>{"closeBtn"});  // a button in the caption clicks
}

}  // namespace
