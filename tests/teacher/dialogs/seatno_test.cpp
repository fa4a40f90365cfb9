// The seat window over a real seat table: order and labels, renumbering with
// its refusals, deleting with its question and the connected-machine rule.
#include <map>
#include <set>

#include "teacher/dialogs/seatnownd.h"
#include "tests/teacher/dialogs/support.h"

namespace {

using dlgtest::AnswerBox;
using testsupport::PumpUntil;

// Drives CSeatNoWnd by clicks and typed text over the two seat tables, seat_record and
// seat_record_source. A test fills both tables, opens the window with two callbacks, and compares
// the rows shown with the rows stored. One callback answers from the set connected, the other
// writes each renumbering into sent. Renumber carries one edit from the click to the loss of
// focus, and Table reads the stored rows back through a second database connection.
SeatData Seat(int no, const std::string& mac) {
  SeatData s;
  s.seat_no = no;
  s.ip_addr = "10.0.0." + std::to_string(no);
  s.mac_addr = mac;
  return s;
}

class SeatNoTest : public dlgtest::DialogFixture {
 protected:
  // Both tables get the same row, because the later checks expect them to stay equal. A failed
  // ASSERT here leaves only this helper, not the test that called it.
  void AddSeat(int no, const std::string& mac) {
    ASSERT_TRUE(db()->InsertSeatReocrd(Seat(no, mac)));
    ASSERT_TRUE(db()->InsertSeatRecordSource(Seat(no, mac)));
  }
  static CDatabase* db() { return CDatabase::GetInstance(); }

  void Open() {
    // Both callbacks capture the fixture, so connected and sent may change while the window is
    // open. Assigning wnd destroys the previous window object, which is why a test that opens
    // repeatedly closes the old window first.
    wnd = std::make_unique<CSeatNoWnd>(SeatLink{[this](int32_t no) { return connected.count(no) > 0; },
                                                [this](const std::string& mac, int32_t oldNo, int32_t newNo) {
                                                  sent.push_back(mac + " " + std::to_string(oldNo) + "->" +
                                                                 std::to_string(newNo));
                                                }});
    h = OpenWnd(*wnd, owner);
    ASSERT_NE(h, 0u);
  }
  void TearDown() override {
    // A test may have closed the window itself, so the handle is checked before it is closed
    // again.
    if (h && ::IsWindow(h)) CloseWnd(h);
    dlgtest::DialogFixture::TearDown();
  }

  CListUI* List() { return static_cast<CListUI*>(wnd->m_pm.FindControl("list")); }
  // The row is looked up anew on each call. After a renumbering the same index can therefore mean
  // another seat.
  CControlUI* Cell(int row, const char* name) {
    return static_cast<CContainerUI*>(List()->GetItemAt(row)->GetInterface("Container"))->FindSubControl(name);
  }
  std::vector<std::string> Labels() {
    std::vector<std::string> out;
    for (int i = 0; i < List()->GetCount(); ++i) out.push_back(Cell(i, "seatNo")->GetText());
    return out;
  }
  // Opens the edit of a row, types, and leaves the edit box; returns the
  // text of the box that came up, "" when none.
  std::string Renumber(int row, const std::string& typed, const char* answer = "confirmBtn") {
    Click(h, Cell(row, "updateBtn"));
    // Typing goes to the focused control, so the text may only be sent once the edit box holds the
    // focus.
    EXPECT_TRUE(PumpUntil([&] { return wnd->m_pm.GetFocus() == Cell(row, "seatEdit"); }));
    EXPECT_TRUE(Cell(row, "seatEdit")->IsVisible());
    EXPECT_FALSE(Cell(row, "seatNo")->IsVisible());
    TypeText(h, typed);
    std::string box;
    // The watcher is set before the edit ends, so that a box coming up at that moment is read and
    // answered with the given button.
    UINT_PTR timer = WhenShown("pop_wnd.xml", [&box, answer](HWND b, CPaintManagerUI& pm) {
      box = pm.FindControl("msgText")->GetText();
      PostClick(b, pm.FindControl(answer));
    });
    // Taking the focus away is what ends the edit and has the typed number checked.
    wnd->m_pm.SetFocus(nullptr);
    Pump();
    // With no box the watcher is still waiting. It holds a reference to the local box and would
    // also answer a later window, so it has to go before the return.
    if (box.empty()) ::KillTimer(0, timer);
    return box;
  }
  std::map<int, std::string> Table(const char* table) {
    std::map<int, std::string> out;
    CSqliteDb side;
    // Opening the file separately shows what was really stored, not what the window holds in
    // memory. The map orders the rows by seat number, so the select needs no order.
    side.Open(CDatabase::DatabasePath(folder.path()));
    CSqliteStatement q = side.Compile(std::string("select seat_no, mac_addr from ") + table + ";");
    while (q.Step()) out[q.GetInt(0)] = q.GetText(1);
    return out;
  }

  std::unique_ptr<CSeatNoWnd> wnd;
  HWND h = 0;
  std::set<int> connected;
  std::vector<std::string> sent;  // "mac old->new"
};

TEST_F(SeatNoTest, EmptyTableShowsOnlyTheEmptyNote) {
  Open();
  EXPECT_FALSE(List()->IsVisible());
  EXPECT_TRUE(wnd->m_pm.FindControl("emptyCtrl")->IsVisible());
}

TEST_F(SeatNoTest, SeatsAreListedInNumberOrderWithPaddedLabels) {
  // The seats go in as 120, 3, 45, so neither insertion order nor its reverse could give the
  // expected list.
  AddSeat(120, "mc");
  AddSeat(3, "ma");
  AddSeat(45, "mb");
  Open();
  EXPECT_EQ(Labels(), (std::vector<std::string>{"003", "045", "120"}));
  EXPECT_EQ(Cell(1, "macAddr")->GetText(), "mb");
  EXPECT_EQ(Cell(1, "ipAddr")->GetText(), "10.0.0.45");
  EXPECT_TRUE(List()->IsVisible());
  EXPECT_FALSE(wnd->m_pm.FindControl("emptyCtrl")->IsVisible());
}

TEST_F(SeatNoTest, RenumberingStoresBothTablesAndTellsTheMachine) {
  AddSeat(5, "m5");
  AddSeat(9, "m9");
  AddSeat(30, "m30");
  Open();
  // Typed "012" is stored as 12. The seat moves from row 0 to row 1, since 9 now comes before it,
  // and the callback reports the numbers unpadded as 5->12.
  EXPECT_EQ(Renumber(0, "012"), "");
  ASSERT_TRUE(PumpUntil([&] { return Labels() == std::vector<std::string>{"009", "012", "030"}; }));
  EXPECT_EQ(Table("seat_record"), (std::map<int, std::string>{{9, "m9"}, {12, "m5"}, {30, "m30"}}));
  EXPECT_EQ(Table("seat_record_source"), Table("seat_record"));
  EXPECT_EQ(sent, std::vector<std::string>{"m5 5->12"});
}

TEST_F(SeatNoTest, RefusedOrUnchangedNumbersStoreNothing) {
  AddSeat(5, "m5");
  AddSeat(9, "m9");
  // Row 0 is seat 5 in each case. "5" and "005" are the same number, so they count as unchanged,
  // while "9" already belongs to m9.
  struct Case {
    const char* typed;
    const char* box;  // "" : no box, the edit just ends
    bool editStaysOpen;
  } cases[] = {
      {"", "", false},
      {"5", "", false},
      {"005", "", false},
      {"0", "考试机号格式不正确", true},
      {"ab", "考试机号格式不正确", true},
      {"9", "考试机号已存在，请重新设置", true},
  };
  for (const Case& c : cases) {
    // A refused number leaves its edit open, so each case starts with a fresh window; the tables
    // carry over and must still hold 5 and 9.
    Open();
    EXPECT_EQ(Renumber(0, c.typed), c.box) << c.typed;
    Pump();
    EXPECT_EQ(Cell(0, "seatEdit")->IsVisible(), c.editStaysOpen) << c.typed;
    EXPECT_EQ(Cell(0, "seatNo")->IsVisible(), !c.editStaysOpen) << c.typed;
    if (c.editStaysOpen) {
      // After a refusal the focus is back in the edit box, so the user can correct the number at
      // once.
      EXPECT_EQ(wnd->m_pm.GetFocus(), Cell(0, "seatEdit")) << c.typed;
    }
    EXPECT_EQ(Table("seat_record"), (std::map<int, std::string>{{5, "m5"}, {9, "m9"}})) << c.typed;
    EXPECT_EQ(Table("seat_record_source"), Table("seat_record"));
    EXPECT_TRUE(sent.empty()) << c.typed;
    CloseWnd(h);
    h = 0;
  }
}

TEST_F(SeatNoTest, OpeningAnotherRowEndsTheFirstEdit) {
  AddSeat(1, "m1");
  AddSeat(2, "m2");
  Open();
  Click(h, Cell(0, "updateBtn"));
  Click(h, Cell(1, "updateBtn"));
  EXPECT_TRUE(PumpUntil([&] { return wnd->m_pm.GetFocus() == Cell(1, "seatEdit"); }));
  EXPECT_FALSE(Cell(0, "seatEdit")->IsVisible());
  EXPECT_TRUE(Cell(0, "seatNo")->IsVisible());
  EXPECT_TRUE(Cell(1, "seatEdit")->IsVisible());
}

TEST_F(SeatNoTest, DeletingAsksAndRefusesTheSeatOfAConnectedMachine) {
  AddSeat(4, "m4");
  AddSeat(7, "m7");
  // Only seat 7, in row 1, counts as connected; seat 4 stays free to be deleted at the end.
  connected = {7};
  Open();

  std::string question;
  AnswerBox("cancelBtn", &question);
  Click(h, Cell(0, "deleteBtn"));
  Pump();
  EXPECT_EQ(question, "是否确定删除考试机号：004");
  EXPECT_EQ(Labels(), (std::vector<std::string>{"004", "007"}));

  // Connected: asked, then refused.
  std::string refusal;
  // The question and the refusal use the same skin file, so the second watcher is set only from
  // within the first one.
  WhenShown("pop_wnd.xml", [&refusal](HWND b, CPaintManagerUI& pm) {
    PostClick(b, pm.FindControl("confirmBtn"));  // the question
    WhenShownClick("pop_wnd.xml", "confirmBtn", [&refusal, b](HWND w, CPaintManagerUI& p) {
      // A different handle is what tells the refusal from the question, which may still be on
      // screen when the second watcher looks.
      if (w != b) refusal = p.FindControl("msgText")->GetText();
    });
  });
  Click(h, Cell(1, "deleteBtn"));
  ASSERT_TRUE(PumpUntil([&] { return !refusal.empty(); }));
  EXPECT_EQ(refusal, "该考试号考试机正在使用，不能删除");
  // Two rows in both tables cover both earlier attempts: the cancelled one and the refused one.
  EXPECT_EQ(Table("seat_record").size(), 2u);
  EXPECT_EQ(Table("seat_record_source").size(), 2u);

  AnswerBox("confirmBtn", nullptr);
  Click(h, Cell(0, "deleteBtn"));
  ASSERT_TRUE(PumpUntil([&] { return Labels() == std::vector<std::string>{"007"}; }));
  EXPECT_EQ(Table("seat_record"), (std::map<int, std::string>{{7, "m7"}}));
  EXPECT_EQ(Table("seat_record_source"), Table("seat_record"));
}

TEST_F(SeatNoTest, CloseButtonEndsTheModalCallWithOne) {
  Open();
  // The click is only queued here, so it is handled by the message loop that ShowModal runs.
  // Handled at once, it would end the window before the modal call began.
  PostClick(h, wnd->m_pm.FindControl("closeBtn"));
  // The window is already shown; a modal run returns the close result.
  EXPECT_EQ(wnd->ShowModal(), 1u);
  // The modal run has ended the window, so TearDown is left nothing to close.
  h = 0;
}

}  // namespace
