// The student client's small-window skins lay out without overlapping
// controls or controls outside the window (drawn to PNG for a person to
// look at when VUDAZE_PNG_DIR is set).
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/Student/student_test_support.h"

namespace {

class SkinWnd : public WindowImplBase {
 public:
  explicit SkinWnd(std::string skin) : skin_(std::move(skin)) {}
  CDuiString GetSkinFile() override { return skin_; }
  LPCTSTR GetWindowClassName() const override { return "SkinWnd"; }

 private:
  std::string skin_;
};

bool Overlap(const RECT& a, const RECT& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

void CollectLayoutFaults(CControlUI* c, const RECT& client, std::vector<std::string>* faults) {
  if (!c->IsVisible()) return;
  const RECT& r = c->GetPos();
  if (r.left < 0 || r.top < 0 || r.right > client.right || r.bottom > client.bottom)
    faults->push_back("outside: " + std::string(c->GetName()));
  auto* box = static_cast<CContainerUI*>(c->GetInterface("Container"));
  if (!box) return;
  for (int i = 0; i < box->GetCount(); ++i) {
    CControlUI* a = box->GetItemAt(i);
    if (!a->IsVisible() || a->IsFloat()) continue;
    for (int j = i + 1; j < box->GetCount(); ++j) {
      CControlUI* b = box->GetItemAt(j);
      if (b->IsVisible() && !b->IsFloat() && Overlap(a->GetPos(), b->GetPos()))
        faults->push_back("overlap: " + std::string(a->GetName()) + " / " + std::string(b->GetName()));
    }
    CollectLayoutFaults(a, client, faults);
  }
}

TEST(StudentSkinTest, SmallWindowSkinsLayOutWithoutOverlaps) {
  UseRealSkins();
  const char* keep = std::getenv("VUDAZE_PNG_DIR");
  for (const char* skin : {"pop_wnd.xml", "quit_wnd.xml", "answer_pop_wnd.xml", "ip_wnd.xml", "selectIP_wnd.xml",
                           "mask.xml"}) {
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
