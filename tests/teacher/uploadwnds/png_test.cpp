// The upload-records window drawn to PNG with the back end the environment
// gives (GTK under Xvfb in CI): rows with their texts and buttons inside the
// window. Kept for a person to look at when VUDAZE_PNG_DIR is set.
#include <cairo.h>
#include <unistd.h>

#include <cstdlib>

#include "teacher/uploadwnds/exportpackstipswnd.h"
#include "tests/teacher/uploadwnds/support.h"

namespace uw {
namespace {

// Pixels of rc that differ clearly from white.
int InkIn(cairo_surface_t* img, const RECT& rc) {
  int stride = cairo_image_surface_get_stride(img);
  const unsigned char* data = cairo_image_surface_get_data(img);
  int ink = 0;
  for (long y = rc.top; y < rc.bottom; ++y)
    for (long x = rc.left; x < rc.right; ++x) {
      const unsigned char* p = data + y * stride + x * 4;  // B G R A
      if (p[0] < 200 || p[1] < 200 || p[2] < 200) ++ink;
    }
  return ink;
}

// Pixels of rc that are near white (the row buttons' text on green).
int WhiteIn(cairo_surface_t* img, const RECT& rc) {
  int stride = cairo_image_surface_get_stride(img);
  const unsigned char* data = cairo_image_surface_get_data(img);
  int white = 0;
  for (long y = rc.top; y < rc.bottom; ++y)
    for (long x = rc.left; x < rc.right; ++x) {
      const unsigned char* p = data + y * stride + x * 4;  // B G R A
      if (p[0] > 200 && p[1] > 200 && p[2] > 200) ++white;
    }
  return white;
}

using RecordsPngTest = UploadWndsTest;

TEST_F(RecordsPngTest, RowsAreDrawnInsideTheWindow) {
  AddRecord(Record(1, "E1", 7001, "a.zip", 1));
  AddRecord(Record(1, "E1", 7002, "b.zip", 0));
  AddRecord(Record(1, "E1", 7003, "c.zip", 0));
  AddRecord(Record(2, "E2", 7004, "d.zip", 1));
  AddRecord(Record(3, "E3", 7005, "e.zip", 0));
  CUploadOssRecordsWnd* w = Open();
  ASSERT_NE(w, nullptr);

  const char* keep = std::getenv("VUDAZE_PNG_DIR");
  fs::path dir = keep ? fs::path(keep) : fs::path(dir_);
  fs::create_directories(dir);
  const std::string file = (dir / "uploadoss_wnd.png").string();
  ASSERT_TRUE(w->m_pm.RenderToPng(file));

  cairo_surface_t* img = cairo_image_surface_create_from_png(file.c_str());
  ASSERT_EQ(cairo_surface_status(img), CAIRO_STATUS_SUCCESS);
  SIZE client = w->m_pm.GetClientSize();
  EXPECT_EQ(cairo_image_surface_get_width(img), client.cx);
  EXPECT_EQ(cairo_image_surface_get_height(img), client.cy);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    for (const char* name : {"upload_progress", "upload_status"}) {
      RECT rc = Cell(Row(w, i), name)->GetPos();
      EXPECT_GT(rc.right - rc.left, 0) << name;
      EXPECT_LE(rc.right, client.cx) << name;
      EXPECT_LE(rc.bottom, client.cy) << name;
      EXPECT_GT(InkIn(img, rc), 30) << name;
    }
  }
  RECT up = Cell(Row(w, 0), "upload")->GetPos();
  RECT ex = Cell(Row(w, 0), "export")->GetPos();
  EXPECT_LE(up.right, ex.left);
  EXPECT_LE(ex.right, client.cx);
  // The white text of each row button sits about its middle, not pushed
  // against the bottom edge (the glyphs' own leading makes the space above
  // them the larger one).
  for (const char* name : {"upload", "export"}) {
    const RECT rc = Cell(Row(w, 0), name)->GetPos();
    long first = -1, last = -1;
    for (long y = rc.top; y < rc.bottom; ++y) {
      if (WhiteIn(img, RECT{rc.left, y, rc.right, y + 1}) == 0) continue;
      if (first < 0) first = y;
      last = y;
    }
    ASSERT_GE(first, 0) << name << " shows no text";
    const long above = first - rc.top;
    const long below = rc.bottom - 1 - last;
    EXPECT_GE(2 * below, above) << name << ": " << above << " px above the text, " << below << " below";
  }
  cairo_surface_destroy(img);
}

// The tip after a one-session export: two lines of message and both
// buttons, apart and inside the window.
TEST_F(RecordsPngTest, ExportTipShowsItsMessageAndBothButtons) {
  const char* keep = std::getenv("VUDAZE_PNG_DIR");
  fs::path dir = keep ? fs::path(keep) : fs::path(dir_);
  const std::string file = (dir / "msg_tips_wnd.png").string();
  auto* tip = new CExportPacksTipsWnd(0);
  tip->SetParams(0, 1, kExamName, "/home/teacher/桌面/上传答案包 2026-12-13 091500");
  bool rendered = false;
  RECT content{}, upload{}, cancel{};
  SIZE client{};
  WhenShown("ExportPacksTipsWnd", [&](HWND, CPaintManagerUI& pm) {
    rendered = pm.RenderToPng(file);
    content = pm.FindControl("content0")->GetPos();
    upload = pm.FindControl("upload")->GetPos();
    cancel = pm.FindControl("cancel")->GetPos();
    client = pm.GetClientSize();
    pm.FindControl("cancel")->Activate();
  });
  ASSERT_NE(tip->Create(0, "导出提示框", UI_WNDSTYLE_DIALOG, WS_EX_TOOLWINDOW), 0u);
  tip->CenterWindow();
  EXPECT_EQ(tip->ShowModal(), 2u);
  ASSERT_TRUE(rendered);
  cairo_surface_t* img = cairo_image_surface_create_from_png(file.c_str());
  ASSERT_EQ(cairo_surface_status(img), CAIRO_STATUS_SUCCESS);
  EXPECT_GT(InkIn(img, content), 200);
  EXPECT_LE(upload.right, cancel.left);
  EXPECT_LE(content.bottom, upload.top);
  EXPECT_LE(cancel.right, client.cx);
  EXPECT_LE(cancel.bottom, client.cy);
  cairo_surface_destroy(img);
}

}  // namespace
}  // namespace uw
