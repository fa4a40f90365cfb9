// The students' status window: counts, rows and their colours, the three
// filters, the export of every student and closing under the mask.
#include <cstdlib>

#include "teacher/dialogs/stustatuswnd.h"
#include "tests/teacher/dialogs/support.h"
#include "tests/teacher/dialogs/xlsx_reader.h"

namespace {

using testsupport::PumpUntil;

// Checks CStuStatusWnd from its name shortening up to the live window with its filters, menu and
// export. The window tests share a roster of students named a to g, so the text Listed returns,
// such as "bde", says at once which rows passed the filters and in what order. Choose feeds a
// filter directly, and one test goes through the real session menu instead. Every window opens
// over an owner that counts how often its mask is taken away.
TEST(StuStatusName, LongNamesAreCutWithoutSplittingACharacter) {
  const std::pair<std::string, std::string> cases[] = {
      {"张三李四王a", "张三李四王a"},      // 11 bytes: whole
      {"张三李四王五", "张三李四..."},     // 12 bytes: 8 bytes and "..."
      {"a张三李四王五", "a张三李..."},     // the 8th byte would split 四
      {"Alexander Smith", "Alexande..."},  // one byte a letter
  };
  // The limits count two bytes for a Chinese character, not the three of UTF-8. "a张三李" is 7 bytes,
  // so adding 四 would reach 9 and pass the limit of 8; the cut falls before it.
  for (const auto& [name, shown] : cases) EXPECT_EQ(CStuStatusWnd::ShortName(name), shown) << name;
}

StudentData Rec(const char* uname, const char* cls, const char* session, int state, int flag, int handling) {
  StudentData s;
  s.unameStr = uname;
  s.realNameStr = std::string("名") + uname;
  s.classNameStr = cls;
  s.examNumStr = session;
  s.paperStr = "听说模拟一";
  s.ipStr = "10.0.0.9";
  s.stuSt = state;
  s.flagSt = flag;
  s.handleSt = handling;
  return s;
}

// Each student stands for a case: a finished, b not logged in, c and e answering, d cancelled, f
// logged in only, and g with a state, flag and handling that have no words. Sessions "2" and "02"
// differ only in writing, and f has an empty class name.
std::vector<StudentData> Roster() {
  return {Rec("a", "一班", "2", 5, 0, 0), Rec("b", "二班", "1", 0, 0, 0), Rec("c", "一班", "02", 3, 0, 0),
          Rec("d", "二班", "1", 6, 2, 2), Rec("e", "一班", "1", 4, 0, 1), Rec("f", "", "3", 1, 0, 0),
          Rec("g", "三班", "0", 9, 7, 8)};
}

class MaskOwner : public dlgtest::OwnerWnd {
 public:
  int hides = 0;
  // Counts the call and still passes it on, so the owner behaves as it would without the counter.
  void HideMask() override {
    ++hides;
    CBaseWnd::HideMask();
  }
};

class StuStatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseRealSkins();
    owner = OpenWnd(ownerWnd);
    ASSERT_NE(owner, 0u);
  }
  void TearDown() override {
    if (h && ::IsWindow(h)) CloseWnd(h);
    // The window is closed before its object is deleted, and the owner goes after both. In a test
    // that never called Open, w is null and the delete does nothing.
    delete w;
    CloseWnd(owner);
    // The variable belongs to the whole process, so a folder left in it would answer the folder
    // picker in later tests.
    unsetenv("SITE_UI_FOLDER_PICKER");
  }
  void Open(std::vector<StudentData> students) {
    w = new CStuStatusWnd();
    h = w->CreateWnd(&ownerWnd, std::move(students));
    ASSERT_NE(h, 0u);
    PumpUntilPaint(h);
  }
  CPaintManagerUI& pm() { return w->m_pm; }
  std::string Text(const char* name) { return pm().FindControl(name)->GetText(); }
  // Joins the names without a separator, which stays unambiguous because each name in the roster
  // is one letter.
  std::string Listed() {
    std::string out;
    auto* list = static_cast<CListUI*>(pm().FindControl("stu_list"));
    for (int i = 0; i < list->GetCount(); ++i)
      out += static_cast<CContainerUI*>(list->GetItemAt(i)->GetInterface("Container"))
                 ->FindSubControl("std_num")
                 ->GetText();
    return out;
  }
  // What a filter menu does on a choice: the item's text into the combo's
  // user data, then the message with the item's index.
  void Choose(const char* combo, int kind, const std::string& text, int index) {
    // The text has to be in place before the message is handled, because the window reads it from
    // there. The kind picks the filter: 0 for status, 1 for session, 2 for class.
    pm().FindControl(combo)->SetUserData(text);
    ::PostMessage(h, WM_MENULIST_FIRST + kind, MenuItemCb, index);
    Pump();
  }

  MaskOwner ownerWnd;
  HWND owner = 0;
  CStuStatusWnd* w = nullptr;
  HWND h = 0;
};

TEST_F(StuStatusTest, CountsAndRowsShowEveryStudent) {
  Open(Roster());
  EXPECT_EQ(Text("join_num"), "7");
  EXPECT_EQ(Text("finish_num"), "1");
  EXPECT_EQ(Text("nottest_num"), "1");
  EXPECT_EQ(Text("retest_num"), "0");  // e has handling 1 but is still answering
  EXPECT_EQ(Text("cancel_num"), "1");
  // States 3 and 4 both count, so these are c and e. Student f, in state 1, appears only in the
  // joined total.
  EXPECT_EQ(Text("testing_num"), "2");
  EXPECT_EQ(Text("list_num"), "7");
  EXPECT_EQ(Listed(), "abcdefg");

  auto* list = static_cast<CListUI*>(pm().FindControl("stu_list"));
  auto cell = [&](int row, const char* name) {
    return static_cast<CLabelUI*>(
        static_cast<CContainerUI*>(list->GetItemAt(row)->GetInterface("Container"))->FindSubControl(name));
  };
  EXPECT_EQ(cell(0, "std_status")->GetText(), "答卷完毕");
  EXPECT_EQ(cell(0, "std_status")->GetTextColor(), 0xff1ab623u);
  EXPECT_EQ(cell(1, "std_status")->GetText(), "未登录");
  EXPECT_EQ(cell(1, "std_status")->GetTextColor(), 0xffff0200u);
  EXPECT_EQ(cell(3, "std_mask")->GetText(), "作弊");
  EXPECT_EQ(cell(3, "std_mask")->GetTextColor(), 0xffff0200u);
  EXPECT_EQ(cell(3, "std_result")->GetText(), "取消资格");
  EXPECT_EQ(cell(0, "std_mask")->GetText(), "正常");
  EXPECT_EQ(cell(0, "std_mask")->GetTextColor(), 0xff1ab623u);
  EXPECT_EQ(cell(0, "std_mode")->GetText(), "考试模式");
  EXPECT_EQ(cell(0, "std_session")->GetText(), "2");
  // Values without words and session "0" keep the row skin's texts.
  EXPECT_EQ(cell(6, "std_status")->GetText(), "-");
  EXPECT_EQ(cell(6, "std_mask")->GetText(), "-");
  EXPECT_EQ(cell(6, "std_session")->GetText(), "-");
}

TEST_F(StuStatusTest, FiltersCombineAndTheirAllItemsReset) {
  Open(Roster());
  // The item for all sessions sits at index 0, which moves session "1" to index 2.
  Choose("session_combo", 1, "1", 2);  // sessions 0 1 2 3: "1" is the second
  EXPECT_EQ(Text("session_combo"), "1");
  EXPECT_EQ(Listed(), "bde");
  // The session filter stays in force: of b, d and e only b and d are in this class.
  Choose("class_combo", 2, "二班", 3);
  EXPECT_EQ(Listed(), "bd");
  Choose("status_combo", 0, "取消资格", 4);
  EXPECT_EQ(Listed(), "d");
  EXPECT_EQ(Text("list_num"), "1");
  // Status and class are reset while the session stays at "1", so b, d and e come back and not the
  // whole roster.
  Choose("status_combo", 0, "全部", 0);
  Choose("class_combo", 2, "所有班级", 0);
  EXPECT_EQ(Listed(), "bde");
  Choose("session_combo", 1, "所有场次", 0);
  EXPECT_EQ(Listed(), "abcdefg");
  // "02" and "2" are one session.
  Choose("session_combo", 1, "2", 3);
  EXPECT_EQ(Listed(), "ac");
  // Handling 1 is listed under 重考 whatever the state.
  Choose("session_combo", 1, "所有场次", 0);
  Choose("status_combo", 0, "重考", 3);
  EXPECT_EQ(Listed(), "e");
  // The empty class name: the combo's user data stays empty, nothing changes.
  Choose("class_combo", 2, "", 4);
  EXPECT_EQ(Text("class_combo"), "所有班级");
  // The status filter from before still holds, so the list stays at e.
  EXPECT_EQ(Listed(), "e");
}

TEST_F(StuStatusTest, TheSessionMenuOffersTheSessionsInOrder) {
  Open(Roster());
  std::vector<std::string> items;
  // The watcher has to be waiting before the click that opens the menu. It copies the items first,
  // since the selection ends the menu.
  WhenShown("menu_wnd.xml", [&](HWND, CPaintManagerUI& menu) {
    auto* list = static_cast<CListUI*>(menu.FindControl("menuList"));
    for (int i = 0; i < list->GetCount(); ++i) items.push_back(list->GetItemAt(i)->GetText());
    list->SelectItem(4);  // 3
  });
  Click(h, pm().FindControl("session_combo"));
  ASSERT_TRUE(PumpUntil([&] { return Text("session_combo") == "3"; }));
  // Five items for seven students: equal sessions are merged, "02" with "2", and sorted after the
  // item for all.
  EXPECT_EQ(items, (std::vector<std::string>{"所有场次", "0", "1", "2", "3"}));
  EXPECT_EQ(Listed(), "f");
}

TEST_F(StuStatusTest, ExportWritesEveryStudentWhateverTheFilters) {
  testsupport::TempDir dir;
  Open(Roster());
  // Leaves only a in the list, so an export that followed the filter would write one student
  // instead of seven.
  Choose("status_combo", 0, "已完成", 1);
  ASSERT_EQ(Listed(), "a");
  // Stands in for the user's choice in the folder picker, so the export runs without a dialog to
  // operate.
  setenv("SITE_UI_FOLDER_PICKER", dir.path().c_str(), 1);
  std::string box;
  dlgtest::AnswerBox("confirmBtn", &box);
  PostClick(h, pm().FindControl("to_excel"));
  ASSERT_TRUE(PumpUntil([&] { return !box.empty(); }));
  EXPECT_EQ(box, "导出成功");
  const xlsxread::Sheet sheet = xlsxread::Read(dir.path() + "/考生情况表.xlsx");
  ASSERT_TRUE(sheet.opened);
  EXPECT_EQ(sheet.cells.at("A1").text, "考生情况表");
  // The students start in row 3, so rows 3 to 9 hold a to g and the summary falls in row 10.
  for (int row = 3; row < 10; ++row)
    EXPECT_EQ(sheet.cells.at("A" + std::to_string(row)).text, std::string(1, static_cast<char>('a' + row - 3)));
  EXPECT_EQ(sheet.cells.at("A10").text, "全部应考:7  已完成:1  缺考:1  重考:0  取消资格:1  正在考试:2");

  // The wait below ends on any text, so the first answer must be gone before the second export.
  box.clear();
  setenv("SITE_UI_FOLDER_PICKER", (dir.path() + "/missing/folder").c_str(), 1);
  dlgtest::AnswerBox("confirmBtn", &box);
  PostClick(h, pm().FindControl("to_excel"));
  ASSERT_TRUE(PumpUntil([&] { return !box.empty(); }));
  EXPECT_EQ(box, "导出失败，请重试");
}

TEST_F(StuStatusTest, NoStudentsShowZerosAndCloseRemovesTheOwnersMask) {
  Open({});
  for (const char* name :
       {"join_num", "finish_num", "nottest_num", "retest_num", "cancel_num", "testing_num", "list_num"})
    EXPECT_EQ(Text(name), "0") << name;
  EXPECT_EQ(Listed(), "");
  for (const char* button : {"quit", "close"}) {
    auto* win = new CStuStatusWnd();
    ASSERT_NE(win->CreateWnd(&ownerWnd, {}), 0u);
    // The count is taken after the window is made and compared as a difference, so earlier hides
    // do not matter.
    const int before = ownerWnd.hides;
    WhenShownClick("student_status.xml", button);
    // Both buttons end the modal run with the same result, 2, and take the mask away exactly once.
    EXPECT_EQ(win->ShowModal(), 2u) << button;
    EXPECT_EQ(ownerWnd.hides, before + 1) << button;
    delete win;
  }
}

}  // namespace
