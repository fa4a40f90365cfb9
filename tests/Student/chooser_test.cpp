// The console chooser: rows from the discovery answers with the saved
// console marked, the list's height, a chosen console reported to the main
// window, and the refresh round trip.
#include <gtest/gtest.h>

#include <filesystem>

#include "Student/fileutil.h"
#include "Student/selectipwnd.h"
#include "Student/sessionstate.h"
#include "Student/versionini.h"
#include "tests/Student/student_test_support.h"

namespace {

// Opens the chooser window over a student frame and checks what a user and the main window would
// see. Each test fills g_consoleList before calling Open, because the rows are built from that
// list. A choice comes back through globals such as g_consoleIp and g_seatNo and through the
// messages collected in frame.posts. The s_startRefresh hook takes the place of a search, and the
// tests post kWmSelectIpRefreshed themselves to end it.
FoundConsole Console(const std::string& ip, const std::string& teacher, const std::string& exam, int seat) {
  FoundConsole c;
  c.ip = ip;
  c.port = 30001;
  c.reply.teacher_name = teacher;
  c.reply.exam_name = exam;
  c.reply.seat_no = seat;
  return c;
}

class ChooserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseRealSkins();
    h = OpenFrame(frame);
    ASSERT_NE(h, 0u);
    g_hStudentMainWnd = h;
    history = GetModuleDir() + "/history.ini";
    // The file lies beside the module and outlives a run, so a leftover would carry a saved
    // console into the next test.
    std::filesystem::remove(history);
    // Starts true so that a choice that clears it can be told from one that leaves it alone.
    g_checkUpdateFlag = true;
    g_seatNo = 0;
  }
  void TearDown() override {
    // A test that chose nothing, or failed midway, leaves its chooser open; it goes before the
    // frame it was shown on.
    if (HWND c = FindShown("selectIP_wnd.xml")) CloseWnd(c);
    std::filesystem::remove(history);
    g_consoleList.clear();
    g_hStudentMainWnd = 0;
    // The hooks capture a test's local counter by reference, so none may outlive its test.
    CSelectIPWnd::s_startRefresh = nullptr;
    CloseWnd(h);
  }
  // Nothing here deletes the chooser, and tests use only the handle once the window has closed.
  // The check inside is EXPECT because gtest's ASSERT macros need a function returning void.
  CSelectIPWnd* Open(HWND* chooser) {
    auto* c = new CSelectIPWnd;
    EXPECT_TRUE(c->ShowAt(h, POINT{20, 30}));
    *chooser = c->GetHWND();
    PumpUntilPaint(*chooser);
    return c;
  }
  CListUI* ListOf(CSelectIPWnd* c) { return static_cast<CListUI*>(c->m_pm.FindControl("detailList")); }

  StudentFrame frame;
  HWND h = 0;
  std::string history;
};

TEST_F(ChooserTest, RowsShowEveryConsoleAndMarkTheSavedOne) {
  // Must be written before Open; it matches the second console, so only row 1 gets the suffix.
  WriteVersionIni("config", "ip", "192.168.1.8", history);
  g_consoleList = {Console("192.168.1.7", "王老师", "八年级期中", 0),
                   Console("192.168.1.8", "李老师", "九年级模拟", 3)};
  HWND hc = 0;
  CSelectIPWnd* chooser = Open(&hc);
  EXPECT_EQ(g_hSelectIPWnd, hc);
  CListUI* list = ListOf(chooser);
  ASSERT_EQ(list->GetCount(), 2);
  auto* second = static_cast<CListTextElementUI*>(list->GetItemAt(1));
  EXPECT_EQ(second->GetText(0), "李老师");
  EXPECT_EQ(second->GetText(1), "九年级模拟");
  EXPECT_EQ(second->GetText(2), "192.168.1.8(推荐)");
  EXPECT_EQ(static_cast<CListTextElementUI*>(list->GetItemAt(0))->GetText(2), "192.168.1.7");
  EXPECT_EQ(second->GetToolTip(), "李老师-九年级模拟");
  EXPECT_EQ(frame.m_pm.FindControl("exam_title")->GetText(), "当前未检测到默认设置的监考机");
  RECT fr, cr;
  ::GetWindowRect(h, &fr);
  ::GetWindowRect(hc, &cr);
  // The point given to ShowAt counts from the frame's corner: a frame at left 100 puts the chooser
  // at 120.
  EXPECT_EQ(cr.left, fr.left + 20);
  EXPECT_EQ(cr.top, fr.top + 30);
}

TEST_F(ChooserTest, ListHeightGrowsWithTheConsolesUpTo270) {
  // 30 for each console plus 30 more: 2 give 90 and 8 give 270. 9 would give 300 but stay at 270,
  // while the list still holds all 9 rows.
  struct Case {
    int consoles;
    int height;
  } cases[] = {{0, 30}, {2, 90}, {8, 270}, {9, 270}};
  for (const Case& c : cases) {
    g_consoleList.clear();
    for (int i = 0; i < c.consoles; ++i)
      g_consoleList.push_back(Console("10.0.0." + std::to_string(i + 1), "T", "E", 0));
    HWND hc = 0;
    CSelectIPWnd* chooser = Open(&hc);
    EXPECT_EQ(chooser->m_pm.FindControl("listVer")->GetFixedHeight(), c.height) << c.consoles;
    EXPECT_EQ(ListOf(chooser)->GetCount(), c.consoles);
    CloseWnd(hc);
  }
}

TEST_F(ChooserTest, ChoosingAConsoleReportsItsSeatAndConnects) {
  // The seated console comes first, so the second case also proves that seat 0 overwrites the 12
  // left in g_seatNo.
  struct Case {
    int row;
    std::string ip;
    int seat;
  } cases[] = {{1, "192.168.1.8", 12}, {0, "192.168.1.7", 0}};
  for (const Case& c : cases) {
    frame.posts.clear();
    g_checkUpdateFlag = true;
    g_consoleList = {Console("192.168.1.7", "王老师", "八年级期中", 0),
                     Console("192.168.1.8", "李老师", "九年级模拟", 12)};
    HWND hc = 0;
    CSelectIPWnd* chooser = Open(&hc);
    Click(hc, ListOf(chooser)->GetItemAt(c.row));
    Pump();
    EXPECT_FALSE(::IsWindow(hc));
    EXPECT_EQ(g_consoleIp, c.ip);
    EXPECT_EQ(g_consolePort, 30001);
    EXPECT_EQ(g_seatNo, c.seat);
    EXPECT_FALSE(g_isLocalConsole);
    // A known seat is posted ahead of kMtUdpOk and leaves the flag set; seat 0 posts no seat
    // message and clears the flag.
    if (c.seat) {
      EXPECT_TRUE(g_checkUpdateFlag);
      EXPECT_EQ(frame.posts, (std::vector<std::pair<WPARAM, LPARAM>>{{kMtUpdateSeatNo, 12}, {kMtUdpOk, 0}}));
    } else {
      EXPECT_FALSE(g_checkUpdateFlag);
      EXPECT_EQ(frame.posts, (std::vector<std::pair<WPARAM, LPARAM>>{{kMtUdpOk, 0}}));
    }
  }
}

TEST_F(ChooserTest, RefreshMasksTheListUntilTheNewAnswersArrive) {
  g_consoleList = {Console("192.168.1.7", "王老师", "八年级期中", 0)};
  int refreshes = 0;
  CSelectIPWnd::s_startRefresh = [&] { ++refreshes; };
  HWND hc = 0;
  CSelectIPWnd* chooser = Open(&hc);
  Click(hc, chooser->m_pm.FindControl("refreshIP"));
  EXPECT_EQ(refreshes, 1);
  EXPECT_TRUE(g_consoleList.empty());
  EXPECT_TRUE(chooser->m_pm.FindControl("maskWrap")->IsVisible());
  // The list is replaced before the message is posted, since handling the message rebuilds the
  // rows from it.
  g_consoleList = {Console("192.168.1.7", "王老师", "八年级期中", 0), Console("192.168.1.9", "赵老师", "七年级", 0)};
  ::PostMessage(g_hSelectIPWnd, kWmSelectIpRefreshed, 2, 0);
  Pump();
  EXPECT_FALSE(chooser->m_pm.FindControl("maskWrap")->IsVisible());
  EXPECT_EQ(ListOf(chooser)->GetCount(), 2);
}

TEST_F(ChooserTest, ARowClickOrASecondSearchDuringASearchIsIgnored) {
  g_consoleList = {Console("192.168.1.7", "王老师", "八年级期中", 0),
                   Console("192.168.1.8", "李老师", "九年级模拟", 12)};
  int refreshes = 0;
  CSelectIPWnd::s_startRefresh = [&] { ++refreshes; };
  HWND hc = 0;
  CSelectIPWnd* chooser = Open(&hc);
  Click(hc, chooser->m_pm.FindControl("refreshIP"));
  Click(hc, chooser->m_pm.FindControl("refreshIP"));
  EXPECT_EQ(refreshes, 1);
  // The search thread's list arrives while the old rows are still shown.
  PublishConsoleList({Console("192.168.1.9", "赵老师", "七年级", 4)});
  // Row 1 is still on screen, but the new list has only index 0, so acting on this click would
  // read past its end.
  Click(hc, ListOf(chooser)->GetItemAt(1));
  Pump();
  EXPECT_TRUE(::IsWindow(hc));
  EXPECT_TRUE(frame.posts.empty());
  ::PostMessage(g_hSelectIPWnd, kWmSelectIpRefreshed, 2, 0);
  Pump();
  // One row although the message carried 2: the count follows the list.
  ASSERT_EQ(ListOf(chooser)->GetCount(), 1);
  Click(hc, ListOf(chooser)->GetItemAt(0));
  Pump();
  EXPECT_FALSE(::IsWindow(hc));
  EXPECT_EQ(g_consoleIp, "192.168.1.9");
}

}  // namespace
