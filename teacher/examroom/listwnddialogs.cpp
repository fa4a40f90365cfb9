// The exam room's dialogs: seats, paper assignment, a student's flag, the
// abnormal students at the end, the accounts, the students' status sheet,
// an exam's classes and time slots, the logout confirm; and the local reset
// of a session that has not gone far enough for the web service to reset.
//
// Every dialog gets a copy of the students it shows, taken here on the UI
// thread from the student map or the database; none of them reads the map
// or writes the student table from a thread of its own.
#include <glog/logging.h>

#include "teacher/database/database.h"
#include "teacher/dialogs/excplistwnd.h"
#include "teacher/examroom/listwnd.h"
#include "teacher/dialogs/logoutstudentwnd.h"
#include "teacher/foundation/msgcb.h"
#include "teacher/dialogs/papersendwnd.h"
#include "teacher/network/response.h"
#include "teacher/dialogs/seatnownd.h"
#include "teacher/network/socketserver.h"
#include "teacher/dialogs/studentflagwnd.h"
#include "teacher/dialogs/stustatuswnd.h"
#include "teacher/dialogs/textlistwnd.h"
#include "teacher/foundation/tool.h"
#include "teacher/dialogs/unamelistwnd.h"
#include "teacher/services/zhugeutil.h"

namespace {

bool Training() { return g_examMode.load() != 0; }

ConnPtr OpenSeatConnection(int32_t seatNo) {
  ConnPtr conn = FindSeatSocket(seatNo);
  return conn && conn->sock.IsOpen() ? conn : nullptr;
}

SeatLink ClassroomSeatLink() {
  return SeatLink{[](int32_t seatNo) { return OpenSeatConnection(seatNo) != nullptr; }, TellNewSeat};
}

// The window kept from the last opening of each kind, replaced by the next.
std::unique_ptr<CUnameListWnd> g_unameListWnd;
std::unique_ptr<CStuStatusWnd> g_stuStatusWnd;

template <class T>
void DestroyKept(std::unique_ptr<T>& kept) {
  if (kept && ::IsWindow(kept->GetHWND())) ::DestroyWindow(kept->GetHWND());
  kept.reset();
}

}  // namespace

// ---- the selected student -------------------------------------------------------------

const StudentData* CListWnd::SelectedStudent(const char* handler) {
  if (!m_detailList) return nullptr;
  const int sel = m_detailList->GetCurSel();
  CControlUI* row = sel >= 0 ? m_detailList->GetItemAt(sel) : nullptr;
  if (!row || row->GetName().empty()) return nullptr;
  return KnownStudent(StringToInt(row->GetName()), handler);
}

void CListWnd::setStudentFlag() {
  const StudentData* student = SelectedStudent("setStudentFlag");
  if (!student) return;
  ShowMask(true);
  auto* flag = new CStudentFlagWnd();
  if (flag->CreateWnd(m_hWnd, WM_LISTWND_CB, SetStudentFlagCb, {*student}, false) != 0) {
    flag->ShowModal();
  } else {
    delete flag;
  }
  HideMask();
}

void CListWnd::logoutSelectedStudent() {
  const StudentData* student = SelectedStudent("logoutSelectedStudent");
  if (!student) return;
  LOG(INFO) << "点击 取消登录";
  if (student->stuSt == 5) {
    ShowWarning("学生已完成考试，不能取消登录状态");
    return;
  }
  const int32_t uid = StringToInt(student->uidStr);
  if (ShowConfirm("是否取消该学生登录状态") != 1) return;
  LOG(INFO) << "取消学生登录状态 uid：" << uid;
  SendStuLogout(uid);
}

// ---- every student machine ----------------------------------------------------------

UINT CListWnd::openLogoutStudent(const std::string& text) {
  ShowMask(false);
  const UINT result = (new CLogoutStudentWnd(m_pm.GetRoot()))->ShowMsg(text.c_str());
  HideMask();
  return result;
}

void CListWnd::exitAllClients() {
  if (openLogoutStudent("确定要关闭所有考试机吗？") != 1) return;
  for (int32_t uid : SendClientExit()) onLogoutStudent(uid, true);
  ZhugeUtil::TrackEvent("Click [close all test machines] times");
}

// ---- the end's abnormal students ----------------------------------------------------

void CListWnd::openExcpList(const std::vector<StudentData>& abnormal) {
  LOG(INFO) << "openExcpList: " << abnormal.size() << " students neither submitted nor handled";
  ShowMask(true);
  CExcpListWnd list;
  // Its confirmation posts the flags and asks for the end again; that
  // comes after the mask is gone.
  if (list.CreateWnd(m_hWnd, WM_LISTWND_CB, SetStudentFlagCb, abnormal, true) != 0) list.ShowModal();
  HideMask();
}

// ---- seats and papers -----------------------------------------------------------------

void CListWnd::openSeatNo() {
  if (m_session.State() >= ExamState::kLoginAllowed) {
    ShowWarning("座位号只能在'允许登录'前设置");
    return;
  }
  ShowMask(false);
  CSeatNoWnd seats(ClassroomSeatLink());
  if (seats.CreateWnd(m_hWnd) != 0) seats.ShowModal();
  HideMask();
}

void CListWnd::openPaperSend() {
  if (m_session.State() != ExamState::kLoginAllowed) {
    ShowWarning("套卷分发只能在'允许登录'后，'开始考试'前设置");
    return;
  }
  if (m_session.Papers().size() < 2) {
    ShowWarning("当前不存在多套试卷，全部默认A卷");
    return;
  }
  ShowMask(false);
  ZhugeUtil::TrackEvent("Click [package distribution management]");
  if (m_paperSendWnd && ::IsWindow(m_paperSendWnd->GetHWND())) {
    m_paperSendWnd->SetPapers(m_session.Papers());
    m_paperSendWnd->FillSeatList(false);
  } else {
    m_paperSendWnd = std::make_unique<CPaperSendWnd>();
    m_paperSendWnd->SetPapers(m_session.Papers());
    if (m_paperSendWnd->CreateWnd(m_hWnd) == 0) {
      m_paperSendWnd.reset();
      HideMask();
      return;
    }
  }
  m_paperSendWnd->Show();
}

// The paper window hid itself: the rows show the papers it dealt.
void CListWnd::onPaperSendClosed() {
  HideMask();
  for (const StudentData& s : collectStudentRecords()) updateStudentItem(s, false);
}

void CListWnd::closePaperSend() {
  if (!m_paperSendWnd) return;
  if (m_paperSendWnd->IsOpen()) HideMask();
  DestroyKept(m_paperSendWnd);
}

// ---- lists --------------------------------------------------------------------------------

// A hidden window gets no paint: nothing to wait for. A WM_CLOSE of this
// window that comes meanwhile is held back and posted again once the paint
// is through, so the window is not destroyed under the command that pumps.
void CListWnd::pumpUntilPainted() {
  if (!::IsWindow(m_hWnd) || !::IsWindowVisible(m_hWnd)) return;
  bool closeHeld = false;
  WPARAM closeCode = 0;
  MSG msg;
  while (::IsWindow(m_hWnd)) {
    if (!::GetMessage(&msg, 0, 0, 0)) {
      ::PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    if (msg.message == WM_CLOSE && msg.hwnd == m_hWnd) {
      closeHeld = true;
      closeCode = msg.wParam;
      continue;
    }
    if (CPaintManagerUI::TranslateMessage(&msg)) continue;
    ::TranslateMessage(&msg);
    ::DispatchMessage(&msg);
    if (msg.message == WM_PAINT && msg.hwnd == m_hWnd) break;
  }
  if (closeHeld && ::IsWindow(m_hWnd)) ::PostMessage(m_hWnd, WM_CLOSE, closeCode, 0);
}

void CListWnd::openUnameSearch() {
  ZhugeUtil::TrackEvent("Click [students forget password]");
  ShowMask(true);
  pumpUntilPainted();
  DestroyKept(g_unameListWnd);
  g_unameListWnd = std::make_unique<CUnameListWnd>();
  if (g_unameListWnd->CreateWnd(this, CDatabase::GetInstance()->GetStudentRecords(g_examIdStr.Get(), false)) != 0) {
    g_unameListWnd->ShowModal();
  }
  HideMask();
}

void CListWnd::openSumReport() {
  // The sheet is read back from the database: it gets every student's state
  // as the room shows it now.
  CDatabase* db = CDatabase::GetInstance();
  const std::string examId = g_examIdStr.Get();
  for (const StudentData& s : collectStudentRecords()) db->UpdateStudentRecord(examId, g_examNum.load(), s);
  ShowMask(true);
  pumpUntilPainted();
  DestroyKept(g_stuStatusWnd);
  g_stuStatusWnd = std::make_unique<CStuStatusWnd>();
  if (g_stuStatusWnd->CreateWnd(this, db->GetStudentRecords(examId, false)) != 0) g_stuStatusWnd->ShowModal();
  HideMask();
}

void CListWnd::showExamTargets(const std::string& examId, bool papers) {
  auto it = m_examItemMap.find(examId);
  if (it == m_examItemMap.end()) {
    LOG(WARNING) << "showExamTargets: exam " << examId << " is not in the list";
    return;
  }
  const ExamItem item = it->second;
  ShowMask(false);
  CTextListWnd list;
  const HWND h = papers ? list.ShowPapers(m_hWnd, item._school_name, item._time_info)
                        : list.ShowClasses(m_hWnd, item._school_name, item._target);
  if (h != 0) list.ShowModal();
  HideMask();
}

// ---- reset --------------------------------------------------------------------------------

// The first refusal found, "" when the session may be reset.
std::string CListWnd::ResetRefusal() {
  const ExamState status = m_session.State();
  if (status == ExamState::kStarted && m_restoreExamFlag) return "请先结束本场训练";
  if (Training() && status >= ExamState::kTrainingCollected && m_session.HasStudents()) {
    return "请先结束本场训练";
  }
  const std::vector<StudentData> students = collectStudentRecords();
  for (const StudentData& s : students) {
    if (s.connSt != 0) return "请先取消所有学生登录状态";
  }
  if (!LocalReset()) return "";
  for (const StudentData& s : students) {
    if (s.stuSt == 5) return "有学生已完成考试，请先设置标志";
    if (s.stuSt == 4) return "有学生正在考试，请先设置标志";
    if (s.stuSt >= 1 && s.stuSt <= 3) return "请先取消所有学生登录状态";
  }
  return "";
}

// Before the session started (or while a training runs) nothing has reached
// the web service that it would have to undo.
bool CListWnd::LocalReset() const {
  const ExamState status = m_session.State();
  return status <= ExamState::kLoginAllowed || (status == ExamState::kStarted && Training());
}

void CListWnd::resetSession() {
  const std::string refusal = ResetRefusal();
  if (!refusal.empty()) {
    ShowWarning(refusal);
    return;
  }
  if (LocalReset()) {
    ResetLocally();
  } else {
    requestExamStatus(ExamState::kCancelled, 1);
  }
  showDispatchWnd(false);
}

void CListWnd::ResetLocally() {
  const std::string examNo = g_examNoStr.Get();
  if (m_session.State() == ExamState::kStarted && !m_session.HasStudents()) {
    std::map<std::string, bool> instant = m_instantEvaluateMap.Get();
    if (!instant.empty() && instant.erase(examNo) > 0) m_instantEvaluateMap.Set(instant);
  }
  setExamStatus(ExamState::kReady);
  if (m_detailList) m_detailList->RemoveAll();
  if (m_loginBtnHor) m_loginBtnHor->SetVisible(true);
  if (m_centerLabel) m_centerLabel->SetText("没有数据可显示");
  if (m_practiceTime && m_practiceTime->IsVisible()) {
    m_clocks.Stop(ExamRoomClocks::Clock::kTraining);
    m_practiceTime->SetVisible(false);
    if (m_examTime) m_examTime->SetVisible(true);
  }
  const std::string examId = g_examIdStr.Get();
  if (examId.empty()) return;
  CDatabase* db = CDatabase::GetInstance();
  ExamData record = ExamRoomSession::ExamRecordWithCounts(*db, examId);
  record.exam_status = WireValue(ExamState::kReady);
  record.exam_no = examNo;
  db->UpdateExamRecord(record);
  LOG(INFO) << "session of exam " << examId << " reset here";
  ClearStudents();
  updateStudentCount();
}
