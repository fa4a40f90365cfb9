/*
 * Holds the one session object, the rules that take console messages into it, and the global names
 * that refer to its fields. Exam information passes through TakeExamInfo, which overwrites the
 * exam's fields; TakesExamInfo is the separate question whether it should be taken, and
 * TakeExamInfo does not ask it itself. The page rules compute from the stored status and pages
 * without changing them. The session has no lock; the published console list at the end has one,
 * as it passes between threads.
 */
#include "Student/sessionstate.h"

#include <optional>

#include "Student/pages.h"
#include "base/threadsafety.h"
#include "protocol/examstate.h"

StudentSession& TheStudentSession() {
  static StudentSession* session = new StudentSession();  // lives until the process ends, as the names below
  return *session;
}

void StudentSession::TakeExamInfo(const proto::ExamInfo& info) {
  // Must be worked out before the next lines overwrite the id and number, or it would be true for
  // any exam.
  const bool sameExam = examIdText == std::to_string(info.exam_id) && examNoText == info.exam_no;
  examIdText = std::to_string(info.exam_id);
  examNoText = info.exam_no;
  partNo = info.exam_num;
  const ExamState state = ExamStateOf(info.exam_status);
  examTitle = state == ExamState::kNone ? "" : info.exam_name;
  exitPassword = info.exit_password;
  placeName = info.province_name;
  paperName = info.paper_name;
  examStatus = info.exam_status;
  examType = info.window_flag;
  isTrainMode = info.training_flag;
  modeTypeText = std::to_string(info.mode_type);
  const bool trainingOpens = state == ExamState::kLoginAllowed && info.training_flag == 1;
  // A unified exam's paper, once the session has it, stays for the exam:
  // the console names none to a machine whose seat it does not know yet.
  const bool keepsPaper = info.mode_type == 41 && sameExam && HasPaper();
  // In other states the old contentIdText stays, even when the exam is a new one. Example: a mode
  // 41 session holding paper "12" that gets content id 0 for the same exam keeps "12"; for another
  // exam that has started it becomes "0", and HasPaper turns false.
  if ((state == ExamState::kStarted || trainingOpens) && !keepsPaper) contentIdText = std::to_string(info.content_id);
}

bool StudentSession::HasPaper() const { return !contentIdText.empty() && contentIdText != "0"; }

void StudentSession::TakeMark(const proto::HandleMsg& mark) {
  studentMarked = true;
  markFlag = mark.flag;
  markHandle = mark.result;
}

bool StudentSession::TakesExamInfo(const proto::ExamInfo& info) const {
  if (!isStartExam) return true;
  const ExamState state = ExamStateOf(info.exam_status);
  // The ending state depends on the kind of run: kEnded does not end a training, nor
  // kTrainingCollected an exam.
  const bool endsRun = (info.training_flag == 0 && state == ExamState::kEnded) ||
                       (info.training_flag == 1 && state == ExamState::kTrainingCollected);
  return info.restore_declined != 0 || endsRun;
}

int32_t StudentSession::PageBehindReconnect() const {
  // With curPage at Pt_Reconnect or 11 and lastPage at 4, the result is 4.
  return (curPage == Pt_Reconnect || curPage == 11) ? lastPage : curPage;
}

int32_t StudentSession::LoginPage() const { return LoginPageFor(examStatus, isTrainMode == 1); }

int32_t StudentSession::PageAfterSeat() const {
  const ExamState state = ExamStateOf(examStatus);
  return state == ExamState::kLoginAllowed || state == ExamState::kStarted ? Pt_AllowLogin : Pt_NotAllowLogin;
}

// These are references, not copies: a write through either name shows in the other.
// TheStudentSession creates the object on its first call, so binding them during static
// initialization works whichever comes first. The object must never be replaced, as a reference
// cannot be bound again.
std::string& g_uidText = TheStudentSession().uidText;
std::string& g_userName = TheStudentSession().userName;
std::string& g_realName = TheStudentSession().realName;
std::string& g_className = TheStudentSession().className;
std::string& g_studentNo = TheStudentSession().studentNo;
std::string& g_examIdText = TheStudentSession().examIdText;
std::string& g_examTitle = TheStudentSession().examTitle;
std::string& g_placeName = TheStudentSession().placeName;
std::string& g_paperName = TheStudentSession().paperName;
std::string& g_examNoText = TheStudentSession().examNoText;
std::string& g_modeTypeText = TheStudentSession().modeTypeText;
std::string& g_contentIdText = TheStudentSession().contentIdText;
std::string& g_exitPassword = TheStudentSession().exitPassword;
int32_t& g_isTrainMode = TheStudentSession().isTrainMode;
int32_t& g_progessType = TheStudentSession().progressType;
int32_t& g_seatNo = TheStudentSession().seatNo;
bool& g_isStartExam = TheStudentSession().isStartExam;
uint8_t& g_accountFlag = TheStudentSession().accountFlag;
std::string& g_typedIp = TheStudentSession().typedIp;
std::string& g_typedPort = TheStudentSession().typedPort;
std::vector<FoundConsole>& g_consoleList = TheStudentSession().consoleList;
std::string& g_consoleIp = TheStudentSession().consoleIp;
int32_t& g_consolePort = TheStudentSession().consolePort;
bool& g_isLocalConsole = TheStudentSession().isLocalConsole;
bool& g_checkUpdateFlag = TheStudentSession().checkUpdateFlag;

HWND g_hStudentMainWnd = 0;
HWND g_hSelectIPWnd = 0;

namespace {
Mutex g_publishLock;
// The optional tells a search that found no console (an empty list) from no list waiting at all.
std::optional<std::vector<FoundConsole>> g_published GUARDED_BY(g_publishLock);
}  // namespace

void PublishConsoleList(std::vector<FoundConsole> list) {
  MutexLock g(g_publishLock);
  // A list not yet taken is replaced, so the UI thread gets the latest one.
  g_published = std::move(list);
}

bool TakePublishedConsoleList(std::vector<FoundConsole>* out) {
  MutexLock g(g_publishLock);
  // The caller's list is left untouched when nothing is waiting.
  if (!g_published) return false;
  *out = std::move(*g_published);
  // Moving the list out leaves the optional engaged; without the reset the next call would return
  // true with a moved-from list.
  g_published.reset();
  return true;
}
