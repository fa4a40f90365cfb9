// Lists with rows built from a template skin: finding rows by name, clicks
// and right clicks, moving rows, scrolling; and the tab layout.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/ui/nativewindow.h"
#include "tests/platform/ui/ui_test_support.h"

namespace {

class UiListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseTestSkins();
    h = Open(w);
    ASSERT_NE(h, 0u);
    list = w.Find<CListUI>("detailList");
    ASSERT_NE(list, nullptr);
  }
  void TearDown() override {
    w.Close();
    Pump();
  }
  // A row per uid, seat number as given, built from row.xml.
  void AddRows(const std::vector<std::pair<int, int>>& uidSeat) {
    for (auto [uid, seat] : uidSeat) {
      CDialogBuilder builder;
      auto* row = static_cast<CListContainerElementUI*>(builder.Create("row.xml", nullptr, nullptr, &w.m_pm));
      ASSERT_NE(row, nullptr) << builder.GetLastError();
      row->SetName(std::to_string(uid));
      list->Add(row);
      w.m_pm.FindSubControlByName(row, "std_num")->SetText(std::to_string(seat));
      w.m_pm.FindSubControlByName(row, "std_name")->SetText("学生" + std::to_string(uid));
    }
    Pump();
    w.log.clear();
  }
  CControlUI* Row(int uid) { return w.m_pm.FindSubControlByName(list, std::to_string(uid)); }

  RecordingWindow w{"list.xml"};
  HWND h = 0;
  CListUI* list = nullptr;
};

TEST_F(UiListTest, TemplateRowsAreFoundByNameAndLaidOutUnderTheHeader) {
  AddRows({{11, 3}, {12, 1}, {13, 2}});
  EXPECT_EQ(list->GetCount(), 3);
  ASSERT_NE(Row(12), nullptr);
  EXPECT_EQ(w.m_pm.FindSubControlByName(Row(12), "std_name")->GetText(), "学生12");
  EXPECT_EQ(list->GetItemIndex(Row(13)), 2);
  RECT header = list->GetHeader()->GetPos();
  RECT first = list->GetItemAt(0)->GetPos();
  EXPECT_EQ(first.top, header.bottom);
  EXPECT_EQ(first.bottom - first.top, 33);
  EXPECT_EQ(list->GetItemAt(1)->GetPos().top, first.bottom);
}

TEST_F(UiListTest, ClickOnARowLabelClicksThenSelectsTheRow) {
  AddRows({{11, 3}, {12, 1}});
  Click(h, w.m_pm.FindSubControlByName(Row(12), "std_name"));
  EXPECT_EQ(w.Of("itemclick"), std::vector<std::string>{"12"});
  EXPECT_EQ(w.Of("itemselect"), std::vector<std::string>{"detailList"});
  auto ic = std::find(w.log.begin(), w.log.end(), "itemclick:12");
  auto is = std::find(w.log.begin(), w.log.end(), "itemselect:detailList");
  EXPECT_LT(ic, is);
  EXPECT_EQ(list->GetCurSel(), 1);
  // A button inside the row gets its own click and leaves the selection alone.
  w.log.clear();
  Click(h, w.m_pm.FindSubControlByName(Row(11), "std_btn"));
  EXPECT_EQ(w.Of("click"), std::vector<std::string>{"std_btn"});
  EXPECT_EQ(list->GetCurSel(), 1);
}

TEST_F(UiListTest, RightClickSelectsTheRowAndSendsMenuWithThePoint) {
  AddRows({{11, 3}, {12, 1}});
  POINT pt = CenterOf(Row(11));
  TNotifyUI got;
  w.onNotify = [&](TNotifyUI& msg) {
    if (msg.sType == "menu") got = msg;
  };
  ::PostMessage(h, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(pt.x, pt.y));
  ::PostMessage(h, WM_RBUTTONUP, 0, MAKELPARAM(pt.x, pt.y));
  Pump();
  EXPECT_EQ(list->GetCurSel(), 0);
  ASSERT_EQ(got.pSender, list);
  EXPECT_EQ(GET_X_LPARAM(got.lParam), pt.x);
  EXPECT_EQ(GET_Y_LPARAM(got.lParam), pt.y);

  // Below the last row: a menu notification whose point lies in no row, and
  // the selection stays.
  POINT below{pt.x, Row(12)->GetPos().bottom + 20};
  ::PostMessage(h, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(below.x, below.y));
  ::PostMessage(h, WM_RBUTTONUP, 0, MAKELPARAM(below.x, below.y));
  Pump();
  EXPECT_EQ(list->GetCurSel(), 0);
  EXPECT_EQ(GET_Y_LPARAM(got.lParam), below.y);
  EXPECT_FALSE(PtInRect(&list->GetItemAt(list->GetCurSel())->GetPos(), below));
}

TEST_F(UiListTest, MovingRowsToAnIndexKeepsTheSelectedRowSelected) {
  AddRows({{11, 3}, {12, 1}, {13, 2}});
  list->SelectItem(0);  // uid 11
  // Sort by seat as the exam-room window does: each row moved to its index.
  std::vector<CControlUI*> rows{Row(12), Row(13), Row(11)};
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(list->SetItemIndex(rows[static_cast<size_t>(i)], i));
  EXPECT_EQ(list->GetItemAt(0), Row(12));
  EXPECT_EQ(list->GetItemAt(2), Row(11));
  EXPECT_EQ(list->GetCurSel(), 2);
  EXPECT_FALSE(list->SetItemIndex(Row(12), 3));
  // Removing a row before the selection shifts it.
  list->RemoveAt(0);
  EXPECT_EQ(list->GetCurSel(), 1);
  list->RemoveAll();
  EXPECT_EQ(list->GetCount(), 0);
  EXPECT_EQ(list->GetCurSel(), -1);
}

TEST_F(UiListTest, LongListScrollsAndKeepsItsPositionInRange) {
  std::vector<std::pair<int, int>> many;
  for (int i = 1; i <= 30; ++i) many.push_back({100 + i, i});
  AddRows(many);
  w.m_pm.UpdateLayout();
  EXPECT_EQ(list->GetScrollPos().cy, 0);
  EXPECT_GT(list->GetScrollRange().cy, 0);
  list->SetScrollPos(SIZE{0, 99999});
  EXPECT_EQ(list->GetScrollPos().cy, list->GetScrollRange().cy);
  list->SetScrollPos(SIZE{0, 0});
  POINT inside = CenterOf(list->GetItemAt(0));
  POINT screen = inside;
  ::ClientToScreen(h, &screen);
  ::PostMessage(h, WM_MOUSEWHEEL, static_cast<WPARAM>(static_cast<uint16_t>(-120)) << 16,
                MAKELPARAM(screen.x, screen.y));
  Pump();
  EXPECT_GT(list->GetScrollPos().cy, 0);
  list->SelectItem(29);
  EXPECT_EQ(list->GetScrollPos().cy, list->GetScrollRange().cy);  // brought into view
}

TEST_F(UiListTest, TabLayoutShowsOnePageAndTellsTheChange) {
  auto* tab = w.Find<CTabLayoutUI>("tab");
  EXPECT_EQ(tab->GetCurSel(), 1);
  EXPECT_FALSE(w.Find<CControlUI>("page0")->IsVisible());
  EXPECT_TRUE(w.Find<CControlUI>("page1")->IsVisible());
  TNotifyUI got;
  w.onNotify = [&](TNotifyUI& msg) {
    if (msg.sType == "tabselect") got = msg;
  };
  EXPECT_TRUE(tab->SelectItem(0));
  EXPECT_EQ(got.pSender, tab);
  EXPECT_EQ(got.wParam, 0u);
  EXPECT_EQ(got.lParam, 1);
  EXPECT_TRUE(w.Find<CControlUI>("page0")->IsVisible());
  EXPECT_FALSE(tab->SelectItem(5));
}

TEST(UiListText, TextRowsHoldOneTextPerColumn) {
  CListUI list;
  auto* row = new CListTextElementUI;
  list.Add(row);
  row->SetText(0, "a");
  row->SetText(2, "c");
  EXPECT_EQ(row->GetColumnCount(), 3);
  EXPECT_EQ(row->GetText(1), "");
  EXPECT_EQ(row->GetText(2), "c");
  EXPECT_EQ(row->GetText(7), "");
}

TEST_F(UiListTest, ComboDropsDownAndTheChoiceComesBackAsItemSelect) {
  auto* combo = w.Find<CComboUI>("classCombo");
  EXPECT_EQ(combo->GetCurSel(), -1);
  Click(h, combo);
  HWND drop = ::FindWindow("ComboWnd", nullptr);
  ASSERT_NE(drop, 0u);
  EXPECT_EQ(::GetFocus(), drop);
  Pump();  // its first paint lays it out
  CPaintManagerUI* pm = ui::FindNative(drop)->pm;
  EXPECT_GT(pm->GetPaintCount(), 0);
  auto* items = static_cast<CListUI*>(pm->GetRoot());
  ASSERT_EQ(items->GetCount(), 3);
  Click(drop, items->GetItemAt(1));
  Pump();
  EXPECT_EQ(combo->GetCurSel(), 1);
  EXPECT_EQ(combo->GetText(), "二班");
  EXPECT_EQ(w.Of("itemselect"), std::vector<std::string>{"classCombo"});
  EXPECT_FALSE(::IsWindow(drop));

  // Dropped down again and left by clicking elsewhere: closed, nothing chosen.
  Click(h, combo);
  drop = ::FindWindow("ComboWnd", nullptr);
  ASSERT_NE(drop, 0u);
  Click(h, w.Find<CControlUI>("page1"));
  Pump();
  EXPECT_FALSE(::IsWindow(drop));
  EXPECT_EQ(combo->GetCurSel(), 1);
  EXPECT_EQ(w.Of("itemselect").size(), 1u);
}

TEST_F(UiListTest, MouseRestingOnAControlGivesTheWindowAHover) {
  POINT at = CenterOf(w.Find<CControlUI>("page1"));
  std::vector<POINT> hovers;
  w.onMessage = [&](UINT m, WPARAM, LPARAM l) {
    if (m == WM_MOUSEHOVER) hovers.push_back(POINT{GET_X_LPARAM(l), GET_Y_LPARAM(l)});
    return false;  // the toolkit still sees it
  };
  ::PostMessage(h, WM_MOUSEMOVE, 0, MAKELPARAM(at.x, at.y));
  testsupport::PumpUntil([&] { return !hovers.empty(); });
  ASSERT_EQ(hovers.size(), 1u);
  EXPECT_EQ(hovers[0].x, at.x);
  EXPECT_EQ(hovers[0].y, at.y);
  EXPECT_EQ(w.m_pm.GetHot(), w.Find<CControlUI>("page1"));
}

TEST(UiTextMeasure, WidthFollowsTheFontAndIgnoresMarkup) {
  CPaintManagerUI pm;
  TFontInfo small, big;
  small.iSize = 14;
  big.iSize = 28;
  pm.AddFont(14, small);
  pm.AddFont(2, big);
  SIZE cjk = pm.GetTextSize("上传状态：100%", 14);
  // Five CJK characters of 14 px and four narrow ones.
  EXPECT_GE(cjk.cx, 5 * 14 + 4 * 5);
  EXPECT_LE(cjk.cx, 5 * 14 + 4 * 12);
  EXPECT_GT(pm.GetTextSize("上传状态：100%", 2).cx, cjk.cx * 3 / 2);
  EXPECT_EQ(pm.GetTextSize("合计人数：<c #FCAC34><b>30</b></c>", 14, true).cx,
            pm.GetTextSize("合计人数：<b>30</b>", 14, true).cx);
  EXPECT_LT(pm.GetTextSize("合计人数：<c #FCAC34>30</c>", 14, true).cx,
            pm.GetTextSize("合计人数：<c #FCAC34>30</c>", 14, false).cx);
}

}  // namespace

namespace {

// A row of columns laid out over a width: each column's [left, width].
std::vector<std::pair<long, long>> LayOutColumns(bool stretch, const std::vector<int>& widths, RECT lastPadding,
                                                 long width) {
  CHorizontalLayoutUI row;
  row.SetStretch(stretch);
  std::vector<CControlUI*> columns;
  for (int w : widths) {
    auto* c = new CControlUI;
    if (w > 0) c->SetFixedWidth(w);
    row.Add(c);
    columns.push_back(c);
  }
  columns.back()->SetPadding(lastPadding);
  row.SetPos(RECT{10, 0, 10 + width, 30}, false);
  std::vector<std::pair<long, long>> out;
  for (CControlUI* c : columns) out.emplace_back(c->GetPos().left, c->GetPos().right - c->GetPos().left);
  return out;
}

// A stretching row shares the width its columns leave in proportion to
// their widths, and its last column ends at the edge (less its padding,
// which the other columns do not give up: a header with room for a scroll
// bar keeps its titles over the rows' cells). A row that has a column
// without a width, or no width to spare, lays out as any other.
TEST(UiStretchedRow, ColumnsShareTheSpareWidthInProportion) {
  using Columns = std::vector<std::pair<long, long>>;
  struct Case {
    const char* what;
    bool stretch;
    std::vector<int> widths;
    RECT lastPadding;
    long width;
    Columns expected;
  };
  const Case cases[] = {
      {"twice the width", true, {60, 100, 40}, {}, 400, {{10, 120}, {130, 200}, {330, 80}}},
      {"padding of the last", true, {60, 100, 40}, {0, 0, 8, 0}, 400, {{10, 120}, {130, 200}, {330, 72}}},
      {"rounding goes to the last", true, {10, 10, 10}, {}, 40, {{10, 13}, {23, 13}, {36, 14}}},
      {"no spare width", true, {60, 100, 40}, {}, 150, {{10, 60}, {70, 100}, {170, 40}}},
      {"a column takes the rest", true, {60, 100, 0}, {}, 400, {{10, 60}, {70, 100}, {170, 240}}},
      {"not stretching", false, {60, 100, 40}, {}, 400, {{10, 60}, {70, 100}, {170, 40}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(LayOutColumns(c.stretch, c.widths, c.lastPadding, c.width), c.expected);
  }
}

TEST(UiStretchedRow, IsSetFromTheSkin) {
  CDialogBuilder builder;
  CControlUI* root = builder.CreateFromString(
      R"(<ListContainerElement height="33" stretch="true"><Label width="50"/></ListContainerElement>)", nullptr,
      nullptr);
  ASSERT_NE(root, nullptr) << builder.GetLastError();
  auto* row = static_cast<CHorizontalLayoutUI*>(root->GetInterface("HorizontalLayout"));
  ASSERT_NE(row, nullptr);
  EXPECT_TRUE(row->IsStretch());
  delete root;
}

}  // namespace
