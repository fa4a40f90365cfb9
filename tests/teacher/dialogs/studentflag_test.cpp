// The flag window and the yes/no box: what they show, what the flag window
// posts on OK and cancel, and the modal results.
#include <memory>

#include "platform/win/payload.h"
#include "teacher/dialogs/logoutstudentwnd.h"
#include "teacher/dialogs/studentflagresult.h"
#include "teacher/dialogs/studentflagwnd.h"
#include "tests/teacher/dialogs/support.h"

namespace {

using testsupport::PumpUntil;

// Keeps the flag results posted to it.
class ResultOwner : public CBaseWnd {
 public:
  ResultOwner() : CBaseWnd(kConsoleWindow) {}
  std::vector<StudentFlagResult> results;
  CDuiString GetSkinFile() override { return FixtureSkin("frame.xml"); }
  // Takes a message only when both the id and the callback code match, and leaves others to the
  // normal handling. The payload is taken out of the LPARAM and copied into results. A matching
  // message without a payload still counts as handled but adds no entry, so waits on the size of
  // results would not end.
  bool OnCustomMessage(UINT m, WPARAM w, LPARAM l) override {
    if (m != WM_LISTWND_CB || w != SetStudentFlagCb) return false;
    if (auto r = TakePayload<StudentFlagResult>(l)) results.push_back(*r);
    return true;
  }
};

// Sets only the identity fields. The flag and handling that the tests later find in a result
// therefore come from the choices made in the window.
StudentData Student(const char* uid, const char* uname, const char* name) {
  StudentData s;
  s.uidStr = uid;
  s.unameStr = uname;
  s.realNameStr = name;
  return s;
}

// Each test opens the flag window through Run, works its controls from a callback inside the modal
// loop, and then reads what reached ownerWnd. The owner is made first and closed last, since it
// receives the posted result after the flag window has ended.
class StudentFlagTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseRealSkins();
    owner = OpenWnd(ownerWnd);
    ASSERT_NE(owner, 0u);
  }
  void TearDown() override { CloseWnd(owner); }

  // Opens the window for the students, lets act drive it, and returns the
  // modal result.
  UINT Run(std::vector<StudentData> students, bool batch, std::function<void(HWND, CPaintManagerUI&)> act) {
    auto* w = new CStudentFlagWnd();
    if (!w->CreateWnd(owner, WM_LISTWND_CB, SetStudentFlagCb, std::move(students), batch)) {
      ADD_FAILURE() << "the flag window was not made";
      // 99 is neither the OK result 1 nor the cancel result 2, so the caller's check of the result
      // fails as well.
      return 99;
    }
    // The callback has to be registered before ShowModal, which returns only when the window ends.
    // For the same reason act must finish with a click that closes the window, or the test hangs.
    WhenShown("student_flag_wnd.xml", std::move(act));
    return w->ShowModal();
  }
  static CComboUI* Combo(CPaintManagerUI& pm, const char* name) { return static_cast<CComboUI*>(pm.FindControl(name)); }
  // Joins the shown text and the user data of each item, so one comparison covers order, wording
  // and the code behind it, as in "作弊=2".
  static std::vector<std::string> Items(CComboUI* c) {
    std::vector<std::string> out;
    for (int i = 0; i < c->GetCount(); ++i)
      out.push_back(c->GetItemAt(i)->GetText() + "=" + c->GetItemAt(i)->GetUserData());
    return out;
  }

  ResultOwner ownerWnd;
  HWND owner = 0;
};

TEST_F(StudentFlagTest, OneStudentIsNamedAndBothChoicesAreNeeded) {
  // The controls exist only while the modal loop runs, so their values are kept here and checked
  // afterwards. The starting values differ from most of the expected ones, for example 0 against a
  // selection of -1 and 99 against 0 posts, so a callback that never ran cannot pass.
  struct Seen {
    std::string uname, realName, flagHint, handleHint, flagHintAfterChoice;
    bool unameShown = false;
    std::vector<std::string> flags, handlings;
    int flagSel = 0, handleSel = 0;
    size_t postsBeforeOk = 99;
  } seen;
  UINT result = Run({Student("301", "s301", "张三")}, false, [&](HWND h, CPaintManagerUI& pm) {
    seen.uname = pm.FindControl("unameLab")->GetText();
    seen.unameShown = pm.FindControl("unameLab")->IsVisible();
    seen.realName = pm.FindControl("realNameLab")->GetText();
    seen.flags = Items(Combo(pm, "stuFlagCb"));
    seen.handlings = Items(Combo(pm, "handleStCb"));
    seen.flagSel = Combo(pm, "stuFlagCb")->GetCurSel();
    seen.handleSel = Combo(pm, "handleStCb")->GetCurSel();
    Combo(pm, "stuFlagCb")->SelectItem(1);  // 作弊
    // This OK comes with a flag but no handling. It is handled before Click returns, so the hints
    // can be read on the next lines, and the window has to stay open.
    Click(h, pm.FindControl("okBtn"));
    seen.flagHint = pm.FindControl("stuFlagLab")->GetText();
    seen.handleHint = pm.FindControl("handleStLab")->GetText();
    seen.postsBeforeOk = ownerWnd.results.size();
    Combo(pm, "handleStCb")->SelectItem(1);  // 取消资格
    // Reads the handling hint again: making the missing choice clears it, without another press of
    // OK.
    seen.flagHintAfterChoice = pm.FindControl("handleStLab")->GetText();
    // Posted, so that the window closes after this callback has returned and not while pm is still
    // in use.
    PostClick(h, pm.FindControl("okBtn"));
  });
  EXPECT_EQ(result, 1u);
  EXPECT_TRUE(seen.unameShown);
  EXPECT_EQ(seen.uname, "Vudaze号：s301");
  EXPECT_EQ(seen.realName, "姓名：张三");
  EXPECT_EQ(seen.flags, (std::vector<std::string>{"设备故障=1", "作弊=2", "违规=3", "其他=4"}));
  EXPECT_EQ(seen.handlings, (std::vector<std::string>{"重考=1", "取消资格=2"}));
  EXPECT_EQ(seen.flagSel, -1);
  EXPECT_EQ(seen.handleSel, -1);
  EXPECT_EQ(seen.flagHint, "");
  EXPECT_EQ(seen.handleHint, "请设置处理");
  EXPECT_EQ(seen.postsBeforeOk, 0u);
  EXPECT_EQ(seen.flagHintAfterChoice, "");

  // The result is posted to the owner, so it may still be in the queue when the modal call
  // returns.
  ASSERT_TRUE(PumpUntil([&] { return ownerWnd.results.size() == 1; }));
  const StudentFlagResult& r = ownerWnd.results[0];
  EXPECT_TRUE(r.confirmed);
  EXPECT_FALSE(r.endExam);
  ASSERT_EQ(r.students.size(), 1u);
  EXPECT_EQ(r.students[0].uidStr, "301");
  // Item index 1 was selected in both combos, and its user data is 2: the record carries the code
  // of the item, not its index.
  EXPECT_EQ(r.students[0].flagSt, 2);
  EXPECT_EQ(r.students[0].handleSt, 2);
}

TEST_F(StudentFlagTest, OkWithNothingChosenAsksForBoth) {
  std::string flagHint, handleHint;
  UINT result = Run({Student("1", "a", "甲")}, false, [&](HWND h, CPaintManagerUI& pm) {
    Click(h, pm.FindControl("okBtn"));
    flagHint = pm.FindControl("stuFlagLab")->GetText();
    handleHint = pm.FindControl("handleStLab")->GetText();
    // OK was refused, so the window is still open and needs the cancel to let ShowModal return.
    PostClick(h, pm.FindControl("cancelBtn"));
  });
  EXPECT_EQ(result, 2u);
  EXPECT_EQ(flagHint, "请设置标志");
  EXPECT_EQ(handleHint, "请设置处理");
}

TEST_F(StudentFlagTest, BatchHidesTheNamesAndEndsTheExam) {
  // Both start as true, so the false expected below can only come from the window.
  bool unameShown = true, realShown = true;
  UINT result = Run({Student("1", "a", "甲"), Student("2", "b", "乙")}, true, [&](HWND h, CPaintManagerUI& pm) {
    unameShown = pm.FindControl("unameLab")->IsVisible();
    realShown = pm.FindControl("realNameLab")->IsVisible();
    Combo(pm, "stuFlagCb")->SelectItem(0);
    Combo(pm, "handleStCb")->SelectItem(0);
    PostClick(h, pm.FindControl("okBtn"));
  });
  EXPECT_EQ(result, 1u);
  EXPECT_FALSE(unameShown);
  EXPECT_FALSE(realShown);
  ASSERT_TRUE(PumpUntil([&] { return ownerWnd.results.size() == 1; }));
  const StudentFlagResult& r = ownerWnd.results[0];
  EXPECT_TRUE(r.confirmed);
  EXPECT_TRUE(r.endExam);
  ASSERT_EQ(r.students.size(), 2u);
  // One choice in the window applies to each student of the batch: index 0 carries the code 1 in
  // both combos.
  for (const StudentData& s : r.students) {
    EXPECT_EQ(s.flagSt, 1);
    EXPECT_EQ(s.handleSt, 1);
  }
}

TEST_F(StudentFlagTest, CancelPostsAnUnconfirmedRecordWithoutStudents) {
  for (bool batch : {false, true}) {
    // Without this the second pass would find the first pass's result, and the wait for exactly
    // one entry would end too early or never.
    ownerWnd.results.clear();
    UINT result = Run({Student("1", "a", "甲")}, batch, [&](HWND h, CPaintManagerUI& pm) {
      // Both choices are made before the cancel, which shows that they are discarded and not sent
      // along.
      Combo(pm, "stuFlagCb")->SelectItem(0);
      Combo(pm, "handleStCb")->SelectItem(0);
      PostClick(h, pm.FindControl("cancelBtn"));
    });
    EXPECT_EQ(result, 2u);
    ASSERT_TRUE(PumpUntil([&] { return ownerWnd.results.size() == 1; }));
    EXPECT_FALSE(ownerWnd.results[0].confirmed);
    // The cancelled result still tells which mode the window was opened in, although it carries no
    // students.
    EXPECT_EQ(ownerWnd.results[0].endExam, batch);
    EXPECT_TRUE(ownerWnd.results[0].students.empty());
  }
}

TEST_F(StudentFlagTest, YesNoBoxShowsItsTextAndAnswersOneOnlyForConfirm) {
  for (auto [button, expected] : {std::pair{"confirmBtn", 1u}, std::pair{"cancelBtn", 2u}}) {
    std::string text;
    // Has to be set before ShowMsg, which blocks until the box is answered.
    WhenShownClick("logout_student_wnd.xml", button,
                   [&text](HWND, CPaintManagerUI& pm) { text = pm.FindControl("msgText")->GetText(); });
    UINT result = (new CLogoutStudentWnd(ownerWnd.m_pm.GetRoot()))->ShowMsg("确定要关闭所有考试机吗？");
    EXPECT_EQ(result, expected) << button;
    EXPECT_EQ(text, "确定要关闭所有考试机吗？");
  }
}

}  // namespace
