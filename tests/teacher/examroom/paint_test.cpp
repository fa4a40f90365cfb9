// The exam room over its real skin, headless: a mask just shown paints
// before a window that takes long to build opens, and a close asked for
// meanwhile still comes, afterwards.
#include <gtest/gtest.h>

#include "teacher/database/database.h"
#include "teacher/examroom/listwnd.h"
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

}  // namespace
