// The student client's small-window skins lay out without overlapping
// controls or controls outside the window (drawn to PNG for a person to
// look at when VUDAZE_PNG_DIR is set).
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/Student/student_test_support.h"
#include "tests/support/skin_layout.h"

namespace {

using testsupport::CollectLayoutFaults;
using testsupport::SkinWnd;

TEST(StudentSkinTest, SmallWindowSkinsLayOutWithoutOverlaps) {
  UseRealSkins();
  const char* keep = std::getenv("VUDAZE_PNG_DIR");
  for (const char* skin :
       {"pop_wnd.xml", "quit_wnd.xml", "answer_pop_wnd.xml", "ip_wnd.xml", "selectIP_wnd.xml", "mask.xml"}) {
    for (int page = 0; page < 2; ++page) {
      SkinWnd w(skin);
      HWND h = w.Create(0, "skin", UI_WNDSTYLE_DIALOG, 0);
      ASSERT_NE(h, 0u) << skin;
      if (auto* tab = static_cast<CTabLayoutUI*>(w.m_pm.FindControl("tab"))) tab->SelectItem(page);
      if (CControlUI* c = w.m_pm.FindControl("errText")) c->SetVisible(true);
      if (CControlUI* c = w.m_pm.FindControl("msgText")) c->SetText("本题还未作答，确定进入下一题吗？");
      w.ShowWindow(true, true);
      PumpUntilPaint(h);
      w.m_pm.UpdateLayout();
      RECT client;
      ::GetClientRect(h, &client);
      std::vector<std::string> faults;
      CollectLayoutFaults(w.m_pm.GetRoot(), client, &faults);
      EXPECT_TRUE(faults.empty()) << skin << ": " << (faults.empty() ? "" : faults.front());
      if (keep) {
        EXPECT_TRUE(w.m_pm.RenderToPng(std::string(keep) + "/student_" + std::to_string(page) + "_" + skin + ".png"));
      }
      CloseWnd(h);
    }
  }
}

}  // namespace
