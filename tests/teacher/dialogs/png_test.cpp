// The dialogs with content, drawn with the back end the environment gives
// (GTK under Xvfb in CI): nothing overlaps or sticks out, and with
// VUDAZE_PNG_DIR set each is kept as a PNG for a person to look at.
#include <cstdlib>

#include "teacher/dialogs/evalutewnd.h"
#include "teacher/dialogs/excplistwnd.h"
#include "teacher/dialogs/logoutstudentwnd.h"
#include "teacher/dialogs/papersendwnd.h"
#include "teacher/dialogs/seatnownd.h"
#include "teacher/dialogs/studentflagwnd.h"
#include "teacher/dialogs/stustatuswnd.h"
#include "teacher/dialogs/textlistwnd.h"
#include "teacher/dialogs/unamelistwnd.h"
#include "teacher/uploadwnds/uploadlistwnd.h"
#include "tests/support/skin_layout.h"
#include "tests/teacher/dialogs/support.h"

namespace {

using DialogPng = dlgtest::DialogFixture;

// Works on a window that is already open and does not close it, so it can be called again after a
// change, as with the paper chooser.
void CheckAndKeep(CPaintManagerUI& pm, HWND h, const std::string& name) {
  // The positions have to be up to date before they are measured, or the faults would describe an
  // older layout.
  pm.UpdateLayout();
  RECT client;
  ::GetClientRect(h, &client);
  std::vector<std::string> faults;
  testsupport::CollectLayoutFaults(pm.GetRoot(), client, &faults);
  // front() is reached only when the check fails, as gtest evaluates the streamed message just
  // then; on an empty list it would be undefined.
  EXPECT_TRUE(faults.empty()) << name << ": " << faults.front();
  // Without the variable only the layout is checked and no file is written. The folder is expected
  // to exist already.
  if (const char* keep = std::getenv("VUDAZE_PNG_DIR")) {
    EXPECT_TRUE(pm.RenderToPng(std::string(keep) + "/" + name + ".png"));
  }
}

TEST_F(DialogPng, DialogsLayOutAndRender) {
  // Numbers of one, two and three digits give rows of different text width. The seats stay in the
  // table, so the paper window further down is filled with them as well.
  for (int no : {3, 45, 120}) {
    SeatData s;
    s.seat_no = no;
    s.ip_addr = "192.168.1." + std::to_string(no);
    s.mac_addr = "00:1c:42:8a:00:" + std::to_string(no);
    ASSERT_TRUE(CDatabase::GetInstance()->InsertSeatReocrd(s));
  }
  {
    // Each window has its own block, so one on the stack is destroyed before the next dialog is
    // opened.
    CSeatNoWnd seats(SeatLink{});
    HWND h = OpenWnd(seats, owner);
    ASSERT_NE(h, 0u);
    CheckAndKeep(seats.m_pm, h, "seat_list_wnd");
    // The rows start under the window's own heading and their buttons stay
    // inside the list's border.
    auto* list = static_cast<CListUI*>(seats.m_pm.FindControl("list"));
    // Positions share one coordinate space here, so the rows and buttons can be compared directly
    // with the list's box.
    const RECT box = list->GetPos();
    ASSERT_EQ(list->GetCount(), 3);
    // The first row may start no lower than the list's top edge plus its border; anything more
    // would be a gap under the heading.
    EXPECT_LE(list->GetItemAt(0)->GetPos().top, box.top + list->GetBorderSize());
    for (int i = 0; i < list->GetCount(); ++i) {
      auto* row = static_cast<CContainerUI*>(list->GetItemAt(i));
      for (const char* name : {"updateBtn", "deleteBtn"}) {
        const RECT b = row->FindSubControl(name)->GetPos();
        // The right edge is held against the list's inner border, the bottom edge against the
        // button's own row, as a button could fit the list and still run into the next row.
        EXPECT_LE(b.right, box.right - list->GetBorderSize()) << name << " of row " << i;
        EXPECT_LE(b.bottom, row->GetPos().bottom) << name << " of row " << i;
      }
    }
    CloseWnd(h);
  }
  {
    auto* w = new CEvaluteWnd({"期中听说考试", 3, 28, 2});
    HWND h = OpenWnd(*w, owner);
    ASSERT_NE(h, 0u);
    CheckAndKeep(w->m_pm, h, "evalute_wnd");
    CloseWnd(h);
  }
  // Both kinds are drawn because each shows a different button: 1 has "lookGrade" and 2 has "ok".
  // The kind goes into the file name so the second picture does not overwrite the first.
  for (int kind : {1, 2}) {
    auto* w = new CEvaluteWndEx();
    HWND h = w->CreateWnd(owner, kind, CEvaluteWndEx::FinishedText("口语练习", 2, 30, 1));
    ASSERT_NE(h, 0u);
    // Lets the window paint once before its layout is checked.
    PumpUntilPaint(h);
    CheckAndKeep(w->m_pm, h, "evalute_wndEx_" + std::to_string(kind));
    CloseWnd(h);
  }
  {
    StudentData s;
    s.unameStr = "s20260301";
    s.realNameStr = "张小明";
    auto* w = new CStudentFlagWnd();
    HWND h = w->CreateWnd(owner, WM_LISTWND_CB, SetStudentFlagCb, {s}, false);
    ASSERT_NE(h, 0u);
    PumpUntilPaint(h);
    CheckAndKeep(w->m_pm, h, "student_flag_wnd");
    CloseWnd(h);
  }
  {
    CTextListWnd w;
    HWND h = w.ShowClasses(owner, "第一中学", {{"1", "初二（1）班", "30"}, {"2", "初二（2）班", "28"}});
    ASSERT_NE(h, 0u);
    PumpUntilPaint(h);
    CheckAndKeep(w.m_pm, h, "text_list_wnd_classes");
    CloseWnd(h);
  }
  {
    CTextListWnd w;
    // One entry holds two papers and the other a single one, so groups of unequal size are laid
    // out together.
    HWND h = w.ShowPapers(owner, "第一中学",
                          {{"1600000000", "1600003600", {{"p1", "听说模拟一", "c1"}, {"p2", "听说模拟二", "c2"}}},
                           {"1600090000", "1600093600", {{"p3", "期末卷", "c3"}}}});
    ASSERT_NE(h, 0u);
    PumpUntilPaint(h);
    CheckAndKeep(w.m_pm, h, "text_list_wnd_papers");
    CloseWnd(h);
  }
  {
    std::vector<StudentData> students(3);
    const char* names[] = {"张小明", "李明", "王小红"};
    for (int i = 0; i < 3; ++i) {
      students[i].unameStr = "s2026030" + std::to_string(i + 1);
      students[i].realNameStr = names[i];
      students[i].classNameStr = i == 1 ? "初二（2）班" : "初二（1）班";
    }
    auto* w = new CUnameListWnd();
    // Takes the owner's window object rather than its handle, unlike the flag window above.
    HWND h = w->CreateWnd(&ownerWnd, students);
    ASSERT_NE(h, 0u);
    PumpUntilPaint(h);
    CheckAndKeep(w->m_pm, h, "uname_list_wnd");
    CloseWnd(h);
    // The caller owns this window. It is deleted only after CloseWnd, since the handle must not
    // outlive the object behind it.
    delete w;
  }
  {
    std::vector<StudentData> students(3);
    const char* names[] = {"张小明", "李明", "王小红"};
    for (int i = 0; i < 3; ++i) {
      students[i].uidStr = std::to_string(301 + i);
      students[i].unameStr = "s2026030" + std::to_string(i + 1);
      students[i].realNameStr = names[i];
      students[i].paperStr = "八年级听说模拟一";
      students[i].ipStr = "192.168.1." + std::to_string(31 + i);
      // States 2 to 4 and transfer states 4 to 6 give every row its own texts, so columns are
      // measured with more than one width.
      students[i].stuSt = 2 + i;
      students[i].tranSt = 4 + i;
      students[i].progressStr = std::to_string(3 + i) + "/12";
    }
    CExcpListWnd w;
    // The list is only created, not run with ShowModal, so the checks can follow in line here.
    HWND h = w.CreateWnd(owner, WM_LISTWND_CB, SetStudentFlagCb, students, true);
    ASSERT_NE(h, 0u);
    PumpUntilPaint(h);
    CheckAndKeep(w.m_pm, h, "exception_list");
    CloseWnd(h);
  }
  {
    CPaperSendWnd w;
    w.SetPapers({{"八年级听说模拟一", "1"}, {"八年级听说模拟二", "2"}, {"八年级听说模拟三", "3"}});
    HWND h = OpenWnd(w, owner);
    ASSERT_NE(h, 0u);
    CheckAndKeep(w.m_pm, h, "paper_list_wnd");
    // Opens the chooser over the list, and the same window is checked a second time under another
    // name, now with the menu included.
    Click(h, w.m_pm.FindControl("itemChangeBtn_2"));
    CheckAndKeep(w.m_pm, h, "paper_list_wnd_chooser");
    CloseWnd(h);
  }
  {
    std::vector<StudentData> students(4);
    // The seven-character name is there to strain the name column; the others have two or three.
    const char* names[] = {"张小明", "欧阳慕容诸葛明", "王小红", "李四"};
    for (int i = 0; i < 4; ++i) {
      students[i].unameStr = "s2026030" + std::to_string(i + 1);
      students[i].realNameStr = names[i];
      students[i].classNameStr = i % 2 ? "初二（2）班" : "初二（1）班";
      students[i].paperStr = "八年级听说模拟一";
      students[i].ipStr = "192.168.1." + std::to_string(31 + i);
      students[i].examNumStr = "1";
      // Gives the states 0, 2, 4 and 6. Only the last student also has a mark and a handling, so
      // marked and unmarked rows appear side by side.
      students[i].stuSt = i == 3 ? 6 : i * 2;
      students[i].flagSt = i == 3 ? 2 : 0;
      students[i].handleSt = i == 3 ? 2 : 0;
    }
    auto* w = new CStuStatusWnd();
    HWND h = w->CreateWnd(&ownerWnd, students);
    ASSERT_NE(h, 0u);
    PumpUntilPaint(h);
    CheckAndKeep(w->m_pm, h, "student_status");
    CloseWnd(h);
    delete w;
  }
  // ShowMsg blocks until the box is answered, so the check has to run from this callback, set up
  // beforehand. "cancelBtn" is then clicked, which gives the 2 expected below.
  WhenShownClick("logout_student_wnd.xml", "cancelBtn",
                 [](HWND h, CPaintManagerUI& pm) { CheckAndKeep(pm, h, "logout_student_wnd"); });
  EXPECT_EQ((new CLogoutStudentWnd(ownerWnd.m_pm.GetRoot()))->ShowMsg("确定要关闭所有考试机吗？"), 2u);
}

TEST_F(DialogPng, UploadListLaysOutAndRenders) {
  // The exam id is global and has to match the records' exam_id of 9001 before the window opens.
  // It is emptied at the end so that later tests do not inherit it.
  g_examIdStr = "9001";
  for (const auto& [session, status] : std::vector<std::pair<int, int>>{{1, 1}, {1, 0}, {1, 1}, {3, 1}, {4, 0}}) {
    UploadData u;
    u.exam_id = 9001;
    u.exam_num = session;
    u.exam_no = "N" + std::to_string(session);
    // Adds the number of records already found for the exam to 7000, so each insert moves the uid
    // on and the file names, built from it, differ.
    u.uid = 7000 + static_cast<int>(CDatabase::GetInstance()->GetUploadRecords("9001", false).size());
    u.file_name = std::to_string(u.uid) + ".zip";
    u.upload_type = 2;
    // Session 1 has records of both statuses, while sessions 3 and 4 have one record each, with
    // status 1 and 0, so mixed and uniform sessions are both drawn.
    u.status = status;
    ASSERT_TRUE(CDatabase::GetInstance()->InsertUploadReocrd(u));
  }
  CUploadListWnd w;
  HWND h = OpenWnd(w, owner);
  ASSERT_NE(h, 0u);
  CheckAndKeep(w.m_pm, h, "upload_list_wnd");
  CloseWnd(h);
  g_examIdStr = "";
}

}  // namespace
