// Pop-up menus and drop-down lists over their real skins: items enabled by
// position, the clicked command reaching the owner, the mode-dependent items,
// closing on lost focus; the drop-downs' items, sizes and posted choices.
#include <gtest/gtest.h>

#include "teacher/foundation/globalstate.h"
#include "teacher/windows/menuwnd.h"
#include "teacher/windows/menuwndex.h"
#include "teacher/foundation/msgcb.h"
#include "tests/teacher/windows/window_test_support.h"

namespace {

// The window that owns the menus: records notifications of its controls and
// the drop-down choices posted to it.
class OwnerWnd : public CBaseWnd {
 public:
  OwnerWnd() : CBaseWnd(kConsoleWindow) {}
  std::vector<std::string> notes;  // "type:sender"
  // Filled together with notes, so entry i of both lists belongs to the same notification.
  std::vector<WPARAM> ownerParams;
  std::vector<std::tuple<UINT, WPARAM, LPARAM>> posts;
  CDuiString GetSkinFile() override { return FixtureSkin("frame.xml"); }
  void Notify(TNotifyUI& msg) override {
    // Other notifications of the frame's controls are dropped, so a test can read an empty list as
    // "no command arrived".
    if (msg.sType.find("menu_") != std::string::npos) {
      notes.push_back(msg.sType + ":" + std::string(msg.pSender->GetName()));
      ownerParams.push_back(msg.wParam);
    }
  }
  bool OnCustomMessage(UINT m, WPARAM w, LPARAM l) override {
    // Both ends of the range count: the status list posts WM_MENULIST_FIRST itself and the account
    // class list WM_MENULIST_LAST.
    if (m < WM_MENULIST_FIRST || m > WM_MENULIST_LAST) return false;
    posts.emplace_back(m, w, l);
    return true;
  }
};

// Owns one real owner window per test and opens menus against its closeBtn. The exam mode and
// practice mode are process-wide globals that tests change, so they are reset both before the
// window opens and after it closes.
class MenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseRealSkins();
    g_modeType = "";
    g_practiceMode = 0;
    h = OpenWnd(owner);
    ASSERT_NE(h, 0u);
    // Can be looked up only once the skin is loaded; the control belongs to the window, so the
    // pointer is dead as soon as h is closed.
    button = owner.m_pm.FindControl("closeBtn");
  }
  void TearDown() override {
    // A test that stopped at a failed assertion may leave its menu open; it is closed before the
    // owner it points to.
    if (HWND m = FindShown("CMenuWin")) CloseWnd(m);
    CloseWnd(h);
    g_modeType = "";
    g_practiceMode = 0;
  }
  // Opens a menu at the button's left edge, 43 below the window's top.
  CMenuWnd* OpenMenu(const char* skin, HWND* menu) {
    // No test deletes the menu, because it goes with its window. Neither the returned pointer nor
    // controls taken from it may be used once that window has closed.
    auto* m = new CMenuWnd(skin);
    // The point is relative to the owner window, not the screen: with the button at x = 700 the
    // menu starts 623 to the right of the window's left edge.
    m->Init(button, POINT{button->GetX() - 77, 43});
    *menu = m->GetHWND();
    // Clicks and size checks need the laid-out positions, which exist once the menu has painted.
    PumpUntilPaint(*menu);
    return m;
  }
  // The cast is unchecked, so a skin opened through OpenMenu must have a list control named
  // menuList.
  CListUI* ListOf(CMenuWnd* m) { return static_cast<CListUI*>(m->m_pm.FindControl("menuList")); }

  OwnerWnd owner;
  HWND h = 0;
  CControlUI* button = nullptr;
};

// Clicks two disabled items first and an enabled one last, because the successful click destroys
// the menu and with it the list being tested.
TEST_F(MenuTest, ItemsAreEnabledByPositionAndOnlyTheFirstClickReachesTheOwner) {
  HWND hm = 0;
  CMenuWnd* menu = OpenMenu("menu_exam_ctrl.xml", &hm);
  ASSERT_NE(hm, 0u);
  RECT wr, mr;
  ::GetWindowRect(h, &wr);
  ::GetWindowRect(hm, &mr);
  EXPECT_EQ(mr.left, wr.left + button->GetX() - 77);
  EXPECT_EQ(mr.top, wr.top + 43);

  // A shorter list leaves the last items as the skin has them.
  menu->SetItemsEnabled({true, false, true, true, false, true});
  CListUI* list = ListOf(menu);
  std::vector<bool> enabled;
  for (int i = 0; i < list->GetCount(); ++i) enabled.push_back(list->GetItemAt(i)->IsEnabled());
  // Six flags meet ten items: indexes 1 and 4 are switched off, and 6 to 9 keep the enabled state
  // of the skin.
  EXPECT_EQ(enabled, (std::vector<bool>{true, false, true, true, false, true, true, true, true, true}));

  Click(hm, list->GetItemAt(1));  // disabled: nothing, the menu stays
  EXPECT_TRUE(::IsWindow(hm));
  EXPECT_TRUE(owner.notes.empty());

  Click(hm, list->GetItemAt(4 - 0));  // "menu_end" is disabled too
  EXPECT_TRUE(owner.notes.empty());

  CControlUI* endAll = list->GetItemAt(5);
  // Guards the position first, so a reordered skin fails here and not as a puzzling wrong command
  // below.
  ASSERT_EQ(endAll->GetName(), "menu_endAll");
  Click(hm, endAll);
  Pump();
  EXPECT_FALSE(::IsWindow(hm));  // selected: closed (and deleted)
  // The notification is sent in the name of the button the menu was opened from, with the item's
  // name as its type; wParam carries the same button as a pointer.
  EXPECT_EQ(owner.notes, std::vector<std::string>{"menu_endAll:closeBtn"});
  EXPECT_EQ(owner.ownerParams, std::vector<WPARAM>{reinterpret_cast<WPARAM>(button)});
}

TEST_F(MenuTest, ExamModeShowsStartExamTrainingModeStartPractice) {
  struct Case {
    int practiceMode;
    bool examShown, practiceShown;
  } cases[] = {{0, true, false}, {1, false, true}};
  for (const Case& c : cases) {
    // Has to be set before the menu opens. The visibility is read after both Init and
    // SetItemsEnabled have run, so this test does not tell which of the two applies the mode.
    g_practiceMode = c.practiceMode;
    HWND hm = 0;
    CMenuWnd* menu = OpenMenu("menu_exam_ctrl.xml", &hm);
    menu->SetItemsEnabled(std::vector<bool>(10, true));
    EXPECT_EQ(menu->m_pm.FindControl("menu_startExam")->IsVisible(), c.examShown) << c.practiceMode;
    EXPECT_EQ(menu->m_pm.FindControl("menu_startPractice")->IsVisible(), c.practiceShown) << c.practiceMode;
    CloseWnd(hm);
  }
}

TEST_F(MenuTest, PaperItemAndMenuSizeFollowTheExamMode) {
  struct Case {
    const char* mode;
    long height;
    bool paperShown;
  } cases[] = {{"41", 287, true}, {"1", 233, false}, {"", 233, false}};
  for (const Case& c : cases) {
    // Set before opening, since the window's size is checked right after the first paint. Mode
    // "41" shows the paper item and gives the taller menu; "1" and no mode give the same shorter
    // one.
    g_modeType = c.mode;
    HWND hm = 0;
    CMenuWnd* menu = OpenMenu("menu_data_mgr.xml", &hm);
    RECT rc;
    ::GetClientRect(hm, &rc);
    EXPECT_EQ(rc.right - rc.left, 176) << c.mode;
    EXPECT_EQ(rc.bottom - rc.top, c.height) << c.mode;
    EXPECT_EQ(menu->m_pm.FindControl("menu_paperSendMgr")->IsVisible(), c.paperShown) << c.mode;
    EXPECT_EQ(ListOf(menu)->GetFixedHeight(), c.paperShown ? 280 : 240);
    CloseWnd(hm);
  }
}

TEST_F(MenuTest, MenuClosesWhenItLosesTheFocus) {
  HWND hm = 0;
  OpenMenu("menu_student.xml", &hm);
  // The precondition of the test: a menu that never had the focus could not lose it.
  EXPECT_EQ(::GetFocus(), hm);
  ::SetFocus(h);
  Pump();
  EXPECT_FALSE(::IsWindow(hm));
  EXPECT_TRUE(owner.notes.empty());
}

TEST_F(MenuTest, EveryExamRoomCommandSitsInOneOfTheMenus) {
  const char* commands[] = {"menu_allowLogin",   "menu_startExam",     "menu_startPractice", "menu_end",
                            "menu_endAll",       "menu_lock",          "menu_setExamType",   "menu_unsetExamType",
                            "menu_runAllClient", "menu_exitAllClient", "menu_reLogin",       "menu_exit",
                            "menu_addExam",      "menu_consultExam",   "menu_sumReport",     "menu_unameSearch",
                            "menu_gotoExamList", "menu_reStatus",      "menu_outUnUpload",   "menu_outAllUpload",
                            "menu_outLog",       "menu_outExamXls",    "menu_outUploadXls",  "menu_importAnsPack",
                            "menu_seatNoMgr",    "menu_paperSendMgr"};
  const char* skins[] = {"menu_exam_ctrl.xml", "menu_sys_conf.xml", "menu_sum_report.xml", "menu_data_mgr.xml",
                         "menu_exam_mgr.xml"};
  std::vector<CControlUI*> roots;
  for (const char* skin : skins) {
    CDialogBuilder builder;
    CControlUI* root = builder.Create(skin);
    ASSERT_NE(root, nullptr) << skin << builder.GetLastError();
    roots.push_back(root);
  }
  for (const char* command : commands) {
    int found = 0;
    // Adds at most one per skin, so a command missing everywhere gives 0 and one present in two
    // menus gives 2; a name repeated within one skin still counts once.
    for (CControlUI* root : roots) found += FindControlByName(root, command) ? 1 : 0;
    EXPECT_EQ(found, 1) << command;
  }
  // The positions that the exam room's enable lists rely on.
  auto nameAt = [&](int menu, int i) {
    // The first index follows the order of skins above: 0 is menu_exam_ctrl.xml and 1 is
    // menu_sys_conf.xml. Reordering that array breaks the checks below.
    auto* list = static_cast<CListUI*>(FindControlByName(roots[menu], "menuList"));
    return std::string(list->GetItemAt(i)->GetName());
  };
  EXPECT_EQ(nameAt(0, 1), "menu_allowLogin");
  EXPECT_EQ(nameAt(0, 2), "menu_startExam");
  EXPECT_EQ(nameAt(0, 3), "menu_startPractice");
  EXPECT_EQ(nameAt(0, 4), "menu_end");
  EXPECT_EQ(nameAt(0, 5), "menu_endAll");
  EXPECT_EQ(nameAt(1, 0), "menu_setExamType");
  EXPECT_EQ(nameAt(1, 1), "menu_unsetExamType");
  // These trees were built without a window to own them, so the test frees them itself.
  for (CControlUI* root : roots) delete root;
}

// ---- Drop-down lists -----------------------------------------------------------

class DropDownTest : public MenuTest {
 protected:
  // The kind picks the list and the message its choice is posted with: 0 is the status list, 1
  // sessions, 2 classes and 3 account classes. Kind 2, for example, posts WM_MENULIST_FIRST + 2.
  CMenuWndEx* OpenDrop(int kind, HWND* drop) {
    auto* d = new CMenuWndEx(kind, "", h);
    d->Init(button, POINT{10, 50});
    *drop = d->GetHWND();
    PumpUntilPaint(*drop);
    return d;
  }
  // Hides the base class's ListOf instead of overloading it, so tests of this fixture can pass
  // drop-downs only.
  CListUI* ListOf(CMenuWndEx* d) { return static_cast<CListUI*>(d->m_pm.FindControl("menuList")); }
};

TEST_F(DropDownTest, SessionListsHaveAnAllItemAndCappedHeights) {
  struct Case {
    int sessions;
    int items;
    // Window height, with the "all" item counted: 1 item gives 30 and 6 give 180, while 7 and 10
    // both stop at 216; 25 is added in every case.
    long height;
  } cases[] = {{5, 6, 180 + 25}, {6, 7, 216 + 25}, {0, 1, 30 + 25}, {9, 10, 216 + 25}};
  for (const Case& c : cases) {
    HWND hd = 0;
    CMenuWndEx* drop = OpenDrop(1, &hd);
    MenuItemList items;
    for (int i = 1; i <= c.sessions; ++i) items.sessions.push_back(i);
    drop->AddSessionItems(items);
    CListUI* list = ListOf(drop);
    EXPECT_EQ(list->GetCount(), c.items) << c.sessions;
    RECT rc;
    ::GetWindowRect(hd, &rc);
    EXPECT_EQ(rc.bottom - rc.top, c.height) << c.sessions;
    EXPECT_EQ(rc.right - rc.left, button->GetWidth() + 10);
    EXPECT_EQ(list->GetItemAt(0)->GetText(), "所有场次");
    EXPECT_EQ(list->GetItemAt(0)->GetName(), "sessionItem_所有场次");
    EXPECT_EQ(list->GetItemAt(0)->GetUserData(), "1");
    // With no sessions the "all" item stands alone and there is no index 1 to look at.
    if (c.sessions) {
      EXPECT_EQ(list->GetItemAt(1)->GetName(), "sessionItem_1");
    }
    CloseWnd(hd);
  }
}

TEST_F(DropDownTest, ChoosingAnItemWritesTheOwnerAndPostsItsIndex) {
  HWND hd = 0;
  CMenuWndEx* drop = OpenDrop(2, &hd);
  MenuItemList items;
  items.kind = 2;
  items.classes = {"初二(1)班", "初二(2)班"};
  drop->AddSessionItems(items);
  // The items were added after the first paint, so they need a layout pass before a click can aim
  // at them.
  drop->m_pm.UpdateLayout();
  CListUI* list = ListOf(drop);
  ASSERT_EQ(list->GetCount(), 3);
  EXPECT_EQ(list->GetItemAt(2)->GetName(), "classItem_初二(2)班");
  Click(hd, list->GetItemAt(2));
  Pump();
  EXPECT_FALSE(::IsWindow(hd));
  ASSERT_EQ(owner.posts.size(), 1u);
  // The posted number is the position in the list, where the "all" item takes 0. The second class
  // is therefore 2, although it is index 1 in items.classes.
  EXPECT_EQ(owner.posts[0], std::make_tuple(WM_MENULIST_FIRST + 2, static_cast<WPARAM>(MenuItemCb), LPARAM{2}));
  // The choice is also left on the button, text as user data and position as tag, so the owner can
  // read it there.
  EXPECT_EQ(button->GetUserData(), "初二(2)班");
  EXPECT_EQ(button->GetTag(), 2u);
}

TEST_F(DropDownTest, StatusListFillsItselfAndTheFirstItemPostsZero) {
  HWND hd = 0;
  CMenuWndEx* drop = OpenDrop(0, &hd);
  CListUI* list = ListOf(drop);
  // No Add call came before this: the six items are there as soon as the drop-down has opened.
  ASSERT_EQ(list->GetCount(), 6);
  EXPECT_EQ(list->GetItemAt(5)->GetText(), "正在考试");
  EXPECT_EQ(list->GetItemAt(5)->GetTag(), 5u);
  RECT rc;
  ::GetWindowRect(hd, &rc);
  EXPECT_EQ(rc.bottom - rc.top, 180 + 25);
  EXPECT_EQ(rc.right - rc.left, button->GetWidth() + 16);
  Click(hd, list->GetItemAt(0));
  Pump();
  ASSERT_EQ(owner.posts.size(), 1u);
  EXPECT_EQ(std::get<0>(owner.posts[0]), WM_MENULIST_FIRST);
  // Zero is a real choice, the first item, so a receiver must not take it for "nothing chosen".
  EXPECT_EQ(std::get<2>(owner.posts[0]), 0);
  EXPECT_EQ(button->GetUserData(), "全部");
}

// The filter's window may close while its drop-down is open: a choice then
// has nobody to go to, and the owner's control (gone with its window) is
// not written.
TEST_F(DropDownTest, AChoiceAfterTheOwnerWindowClosedPostsNothing) {
  HWND hd = 0;
  CMenuWndEx* drop = OpenDrop(0, &hd);
  CListUI* list = ListOf(drop);
  HWND ownerWnd = h;
  CloseWnd(ownerWnd);
  // From here on the button pointer is dead and must not be touched; the owner object is a fixture
  // member and outlives its window, so its posts can still be read.
  ASSERT_FALSE(::IsWindow(ownerWnd));
  // (Where owned windows go with their owner there is nothing to choose.)
  if (::IsWindow(hd)) {
    Click(hd, list->GetItemAt(1));
    Pump();
    EXPECT_EQ(list->GetCurSel(), 1);  // the choice was made ...
    EXPECT_TRUE(::IsWindow(hd));      // ... and the list waits for the focus to go
    // The list did not close itself after this choice, unlike in the tests with a living owner, so
    // it is closed by hand.
    CloseWnd(hd);
  }
  EXPECT_TRUE(owner.posts.empty());
}

TEST_F(DropDownTest, AccountClassListNamesItemsAfterTheirClass) {
  HWND hd = 0;
  CMenuWndEx* drop = OpenDrop(3, &hd);
  // A std::map iterates in key order, so the (3) class lands at index 1 and the (4) class at index
  // 2, whatever the order of insertion.
  std::map<std::string, StudentData> classes;
  classes["初一(3)班"].classNameStr = "初一(3)班";
  classes["初一(4)班"].classNameStr = "初一(4)班";
  drop->AddUnameClassItems(classes);
  drop->m_pm.UpdateLayout();
  CListUI* list = ListOf(drop);
  ASSERT_EQ(list->GetCount(), 3);
  EXPECT_EQ(list->GetItemAt(0)->GetName(), "unameClassItem_全部班级");
  // Here the "all" item carries empty user data, whereas in the session list it carries "1".
  EXPECT_EQ(list->GetItemAt(0)->GetUserData(), "");
  EXPECT_EQ(list->GetItemAt(1)->GetUserData(), "初一(3)班");
  EXPECT_EQ(list->GetItemAt(1)->GetToolTip(), "初一(3)班");
  Click(hd, list->GetItemAt(1));
  Pump();
  ASSERT_EQ(owner.posts.size(), 1u);
  EXPECT_EQ(std::get<0>(owner.posts[0]), WM_MENULIST_LAST);
  EXPECT_EQ(std::get<2>(owner.posts[0]), 1);
}

}  // namespace

namespace {

TEST_F(MenuTest, EveryItemOfEveryMenuLiesInsideItsWindow) {
  for (const char* skin : {"menu_exam_ctrl.xml", "menu_sys_conf.xml", "menu_sum_report.xml", "menu_data_mgr.xml",
                           "menu_exam_mgr.xml", "menu_student.xml", "consult_combo_small.xml"}) {
    // Both modes are tried because the mode can change which items show and how tall the window
    // is.
    for (const char* mode : {"41", "1"}) {
      g_modeType = mode;
      HWND hm = 0;
      CMenuWnd* menu = OpenMenu(skin, &hm);
      menu->m_pm.UpdateLayout();
      RECT client;
      ::GetClientRect(hm, &client);
      CListUI* list = ListOf(menu);
      for (int i = 0; i < list->GetCount(); ++i) {
        CControlUI* item = list->GetItemAt(i);
        // Hidden items, such as the paper item outside mode "41", are not on show and need not
        // fit.
        if (!item->IsVisible()) continue;
        EXPECT_GE(item->GetY(), 0) << skin << " " << item->GetName();
        EXPECT_LE(item->GetPos().bottom, client.bottom) << skin << " " << item->GetName() << " mode " << mode;
        // Catches rows squeezed to fit: they would pass the two checks above and still be too low.
        EXPECT_GE(item->GetHeight(), 28) << skin << " " << item->GetName();
      }
      CloseWnd(hm);
    }
  }
}

}  // namespace
