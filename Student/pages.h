// The pages of the student main window and what each shows, and which page
// the console's exam state leads to. Pure tables: the main window applies
// them to its controls.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

enum PageType : int32_t {
  Pt_CheckUpdate = 0,
  Pt_NotAllowLogin = 1,
  Pt_AllowLogin = 2,
  Pt_MultiLogin = 3,
  Pt_DeviceTest = 4,
  Pt_Download = 5,
  Pt_WaitExam = 6,
  Pt_StartExam = 7,
  Pt_Upload = 8,
  Pt_ExamEnd = 9,
  Pt_Reconnect = 10,
  Pt_UploadFail = 12,
  Pt_Marked = 14,
  Pt_ConsultEnd = 15,
};

// What a page sets. Unset optionals leave the control as it is.
struct PageView {
  int tab = -1;                                             // tab item; -1: the page opens a window instead
  std::optional<std::string> centerText = {};               // "center_text"
  std::optional<std::string> endText1 = {}, endText2 = {};  // "center_text1/2" (shown when set)
  std::optional<bool> closeVisible = {};                    // "close"
  std::optional<bool> exportVisible = {};                   // "export_ans"
  std::optional<int32_t> progress = {};                     // g_progessType
};

// The view of a page; nullopt for a value that is no page.
std::optional<PageView> ViewOfPage(int32_t page);

// What the main window does with exam information of a given status, once
// the console has accepted the client.
enum class ExamInfoAction {
  ShowLogin,      // page 2
  Rearrange,      // stay, re-arrange the windows
  StartExam,      // page 7
  Logout,         // log the student out (back to the login page)
  KeepLoginForm,  // stay on the login form
  Nothing,
  EndExam,           // page 9, or tell the open exam window
  EndTraining,       // forced submit to the exam window, then as EndExam
  ConsultEnd,        // page 15
  LogoutNotAllowed,  // log out, then page 1
  KeepSending,       // stay logged in until nothing is owed, then to the login
};

// page: the page shown (the one before a reconnect page); previousStatus:
// the status of the exam information before this one; owesAnswers: the
// logged-in student still has packages or a hand-in to send. After his
// exam (uploading or at its end) such a student is not logged out by the
// console's state (a restored console comes back running, or with no
// session): his login is what his packages go under.
ExamInfoAction ActionForExamStatus(int32_t status, int32_t page, int32_t previousStatus, bool owesAnswers = false);

// Whether the exam opens as soon as its package is ready (the student is
// logged in): a training does; so does an exam the console says has
// started, which a logged-in student is in already (its page was reloaded,
// or the client was started again); never once the student handed in.
bool StartsOnceReady(int32_t examStatus, bool training, bool handedIn);

// The page a student who was logged out goes back to: the login form while
// the console takes logins (state 2, and state 3 of a training, which
// students may join while it runs), else the wait for logins.
int32_t LoginPageFor(int32_t examStatus, bool training);

// "7" -> "007", "42" -> "042", "123" -> "123".
std::string SeatNoText(int32_t seat);
