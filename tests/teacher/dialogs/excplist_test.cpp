// The abnormal-students list: its rows, choosing rows, marking several at
// once through the flag window, importing answer packages, and what
// "ensure", "close" and "cancel" post.
#include <cstdlib>
#include <memory>

#include "platform/win/payload.h"
#include "teacher/dialogs/excplistwnd.h"
#include "teacher/dialogs/studentflagresult.h"
#include "tests/teacher/dialogs/support.h"

namespace {

using testsupport::PumpUntil;

// Keeps the flag results and import folders posted to it.
class ResultOwner : public CBaseWnd {
 public:
  ResultOwner() : CBaseWnd(kConsoleWindow) {}
  std::vector<StudentFlagResult> results;
  std::vector<std::string> imports;
  CDuiString GetSkinFile() override { return FixtureSkin("frame.xml"); }
  // Each WM_LISTWND_CB message counts as handled, even with a code not listed here. TakePayload
  // takes the object out of the LPARAM, and an empty result is skipped instead of being stored.
  bool OnCustomMessage(UINT m, WPARAM w, LPARAM l) override {
    if (m != WM_LISTWND_CB) return false;
    if (w == SetStudentFlagCb) {
      if (auto r = TakePayload<StudentFlagResult>(l)) results.push_back(*r);
    } else if (w == ImportAnsPackCb) {
      if (auto s = TakePayload<std::string>(l)) imports.push_back(*s);
    }
    return true;
  }
};

// The uid doubles as the last part of the address, so uid "11" gives 192.168.1.11. Uids in these
// tests should therefore stay valid as an address part.
StudentData Student(const char* uid, const char* uname, const char* name, int state, int tran) {
  StudentData s;
  s.uidStr = uid;
  s.unameStr = uname;
  s.realNameStr = name;
  s.paperStr = "听说模拟一";
  s.ipStr = std::string("192.168.1.") + uid;
  s.stuSt = state;
  s.tranSt = tran;
  s.progressStr = "3/10";
  return s;
}

// The transfer states cover three outcomes of the row text: 4 has a word, 9 has none and shows
// empty, 0 shows a dash. The uids differ because rows are found by uid.
std::vector<StudentData> Three() {
  return {Student("11", "s011", "张三", 4, 4), Student("12", "s012", "李四", 1, 9),
          Student("13", "s013", "王五", 3, 0)};
}

// The result of GetInterface is used without a check, so row must be a container. The lookup stays
// inside that row, which matters because the same control names occur in every row.
CControlUI* Sub(CControlUI* row, const char* name) {
  return static_cast<CContainerUI*>(row->GetInterface("Container"))->FindSubControl(name);
}
CComboUI* Combo(CControlUI* row, const char* name) { return static_cast<CComboUI*>(Sub(row, name)); }
COptionUI* Option(CPaintManagerUI& pm, const char* name) { return static_cast<COptionUI*>(pm.FindControl(name)); }
CListUI* Rows(CPaintManagerUI& pm) { return static_cast<CListUI*>(pm.FindControl("stu_list")); }
CControlUI* Row(CPaintManagerUI& pm, int i) { return Rows(pm)->GetItemAt(i); }
// A combo with nothing selected has index -1 and gives an empty string, so unmarked rows can be
// compared as plain text.
std::string Chosen(CComboUI* c) {
  return c->GetCurSel() < 0 ? "" : std::string(c->GetItemAt(c->GetCurSel())->GetText());
}

class ExcpListTest : public ::testing::Test {
 protected:
  // The real skins have to be chosen before the first window opens, since the tests look for
  // controls by the names in those skins.
  void SetUp() override {
    UseRealSkins();
    owner = OpenWnd(ownerWnd);
    ASSERT_NE(owner, 0u);
  }
  // The variable belongs to the whole process; left set, it would hand a folder to the next test
  // that clicks "import".
  void TearDown() override {
    CloseWnd(owner);
    unsetenv("SITE_UI_FOLDER_PICKER");
  }

  // Opens the list, lets act drive it, returns the modal result.
  UINT Run(std::vector<StudentData> students, std::function<void(HWND, CPaintManagerUI&)> act) {
    // The list can live on the stack because ShowModal returns only once the dialog has ended. 99
    // is returned when creation fails, a value no test expects, as the buttons give 1 or 2.
    CExcpListWnd w;
    if (!w.CreateWnd(owner, WM_LISTWND_CB, SetStudentFlagCb, std::move(students), true)) {
      ADD_FAILURE() << "the list was not made";
      return 99;
    }
    // Registered before ShowModal, which blocks; act then runs from inside the modal loop. act
    // must end by closing the list or Run never returns.
    WhenShown("exception_list.xml", std::move(act));
    return w.ShowModal();
  }
  // The arguments are combo positions, not the values stored in the student. In the "result" combo
  // position 0 is stored as handleSt 1 and position 1 as handleSt 2, while "mark" positions 1 and
  // 2 are stored as the same flagSt.
  static void MarkAll(CPaintManagerUI& pm, int mark, int result) {
    for (int i = 0; i < Rows(pm)->GetCount(); ++i) {
      Combo(Row(pm, i), "mark")->SelectItem(mark);
      Combo(Row(pm, i), "result")->SelectItem(result);
    }
  }

  ResultOwner ownerWnd;
  HWND owner = 0;
};

TEST_F(ExcpListTest, RowsShowEachStudentAndAreNamedByUid) {
  struct RowSeen {
    std::string name, user, chosenIndex, uname, realName, title, ip, status, proc, trans, tip, mark, result;
  };
  std::vector<RowSeen> rows;
  std::string count;
  // The texts are copied while the list is open, and the checks run after it has closed.
  UINT result = Run(Three(), [&](HWND h, CPaintManagerUI& pm) {
    count = pm.FindControl("stu_num")->GetText();
    for (int i = 0; i < Rows(pm)->GetCount(); ++i) {
      CControlUI* r = Row(pm, i);
      rows.push_back({r->GetName(), r->GetUserData(), Sub(r, "chosen")->GetUserData(), Sub(r, "uname")->GetText(),
                      Sub(r, "real_name")->GetText(), Sub(r, "exam_title")->GetText(), Sub(r, "ip_addr")->GetText(),
                      Sub(r, "status")->GetText(), Sub(r, "test_proc")->GetText(), Sub(r, "trans_status")->GetText(),
                      Sub(r, "uname")->GetToolTip(), Chosen(Combo(r, "mark")), Chosen(Combo(r, "result"))});
    }
    // The click that ends the dialog is posted, so this callback can finish before the window goes
    // away.
    PostClick(h, pm.FindControl("cancel"));
  });
  EXPECT_EQ(result, 2u);
  EXPECT_EQ(count, "3");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].name, "11");
  EXPECT_EQ(rows[0].user, "11");
  // The checkbox carries the row's position counted from 0, unlike the row itself, which carries
  // the uid.
  EXPECT_EQ(rows[2].chosenIndex, "2");
  EXPECT_EQ(rows[0].uname, "s011");
  EXPECT_EQ(rows[0].realName, "张三");
  EXPECT_EQ(rows[0].title, "听说模拟一");
  EXPECT_EQ(rows[0].ip, "192.168.1.11");
  EXPECT_EQ(rows[0].status, "正在答卷");
  EXPECT_EQ(rows[0].proc, "3/10");
  EXPECT_EQ(rows[0].trans, "正在上传答案");
  EXPECT_EQ(rows[1].trans, "");  // a transfer state without a word
  EXPECT_EQ(rows[2].trans, "-");
  // The tip joins the real name and the paper title, not the login name that the cell shows.
  EXPECT_EQ(rows[0].tip, "张三 - 听说模拟一");
  EXPECT_EQ(rows[0].mark, "");
  EXPECT_EQ(rows[0].result, "");
}

TEST_F(ExcpListTest, ChoosingEveryRowChoosesAllAndOneOffUnchoosesIt) {
  std::vector<bool> allAfter;
  std::vector<bool> rowsAfterAll, rowsAfterNone;
  UINT result = Run(Three(), [&](HWND h, CPaintManagerUI& pm) {
    auto chosen = [&](int i) { return static_cast<COptionUI*>(Sub(Row(pm, i), "chosen")); };
    // Rows are chosen one by one. "all_chosen" must stay off after the first and second and switch
    // on with the third.
    for (int i = 0; i < 3; ++i) {
      Click(h, chosen(i));
      allAfter.push_back(Option(pm, "all_chosen")->IsSelected());
    }
    Click(h, chosen(1));  // off again
    allAfter.push_back(Option(pm, "all_chosen")->IsSelected());
    Click(h, chosen(1));
    allAfter.push_back(Option(pm, "all_chosen")->IsSelected());
    Click(h, Option(pm, "all_chosen"));  // all off
    for (int i = 0; i < 3; ++i) rowsAfterNone.push_back(chosen(i)->IsSelected());
    // Switching "all" off starts the count again from 0.
    Click(h, chosen(0));
    // Row 0 goes on and off, then rows 1 and 2 go on, so the count runs 1, 0, 1, 2. With two of
    // three rows chosen "all" has to stay off.
    Click(h, chosen(0));
    Click(h, chosen(1));
    Click(h, chosen(2));
    allAfter.push_back(Option(pm, "all_chosen")->IsSelected());
    // Row 0 is off at this point while the other two are on, so this shows that "all" sets each
    // row rather than toggling it.
    Click(h, Option(pm, "all_chosen"));  // all on
    for (int i = 0; i < 3; ++i) rowsAfterAll.push_back(chosen(i)->IsSelected());
    PostClick(h, pm.FindControl("close"));
  });
  EXPECT_EQ(result, 2u);
  // In order: three single choices, row 1 off, row 1 on again, and two rows chosen after the
  // reset.
  EXPECT_EQ(allAfter, (std::vector<bool>{false, false, true, false, true, false}));
  EXPECT_EQ(rowsAfterNone, (std::vector<bool>{false, false, false}));
  EXPECT_EQ(rowsAfterAll, (std::vector<bool>{true, true, true}));
}

TEST_F(ExcpListTest, EnsureNeedsEveryRowMarkedThenPostsEveryStudent) {
  std::string warning;
  // Starts at 99 so that the later check for 0 proves the value was really read inside the
  // callback.
  size_t postsAfterWarning = 99;
  UINT result = Run(Three(), [&](HWND h, CPaintManagerUI& pm) {
    MarkAll(pm, 2, 1);                            // 作弊, 取消资格
    Combo(Row(pm, 2), "result")->SelectItem(-1);  // the last row lacks its result
    // The answer has to be prepared before the click, because the warning box comes up while
    // "ensure" is being handled.
    dlgtest::AnswerBox("confirmBtn", &warning);
    Click(h, pm.FindControl("ensure"));
    Pump();
    // Read after Pump, so a record posted in spite of the warning would already have arrived.
    postsAfterWarning = ownerWnd.results.size();
    Combo(Row(pm, 2), "result")->SelectItem(0);  // 重考
    PostClick(h, pm.FindControl("ensure"));
  });
  EXPECT_EQ(result, 1u);
  EXPECT_EQ(warning, "请设置好全部学生");
  EXPECT_EQ(postsAfterWarning, 0u);
  ASSERT_TRUE(PumpUntil([&] { return ownerWnd.results.size() == 1; }));
  const StudentFlagResult& r = ownerWnd.results[0];
  EXPECT_TRUE(r.confirmed);
  EXPECT_TRUE(r.endExam);
  ASSERT_EQ(r.students.size(), 3u);
  EXPECT_EQ(r.students[0].uidStr, "11");
  // The mark at position 2 is stored as 2, but the result at position 1 is stored as 2 as well:
  // handleSt counts from 1. Row 2, at position 0, therefore gives 1 below.
  EXPECT_EQ(r.students[0].flagSt, 2);
  EXPECT_EQ(r.students[0].handleSt, 2);
  EXPECT_EQ(r.students[2].flagSt, 2);
  EXPECT_EQ(r.students[2].handleSt, 1);
}

TEST_F(ExcpListTest, CloseAndCancelBothGiveTwoAndPostAnUnconfirmedRecord) {
  for (const char* button : {"close", "cancel"}) {
    ownerWnd.results.clear();
    // Set by hand so that the check after closing proves the list clears it, rather than finding
    // it false from the start.
    g_excpImportFlag = true;
    UINT result = Run(Three(), [&](HWND h, CPaintManagerUI& pm) {
      // All rows are fully marked first, which shows that leaving this way drops the marks: the
      // posted record has no students.
      MarkAll(pm, 1, 0);
      PostClick(h, pm.FindControl(button));
    });
    EXPECT_EQ(result, 2u) << button;
    EXPECT_FALSE(g_excpImportFlag) << button;
    ASSERT_TRUE(PumpUntil([&] { return ownerWnd.results.size() == 1; })) << button;
    EXPECT_FALSE(ownerWnd.results[0].confirmed);
    EXPECT_TRUE(ownerWnd.results[0].endExam);
    EXPECT_TRUE(ownerWnd.results[0].students.empty());
  }
}

TEST_F(ExcpListTest, MarkingSeveralAtOnceGoesThroughTheFlagWindow) {
  std::string warning;
  std::vector<std::string> flagStudents;
  std::vector<std::string> marks, results;
  UINT result = Run(Three(), [&](HWND h, CPaintManagerUI& pm) {
    dlgtest::AnswerBox("confirmBtn", &warning);
    Click(h, pm.FindControl("muti_set"));  // nothing chosen yet
    Pump();
    Click(h, Sub(Row(pm, 0), "chosen"));
    Click(h, Sub(Row(pm, 2), "chosen"));
    // Registered while the list's own modal loop is running, and before the second click on
    // "muti_set", because that click does not return until the flag window is closed.
    WhenShown("student_flag_wnd.xml", [&](HWND f, CPaintManagerUI& fpm) {
      flagStudents.push_back(fpm.FindControl("unameLab")->IsVisible() ? "named" : "batch");
      // Position 2 here is 违规, while position 2 in the list's own "mark" combo is 作弊. Positions
      // cannot be carried from one combo to the other.
      static_cast<CComboUI*>(fpm.FindControl("stuFlagCb"))->SelectItem(2);   // 违规
      static_cast<CComboUI*>(fpm.FindControl("handleStCb"))->SelectItem(0);  // 重考
      PostClick(f, fpm.FindControl("okBtn"));
    });
    Click(h, pm.FindControl("muti_set"));  // runs the flag window modally
    // The flag window's result reaches the rows as a message, so the marks are read only once row
    // 0 has one.
    PumpUntil([&] { return Combo(Row(pm, 0), "mark")->GetCurSel() >= 0; });
    for (int i = 0; i < 3; ++i) {
      marks.push_back(Chosen(Combo(Row(pm, i), "mark")));
      results.push_back(Chosen(Combo(Row(pm, i), "result")));
    }
    PostClick(h, pm.FindControl("cancel"));
  });
  EXPECT_EQ(result, 2u);
  EXPECT_EQ(warning, "请先选择学生");
  EXPECT_EQ(flagStudents, (std::vector<std::string>{"batch"}));
  EXPECT_EQ(marks, (std::vector<std::string>{"违规", "", "违规"}));
  EXPECT_EQ(results, (std::vector<std::string>{"重考", "", "重考"}));
  // The flag window's record went to the list, not to the exam-room window.
  ASSERT_TRUE(PumpUntil([&] { return ownerWnd.results.size() == 1; }));
  // The one record the owner received is the unconfirmed one from "cancel". A confirmed record
  // would mean the flag window had answered to the owner instead of to the list.
  EXPECT_FALSE(ownerWnd.results[0].confirmed);
}

TEST_F(ExcpListTest, AFlagResultSetsOnlyTheValuesTheTeacherMayChoose) {
  std::vector<std::string> seen;
  UINT result = Run(Three(), [&](HWND h, CPaintManagerUI& pm) {
    // Sends the list the same message the flag window's result uses. Ownership of the record moves
    // to PostPayload, so r must not be used after the call.
    auto post = [&](bool confirmed, const char* uid, int flag, int handling) {
      auto r = std::make_unique<StudentFlagResult>();
      r->confirmed = confirmed;
      StudentData s;
      s.uidStr = uid;
      s.flagSt = flag;
      s.handleSt = handling;
      r->students.push_back(s);
      PostPayload(h, WM_LISTWND_CB, SetStudentFlagCb, std::move(r));
    };
    post(true, "11", 0, 3);   // neither may be chosen: nothing changes
    post(true, "12", 4, 2);   // 其他, 取消资格
    post(false, "13", 1, 1);  // unconfirmed: ignored
    post(true, "99", 1, 1);   // no such row
    // All four records are handled before the rows are read, which also shows that the unknown uid
    // "99" does not stop the list.
    Pump();
    for (int i = 0; i < 3; ++i)
      seen.push_back(Chosen(Combo(Row(pm, i), "mark")) + "/" + Chosen(Combo(Row(pm, i), "result")));
    PostClick(h, pm.FindControl("cancel"));
  });
  EXPECT_EQ(result, 2u);
  EXPECT_EQ(seen, (std::vector<std::string>{"/", "其他/取消资格", "/"}));
}

TEST_F(ExcpListTest, ImportedRowsNeedNoFurtherMarking) {
  std::vector<std::string> rows;
  bool flagWhileOpen = false;
  UINT result = Run(Three(), [&](HWND h, CPaintManagerUI& pm) {
    // A cancelled folder choice does nothing.
    unsetenv("SITE_UI_FOLDER_PICKER");
    Click(h, pm.FindControl("import"));
    // The variable stands in for the user's choice in the folder dialog: unset means cancelled, a
    // path means that folder was picked.
    setenv("SITE_UI_FOLDER_PICKER", "/srv/answers", 1);
    Click(h, pm.FindControl("import"));
    flagWhileOpen = g_excpImportFlag;
    // What the exam-room window does for each imported student.
    for (const char* uid : {"11", "13", "77"}) {
      StudentData s = Student(uid, "x", "y", 5, 5);
      s.flagSt = 0;
      s.handleSt = 3;
      // Static, so the caller needs no pointer to the open list; the row is found by uid. "77"
      // matches no row and changes nothing.
      CExcpListWnd::UpdateRow(uid, s);
    }
    for (int i = 0; i < 3; ++i)
      rows.push_back(std::string(Sub(Row(pm, i), "status")->GetText()) + "/" + Chosen(Combo(Row(pm, i), "mark")) + "/" +
                     Chosen(Combo(Row(pm, i), "result")));
    // Only the row that was not imported is marked by hand. Flag 0 with handling 3 on the imported
    // rows is enough for "ensure", although a teacher cannot choose either value.
    Combo(Row(pm, 1), "mark")->SelectItem(1);
    Combo(Row(pm, 1), "result")->SelectItem(0);
    PostClick(h, pm.FindControl("ensure"));
  });
  EXPECT_EQ(result, 1u);
  EXPECT_TRUE(flagWhileOpen);
  EXPECT_FALSE(g_excpImportFlag);
  EXPECT_EQ(rows, (std::vector<std::string>{"答卷完毕/正常/手动导入", "登录//", "答卷完毕/正常/手动导入"}));
  ASSERT_TRUE(PumpUntil([&] { return ownerWnd.results.size() == 1 && ownerWnd.imports.size() == 1; }));
  // The single entry also shows that the cancelled choice posted no empty path.
  EXPECT_EQ(ownerWnd.imports[0], "/srv/answers");
  const StudentFlagResult& r = ownerWnd.results[0];
  EXPECT_TRUE(r.confirmed);
  ASSERT_EQ(r.students.size(), 3u);
  EXPECT_EQ(r.students[0].flagSt, 0);
  EXPECT_EQ(r.students[0].handleSt, 3);
  // The student was made with state 4, so 5 shows that the posted record carries the imported data
  // and not the data the list was opened with.
  EXPECT_EQ(r.students[0].stuSt, 5);
  EXPECT_EQ(r.students[1].flagSt, 1);
  EXPECT_EQ(r.students[1].handleSt, 1);
  // After the list is gone an update finds no rows.
  CExcpListWnd::UpdateRow("11", Student("11", "x", "y", 5, 5));
}

}  // namespace
