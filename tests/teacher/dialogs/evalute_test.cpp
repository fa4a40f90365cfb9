// The scoring summary and the training prompt: the name's width rule, the
// labels, the buttons of each kind and what the prompt posts.
#include "teacher/dialogs/evalutewnd.h"
#include "tests/teacher/dialogs/support.h"

namespace {

using testsupport::PumpUntil;

// The widths fit 16 * (bytes / 2 + 1) with integer division. 5 bytes give 16 * 3 = 48, 29 bytes
// give 16 * 15 = 240, and an empty name still gets 16. An odd last byte therefore adds nothing.
TEST(EvaluteWidth, NameWidthFollowsTheGbkBytesOfTheName) {
  struct Case {
    const char* name;
    int width;
  } cases[] = {
      {"", 16},
      {"期中听说", 80},                         // 8 GBK bytes (12 in UTF-8)
      {"Unit1", 48},                            // 5 bytes
      {"xxxxxxxxxxxxxxxxxxxxxxxxxxxxx", 240},   // 29 bytes
      {"一二三四五六七八九十一二三四五", 256},  // 30 bytes: the cap
  };
  // The name is streamed so that a failure shows which case broke.
  for (const Case& c : cases) EXPECT_EQ(CEvaluteWnd::NameWidth(c.name), c.width) << c.name;
}

using EvaluteTest = dlgtest::DialogFixture;

TEST_F(EvaluteTest, SummaryShowsTheSessionAndClosesWithConfirm) {
  auto* w = new CEvaluteWnd({"期中听说", 3, 28, 2});
  HWND h = OpenWnd(*w, owner);
  ASSERT_NE(h, 0u);
  CPaintManagerUI& pm = w->m_pm;
  EXPECT_EQ(pm.FindControl("exam_name")->GetText(), "期中听说");
  // NameWidth gives 80 for these 8 GBK bytes; the control holds one more than that.
  EXPECT_EQ(pm.FindControl("exam_name")->GetMinWidth(), 81);
  EXPECT_EQ(pm.FindControl("space")->GetMinWidth(), 116);
  // Minimum and maximum are both checked because only the equal pair fixes the spacer at 116.
  EXPECT_EQ(pm.FindControl("space")->GetMaxWidth(), 116);
  EXPECT_EQ(pm.FindControl("exam_num")->GetText(), "3场");
  EXPECT_EQ(pm.FindControl("finish_num")->GetText(), "28人");
  EXPECT_EQ(pm.FindControl("err_num")->GetText(), "2人");
  Click(h, pm.FindControl("confirmBtn"));
  // After the click only the handle is looked at, not w or pm, since the window may be gone by
  // then.
  EXPECT_TRUE(PumpUntil([&] { return !::IsWindow(h); }));
}

TEST_F(EvaluteTest, PromptKindsChooseTheirButtonAndOnlyLookGradePosts) {
  const std::string text = CEvaluteWndEx::FinishedText("口语练习", 2, 30, 1);
  EXPECT_EQ(text, "<f 2>口语练习/第2场 <n>30人评分完成，1人评分异常</f>");
  struct Case {
    int kind;
    const char* button;
    UINT result;
    bool posts;
  } cases[] = {
      {1, "lookGrade", 1, true},
      {1, "closeBtn", 2, false},
      {2, "ok", 2, false},
      {2, "closeBtn", 2, false},
  };
  for (const Case& c : cases) {
    // The owner window lives through all four cases, so an earlier post would be counted again
    // without this.
    ownerWnd.posts.clear();
    auto* w = new CEvaluteWndEx();
    ASSERT_NE(w->CreateWnd(owner, c.kind, text), 0u);
    bool lookShown = false, okShown = false;
    std::string content;
    // Has to be set up before ShowModal, which does not return until the prompt closes. The
    // control states are copied out here because the controls cannot be relied on afterwards.
    WhenShownClick("evalute_wndEx.xml", c.button, [&](HWND, CPaintManagerUI& pm) {
      lookShown = pm.FindControl("lookGrade")->IsVisible();
      okShown = pm.FindControl("ok")->IsVisible();
      content = pm.FindControl("content0")->GetText();
    });
    EXPECT_EQ(w->ShowModal(), c.result) << c.button;
    // Lets a posted message reach the owner first; otherwise the check for no posts could pass
    // with one still queued.
    Pump();
    EXPECT_EQ(lookShown, c.kind == 1);
    EXPECT_EQ(okShown, c.kind == 2);
    EXPECT_EQ(content, text);
    if (c.posts) {
      ASSERT_EQ(ownerWnd.posts.size(), 1u);
      EXPECT_EQ(ownerWnd.posts[0], (std::pair<WPARAM, LPARAM>{StartProxyCb, 0}));
    } else {
      EXPECT_TRUE(ownerWnd.posts.empty()) << c.button;
    }
  }
}

}  // namespace
