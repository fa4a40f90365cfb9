// The gallery window drawn for real: on the GTK back end when a display is
// there (CI runs the tests under Xvfb), headless otherwise; rendered to PNG.
#include <cairo.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/platform/ui/gallery_wnd.h"
#include "tests/support/wait.h"

namespace {

bool HasDisplay() {
  const char* d = std::getenv("DISPLAY");
  return d && *d;
}

uint32_t PixelAt(cairo_surface_t* s, int x, int y) {
  const unsigned char* data = cairo_image_surface_get_data(s);
  return *reinterpret_cast<const uint32_t*>(data + y * cairo_image_surface_get_stride(s) + x * 4);
}

bool IsGreenish(uint32_t argb) {
  int r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
  return g > 150 && r < 80 && b > 90 && b < 150;
}

// Visible controls of a flowing layout neither overlap their siblings nor
// leave their parent.
void ExpectNoOverlap(CControlUI* c, std::vector<std::string>* problems) {
  auto* box = static_cast<CContainerUI*>(c->GetInterface("Container"));
  if (!box || !c->IsVisible() || c->GetInterface("Combo")) return;
  std::vector<CControlUI*> flowing;
  for (int i = 0; i < box->GetCount(); ++i) {
    CControlUI* child = box->GetItemAt(i);
    if (!child->IsVisible()) continue;
    ExpectNoOverlap(child, problems);
    if (child->IsFloat()) continue;
    flowing.push_back(child);
    RECT in;
    const RECT& p = c->GetPos();
    const RECT& r = child->GetPos();
    bool scrolls = box->GetScrollRange().cy > 0;
    if (!scrolls && (r.left < p.left || r.top < p.top || r.right > p.right || r.bottom > p.bottom))
      problems->push_back(std::string(child->GetClass()) + " " + std::string(child->GetName()) + " leaves " +
                          std::string(c->GetName()));
    (void)in;
  }
  if (c->GetInterface("TabLayout")) return;
  for (size_t i = 0; i < flowing.size(); ++i)
    for (size_t j = i + 1; j < flowing.size(); ++j) {
      RECT overlap;
      if (IntersectRect(&overlap, &flowing[i]->GetPos(), &flowing[j]->GetPos()))
        problems->push_back(std::string(flowing[i]->GetName()) + " overlaps " + std::string(flowing[j]->GetName()));
    }
}

TEST(UiGallery, EveryControlIsDrawnAndTheWindowRendersToPng) {
  CPaintManagerUI::SetResourcePath(UI_RES_DIR);
  auto* w = new CGalleryWnd;
  HWND h = w->Create(0, "控件一览", UI_WNDSTYLE_FRAME, 0);
  ASSERT_NE(h, 0u);
  EXPECT_EQ(CPaintManagerUI::IsHeadless(), !HasDisplay());
  ASSERT_TRUE(PumpUntilPaint(h));

  std::vector<std::string> problems;
  ExpectNoOverlap(w->m_pm.GetRoot(), &problems);
  EXPECT_TRUE(problems.empty()) << problems.front();
  EXPECT_EQ(static_cast<CListUI*>(w->m_pm.FindControl("detailList"))->GetCount(), CGalleryWnd::kRows);

  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("ui_gallery_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::string png = (dir / "gallery.png").string();
  ASSERT_TRUE(w->m_pm.RenderToPng(png));
  if (const char* keep = std::getenv("UI_GALLERY_PNG")) w->m_pm.RenderToPng(keep);

  cairo_surface_t* s = cairo_image_surface_create_from_png(png.c_str());
  ASSERT_EQ(cairo_surface_status(s), CAIRO_STATUS_SUCCESS);
  EXPECT_EQ(cairo_image_surface_get_width(s), 940);
  EXPECT_EQ(cairo_image_surface_get_height(s), 640);
  EXPECT_EQ(PixelAt(s, 0, 0) >> 24, 0u);        // outside the round corner
  EXPECT_TRUE(IsGreenish(PixelAt(s, 400, 5)));  // title bar
  CControlUI* login = w->m_pm.FindControl("loginBtn");
  EXPECT_TRUE(IsGreenish(PixelAt(s, login->GetX() + 8, login->GetY() + login->GetHeight() / 2)));
  // The title's Chinese text put white pixels on the green bar.
  CControlUI* title = w->m_pm.FindControl("titleLab");
  int white = 0;
  for (int x = title->GetX(); x < title->GetX() + 120; ++x)
    for (int y = title->GetY(); y < title->GetY() + title->GetHeight(); ++y)
      if ((PixelAt(s, x, y) & 0xFFFFFF) == 0xFFFFFF) ++white;
  EXPECT_GT(white, 40);
  cairo_surface_destroy(s);

  // The animated GIF moves on by itself while the window runs.
  auto* gif = static_cast<CGifAnimUI*>(w->m_pm.FindControl("loadingGif"));
  ASSERT_NE(gif, nullptr);
  EXPECT_EQ(gif->GetFrameCount(), 8);
  int frame = gif->GetCurrentFrame();
  auto until = std::chrono::steady_clock::now() + testsupport::kPatience;
  MSG msg;
  while (gif->GetCurrentFrame() == frame && std::chrono::steady_clock::now() < until) {
    if (::PeekMessage(&msg, 0, 0, 0, PM_REMOVE))
      ::DispatchMessage(&msg);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_NE(gif->GetCurrentFrame(), frame);

  w->Close();
  while (::IsWindow(h) && ::GetMessage(&msg, 0, 0, 0)) ::DispatchMessage(&msg);
  delete w;
  std::filesystem::remove_all(dir);
}

}  // namespace
