// The student client's session state that its windows read: what the
// console sent about the exam, the logged-in account and a few window
// handles. Written and read on the UI thread.
//
// Texts are UTF-8 (the program's own code page here).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/command.h"
#include "protocol/discovery.h"

#include "platform/win/win.h"

// Logged-in account.
extern std::string g_uidText, g_userName, g_realName, g_className, g_studentNo;
// Exam information from the console.
extern std::string g_examIdText, g_examTitle, g_placeName, g_paperName;
extern std::string g_examNoText;
// The exam's mode type ("41": a unified exam whose papers are dealt out by
// seat) and this machine's paper, its content id, as decimal texts. The
// exam page is that paper's and the answer packages carry its content id.
extern std::string g_modeTypeText, g_contentIdText;
// Takes the mode type of every exam information message, and the paper
// when the exam starts (a training: also when logins open); a paper sent
// at other times is not this session's yet.
void TakeExamPaper(const proto::ExamInfo& info);
// The console's exit password as it arrives: a digest of the exam number and
// the password (see protocol/exitpassword.h); empty means the client may
// close freely.
extern std::string g_exitPassword;
extern int32_t g_isTrainMode;  // 1 training, 0 exam
extern int32_t g_progessType;  // the student's progress (3 and above: answering)
extern int32_t g_seatNo;       // 0: no seat
// Set when the exam window opens, cleared when the exam ends.
extern bool g_isStartExam;
extern uint8_t g_accountFlag;        // from the login reply, for the exam page
extern std::string g_serverVersion;  // the version to install
// The console's address as typed in the manual address window.
extern std::string g_typedIp, g_typedPort;
// The main window, to which the small windows post 2024.
extern HWND g_hStudentMainWnd;

// Consoles that answered the discovery broadcast, in the order they answered.
struct FoundConsole {
  std::string ip;
  int32_t port = 0;
  proto::DiscoveryReply reply;
};
extern std::vector<FoundConsole> g_consoleList;
// A discovery thread hands its list to the UI thread here; the UI thread
// takes it into g_consoleList when the result message arrives.
void PublishConsoleList(std::vector<FoundConsole> list);
bool TakePublishedConsoleList(std::vector<FoundConsole>* out);
// The console chosen to connect to, and whether it runs on this machine.
extern std::string g_consoleIp;
extern int32_t g_consolePort;
extern bool g_isLocalConsole;
// Whether the main window checks the student program's version after it
// connects (cleared when the chosen console assigns no seat).
extern bool g_checkUpdateFlag;
// The last console chooser shown; its refresh thread posts 2028 here.
extern HWND g_hSelectIPWnd;
