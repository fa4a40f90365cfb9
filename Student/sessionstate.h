// The student's session: what the console sent about the exam, the logged-in
// account, the console chosen, the page shown, and the rules that read them.
// One value per process (TheStudentSession); the main window holds it and
// hands it by reference to the windows it opens.
//
// Threads: the UI thread only. Worker threads never read or write it; what
// they learn reaches the main window as a report (clientmsg.h), and what
// they need is handed to them when they start. State shared with the
// channel's threads lives in the console link (consolelink.h).
//
// The names the rest of the client knew (g_examTitle, g_isTrainMode, ...)
// remain as references to its fields.
//
// Texts are UTF-8 (the program's own code page here).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/command.h"
#include "protocol/discovery.h"

#include "platform/win/win.h"

// Consoles that answered the discovery broadcast, in the order they answered.
struct FoundConsole {
  std::string ip;
  int32_t port = 0;
  proto::DiscoveryReply reply;
};

struct StudentSession {
  // Logged-in account.
  std::string uidText, userName, realName, className, studentNo;
  uint8_t accountFlag = 0;  // from the login reply, for the exam page
  int32_t loginType = 0;    // 0 exam, else score review
  // Typed at login, for the confirmation of a shared account.
  std::string loginPassword;
  // The login token, a credential: sent to the console and the score
  // review, never written to the log.
  std::string token;
  // The proctor marked the student (why, and how it is handled); shown on
  // the marked page, which clears it.
  bool studentMarked = false;
  int32_t markFlag = 0, markHandle = 0;

  // Exam information from the console.
  std::string examIdText, examTitle, placeName, paperName, examNoText;
  int32_t partNo = 0;      // the exam's part number (export folder)
  int32_t examStatus = 0;  // the console's exam state, its wire value (ExamState)
  int32_t examType = 0;    // 0: a window, else full screen
  // The exam's mode type ("41": a unified exam whose papers are dealt out by
  // seat) and this machine's paper, its content id, as decimal texts. The
  // exam page is that paper's and the answer packages carry its content id.
  std::string modeTypeText, contentIdText;
  // The console's exit password as it arrives: a digest of the exam number
  // and the password (see protocol/exitpassword.h); empty means the client
  // may close freely.
  std::string exitPassword;
  int32_t isTrainMode = 0;  // 1 training, 0 exam

  // The student's progress (3 and above: answering).
  int32_t progressType = 0;
  int32_t seatNo = 0;  // 0: no seat
  // Set when the exam window opens, cleared when the exam ends.
  bool isStartExam = false;
  // The student handed in (cleared by a new login, and in a training by
  // the next round): nothing opens the exam again, and a new connection
  // tells the console of the hand-in again.
  bool handedIn = false;
  // The student's device test ended and the console was told so (cleared
  // by a new login): a client started again before the start waits for the
  // start instead of testing him again.
  bool deviceTested = false;
  std::string serverVersion;  // the version to install
  std::string macText;        // this machine's, sent with the seat check

  // Consoles found, the one chosen and whether it runs on this machine.
  std::vector<FoundConsole> consoleList;
  std::string consoleIp;
  int32_t consolePort = 0;
  bool isLocalConsole = false;
  // The console's address as typed in the manual address window.
  std::string typedIp, typedPort;
  // Whether the main window checks the student program's version after it
  // connects (cleared when the chosen console assigns no seat).
  bool checkUpdateFlag = true;

  // The page shown and the one before it (-1: none yet).
  int32_t curPage = -1;
  int32_t lastPage = 0;

  // Takes the exam information: every field of the exam, the mode type, and
  // the paper when the exam starts (a training: also when logins open); a
  // paper sent at other times is not this session's yet. A unified exam's
  // paper, once taken, stays for that exam.
  void TakeExamInfo(const proto::ExamInfo& info);
  // The session knows its paper (a content id other than "0").
  bool HasPaper() const;
  void TakeMark(const proto::HandleMsg& mark);
  // While the exam window is open, only exam information that ends the run
  // or follows a declined restore is taken; any other is dropped.
  bool TakesExamInfo(const proto::ExamInfo& info) const;
  // The page the exam information is judged against: the one before a
  // reconnect page.
  int32_t PageBehindReconnect() const;
  // Where a student who was logged out goes back to (pages.h LoginPageFor).
  int32_t LoginPage() const;
  // The page once the console gave this machine its seat: the login form
  // while logins are allowed or the exam has started, else the wait for
  // logins.
  int32_t PageAfterSeat() const;
};

StudentSession& TheStudentSession();

// The session's fields under the names the rest of the client knows.
extern std::string &g_uidText, &g_userName, &g_realName, &g_className, &g_studentNo;
extern std::string &g_examIdText, &g_examTitle, &g_placeName, &g_paperName;
extern std::string& g_examNoText;
extern std::string &g_modeTypeText, &g_contentIdText;
extern std::string& g_exitPassword;
extern int32_t& g_isTrainMode;
extern int32_t& g_progessType;
extern int32_t& g_seatNo;
extern bool& g_isStartExam;
extern uint8_t& g_accountFlag;
extern std::string &g_typedIp, &g_typedPort;
extern std::vector<FoundConsole>& g_consoleList;
extern std::string& g_consoleIp;
extern int32_t& g_consolePort;
extern bool& g_isLocalConsole;
extern bool& g_checkUpdateFlag;

// The main window, to which the small windows and the worker threads post
// 2024.
extern HWND g_hStudentMainWnd;
// The last console chooser shown; its refresh thread posts 2028 here.
extern HWND g_hSelectIPWnd;

// A discovery thread hands its list to the UI thread here; the UI thread
// takes it into the session's console list when the result message arrives.
void PublishConsoleList(std::vector<FoundConsole> list);
bool TakePublishedConsoleList(std::vector<FoundConsole>* out);
