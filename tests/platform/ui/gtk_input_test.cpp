// Input on the GTK back end: GTK events of the window's drawing area become
// the toolkit's messages and reach the controls (mouse, keys, input method,
// caption dragging). Runs where there is a display (CI: Xvfb).
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <cstring>

#include "platform/ui/nativewindow.h"
#include "tests/platform/ui/ui_test_support.h"

namespace {

class UiGtkInputTest : public ::testing::Test {
 protected:
  explicit UiGtkInputTest(const char* skin = "form.xml") : w{skin, "GtkInputWnd"} {}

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
  void MoveTo(POINT pt) {
    GdkEvent* e = gdk_event_new(GDK_MOTION_NOTIFY);
    e->motion.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(area)));
    e->motion.x = pt.x;
    e->motion.y = pt.y;
    RECT rc;
    ::GetWindowRect(h, &rc);
    e->motion.x_root = rc.left + pt.x;
    e->motion.y_root = rc.top + pt.y;
    e->motion.time = GDK_CURRENT_TIME;
    gdk_event_set_device(e, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
    gtk_widget_event(area, e);
    gdk_event_free(e);
    Pump();
  }
  // The tooltip GTK would show over the window now ("" when none).
  std::string ToolTip() {
    gchar* tip = gtk_widget_get_tooltip_text(area);
    std::string text = tip ? tip : "";
    g_free(tip);
    return text;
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

  RecordingWindow w;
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

// A row whose every control carries the row's tooltip, with a drop-down in
// it: GTK shows a tooltip under the pointer, where the drop-down's first
// choices lie once it is open.
class UiGtkDropDownTest : public UiGtkInputTest {
 protected:
  UiGtkDropDownTest() : UiGtkInputTest("combo_row.xml") {}
};

TEST_F(UiGtkDropDownTest, NoTooltipShowsWhileTheDropDownIsOpen) {
  auto* combo = w.Find<CComboUI>("rowResult");
  const POINT onCombo = CenterOf(combo), onName = CenterOf(w.Find<CControlUI>("rowName"));
  MoveTo(onCombo);
  EXPECT_EQ(ToolTip(), "张三 - 口语试卷A");

  // Opened, with the pointer still on the combo or moving over the row.
  ClickAt(onCombo);
  ASSERT_TRUE(combo->IsDroppedDown());
  EXPECT_EQ(ToolTip(), "");
  MoveTo(CenterOf(w.Find<CControlUI>("note")));
  EXPECT_EQ(ToolTip(), "");
  MoveTo(onName);
  EXPECT_EQ(ToolTip(), "");

  // A choice closes it: the control under the pointer has its tooltip again.
  HWND drop = ::FindWindow("ComboWnd", nullptr);
  ASSERT_NE(drop, 0u);
  Pump();
  auto* choices = static_cast<CListUI*>(ui::FindNative(drop)->pm->GetRoot());
  ASSERT_EQ(choices->GetCount(), 2);
  testsupport::Click(drop, choices->GetItemAt(1));
  ASSERT_FALSE(combo->IsDroppedDown());
  EXPECT_EQ(combo->GetText(), "取消资格");
  EXPECT_EQ(ToolTip(), "张三 - 口语试卷A");

  // Closed without a choice (the combo goes away from under it, say): the same.
  ClickAt(onCombo);
  ASSERT_TRUE(combo->IsDroppedDown());
  EXPECT_EQ(ToolTip(), "");
  combo->CloseDropDown();
  EXPECT_EQ(ToolTip(), "张三 - 口语试卷A");
  MoveTo(CenterOf(w.Find<CControlUI>("note")));
  EXPECT_EQ(ToolTip(), "另一行");
}

}  // namespace
