// The seat a console gives this machine in its version reply stays with that
// console in the discovery list: choosing the console again from the
// chooser brings that seat, not the one its discovery reply carried.
#include <gtest/gtest.h>

#include "Student/discovery.h"
#include "Student/selectipwnd.h"
#include "Student/sessionstate.h"
#include "tests/Student/student_test_support.h"

namespace {

FoundConsole Listed(const std::string& ip, int seat) {
  FoundConsole c;
  c.ip = ip;
  c.port = 30001;
  c.reply.teacher_name = "王老师";
  c.reply.seat_no = seat;
  return c;
}

class ConsoleSeat : public ::testing::Test {
 protected:
  void SetUp() override {
    UseRealSkins();
    owner = OpenFrame(frame);
    ASSERT_NE(owner, 0u);
    g_hStudentMainWnd = owner;
  }
  void TearDown() override {
    g_consoleList.clear();
    g_hStudentMainWnd = 0;
    CloseWnd(owner);
  }
  // Chooses the row in a new chooser, as the student clicks it.
  void Choose(int row) {
    auto* chooser = new CSelectIPWnd;
    ASSERT_TRUE(chooser->ShowAt(owner, POINT{20, 30}));
    HWND h = chooser->GetHWND();
    PumpUntilPaint(h);
    auto* list = static_cast<CListUI*>(chooser->m_pm.FindControl("detailList"));
    Click(h, list->GetItemAt(row));
    Pump();
  }
  StudentFrame frame;
  HWND owner = 0;
};

TEST_F(ConsoleSeat, TheVersionRepliesSeatIsKeptForItsConsoleOnly) {
  struct Case {
    const char* what;
    int replySeat;  // the version reply's seat
    int row;        // then chosen again
    int seat;       // the seat the machine has then
  } cases[] = {
      {"the console that gave the seat", 5, 0, 5},
      {"another console keeps its own", 5, 1, 9},
      {"no seat in the reply keeps the listed one", 0, 0, 3},
      {"a taken seat keeps the listed one", -1, 0, 3},
  };
  for (const Case& c : cases) {
    g_consoleList = {Listed("192.168.1.7", 3), Listed("192.168.1.8", 9)};
    g_consoleIp = "192.168.1.7";
    RecordConsoleSeat(g_consoleList, g_consoleIp, c.replySeat);
    frame.posts.clear();
    ASSERT_NO_FATAL_FAILURE(Choose(c.row));
    EXPECT_EQ(g_seatNo, c.seat) << c.what;
    EXPECT_EQ(frame.posts, (std::vector<std::pair<WPARAM, LPARAM>>{{kMtUpdateSeatNo, c.seat}, {kMtUdpOk, 0}}))
        << c.what;
  }
}

}  // namespace
