// The console's message box drawn to PNG with the back end the environment
// gives (GTK under a display, headless otherwise): the text is really drawn
// and the buttons sit inside the window, apart from each other and the text.
#include <cairo.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "tests/support/skin_layout.h"
#include "tests/teacher/windows/window_test_support.h"

namespace {

class OwnerWnd : public CBaseWnd {
 public:
  CDuiString GetSkinFile() override { return FixtureSkin("frame.xml"); }
};

// Pixels of rc that differ clearly from white.
int InkIn(cairo_surface_t* img, const RECT& rc) {
  int stride = cairo_image_surface_get_stride(img);
  const unsigned char* data = cairo_image_surface_get_data(img);
  int ink = 0;
  for (long y = rc.top; y < rc.bottom; ++y)
    for (long x = rc.left; x < rc.right; ++x) {
      const unsigned char* p = data + y * stride + x * 4;  // B G R A
      if (p[0] < 160 && p[1] < 160 && p[2] < 160) ++ink;
    }
  return ink;
}

using testsupport::CollectLayoutFaults;
using testsupport::Overlap;
using testsupport::SkinWnd;

TEST(WindowPngTest, ConfirmBoxRendersItsChineseTextAndButtonsApart) {
  UseRealSkins();
  // Kept for a person to look at when VUDAZE_PNG_DIR is set.
  const char* keep = std::getenv("VUDAZE_PNG_DIR");
  std::filesystem::path dir =
      keep ? std::filesystem::path(keep) : std::filesystem::temp_directory_path() / ("winpng-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::string file = (dir / "pop_wnd_confirm.png").string();

  OwnerWnd owner;
  HWND h = OpenWnd(owner);
  ASSERT_NE(h, 0u);
  bool rendered = false;
  RECT text{}, ok{}, cancel{};
  SIZE client{};
  WhenShownClick("pop_wnd.xml", "cancelBtn", [&](HWND, CPaintManagerUI& pm) {
    rendered = pm.RenderToPng(file);
    text = pm.FindControl("msgText")->GetPos();
    ok = pm.FindControl("confirmBtn")->GetPos();
    cancel = pm.FindControl("cancelBtn")->GetPos();
    client = pm.GetClientSize();
  });
  EXPECT_EQ(owner.ShowConfirm("当前有学生正在考试，确定要结束本场考试吗？"), 2u);
  CloseWnd(h);
  ASSERT_TRUE(rendered);

  cairo_surface_t* img = cairo_image_surface_create_from_png(file.c_str());
  ASSERT_EQ(cairo_surface_status(img), CAIRO_STATUS_SUCCESS);
  EXPECT_EQ(cairo_image_surface_get_width(img), client.cx);
  EXPECT_EQ(cairo_image_surface_get_height(img), client.cy);
  EXPECT_GT(InkIn(img, text), 200);  // glyphs, not empty boxes or nothing
  EXPECT_FALSE(Overlap(ok, cancel));
  EXPECT_FALSE(Overlap(ok, text));
  for (const RECT& r : {text, ok, cancel}) {
    EXPECT_GE(r.left, 0);
    EXPECT_LE(r.right, client.cx);
    EXPECT_LE(r.bottom, client.cy);
    EXPECT_GT(r.right - r.left, 0);
  }
  cairo_surface_destroy(img);
  if (!keep) std::filesystem::remove_all(dir);
}

}  // namespace

namespace {

TEST(WindowPngTest, ConsoleDialogSkinsLayOutWithoutOverlapsAndRender) {
  UseRealSkins();
  const char* keep = std::getenv("VUDAZE_PNG_DIR");
  for (const char* skin : {"pop_wnd.xml", "config_wnd.xml", "version_update_wnd.xml", "download_wnd.xml",
                           "lock_wnd.xml", "cancel_waiting_wnd.xml", "loading_wnd.xml", "menu_exam_ctrl.xml",
                           "menu_data_mgr.xml"}) {
    SkinWnd w(skin);
    HWND h = w.Create(0, "skin", UI_WNDSTYLE_DIALOG, 0);
    ASSERT_NE(h, 0u) << skin;
    if (CControlUI* c = w.m_pm.FindControl("cancelBtn")) c->SetVisible(true);
    if (CControlUI* c = w.m_pm.FindControl("confrimIconBtn")) c->SetVisible(true);
    if (CControlUI* c = w.m_pm.FindControl("msgText")) c->SetText("确定要结束本场考试吗？");
    w.ShowWindow(true, true);
    PumpUntilPaint(h);
    w.m_pm.UpdateLayout();
    RECT client;
    ::GetClientRect(h, &client);
    std::vector<std::string> faults;
    CollectLayoutFaults(w.m_pm.GetRoot(), client, &faults);
    EXPECT_TRUE(faults.empty()) << skin << ": " << faults.front();
    if (keep) {
      EXPECT_TRUE(w.m_pm.RenderToPng(std::string(keep) + "/" + skin + ".png"));
    }
    CloseWnd(h);
  }
}

}  // namespace
