// The paper window over a real seat table: rows of four, the column
// defaults for two to four papers, changing a seat, a column or all seats,
// and what is stored.
#include <map>
#include <memory>

#include "teacher/dialogs/papersendwnd.h"
#include "tests/teacher/dialogs/support.h"

namespace {

using dlgtest::AnswerBox;
using testsupport::PumpUntil;

// Takes the name as std::string because cell names are put together from a column number. c must
// be a container: the interface is used unchecked.
CControlUI* Sub(CControlUI* c, const std::string& name) {
  return static_cast<CContainerUI*>(c->GetInterface("Container"))->FindSubControl(name.c_str());
}

// n may be 4 at most, the size of the name table. The ids run from "100", so an id is never
// mistaken for a paper's index.
std::vector<ExamPaperInfo> Papers(int n) {
  std::vector<ExamPaperInfo> out;
  const char* names[] = {"听说模拟一", "听说模拟二", "听说模拟三", "听说模拟四"};
  for (int i = 0; i < n; ++i) out.push_back({names[i], std::to_string(100 + i)});
  return out;
}

class PaperSendTest : public dlgtest::DialogFixture {
 protected:
  static CDatabase* db() { return CDatabase::GetInstance(); }
  // The order of the numbers matters, since the list shows seats in the table's order and not
  // sorted. A failed ASSERT leaves only this helper, so the test itself would go on.
  void AddSeats(std::initializer_list<int> nos, int paperNo = 0) {
    for (int no : nos) {
      SeatData s;
      s.seat_no = no;
      s.paper_no = paperNo;
      s.ip_addr = "10.0.0." + std::to_string(no);
      ASSERT_TRUE(db()->InsertSeatReocrd(s));
    }
  }
  // The papers are set before the window is opened, because the columns' default papers depend on
  // how many there are. Seats must be in the table by then too, as opening fills the list.
  void Open(int papers) {
    wnd = std::make_unique<CPaperSendWnd>();
    wnd->SetPapers(Papers(papers));
    h = OpenWnd(*wnd, owner);
    ASSERT_NE(h, 0u);
    wnd->Show();
  }
  // The window is closed before the base fixture takes down the owner. IsWindow covers a test that
  // has already closed it or never opened one.
  void TearDown() override {
    if (h && ::IsWindow(h)) CloseWnd(h);
    dlgtest::DialogFixture::TearDown();
  }
  CPaintManagerUI& pm() { return wnd->m_pm; }
  CListUI* list() { return static_cast<CListUI*>(pm().FindControl("list")); }
  // Every shown seat as "label:letter", row by row.
  std::vector<std::string> Shown() {
    // Reads row by row, left to right, and leaves out hidden cells, so an unfilled last row simply
    // gives fewer entries.
    std::vector<std::string> out;
    for (int r = 0; r < list()->GetCount(); ++r)
      for (int c = 0; c < 4; ++c) {
        CControlUI* cell = Sub(list()->GetItemAt(r), "itemHor" + std::to_string(c));
        if (cell->IsVisible())
          out.push_back(std::string(Sub(cell, "itemSeatLab")->GetText()) + ":" +
                        std::string(Sub(cell, "itemChangeBtn")->GetText()));
      }
    return out;
  }
  // The map is ordered by seat number, so stored papers can be compared whatever order the list
  // shows.
  static std::map<int, int> Stored() {
    std::map<int, int> out;
    for (const SeatData& s : db()->GetSeatRecords()) out[s.seat_no] = s.paper_no;
    return out;
  }
  CControlUI* SeatButton(int row, int col) {
    return Sub(Sub(list()->GetItemAt(row), "itemHor" + std::to_string(col)), "itemChangeBtn");
  }
  // Opens the chooser of a paper button and picks the paper, as a user does.
  void Choose(CControlUI* button, int paper) {
    // One menu serves all the paper buttons, so the button has to be clicked first to tie the menu
    // to it. Paper numbers count from 0: menu_2 is C.
    Click(h, button);
    ASSERT_TRUE(pm().FindControl("menu")->IsVisible());
    Click(h, pm().FindControl(("menu_" + std::to_string(paper)).c_str()));
  }

  std::unique_ptr<CPaperSendWnd> wnd;
  HWND h = 0;
};

TEST(PaperDefaults, ColumnsFollowThePaperCount) {
  // Entry papers - 2 belongs to that count. The letters repeat from A once the papers run out:
  // with three papers column 3 gets 3 % 3 = 0, which is A.
  const std::string expected[] = {"ABAB", "ABCA", "ABCD"};
  for (int papers = 2; papers <= 4; ++papers) {
    std::string got;
    for (int c = 0; c < 4; ++c) got += static_cast<char>('A' + CPaperSendWnd::DefaultPaper(c, papers));
    EXPECT_EQ(got, expected[papers - 2]) << papers;
  }
}

TEST_F(PaperSendTest, TenSeatsFillRowsOfFourWithTheColumnDefaultsStored) {
  // The seats start with paper 3, outside the range 0 to 2 of a three-paper exam, so a seat that
  // opening failed to reset would show up in the stored values.
  AddSeats({7, 12, 123, 1, 2, 3, 4, 5, 6, 8}, 3);
  Open(3);
  // Ten seats make 4 + 4 + 2, so the third row uses only its first two cells.
  ASSERT_EQ(list()->GetCount(), 3);
  CControlUI* last = list()->GetItemAt(2);
  EXPECT_TRUE(Sub(last, "itemHor1")->IsVisible());
  EXPECT_FALSE(Sub(last, "itemHor2")->IsVisible());
  EXPECT_FALSE(Sub(last, "itemHor3")->IsVisible());
  // The seats in the table's order, the columns A B C A.
  EXPECT_EQ(Shown(), (std::vector<std::string>{"007:A", "012:B", "123:C", "001:A", "002:A", "003:B", "004:C", "005:A",
                                               "006:A", "008:B"}));
  // The column decides, not the seat number. Seat 123 is third, in column 2, and stores 2; seat 1
  // is fourth, in column 3, and stores 0.
  EXPECT_EQ(Stored(),
            (std::map<int, int>{{1, 0}, {2, 0}, {3, 1}, {4, 2}, {5, 0}, {6, 0}, {7, 0}, {8, 1}, {12, 1}, {123, 2}}));
  std::vector<std::string> headers;
  for (int c = 0; c < 4; ++c)
    headers.push_back(std::string(pm().FindControl(("itemChangeBtn_" + std::to_string(c)).c_str())->GetText()) + "/" +
                      std::string(pm().FindControl(("PaperLab_" + std::to_string(c)).c_str())->GetText()));
  EXPECT_EQ(headers,
            (std::vector<std::string>{"A卷/听说模拟一", "B卷/听说模拟二", "C卷/听说模拟三", "A卷/听说模拟一"}));
  EXPECT_FALSE(pm().FindControl("emptyCtrl")->IsVisible());
  // With three papers the chooser offers menu_0 to menu_2 and hides the fourth entry.
  Click(h, pm().FindControl("itemChangeBtn_0"));
  ASSERT_TRUE(pm().FindControl("menu")->IsVisible());
  EXPECT_TRUE(pm().FindControl("menu_2")->IsVisible());
  EXPECT_FALSE(pm().FindControl("menu_3")->IsVisible());
}

TEST_F(PaperSendTest, TwoPapersOfferOnlyAAndB) {
  AddSeats({1, 2, 3, 4});
  Open(2);
  EXPECT_EQ(Shown(), (std::vector<std::string>{"001:A", "002:B", "003:A", "004:B"}));
  // Here the chooser is opened from a seat; it is cut to the exam's papers just as it is from a
  // column header.
  Click(h, SeatButton(0, 3));
  ASSERT_TRUE(pm().FindControl("menu")->IsVisible());
  EXPECT_TRUE(pm().FindControl("menu_1")->IsVisible());
  EXPECT_FALSE(pm().FindControl("menu_2")->IsVisible());
  EXPECT_FALSE(pm().FindControl("menu_3")->IsVisible());
  EXPECT_EQ(pm().FindControl("itemChangeBtn_3")->GetText(), "B卷");
  EXPECT_EQ(pm().FindControl("menu")->GetFixedHeight(), 88);
}

TEST_F(PaperSendTest, NoSeatsShowTheEmptyNote) {
  Open(2);
  EXPECT_TRUE(pm().FindControl("emptyCtrl")->IsVisible());
  // The note takes the list's place, so both sides of the switch are checked.
  EXPECT_FALSE(list()->IsVisible());
}

TEST_F(PaperSendTest, AColumnsPaperIsStoredForEverySeatOfTheColumn) {
  // Twelve seats fill three whole rows. Seat 20 lands in the last cell, which shows again that the
  // position counts and not the number.
  AddSeats({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 20});
  Open(4);
  CControlUI* header = pm().FindControl("itemChangeBtn_1");
  Click(h, header);
  // The button that opened the chooser stays disabled while the chooser is up, and has to be
  // enabled again on every way out.
  EXPECT_FALSE(header->IsEnabled());
  EXPECT_TRUE(pm().FindControl("menu")->IsVisible());
  Click(h, pm().FindControl("menu_3"));
  EXPECT_EQ(header->GetText(), "D卷");
  EXPECT_EQ(pm().FindControl("PaperLab_1")->GetText(), "听说模拟四");
  EXPECT_FALSE(pm().FindControl("menu")->IsVisible());
  EXPECT_EQ(Shown(), (std::vector<std::string>{"001:A", "002:D", "003:C", "004:D", "005:A", "006:D", "007:C", "008:D",
                                               "009:A", "010:D", "011:C", "020:D"}));
  // A chooser left by clicking elsewhere closes and gives its button back.
  CControlUI* header0 = pm().FindControl("itemChangeBtn_0");
  // Opens the chooser for another column and leaves it without picking, so that column must keep
  // its letter.
  Click(h, header0);
  ASSERT_TRUE(pm().FindControl("menu")->IsVisible());
  Click(h, pm().FindControl("PaperLab_3"));
  EXPECT_TRUE(header0->IsEnabled());
  EXPECT_FALSE(pm().FindControl("menu")->IsVisible());
  EXPECT_EQ(header0->GetText(), "A卷");
  const std::map<int, int> stored = Stored();
  // Seats 2, 6 and 10 make up column 1. Seats 4 and 20 below hold 3 as well, but only because
  // column 3 defaults to D with four papers.
  for (int seat : {2, 6, 10}) EXPECT_EQ(stored.at(seat), 3) << seat;
  EXPECT_EQ(stored.at(4), 3);
  EXPECT_EQ(stored.at(20), 3);
  EXPECT_EQ(stored.at(1), 0);
}

TEST_F(PaperSendTest, OneSeatChangesAloneAndASeatReadAsZeroIsRefused) {
  // Seat 0 is the special case; it is listed as "000" like the others but cannot be changed. The
  // three seats take columns 0 to 2, hence A, B, A.
  AddSeats({0, 5, 6});
  Open(2);
  ASSERT_EQ(Shown(), (std::vector<std::string>{"000:A", "005:B", "006:A"}));
  CControlUI* seat5 = SeatButton(0, 1);
  Click(h, seat5);
  EXPECT_FALSE(seat5->IsEnabled());
  // The chooser opens with the seat's present paper selected: B is index 1.
  EXPECT_EQ(static_cast<CListUI*>(pm().FindControl("menu_list"))->GetCurSel(), 1);
  Click(h, pm().FindControl("menu_0"));
  EXPECT_EQ(Stored().at(5), 0);
  EXPECT_EQ(Stored().at(6), 0);
  EXPECT_EQ(seat5->GetText(), "A");

  std::string warning;
  // Prepared before the choice, because the failure box appears while that click is being handled.
  AnswerBox("confirmBtn", &warning);
  Choose(SeatButton(0, 0), 1);
  ASSERT_TRUE(PumpUntil([&] { return !warning.empty(); }));
  EXPECT_EQ(warning, "切换失败");
  // A refused change must leave the button and the table as they were, so that they still agree.
  EXPECT_EQ(SeatButton(0, 0)->GetText(), "A");
  EXPECT_EQ(Stored().at(0), 0);
}

TEST_F(PaperSendTest, ReopeningShowsTheStoredPapersAndDefaultResets) {
  AddSeats({1, 2, 3});
  Open(3);
  Choose(SeatButton(0, 0), 2);
  ASSERT_EQ(Stored().at(1), 2);
  // A stored paper beyond the exam's count is shown and stored modulo it.
  ASSERT_TRUE(db()->UpdatePaperNo(2, 5));
  // With false the stored papers are kept instead of being replaced by the column defaults. Seat 2
  // holds 5, and with three papers 5 % 3 = 2, so it shows C.
  wnd->FillSeatList(false);
  EXPECT_EQ(Shown(), (std::vector<std::string>{"001:C", "002:C", "003:C"}));
  // The reduced value is written back too, so the table no longer holds 5.
  EXPECT_EQ(Stored().at(2), 2);
  // Puts each seat back to its column's paper, dropping both the choice for seat 1 and the changed
  // value of seat 2.
  Click(h, pm().FindControl("defaultBtn"));
  EXPECT_EQ(Shown(), (std::vector<std::string>{"001:A", "002:B", "003:C"}));
  EXPECT_EQ(Stored(), (std::map<int, int>{{1, 0}, {2, 1}, {3, 2}}));
}

TEST_F(PaperSendTest, CloseHidesTheWindowAndAsksTheRoomToRefreshItsRows) {
  AddSeats({1});
  Open(2);
  EXPECT_TRUE(wnd->IsOpen());
  Click(h, pm().FindControl("closeBtn"));
  // Closing only hides this window: the handle stays valid, and TearDown is what really closes it.
  EXPECT_TRUE(::IsWindow(h));
  EXPECT_FALSE(::IsWindowVisible(h));
  EXPECT_FALSE(wnd->IsOpen());
  ASSERT_TRUE(PumpUntil([&] { return !ownerWnd.posts.empty(); }));
  EXPECT_EQ(ownerWnd.posts[0], (std::pair<WPARAM, LPARAM>{StudentMenuCb, 0}));
}

}  // namespace
