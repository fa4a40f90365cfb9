// The exam room over its real skin, headless: a mask just shown paints
// before a window that takes long to build opens, and a close asked for
// meanwhile still comes, afterwards; its clocks and network label lay the
// window out or paint it only for what they change.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/curlmulti.h"
#include "platform/win/payload.h"
#include "teacher/database/database.h"
#include "teacher/examroom/listwnd.h"
#include "teacher/foundation/globalstate.h"
#include "teacher/foundation/tool.h"
#include "tests/support/tempdir.h"
#include "tests/teacher/windows/window_test_support.h"

namespace {

class PumpUntilPainted : public ::testing::Test {
 protected:
  void SetUp() override {
    UseRealSkins();
    ASSERT_TRUE(CDatabase::GetInstance()->Open(dir_.path()));
    h_ = OpenWnd(wnd_);
    ASSERT_NE(h_, 0u);
  }
  void TearDown() override {
    if (::IsWindow(h_)) ::DestroyWindow(h_);
    CDatabase::GetInstance()->Close();
  }
  bool Queued(UINT message, MSG* msg) { return ::PeekMessage(msg, h_, message, message, PM_REMOVE) != FALSE; }

  testsupport::TempDir dir_;
  CListWnd wnd_;
  HWND h_ = 0;
};

TEST_F(PumpUntilPainted, TheMaskPaintsAndACloseWaitsUntilAfterwards) {
  ::PostMessage(h_, WM_CLOSE, 7, 0);
  wnd_.ShowMask(true);
  wnd_.pumpUntilPainted();
  ASSERT_TRUE(::IsWindow(h_));
  EXPECT_TRUE(wnd_.m_pm.FindControl("maskWrap")->IsVisible());
  MSG msg{};
  EXPECT_FALSE(Queued(WM_PAINT, &msg)) << "the paint was dispatched";
  ASSERT_TRUE(Queued(WM_CLOSE, &msg)) << "the close comes again";
  EXPECT_EQ(msg.wParam, 7u);
}

// A window that is not shown gets no paint: nothing is waited for.
TEST_F(PumpUntilPainted, AHiddenWindowIsNotWaitedFor) {
  ::ShowWindow(h_, SW_HIDE);
  ::PostMessage(h_, WM_CLOSE, 3, 0);
  wnd_.ShowMask(true);
  wnd_.pumpUntilPainted();
  MSG msg{};
  ASSERT_TRUE(Queued(WM_CLOSE, &msg)) << "nothing was dispatched";
  EXPECT_EQ(msg.wParam, 3u);
}

// A window that shows nothing new is neither laid out nor painted again:
// the entered exam's countdown sets the clock's widths and colours once, and
// a tick that leaves them as they are lays nothing out (the seconds' text
// alone repaints); a network report of the same quality paints nothing.
class IdleExamRoom : public PumpUntilPainted {
 protected:
  // The exam list holds 9001, running for another 125 hours (a three-digit
  // hour: the clock's widths differ from the skin's), and the teacher
  // enters it. The hour keeps its three digits for a day of the test's
  // time, however slowly the machine gets from here to the window's ticks.
  void EnterLongExam() {
    const int64_t now = GetNowTime();
    auto reply = std::make_unique<CurlRequest>();
    reply->response = R"({"status":0,"data":[{"id":9001,"title":"口语","duration":1800,"start_time":)" +
                      std::to_string(now - 3600) + R"(,"end_time":)" + std::to_string(now + 125 * 3600) + "}]}";
    wnd_.onExamList(win_payload::Box(
        reply.release(), [](void* p) { delete static_cast<CurlRequest*>(p); }, typeid(CurlRequest)));
    g_examIdStr = std::string("9001");
    wnd_.checkExamTime();
  }
  void TearDown() override {
    g_examIdStr = std::string();
    PumpUntilPainted::TearDown();
  }
  // Paints what is waiting to be painted, and nothing else: the window's
  // server ping may have reported meanwhile, and its report stays queued.
  void PaintWaiting() {
    MSG msg{};
    while (Queued(WM_PAINT, &msg)) ::DispatchMessage(&msg);
  }
};

TEST_F(IdleExamRoom, AnUnchangedCountdownTickLaysNothingOut) {
  EnterLongExam();
  wnd_.countdownTick();
  CControlUI* wrap = wnd_.m_pm.FindControl("networkWrap");
  ASSERT_NE(wrap, nullptr);
  EXPECT_EQ(wrap->GetFixedWidth(), 335);
  wnd_.m_pm.UpdateLayout();
  ASSERT_FALSE(wnd_.m_pm.IsUpdateNeeded());
  for (int tick = 0; tick < 3; ++tick) {
    wnd_.countdownTick();
    EXPECT_FALSE(wnd_.m_pm.IsUpdateNeeded()) << "tick " << tick << " lays the window out again";
    wnd_.m_pm.UpdateLayout();
  }
}

TEST_F(IdleExamRoom, TheSameNetworkQualityPaintsNothing) {
  // The label shows on the entered exam's page.
  auto* tab = static_cast<CTabLayoutUI*>(wnd_.m_pm.FindControl("tab"));
  ASSERT_NE(tab, nullptr);
  tab->SelectItem(1);
  wnd_.showNetworkQuality(40);
  ASSERT_TRUE(wnd_.m_pm.FindControl("networkLy")->IsVisible());
  PaintWaiting();
  wnd_.showNetworkQuality(60);  // 良好 again
  MSG msg{};
  EXPECT_FALSE(Queued(WM_PAINT, &msg)) << "the label was drawn again";
  wnd_.showNetworkQuality(150);  // 一般: a change is drawn
  EXPECT_TRUE(Queued(WM_PAINT, &msg));
}

}  // namespace
