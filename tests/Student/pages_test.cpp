/*
 * Checks the decisions behind the student client's main window as plain function calls: what a
 * page shows, what a new exam status leads to, which login page fits, and when a ready exam opens.
 * Most cases are table rows holding inputs and the expected result, and a loop passes each row to
 * the function under test. The tests share only constant tables, so they can run in any order.
 * Assertions inside the loops stream the row's inputs, because a failure would otherwise give the
 * same source line for every row.
 */
#include "Student/pages.h"

#include <gtest/gtest.h>

namespace {

struct PageCase {
  int32_t page;
  // Compared directly, unlike the optional fields, so -1 here is a value ViewOfPage itself must
  // return, as for Pt_DeviceTest.
  int tab;
  const char* center;  // nullptr: unchanged
  const char* end1;
  int progress;  // -1: unchanged
};

const PageCase kPages[] = {
    {Pt_CheckUpdate, 0, "正在检测更新, 请稍等...", nullptr, -1},
    {Pt_NotAllowLogin, 0, "未允许登录, 请稍等...", nullptr, 0},
    {Pt_AllowLogin, 1, nullptr, nullptr, 0},
    {Pt_MultiLogin, 2, nullptr, nullptr, -1},
    {Pt_DeviceTest, -1, nullptr, nullptr, 1},
    {Pt_Download, 0, "正在下载试题, 请稍等...", nullptr, -1},
    {Pt_WaitExam, 0, "等待考试开始...", nullptr, 2},
    {Pt_StartExam, -1, nullptr, nullptr, 3},
    {Pt_Upload, 0, "正在上传答案，请稍等...", nullptr, -1},
    {Pt_ExamEnd, 3, nullptr, "本次考试已结束", 4},
    {Pt_Reconnect, 0, "正在重连网络，请稍等...", nullptr, -1},
    {Pt_UploadFail, 3, nullptr, "本次考试已结束,答案包上传失败", -1},
    {Pt_Marked, 3, nullptr, nullptr, -1},
    {Pt_ConsultEnd, 3, nullptr, "本次查阅已结束", -1},
};

TEST(StudentPages, EachPageShowsItsTextsAndProgress) {
  for (const PageCase& c : kPages) {
    auto v = ViewOfPage(c.page);
    // Ends the whole test at the first page without a view, since the lines below dereference the
    // optional; later rows then go unchecked.
    ASSERT_TRUE(v) << c.page;
    EXPECT_EQ(v->tab, c.tab) << c.page;
    // The placeholder stands for an absent text on both sides, so a page that sets an empty text
    // fails against a nullptr row instead of passing as unchanged.
    EXPECT_EQ(v->centerText.value_or("<unchanged>"), c.center ? c.center : "<unchanged>") << c.page;
    EXPECT_EQ(v->endText1.value_or("<unchanged>"), c.end1 ? c.end1 : "<unchanged>") << c.page;
    // The second end line is checked only together with the first: Pt_ExamEnd must carry it, while
    // Pt_Marked, with no first line, skips the check.
    if (v->endText1) {
      EXPECT_EQ(v->endText2.value_or(""), "请不要再操作电脑, 并听从监考老师安排") << c.page;
    }
    // An absent progress becomes -1, which keeps it apart from a real step 0: Pt_NotAllowLogin
    // must set 0, Pt_Upload must set nothing.
    EXPECT_EQ(v->progress.value_or(-1), c.progress) << c.page;
  }
  // Numbers without a page, inside the range as well as below it, must give an empty result rather
  // than a default view.
  EXPECT_FALSE(ViewOfPage(11));
  EXPECT_FALSE(ViewOfPage(13));
  EXPECT_FALSE(ViewOfPage(-1));
}

TEST(StudentPages, CloseIsHiddenOnlyOnTheAccountChoiceAndWhileUploading) {
  EXPECT_FALSE(*ViewOfPage(Pt_MultiLogin)->closeVisible);
  EXPECT_FALSE(*ViewOfPage(Pt_Upload)->closeVisible);
  // Both the view and its closeVisible are dereferenced unchecked, so every page listed must have
  // a view that sets the flag explicitly.
  for (int32_t p : {0, 1, 5, 6, 9, 10, 12, 14, 15}) EXPECT_TRUE(*ViewOfPage(p)->closeVisible) << p;
}

struct StatusCase {
  // The previous status matters as much as the new one: on Pt_Download, 3 after 2 gives Logout,
  // but 3 after 3 gives Nothing.
  int32_t status, page, previous;
  ExamInfoAction action;
  bool owes = false;  // the logged-in student still has answers to send
};

const StatusCase kStatuses[] = {
    {2, Pt_NotAllowLogin, 0, ExamInfoAction::ShowLogin},
    {2, Pt_AllowLogin, 0, ExamInfoAction::ShowLogin},
    {2, Pt_MultiLogin, 2, ExamInfoAction::Rearrange},
    {2, Pt_WaitExam, 2, ExamInfoAction::Rearrange},
    {2, Pt_ExamEnd, 5, ExamInfoAction::ShowLogin},
    {3, Pt_WaitExam, 2, ExamInfoAction::StartExam},
    {3, Pt_AllowLogin, 2, ExamInfoAction::KeepLoginForm},
    {3, Pt_Download, 2, ExamInfoAction::Logout},
    {3, Pt_Download, 3, ExamInfoAction::Nothing},
    {4, Pt_StartExam, 3, ExamInfoAction::EndTraining},
    {5, Pt_StartExam, 3, ExamInfoAction::EndExam},
    {8, Pt_AllowLogin, 2, ExamInfoAction::ConsultEnd},
    {0, Pt_AllowLogin, 2, ExamInfoAction::LogoutNotAllowed},
    {6, Pt_WaitExam, 3, ExamInfoAction::LogoutNotAllowed},
    // After his exam, a student with answers still on their way keeps his
    // login whatever a restored console's state would make of him; his way
    // to the next session's login form stays open.
    {3, Pt_ExamEnd, 4, ExamInfoAction::KeepSending, true},
    {3, Pt_ExamEnd, 4, ExamInfoAction::Logout, false},
    {3, Pt_Upload, 5, ExamInfoAction::KeepSending, true},
    {3, Pt_UploadFail, 5, ExamInfoAction::KeepSending, true},
    {1, Pt_ExamEnd, 5, ExamInfoAction::KeepSending, true},
    {3, Pt_ExamEnd, 3, ExamInfoAction::Nothing, true},
    {2, Pt_ExamEnd, 5, ExamInfoAction::ShowLogin, true},
    {5, Pt_ExamEnd, 3, ExamInfoAction::EndExam, true},
    {3, Pt_Download, 2, ExamInfoAction::Logout, true},
};

TEST(StudentPages, ExamStatusLeadsToItsPage) {
  for (const StatusCase& c : kStatuses)
    EXPECT_EQ(ActionForExamStatus(c.status, c.page, c.previous, c.owes), c.action)
        << "status " << c.status << " on page " << c.page << " after " << c.previous << " owing " << c.owes;
}

// A training takes logins while it runs; a formal exam does not.
TEST(StudentPages, ALoggedOutStudentSeesTheLoginFormWhileTheConsoleTakesLogins) {
  struct Case {
    int32_t status;
    bool training;
    int32_t page;
  };
  // Training changes the result only at status 3, which gives Pt_AllowLogin with it and
  // Pt_NotAllowLogin without.
  for (const Case& c : {Case{2, false, Pt_AllowLogin}, Case{2, true, Pt_AllowLogin}, Case{3, true, Pt_AllowLogin},
                        Case{3, false, Pt_NotAllowLogin}, Case{0, true, Pt_NotAllowLogin},
                        Case{4, true, Pt_NotAllowLogin}, Case{5, false, Pt_NotAllowLogin}}) {
    EXPECT_EQ(LoginPageFor(c.status, c.training), c.page) << "status " << c.status << " training " << c.training;
  }
}

// Once its package is ready, a logged-in student's exam opens at once when
// it is a training or has started (a reloaded page, a client started again:
// the console sends the start once); never after the hand-in.
TEST(StudentPages, AStartedExamOpensOnceItsPackageIsReadyUnlessHandedIn) {
  struct Case {
    int32_t status;
    bool training, handedIn, starts;
  };
  // For a formal exam only status 3 starts it, and a hand-in turns that same row to false; a
  // training starts at 2, 3 and 4 alike.
  for (const Case& c : {Case{2, false, false, false}, Case{3, false, false, true}, Case{3, false, true, false},
                        Case{5, false, false, false}, Case{2, true, false, true}, Case{3, true, false, true},
                        Case{4, true, false, true}}) {
    EXPECT_EQ(StartsOnceReady(c.status, c.training, c.handedIn), c.starts)
        << "status " << c.status << " training " << c.training << " handed in " << c.handedIn;
  }
}

TEST(StudentPages, SeatNumbersHaveThreeDigits) {
  EXPECT_EQ(SeatNoText(5), "005");
  EXPECT_EQ(SeatNoText(42), "042");
  EXPECT_EQ(SeatNoText(123), "123");
}

}  // namespace
