// The text list (an exam's classes or paper time slots) and the account list
// (search by class and name, the class drop-down, closing under the mask).
#include <cstdlib>
#include <ctime>

#include "teacher/windows/menuwndex.h"
#include "teacher/dialogs/textlistwnd.h"
#include "teacher/dialogs/unamelistwnd.h"
#include "tests/teacher/dialogs/support.h"

namespace {

using testsupport::PumpUntil;

// Searches inside one row, because every row repeats the same control names. A row that is no
// container gives nullptr, and the paper loop below relies on nullptr as its sign that the
// numbered labels have run out.
CControlUI* Sub(CControlUI* row, const std::string& name) {
  auto* c = static_cast<CContainerUI*>(row->GetInterface("Container"));
  return c ? c->FindSubControl(name.c_str()) : nullptr;
}

// A control that is missing turns into a visible text such as "<missing itemNumLab>", so a renamed
// control shows up as a readable mismatch in the compared rows instead of a null dereference.
std::string SubText(CControlUI* row, const std::string& name) {
  CControlUI* c = Sub(row, name);
  return c ? std::string(c->GetText()) : std::string("<missing " + name + ">");
}

// Sets the time zone for one test and puts the old one back.
class ScopedTz {
 public:
  // The old value is copied before setenv runs, since the pointer from getenv may not survive a
  // change of the environment. tzset makes the C library take up the new zone for the conversions
  // that follow.
  explicit ScopedTz(const char* tz) {
    if (const char* old = std::getenv("TZ")) m_old = old, m_had = true;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTz() {
    // m_had keeps an unset TZ apart from an empty one. An unset variable has to be removed again,
    // because an empty string left behind is still a setting of its own to the C library.
    if (m_had)
      setenv("TZ", m_old.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::string m_old;
  bool m_had = false;
};

using TextListTest = dlgtest::DialogFixture;

// A count that does not start with a digit adds nothing, but its class is still counted: 30 + 28 +
// 0 gives 58 people in 3 classes. "12人" is read as 12 and an empty count as 0.
TEST_F(TextListTest, ClassesAreCountedFromTheirLeadingDigits) {
  struct Case {
    std::vector<ExamTarget> classes;
    std::string summary;
  } cases[] = {
      {{{"1", "一班", "30"}, {"2", "二班", "28"}, {"3", "三班", "未知"}}, "本次考试共3个班级，共58人"},
      {{{"1", "一班", "12人"}, {"2", "二班", ""}}, "本次考试共2个班级，共12人"},
      {{}, "本次考试共0个班级，共0人"},
  };
  for (const Case& c : cases) EXPECT_EQ(CTextListWnd::ClassesSummary(c.classes), c.summary);
}

TEST_F(TextListTest, ClassListShowsEveryClassInOrderAndClosesWithOne) {
  // Neither the ids (9, 4, 7) nor the names are in ascending order, so a list that sorted its
  // classes would fail the row check below. The "x" adds 0 to the total but is shown as it stands.
  std::vector<ExamTarget> classes = {{"9", "初二（3）班", "30"}, {"4", "初二（1）班", "28"}, {"7", "初二（2）班", "x"}};
  CTextListWnd w;
  ASSERT_NE(w.ShowClasses(owner, "第一中学", classes), 0u);
  struct Seen {
    std::string title, detail;
    // The flags start as the opposite of what is expected, so a callback that never ran cannot
    // pass the checks.
    bool classWrap = false, schoolWrap = true;
    std::vector<std::string> rows;
  } seen;
  // The callback must be set before ShowModal, which does not return until the dialog has closed,
  // and the click that closes it is posted here. What the dialog showed is copied out, since its
  // controls are not read after it ends.
  WhenShown("text_list_wnd.xml", [&](HWND h, CPaintManagerUI& pm) {
    seen.title = pm.FindControl("titleLab")->GetText();
    seen.detail = pm.FindControl("detailLab")->GetText();
    seen.classWrap = pm.FindControl("classWrap")->IsVisible();
    seen.schoolWrap = pm.FindControl("schoolWrap")->IsVisible();
    auto* list = static_cast<CListUI*>(pm.FindControl("list"));
    for (int i = 0; i < list->GetCount(); ++i)
      seen.rows.push_back(SubText(list->GetItemAt(i), "itemNameLab") + "|" + SubText(list->GetItemAt(i), "itemNumLab"));
    PostClick(h, pm.FindControl("closeBtn"));
  });
  EXPECT_EQ(w.ShowModal(), 1u);
  EXPECT_EQ(seen.title, "考试对象【第一中学】");
  EXPECT_EQ(seen.detail, "本次考试共3个班级，共58人");
  EXPECT_TRUE(seen.classWrap);
  EXPECT_FALSE(seen.schoolWrap);
  EXPECT_EQ(seen.rows, (std::vector<std::string>{"初二（3）班|30", "初二（1）班|28", "初二（2）班|x"}));
}

TEST_F(TextListTest, SlotSpanIsLocalTime) {
  // 1600000000 is 2020-09-13 12:26:40 UTC and the end is 3600 seconds later. The span drops the
  // seconds and gives the date once, from the start.
  ExamTimeInfo slot{"1600000000", "1600003600", {}};
  {
    ScopedTz tz("UTC0");
    EXPECT_EQ(CTextListWnd::SlotSpan(slot), "2020-09-13 12:26-13:26");
  }
  {
    // In a POSIX zone string the sign counts westwards, so "CST-8" lies eight hours east of UTC
    // and 12:26 becomes 20:26.
    ScopedTz tz("CST-8");
    EXPECT_EQ(CTextListWnd::SlotSpan(slot), "2020-09-13 20:26-21:26");
    // Digits are read up to the first other character.
    EXPECT_EQ(CTextListWnd::SlotSpan({"1600000000.5", "1600003600abc", {}}), "2020-09-13 20:26-21:26");
  }
}

TEST_F(TextListTest, ATimeThatIsNoNumberStandsForNow) {
  ScopedTz tz("UTC0");
  // The clock is read on both sides of the call, as the exact moment SlotSpan uses is not known.
  // Both ends of the slot are unreadable, so both come out as the current minute.
  const std::time_t before = std::time(nullptr);
  const std::string span = CTextListWnd::SlotSpan({"", "abc", {}});
  const std::time_t after = std::time(nullptr);
  auto text = [](std::time_t t, const char* f) {
    std::tm tm{};
    // gmtime_r builds the expected text without using TZ. That agrees with the local time of
    // SlotSpan only because the test runs under UTC0.
    gmtime_r(&t, &tm);
    char b[32];
    std::strftime(b, sizeof b, f, &tm);
    return std::string(b);
  };
  // Equal to either end of the call when a minute turned meanwhile.
  EXPECT_TRUE(span == text(before, "%Y-%m-%d %H:%M") + "-" + text(before, "%H:%M") ||
              span == text(after, "%Y-%m-%d %H:%M") + "-" + text(after, "%H:%M"))
      << span;
}

TEST_F(TextListTest, PaperSlotsShowTheirPapersOnRowsOfTwentyTwoPixelsEach) {
  ScopedTz tz("UTC0");
  std::vector<ExamTimeInfo> slots = {
      {"1600000000",
       "1600003600",
       {{"p1", "听说模拟一", "c1"}, {"p2", "听说模拟二", "c2"}, {"p3", "听说模拟三", "c3"}}},
      {"1600090000", "1600093600", {{"p4", "期末卷", "c4"}}},
  };
  CTextListWnd w;
  ASSERT_NE(w.ShowPapers(owner, "第一中学", slots), 0u);
  struct Row {
    std::string index, time, num;
    int height = 0;
    std::vector<std::string> papers;  // shown labels: text/tooltip
    // True when the row has a label after the last shown one and that label is hidden: with three
    // papers, itemPaperLab3 must exist and be invisible.
    bool nextHidden = false;
  };
  std::string title, detail;
  bool schoolWrap = false, classWrap = true;
  std::vector<Row> rows;
  WhenShown("text_list_wnd.xml", [&](HWND h, CPaintManagerUI& pm) {
    title = pm.FindControl("titleLab")->GetText();
    detail = pm.FindControl("detailLab")->GetText();
    schoolWrap = pm.FindControl("schoolWrap")->IsVisible();
    classWrap = pm.FindControl("classWrap")->IsVisible();
    auto* list = static_cast<CListUI*>(pm.FindControl("list"));
    for (int i = 0; i < list->GetCount(); ++i) {
      CControlUI* r = list->GetItemAt(i);
      Row row{SubText(r, "itemIndexLab"),
              SubText(r, "itemTimeLab"),
              SubText(r, "itemNumLab"),
              r->GetFixedHeight(),
              {},
              false};
      int j = 0;
      // j stops at the first label that is missing or hidden, and nextHidden then looks at that
      // same index. It is declared outside the loop for this reason.
      for (; CControlUI* p = Sub(r, "itemPaperLab" + std::to_string(j)); ++j) {
        if (!p->IsVisible()) break;
        row.papers.push_back(std::string(p->GetText()) + "/" + std::string(p->GetToolTip()));
      }
      row.nextHidden =
          Sub(r, "itemPaperLab" + std::to_string(j)) && !Sub(r, "itemPaperLab" + std::to_string(j))->IsVisible();
      rows.push_back(row);
    }
    PostClick(h, pm.FindControl("closeBtn"));
  });
  EXPECT_EQ(w.ShowModal(), 1u);
  EXPECT_EQ(title, "试卷信息【第一中学】");
  EXPECT_EQ(detail, "本次考试共2个时段，会按照系统时间自动开启");
  EXPECT_TRUE(schoolWrap);
  EXPECT_FALSE(classWrap);
  // An ASSERT, because the checks below index rows[0] and rows[1] and would read past the end of a
  // shorter vector.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].index, "1");
  EXPECT_EQ(rows[0].time, "2020-09-13 12:26-13:26");
  EXPECT_EQ(rows[0].num, "3");
  // The height follows the number of papers: 3 × 22 = 66 here, and 22 for the single paper of the
  // second slot.
  EXPECT_EQ(rows[0].height, 66);
  EXPECT_EQ(rows[0].papers,
            (std::vector<std::string>{"听说模拟一/听说模拟一", "听说模拟二/听说模拟二", "听说模拟三/听说模拟三"}));
  EXPECT_TRUE(rows[0].nextHidden);
  EXPECT_EQ(rows[1].index, "2");
  // The second slot starts 90000 seconds after the first, which is 25 hours, so the date moves on
  // by a day and the time by one hour.
  EXPECT_EQ(rows[1].time, "2020-09-14 13:26-14:26");
  EXPECT_EQ(rows[1].num, "1");
  EXPECT_EQ(rows[1].height, 22);
  EXPECT_EQ(rows[1].papers, (std::vector<std::string>{"期末卷/期末卷"}));
}

// ---- the account list ----

StudentData Student(const char* uname, const char* name, const char* cls) {
  // Fills just the fields that the account list shows and filters by; the others stay as
  // StudentData leaves them.
  StudentData s;
  s.unameStr = uname;
  s.realNameStr = name;
  s.classNameStr = cls;
  return s;
}

std::vector<StudentData> Roster() {
  // The names are chosen to overlap: 小 is in s001 and s003, 明 in s001, s002 and s004, and only
  // s001 has the two side by side. The space inside s002's name is there for the trimming test.
  return {Student("s001", "张小明", "一班"), Student("s002", "李 明", "二班"), Student("s003", "王小红", "一班"),
          Student("s004", "赵明", "三班")};
}

// Counts the mask's removals.
class MaskOwner : public dlgtest::OwnerWnd {
 public:
  int hides = 0;
  void HideMask() override {
    // Counts and then passes the call on, so the real mask is still removed and a second removal
    // would show as 2.
    ++hides;
    CBaseWnd::HideMask();
  }
};

// An empty class or name puts no limit on that side, and otherwise both must hold: 一班 with 红
// leaves s003, while 二班 with 小 leaves nobody, although each finds someone alone. The matches are
// pointers, read here while the roster is still alive.
TEST(UnameListMatch, FiltersByClassAndByAPartOfTheName) {
  const auto roster = Roster();
  struct Case {
    const char* cls;
    const char* name;
    std::vector<std::string> unames;
  } cases[] = {
      {"", "", {"s001", "s002", "s003", "s004"}},
      {"一班", "", {"s001", "s003"}},
      {"", "小", {"s001", "s003"}},
      {"一班", "红", {"s003"}},
      {"二班", "小", {}},
      {"四班", "", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (const StudentData* s : CUnameListWnd::Matching(roster, c.cls, c.name)) got.push_back(s->unameStr);
    EXPECT_EQ(got, c.unames) << c.cls << "/" << c.name;
  }
}

class UnameListTest : public ::testing::Test {
 protected:
  // Opens no database, unlike DialogFixture: the account list gets its students through CreateWnd.
  // The owner is a MaskOwner, so that the removal of the mask can be counted.
  void SetUp() override {
    UseRealSkins();
    owner = OpenWnd(ownerWnd);
    ASSERT_NE(owner, 0u);
  }
  void TearDown() override { CloseWnd(owner); }

  static std::vector<std::string> Rows(CPaintManagerUI& pm) {
    std::vector<std::string> out;
    // Reads the rows whether or not the list is visible, so a test that cares about visibility has
    // to check it separately.
    auto* list = static_cast<CListUI*>(pm.FindControl("list"));
    for (int i = 0; i < list->GetCount(); ++i) {
      CControlUI* r = list->GetItemAt(i);
      out.push_back(SubText(r, "std_num") + "|" + SubText(r, "std_class") + "|" + SubText(r, "std_name"));
    }
    return out;
  }
  static void SetName(CPaintManagerUI& pm, const char* text) { pm.FindControl("nameEdit")->SetText(text); }

  MaskOwner ownerWnd;
  HWND owner = 0;
};

TEST_F(UnameListTest, SearchesTrimSpacesAndShowTheEmptyNoteWhenNobodyMatches) {
  // The dialog is made on the heap and deleted by the test after ShowModal has returned; it does
  // not delete itself on closing.
  auto* w = new CUnameListWnd();
  ASSERT_NE(w->CreateWnd(&ownerWnd, Roster()), 0u);
  struct Seen {
    std::vector<std::string> initial, spaced, classOnly, nobody, allAgain;
    bool emptyShownForNobody = false, listShownForNobody = true, emptyShownAtStart = true;
  } seen;
  WhenShown("uname_list_wnd.xml", [&](HWND h, CPaintManagerUI& pm) {
    seen.initial = Rows(pm);
    seen.emptyShownAtStart = pm.FindControl("emptyCtrl")->IsVisible();
    SetName(pm, " 小 明 ");
    Click(h, pm.FindControl("searchBtn"));
    seen.spaced = Rows(pm);
    SetName(pm, "");
    // Setting the drop-down's text is enough to choose a class, since the search goes by that
    // text. The menu has a test of its own below.
    pm.FindControl("classCb")->SetText("一班");
    Click(h, pm.FindControl("searchBtn"));
    seen.classOnly = Rows(pm);
    SetName(pm, "明");
    pm.FindControl("classCb")->SetText("三班");
    // This is the name in the field when the search runs. The only student of 三班 is 赵明, whose name
    // has no 小, so class and name together match nobody.
    SetName(pm, "小");
    Click(h, pm.FindControl("searchBtn"));
    seen.nobody = Rows(pm);
    seen.emptyShownForNobody = pm.FindControl("emptyCtrl")->IsVisible();
    seen.listShownForNobody = pm.FindControl("list")->IsVisible();
    // The drop-down's 全部班级 stands for no class filter; together with an empty name it brings the
    // whole roster back, and the list in place of the note.
    pm.FindControl("classCb")->SetText("全部班级");
    SetName(pm, "");
    Click(h, pm.FindControl("searchBtn"));
    seen.allAgain = Rows(pm);
    PostClick(h, pm.FindControl("closeBtn"));
  });
  EXPECT_EQ(w->ShowModal(), 2u);
  delete w;
  const std::vector<std::string> all = {"s001|一班|张小明", "s002|二班|李 明", "s003|一班|王小红", "s004|三班|赵明"};
  EXPECT_EQ(seen.initial, all);
  EXPECT_FALSE(seen.emptyShownAtStart);
  // "李 明" holds a space: once the spaces of the search are gone it no
  // longer matches.
  EXPECT_EQ(seen.spaced, (std::vector<std::string>{"s001|一班|张小明"}));
  EXPECT_EQ(seen.classOnly, (std::vector<std::string>{"s001|一班|张小明", "s003|一班|王小红"}));
  EXPECT_TRUE(seen.nobody.empty());
  EXPECT_TRUE(seen.emptyShownForNobody);
  EXPECT_FALSE(seen.listShownForNobody);
  EXPECT_EQ(seen.allAgain, all);
  // Closing takes the owner's mask away exactly once; the four searches before it leave the mask
  // alone.
  EXPECT_EQ(ownerWnd.hides, 1);
}

// With an empty roster the note is there as soon as the dialog opens, without a search.
TEST_F(UnameListTest, AnExamWithoutStudentsShowsTheEmptyNote) {
  auto* w = new CUnameListWnd();
  ASSERT_NE(w->CreateWnd(&ownerWnd, {}), 0u);
  bool emptyShown = false, listShown = true;
  WhenShown("uname_list_wnd.xml", [&](HWND h, CPaintManagerUI& pm) {
    emptyShown = pm.FindControl("emptyCtrl")->IsVisible();
    listShown = pm.FindControl("list")->IsVisible();
    PostClick(h, pm.FindControl("closeBtn"));
  });
  EXPECT_EQ(w->ShowModal(), 2u);
  delete w;
  EXPECT_TRUE(emptyShown);
  EXPECT_FALSE(listShown);
}

TEST_F(UnameListTest, ChoosingAClassChangesOnlyTheDropDownsText) {
  auto* w = new CUnameListWnd();
  ASSERT_NE(w->CreateWnd(&ownerWnd, Roster()), 0u);
  struct Seen {
    std::vector<std::string> items, rowsAfterChoice, rowsAfterSearch;
    std::string focusImage, chosenText, imageAfterChoice;
  } seen;
  // Stays 0 until the dialog has been shown. The pump condition below tests it first, as there is
  // no paint manager to ask before that.
  HWND dialog = 0;
  WhenShown("uname_list_wnd.xml", [&](HWND h, CPaintManagerUI& pm) {
    dialog = h;
    Click(h, pm.FindControl("classCb"));
    seen.focusImage = static_cast<CButtonUI*>(pm.FindControl("classCb"))->GetNormalImage();
    // Set from inside the dialog's own callback, once the click has asked for the menu. Both
    // callbacks run while PumpUntil pumps, before ShowModal is called.
    WhenShown("menu_wnd.xml", [&](HWND, CPaintManagerUI& menu) {
      auto* list = static_cast<CListUI*>(menu.FindControl("menuList"));
      for (int i = 0; i < list->GetCount(); ++i) seen.items.push_back(list->GetItemAt(i)->GetText());
      list->SelectItem(2);  // 三班 (classes in name order after 全部班级)
    });
  });
  // Let the choice land, then look and search.
  ASSERT_TRUE(PumpUntil([&] {
    if (!dialog) return false;
    CPaintManagerUI* pm = PaintManagerOf(dialog);
    return pm && std::string(pm->FindControl("classCb")->GetText()) != "全部班级";
  }));
  CPaintManagerUI& pm = *PaintManagerOf(dialog);
  seen.chosenText = pm.FindControl("classCb")->GetText();
  seen.imageAfterChoice = static_cast<CButtonUI*>(pm.FindControl("classCb"))->GetNormalImage();
  // Still all four rows: a choice alone does not filter, and only the search button applies it.
  seen.rowsAfterChoice = Rows(pm);
  Click(dialog, pm.FindControl("searchBtn"));
  seen.rowsAfterSearch = Rows(pm);
  // The click is posted before ShowModal, so the dialog's modal loop finds it waiting and ends.
  // Otherwise the call would have nothing to return on.
  PostClick(dialog, pm.FindControl("closeBtn"));
  EXPECT_EQ(w->ShowModal(), 2u);
  delete w;
  EXPECT_EQ(seen.focusImage, "../img/uname_combox_focus.png");
  // 一班 appears once although two students are in it. 三班 comes before 二班 because the names are
  // ordered by character code, not by the number they mean.
  EXPECT_EQ(seen.items, (std::vector<std::string>{"全部班级", "一班", "三班", "二班"}));
  EXPECT_EQ(seen.chosenText, "三班");
  EXPECT_EQ(seen.imageAfterChoice, "../img/uname_combox.png");
  EXPECT_EQ(seen.rowsAfterChoice.size(), 4u);
  EXPECT_EQ(seen.rowsAfterSearch, (std::vector<std::string>{"s004|三班|赵明"}));
}

}  // namespace
