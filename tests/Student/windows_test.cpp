// The student client's window base and small windows over their real skins:
// the quit window's password check, the message boxes, masks, the manual
// address window.
#include <gtest/gtest.h>

#include "Student/answerpopwnd.h"
#include "protocol/exitpassword.h"
#include "Student/ippopwnd1.h"
#include "Student/maskwnd.h"
#include "Student/popwnd1.h"
#include "Student/quitwnd1.h"
#include "Student/sessionstate.h"
#include "tests/Student/student_test_support.h"

namespace {

// Opens a fresh StudentFrame for each test and publishes its handle in g_hStudentMainWnd. The exam
// number and exit password are globals too, so TearDown empties them: a digest set by one test
// would otherwise decide what the quit window accepts in the next.
class StudentWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseRealSkins();
    h = OpenFrame(frame);
    ASSERT_NE(h, 0u);
    g_hStudentMainWnd = h;
  }
  void TearDown() override {
    // The global goes back to 0 before the window closes, so it does not name a window that is
    // being destroyed.
    g_hStudentMainWnd = 0;
    g_exitPassword.clear();
    g_examNoText.clear();
    CloseWnd(h);
  }
  StudentFrame frame;
  HWND h = 0;
};

TEST(ExitPasswordTest, DigestIsSha256HexOfExamNumberThenPassword) {
  // The two arguments join to "abc", and the expected value is the well-known SHA-256 of those
  // three bytes. No separator or length goes in between, so one added to the digest would fail
  // here.
  EXPECT_EQ(proto::ExitPasswordDigest("ab", "c"), "ba7636373b41d9e2f21ad155e806639ad2ece9a3b7841b1c721466f4d865d212");
  EXPECT_EQ(proto::ExitPasswordDigest("2026121308300112345", "Proctor8"),
            "67c3fc464aa11997b971d026bf9c36338337747ee3bd0150e783ad6276113861");
}

TEST_F(StudentWindowTest, QuitWindowTakesOnlyTheExitPasswordOfThisExam) {
  g_examNoText = "2026121308300112345";
  g_exitPassword = proto::ExitPasswordDigest(g_examNoText, "Proctor8");
  struct Attempt {
    const char* typed;
    bool enter;
  };
  // Wrong: another case, a trailing blank, the digest itself, nothing; right last, by Enter.
  std::vector<Attempt> attempts = {
      {"proctor8", false}, {"Proctor8 ", true}, {g_exitPassword.c_str(), false}, {"", false}, {"Proctor8", true}};
  // One entry per refused attempt. The accepted one returns before either push_back, so five
  // attempts leave four entries.
  std::vector<bool> errShown, errAfterFocus;
  size_t next = 0;
  // Makes one attempt each time the quit window is reported shown. ShowModal blocks the test body,
  // so the typing has to happen in here. A refused attempt leaves the window open and step arms
  // itself again for the next one; it is a named std::function so that it can refer to itself.
  std::function<void(HWND, CPaintManagerUI&)> step = [&](HWND q, CPaintManagerUI& pm) {
    auto* edit = static_cast<CEditUI*>(pm.FindControl("edit"));
    const Attempt& a = attempts[next++];
    edit->SetFocus();
    edit->SetText("");
    TypeText(q, a.typed);
    if (a.enter)
      PressKey(q, VK_RETURN);
    else
      Click(q, pm.FindControl("confirm"));
    Pump();
    // The right password has closed the window, so pm must not be touched any more. Returning
    // without arming step again also keeps next from running past the end of attempts.
    if (!::IsWindow(q)) return;
    errShown.push_back(pm.FindControl("errText")->IsVisible());
    // Focus goes to another control first, so that the field really gains it anew; that gain is
    // what takes the error text away.
    pm.FindControl("cancel")->SetFocus();
    edit->SetFocus();
    errAfterFocus.push_back(pm.FindControl("errText")->IsVisible());
    WhenShown("quit_wnd.xml", step);
  };
  WhenShown("quit_wnd.xml", step);
  EXPECT_EQ((new CQuitWnd1(frame.m_pm.GetRoot()))->ShowModal(), 1);
  // Shows that the window closed on the fifth attempt and not on an earlier, wrong one.
  EXPECT_EQ(next, attempts.size());
  EXPECT_EQ(errShown, std::vector<bool>(4, true));
  EXPECT_EQ(errAfterFocus, std::vector<bool>(4, false));
}

TEST_F(StudentWindowTest, QuitWindowCancelsWithTwoAndRefusesEverythingWithoutAPassword) {
  g_examNoText = "2026121308300112345";
  // With no password set, an empty entry equals the stored text, yet it must be refused. The
  // window stays open with its error text, and the cancel click then ends it with 2.
  g_exitPassword.clear();
  bool errShown = false;
  WhenShown("quit_wnd.xml", [&](HWND q, CPaintManagerUI& pm) {
    Click(q, pm.FindControl("confirm"));  // empty entry, empty digest
    errShown = pm.FindControl("errText")->IsVisible();
    Click(q, pm.FindControl("cancel"));
  });
  EXPECT_EQ((new CQuitWnd1(frame.m_pm.GetRoot()))->ShowModal(), 2);
  EXPECT_TRUE(errShown);
}

// Confirm boxes offer both buttons and return 1 or 2; warning and success boxes hide cancelBtn and
// return 1. The results are gathered inside the callback, because the box is gone once the show
// call returns.
TEST_F(StudentWindowTest, MessageBoxKindsAndResults) {
  struct Case {
    std::function<UINT(CPopWnd1*)> show;
    const char* button;
    UINT result;
    const char* icon;
    bool cancelShown;
  } cases[] = {
      {[](CPopWnd1* p) { return p->ShowConfirm("确定要交卷吗？"); }, "confirmBtn", 1, "confrimIocnBtn", true},
      {[](CPopWnd1* p) { return p->ShowConfirm("确定要交卷吗？"); }, "cancelBtn", 2, "confrimIocnBtn", true},
      {[](CPopWnd1* p) { return p->ShowWarning("网络异常"); }, "confirmBtn", 1, "warningIocnBtn", false},
      {[](CPopWnd1* p) { return p->ShowSuccess("提交成功"); }, "confirmBtn", 1, "successIocnBtn", false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> icons;
    bool cancelShown = false;
    WhenShown("pop_wnd.xml", [&](HWND box, CPaintManagerUI& pm) {
      // The five names differ only in spelling and are separate controls, each of which must exist
      // in the skin since the result is used at once. Listing those visible proves that exactly
      // one icon shows: for ShowConfirm that is confrimIocnBtn, while confrimIconBtn stays hidden.
      for (const char* i : {"confrimIconBtn", "warningIocnBtn", "successIconBtn", "confrimIocnBtn", "successIocnBtn"})
        if (pm.FindControl(i)->IsVisible()) icons.push_back(i);
      cancelShown = pm.FindControl("cancelBtn")->IsVisible();
      // The box is modal by disabling the main window, which must be enabled again by the time the
      // result comes back.
      EXPECT_FALSE(::IsWindowEnabled(h));
      PostClick(box, pm.FindControl(c.button));
    });
    EXPECT_EQ(c.show(new CPopWnd1(frame.m_pm.GetRoot())), c.result) << c.icon << c.button;
    EXPECT_EQ(icons, std::vector<std::string>{c.icon});
    EXPECT_EQ(cancelShown, c.cancelShown);
    EXPECT_TRUE(::IsWindowEnabled(h));
  }
}

TEST_F(StudentWindowTest, AnswerQuestionConfirmsOrCancels) {
  for (auto [button, result] : {std::pair<const char*, int>{"confirmBtn", 1}, {"cancelBtn", 2}}) {
    std::string question;
    // button is captured by an initialiser because a structured binding itself could not be
    // captured before C++20.
    WhenShown("answer_pop_wnd.xml", [&, button = button](HWND box, CPaintManagerUI& pm) {
      question = pm.FindControl("msgText")->GetText();
      PostClick(box, pm.FindControl(button));
    });
    EXPECT_EQ((new CAnswerPopWnd(frame.m_pm.GetRoot()))->ShowModal("本题还未作答，确定进入下一题吗？"), result);
    EXPECT_EQ(question, "本题还未作答，确定进入下一题吗？");
  }
}

TEST_F(StudentWindowTest, WarningTipLeavesTheMaskForTheCaller) {
  WhenShown("pop_wnd.xml", [&](HWND box, CPaintManagerUI& pm) {
    // The mask is already in the frame's tree while the box is up, so the dimming comes first.
    EXPECT_NE(frame.m_pm.FindControl("mask"), nullptr);
    PostClick(box, pm.FindControl("confirmBtn"));
  });
  EXPECT_EQ(frame.ShowWarningTip("请先完成声音测试"), 1u);
  CControlUI* mask = frame.m_pm.FindControl("mask");
  ASSERT_NE(mask, nullptr);
  // The colour is ARGB: alpha 0x66 is 102 of 255, a black of 40 percent.
  EXPECT_EQ(mask->GetBkColor(), 0x66000000u);
  frame.HideMask();
  frame.HideMask();  // a second time: nothing
  EXPECT_EQ(frame.m_pm.FindControl("mask"), nullptr);
}

TEST_F(StudentWindowTest, MaskedPopCoversTheWindowAndOwnsTheBox) {
  RECT frameRect, maskRect{};
  HWND boxOwner = 0, maskWnd = 0;
  WhenShown("pop_wnd.xml", [&](HWND box, CPaintManagerUI& pm) {
    // The mask here is a window of its own, not a control in the frame. Its handle, rectangle and
    // ownership are read while the box is open, since the mask window closes with the answer.
    maskWnd = FindShown("CMaskWnd");
    ::GetWindowRect(maskWnd, &maskRect);
    boxOwner = ::GetWindowOwner(box);
    PostClick(box, pm.FindControl("confirmBtn"));
  });
  // The result is 0 although confirmBtn was clicked, unlike the 1 that CPopWnd1 gives for the same
  // button.
  EXPECT_EQ(ShowMaskedPop(frame.m_pm, "考试机已被锁定"), 0);
  Pump();
  ::GetWindowRect(h, &frameRect);
  ASSERT_NE(maskWnd, 0u);
  EXPECT_EQ(boxOwner, maskWnd);
  EXPECT_EQ(maskRect.left, frameRect.left);
  EXPECT_EQ(maskRect.top, frameRect.top);
  EXPECT_EQ(maskRect.right - maskRect.left, frameRect.right - frameRect.left);
  EXPECT_EQ(maskRect.bottom - maskRect.top, frameRect.bottom - frameRect.top);
  EXPECT_FALSE(::IsWindow(maskWnd));  // closed once the box was answered
}

TEST_F(StudentWindowTest, BaseSwallowsCloseCommandsAndDragsByTheCaptionExceptButtons) {
  ::SendMessage(h, WM_SYSCOMMAND, SC_CLOSE, 0);
  // Lets any posted close run, so that the next check would notice it.
  Pump();
  EXPECT_TRUE(::IsWindow(h));
  EXPECT_EQ(::SendMessage(h, WM_KEYDOWN, VK_RETURN, 0), 0);
  RECT wr;
  ::GetWindowRect(h, &wr);
  // WM_NCHITTEST takes screen coordinates, so the window's corner is added to each point. The
  // window has no system caption or frame, which makes that corner the client origin as well.
  auto at = [&](POINT p) { return ::SendMessage(h, WM_NCHITTEST, 0, MAKELPARAM(wr.left + p.x, wr.top + p.y)); };
  auto centre = [&](const char* name) { return CenterOf(frame.m_pm.FindControl(name)); };
  EXPECT_EQ(at(centre("titleLab")), HTCAPTION);
  EXPECT_EQ(at(centre("titleText")), HTCAPTION);  // only buttons are exempt here
  EXPECT_EQ(at(centre("closeBtn")), HTCLIENT);
  EXPECT_EQ(at(centre("okBtn")), HTCLIENT);
  EXPECT_EQ(at(POINT{0, 150}), HTCLIENT);  // no size box
  EXPECT_EQ(at(POINT{0, 0}), HTCAPTION);   // the caption reaches the corner
}

TEST_F(StudentWindowTest, AddressWindowSubmitsOnlyFromItsAddressPage) {
  auto* ip = new CIpPopWnd1;  // deletes itself
  HWND w = ip->CreateWnd(h);
  ASSERT_NE(w, 0u);
  // The window has to be laid out before clicks can be aimed at its controls.
  PumpUntilPaint(w);
  auto* tab = static_cast<CTabLayoutUI*>(ip->m_pm.FindControl("tab"));
  EXPECT_EQ(tab->GetCurSel(), 0);
  PressKey(w, VK_RETURN);  // page 0: nothing
  EXPECT_TRUE(::IsWindow(w));
  EXPECT_TRUE(frame.posts.empty());

  Click(w, ip->m_pm.FindControl("setIpBtn"));
  EXPECT_EQ(tab->GetCurSel(), 1);
  // The address page has only just been selected; its fields need their positions before Click can
  // aim at ip_addr.
  ip->m_pm.UpdateLayout();
  Click(w, ip->m_pm.FindControl("ip_addr"));
  TypeText(w, "192.168.1.20");
  PressKey(w, VK_RETURN);  // page 1: submits, the fields unchecked (port empty)
  Pump();
  EXPECT_FALSE(::IsWindow(w));
  // The address travels in the two globals and the message carries only zeros, so the globals must
  // be set by the time the main window handles kMtTypedIp.
  EXPECT_EQ(g_typedIp, "192.168.1.20");
  EXPECT_EQ(g_typedPort, "");
  EXPECT_EQ(frame.posts, (std::vector<std::pair<WPARAM, LPARAM>>{{kMtTypedIp, 0}}));
}

TEST_F(StudentWindowTest, AddressWindowCloseAndCancelMeanQuit) {
  for (const char* button : {"closeBtn", "cancel"}) {
    // The frame outlives both rounds; without this the second would find two kMtQuit entries where
    // one is expected.
    frame.posts.clear();
    auto* ip = new CIpPopWnd1;
    HWND w = ip->CreateWnd(h);
    ASSERT_NE(w, 0u);
    PumpUntilPaint(w);
    Click(w, ip->m_pm.FindControl(button));
    Pump();
    EXPECT_FALSE(::IsWindow(w)) << button;
    EXPECT_EQ(frame.posts, (std::vector<std::pair<WPARAM, LPARAM>>{{kMtQuit, 0}})) << button;
  }
}

}  // namespace
