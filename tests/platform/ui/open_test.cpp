// What a window does as it opens: where it first stands, which control has
// the keyboard, and how a button shows that it has it.
#include <gtest/gtest.h>

#include <cairo.h>

#include <algorithm>

#include "tests/platform/ui/ui_test_support.h"
#include "tests/support/tempdir.h"

namespace {

// A pop-up that moves itself to its anchor while it is made, as the
// console's pickers do.
class AnchoredWindow : public RecordingWindow {
 public:
  AnchoredWindow() : RecordingWindow("form.xml", "AnchoredWindow") {}
  POINT anchor{123, 45};
  bool placeItself = true;

 protected:
  void InitWindow() override {
    if (placeItself)
      ::SetWindowPos(m_hWnd, 0, static_cast<int>(anchor.x), static_cast<int>(anchor.y), 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
};

TEST(UiOpenTest, AWindowThatPlacesItselfWhileMadeOpensThereAndOthersAreCentred) {
  UseTestSkins();
  MONITORINFO mi;
  ASSERT_TRUE(::GetMonitorInfo(::MonitorFromWindow(0, MONITOR_DEFAULTTOPRIMARY), &mi));
  const POINT centred{mi.rcWork.left + (mi.rcWork.right - mi.rcWork.left - 400) / 2,
                      mi.rcWork.top + (mi.rcWork.bottom - mi.rcWork.top - 300) / 2};
  for (bool placeItself : {true, false}) {
    AnchoredWindow w;
    w.placeItself = placeItself;
    HWND h = w.Create(0, "anchored", UI_WNDSTYLE_DIALOG, 0);
    ASSERT_NE(h, 0u);
    RECT rc;
    ASSERT_TRUE(::GetWindowRect(h, &rc));
    const POINT want = placeItself ? w.anchor : centred;
    EXPECT_EQ(rc.left, want.x) << "placed itself: " << placeItself;
    EXPECT_EQ(rc.top, want.y) << "placed itself: " << placeItself;
    EXPECT_EQ(rc.right - rc.left, 400);
    w.Close();
    Pump();
  }
}

TEST(UiOpenTest, TheFirstEntryHasTheFocusWhenTheWindowOpens) {
  UseTestSkins();
  RecordingWindow w{"form.xml"};
  HWND h = Open(w);
  ASSERT_NE(h, 0u);
  EXPECT_EQ(::GetFocus(), h);
  EXPECT_EQ(w.m_pm.GetFocus(), w.Find<CControlUI>("nameEdit"));  // not the close button before it
  TypeText(h, "ab");
  EXPECT_EQ(w.Find<CEditUI>("nameEdit")->GetText(), "ab");

  // Coming back to the window keeps the control that had the focus.
  Click(h, w.Find<CControlUI>("pwdEdit"));
  ::SetFocus(0);
  ::SetFocus(h);
  EXPECT_EQ(w.m_pm.GetFocus(), w.Find<CControlUI>("pwdEdit"));

  // With its first entry hidden, the next one takes it.
  w.m_pm.SetFocus(nullptr);
  w.Find<CControlUI>("nameEdit")->SetVisible(false);
  ::SetFocus(0);
  ::SetFocus(h);
  EXPECT_EQ(w.m_pm.GetFocus(), w.Find<CControlUI>("pwdEdit"));
  w.Close();
  Pump();
}

// The pixels of a control as the window draws them.
std::vector<uint32_t> PixelsOf(CPaintManagerUI& pm, CControlUI* c) {
  testsupport::TempDir dir;
  const std::string png = dir.path() + "/w.png";
  std::vector<uint32_t> out;
  if (!pm.RenderToPng(png)) return out;
  cairo_surface_t* s = cairo_image_surface_create_from_png(png.c_str());
  const int stride = cairo_image_surface_get_stride(s);
  const unsigned char* data = cairo_image_surface_get_data(s);
  const RECT& rc = c->GetPos();
  for (long y = rc.top; y < rc.bottom; ++y)
    for (long x = rc.left; x < rc.right; ++x)
      out.push_back(*reinterpret_cast<const uint32_t*>(data + y * stride + x * 4));
  cairo_surface_destroy(s);
  return out;
}

size_t PixelsThatDiffer(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  if (a.size() != b.size()) return std::max(a.size(), b.size());
  size_t n = 0;
  for (size_t i = 0; i < a.size(); ++i) n += a[i] != b[i] ? 1 : 0;
  return n;
}

TEST(UiOpenTest, AButtonReachedWithTabShowsItHasTheFocusAndAClickedOneDoesNot) {
  UseTestSkins();
  RecordingWindow w{"form.xml"};
  HWND h = Open(w);
  ASSERT_NE(h, 0u);
  auto* ok = w.Find<CButtonUI>("okBtn");
  const std::vector<uint32_t> plain = PixelsOf(w.m_pm, ok);
  ASSERT_FALSE(plain.empty());

  for (int i = 0; i < 10 && w.m_pm.GetFocus() != ok; ++i) PressKey(h, VK_TAB);
  ASSERT_EQ(w.m_pm.GetFocus(), ok);
  EXPECT_GT(PixelsThatDiffer(PixelsOf(w.m_pm, ok), plain), 0u);
  PressKey(h, VK_SPACE);
  EXPECT_EQ(w.Of("click"), std::vector<std::string>{"okBtn"});

  // A press of the mouse ends the cues: a clicked button looks as before.
  Click(h, ok);
  ASSERT_EQ(w.m_pm.GetFocus(), ok);
  EXPECT_EQ(PixelsThatDiffer(PixelsOf(w.m_pm, ok), plain), 0u);
  w.Close();
  Pump();
}

}  // namespace
