// The console's message box drawn to PNG with the back end the environment
// gives (GTK under a display, headless otherwise): the text is really drawn
// and the buttons sit inside the window, apart from each other and the text,
// which wraps into even lines.
#include <cairo.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <utility>
#include <vector>

#include "tests/support/skin_layout.h"
#include "tests/teacher/windows/window_test_support.h"

namespace {

class OwnerWnd : public CBaseWnd {
 public:
  OwnerWnd() : CBaseWnd(kConsoleWindow) {}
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
  std::filesystem::path dir = keep ? std::filesystem::path(keep)
                                   : std::filesystem::temp_directory_path() / ("winpng-" + std::to_string(getpid()));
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
  for (const char* skin :
       {"pop_wnd.xml", "config_wnd.xml", "version_update_wnd.xml", "download_wnd.xml", "lock_wnd.xml",
        "cancel_waiting_wnd.xml", "loading_wnd.xml", "menu_exam_ctrl.xml", "menu_data_mgr.xml"}) {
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

// The student list of the exam room at the skin's own width, in a training
// (one more column) with more rows than fit: every transfer state fits its
// column, and each row's cells stand under their headings.
TEST(WindowPngTest, DetailRowsHaveRoomForEveryTransferState) {
  UseRealSkins();
  SkinWnd w("list_wnd.xml");
  HWND h = w.Create(0, "skin", UI_WNDSTYLE_FRAME, 0);
  ASSERT_NE(h, 0u);
  static_cast<CTabLayoutUI*>(w.m_pm.FindControl("tab"))->SelectItem(1);
  w.m_pm.FindControl("detailVLayout")->SetVisible(true);
  w.m_pm.FindControl("practiceNums")->SetVisible(true);
  auto* list = static_cast<CListUI*>(w.m_pm.FindControl("detailList"));
  ASSERT_NE(list, nullptr);
  for (int i = 0; i < 30; ++i) {
    CDialogBuilder builder;
    CControlUI* row = builder.Create("list_exam_detail_item.xml", nullptr, nullptr, &w.m_pm);
    ASSERT_NE(row, nullptr) << builder.GetLastError();
    static_cast<CContainerUI*>(row)->FindSubControl("std_practiceNums")->SetVisible(true);
    ASSERT_TRUE(list->Add(row));
  }
  w.ShowWindow(true, true);
  PumpUntilPaint(h);
  w.m_pm.UpdateLayout();
  ASSERT_GT(list->GetScrollRange().cy, 0) << "the rows must need the scroll bar";

  auto* row = static_cast<CContainerUI*>(list->GetItemAt(0));
  auto* cell = static_cast<CLabelUI*>(row->FindSubControl("std_transmission_status"));
  const RECT rc = cell->GetPos();
  const RECT pad = cell->GetTextPadding();
  // The text is centred in its cell and the list's scroll bar lies over the
  // cell's right end: a text fits when it clears the bar on either side.
  constexpr int kScrollBarRoom = 10;
  for (const char* state : {"正在下载试卷", "下载试卷完毕", "正在上传答案", "答案上传完毕", "答案上传失败"}) {
    const int text = w.m_pm.GetTextSize(state, cell->GetFont()).cx;
    EXPECT_LE(text + 2 * kScrollBarRoom, rc.right - rc.left - pad.left - pad.right) << state;
  }
  CListHeaderUI* header = list->GetHeader();
  int column = 0;
  for (int i = 0; i < header->GetCount(); ++i) {
    CControlUI* heading = header->GetItemAt(i);
    if (!heading->IsVisible()) continue;
    CControlUI* under = nullptr;
    for (int j = 0, seen = 0; j < row->GetCount(); ++j) {
      if (!row->GetItemAt(j)->IsVisible()) continue;
      if (seen++ == column) under = row->GetItemAt(j);
    }
    ASSERT_NE(under, nullptr) << "column " << column;
    EXPECT_EQ(under->GetPos().left, heading->GetPos().left) << "column " << column;
    ++column;
  }
  if (const char* keep = std::getenv("VUDAZE_PNG_DIR")) {
    EXPECT_TRUE(w.m_pm.RenderToPng(std::string(keep) + "/list_wnd_training_rows.png"));
  }
  CloseWnd(h);
}

// The ink of the text's lines in rc: each line's leftmost and rightmost
// inked column, top to bottom. Lines are told apart by blank rows.
std::vector<std::pair<long, long>> InkedLines(cairo_surface_t* img, const RECT& rc) {
  const int stride = cairo_image_surface_get_stride(img);
  const unsigned char* data = cairo_image_surface_get_data(img);
  auto inked = [&](long x, long y) {
    const unsigned char* p = data + y * stride + x * 4;  // B G R A
    return p[0] < 160 && p[1] < 160 && p[2] < 160;
  };
  std::vector<std::pair<long, long>> lines;
  bool inLine = false;
  int blankRows = 0;
  for (long y = rc.top; y < rc.bottom; ++y) {
    long left = rc.right, right = rc.left - 1;
    for (long x = rc.left; x < rc.right; ++x) {
      if (!inked(x, y)) continue;
      left = std::min(left, x);
      right = std::max(right, x);
    }
    if (right < left) {
      if (++blankRows >= 3) inLine = false;
      continue;
    }
    blankRows = 0;
    if (!inLine) lines.emplace_back(left, right);
    inLine = true;
    lines.back().first = std::min(lines.back().first, left);
    lines.back().second = std::max(lines.back().second, right);
  }
  return lines;
}

// A text a little too long for one line of the box: drawn, its two lines
// are about even; no character is left alone on the last one.
TEST(WindowPngTest, AWarningWrapsItsTextIntoEvenLines) {
  UseRealSkins();
  const char* keep = std::getenv("VUDAZE_PNG_DIR");
  std::filesystem::path dir = keep ? std::filesystem::path(keep)
                                   : std::filesystem::temp_directory_path() / ("winpng-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const char* texts[] = {"当前有张二同学意外与监考机断开连接，请排查", "当前未检测到录音设备，请检查话筒是否异常。"};
  int n = 0;
  for (const char* text : texts) {
    const std::string file = (dir / ("pop_wnd_wrap" + std::to_string(n++) + ".png")).string();
    OwnerWnd owner;
    HWND h = OpenWnd(owner);
    ASSERT_NE(h, 0u);
    bool rendered = false;
    RECT rc{};
    WhenShownClick("pop_wnd.xml", "confirmBtn", [&](HWND, CPaintManagerUI& pm) {
      rendered = pm.RenderToPng(file);
      rc = pm.FindControl("msgText")->GetPos();
    });
    owner.ShowWarning(text);
    CloseWnd(h);
    ASSERT_TRUE(rendered) << text;
    cairo_surface_t* img = cairo_image_surface_create_from_png(file.c_str());
    ASSERT_EQ(cairo_surface_status(img), CAIRO_STATUS_SUCCESS);
    const std::vector<std::pair<long, long>> lines = InkedLines(img, rc);
    cairo_surface_destroy(img);
    ASSERT_GE(lines.size(), 2u) << text << ": the text fits one line, nothing to look at";
    long widest = 0;
    for (const auto& [left, right] : lines) widest = std::max(widest, right - left);
    const long last = lines.back().second - lines.back().first;
    EXPECT_GE(last * 2, widest) << text << ": the last line is " << last << " px, the widest " << widest;
  }
  if (!keep) std::filesystem::remove_all(dir);
}

}  // namespace
