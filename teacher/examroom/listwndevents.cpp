// The exam-room window's student events: what each message from a student
// machine (login, pong, disconnect, logout, device test, answering, file
// transfers, progress) and each flag result does to the student's record,
// row and database row, and the commands that reach every student machine
// at once (wake all).
#include <glog/logging.h>

#include <algorithm>

#include "platform/win/payload.h"
#include "protocol/statusword.h"
#include "teacher/database/database.h"
#include "teacher/examroom/listwnd.h"
#include "teacher/foundation/msgcb.h"
#include "teacher/network/missinganswers.h"
#include "teacher/network/response.h"
#include "teacher/network/scoringanswers.h"
#include "teacher/network/socketserver.h"
#include "teacher/examroom/studentevents.h"
#include "teacher/dialogs/excplistwnd.h"
#include "teacher/dialogs/studentflagresult.h"
#include "teacher/foundation/tool.h"
#include "teacher/remote/webcalls.h"
#include "teacher/services/zhugeutil.h"

namespace {

bool Training() { return g_examMode.load() != 0; }

bool InstantScoring() { return g_examType.load() == 3 && g_modeType.Get() != "41"; }

CControlUI* RowOf(CListUI* list, const std::string& name) {
  if (!list) return nullptr;
  for (int i = 0; i < list->GetCount(); ++i) {
    CControlUI* row = list->GetItemAt(i);
    if (row && row->GetName() == name) return row;
  }
  return nullptr;
}

CControlUI* Cell(CControlUI* row, const char* name) { return row ? FindControlByName(row, name) : nullptr; }

void SetCell(CControlUI* row, const char* name, const std::string& text) {
  if (CControlUI* c = Cell(row, name)) c->SetText(text);
}

// The answer packages the network counted for the student (it counts them
// in its own copy of the map as they arrive).
void TakeNetworkCounts(StudentData& s, int32_t uid) {
  if (auto counted = stuMap.Get(uid)) s.uploadNum = std::max(s.uploadNum, counted->uploadNum);
}

std::vector<classroom::AnswerGap> MissingOf(int32_t uid) {
  return classroom::TheMissingAnswers().Gaps(g_examNoStr.Get(), uid);
}

}  // namespace

const StudentData* CListWnd::KnownStudent(int32_t uid, const char* handler) {
  const StudentData* s = m_session.Find(uid);
  if (!s) LOG(WARNING) << handler << ": uid " << uid << " is not a student of this session; ignored";
  return s;
}

void CListWnd::ClearStudents() { m_session.ClearStudents(); }

// The liveness check counts a student's silence from his last sign of life:
// every event that says he is connected ends it, not only a pong (after a
// take-back by his token his progress may come before his first pong).
void CListWnd::StudentHeardFrom(int32_t uid) {
  const StudentData* known = m_session.Find(uid);
  if (!known) return;
  StudentData s = *known;
  s.loginTime = static_cast<int32_t>(GetNowTime());
  m_session.Update(s);
}

std::vector<StudentData> CListWnd::collectStudentRecords() const { return m_session.Records(); }

// ---- login, liveness, logout ------------------------------------------------------

void CListWnd::onStuLogin(LPARAM lParam) {
  std::unique_ptr<StuLoginRecord> login = TakePayload<StuLoginRecord>(lParam);
  if (!login) return;
  addStudent(LoginRecordOf(*login, g_paperNameStr.Get(), GetNowTime(), g_examMode.load()));
  adjustHeaderPadding();
}

void CListWnd::addStudent(StudentData record) {
  if (record.uidStr.empty()) return;
  const int32_t uid = StringToInt(record.uidStr);
  const StudentData* old = m_session.Find(uid);
  if (InstantScoring() && old) KeepProgressOfRelogin(*old, record);
  // One more student whose answers the running scoring wait expects. A
  // student the room listed before he logged in counts too: left out, a
  // training collected before its answers were scored ended its scoring at
  // once, with nothing scored.
  if (InstantScoring() && record.handleSt == 0 && record.stuSt != 0 && m_scoringCounted.insert(uid).second) {
    MutexLock guard(g_evaluateLock);
    m_studentEvaluateNumMap[g_examNoStr.Get()] += 1;
  }
  const std::string oldToken = old ? old->tokenStr : std::string();
  record = m_session.LoginSeen(std::move(record));
  LOG(INFO) << "addStudent student uid:" << uid << ", old_Token=" << (oldToken.empty() ? "" : "***")
            << ", new_Token=" << (record.tokenStr.empty() ? "" : "***");
  updateStudentItem(record, true);
  // A student lost who logs in again is back.
  RefreshLostBox();
}

void CListWnd::onPongStudent(int32_t uid) {
  if (uid == 0) return;
  const StudentData* known = m_session.Find(uid);
  if (!known) return;
  StudentData s = *known;
  const bool back = s.connSt != 1;
  s.connSt = 1;
  s.loginTime = static_cast<int32_t>(GetNowTime());
  if (back && m_detailList && m_detailList->GetCount() > 0) {
    LOG(INFO) << "onPongStudent student uid:" << uid;
    updateStudentItem(s, true);
  } else {
    m_session.Update(s);
  }
  if (back) RefreshLostBox();
}

void CListWnd::ReportLogout(const StudentData& record) {
  if (g_examIdStr.Get().empty()) return;
  if (record.tokenStr.empty()) {
    LOG(INFO) << "logOut of uid " << record.uidStr << " not sent: no token";
    return;
  }
  WebCalls::SendLogOut(record.tokenStr);
}

void CListWnd::onDisConnStudent(int32_t uid) {
  if (uid == 0) return;
  const StudentData* known = KnownStudent(uid, "onDisConnStudent");
  if (!known) return;
  StudentData s = *known;
  s.connSt = 0;
  if (LogoutReported(Training(), WireValue(m_session.State()))) ReportLogout(s);
  LOG(INFO) << "onDisConnStudent student uid:" << uid;
  updateStudentItem(s, false);
}

void CListWnd::onLogoutStudent(int32_t uid, bool byTeacher) {
  if (uid == 0) return;
  const StudentData* known = KnownStudent(uid, "onLogoutStudent");
  if (!known) return;
  StudentData s = *known;
  const bool counts = byTeacher || LogoutReported(Training(), WireValue(m_session.State()));
  ApplyLogout(s, counts);
  m_session.Update(s);
  if (counts) ReportLogout(s);
  LOG(INFO) << "onLogoutStudent student uid:" << uid;
  updateStudentItem(s, false);
}

// ---- test progress and transfers ------------------------------------------------------

void CListWnd::onStuStatusChange(int32_t uid, int t) {
  if (uid == 0 || !m_detailList || m_detailList->GetCount() == 0) return;
  const StudentData* known = KnownStudent(uid, "onStuStatusChange");
  if (!known) return;
  StudentHeardFrom(uid);
  if (t == 3 && DeviceTestEndIsLate(*known)) {
    LOG(INFO) << "考生已在作答，声音测试完毕的消息迟到，忽略, uid:" << uid;
    // Late for his row, but a word of his all the same: he is connected.
    if (known->connSt != 1) {
      StudentData s = *known;
      s.connSt = 1;
      updateStudentItem(s, false);
    }
    return;
  }
  const bool training = Training();
  if (t == 4 && training) {
    StudentData copy = m_session.TrainingRoundStarted(uid);
    copy.progressStr = "指导语";
    m_session.Update(copy);
    CControlUI* row = RowOf(m_detailList, copy.uidStr);
    SetCell(row, "std_account_status", StatusWord(TestProcMap, copy.stuSt));
    SetCell(row, "std_transmission_status", StatusWord(TransStatusMap, copy.tranSt));
    SetCell(row, "std_progress", "指导语");
    if (CControlUI* c = Cell(row, "std_practiceNums")) {
      c->SetVisible(true);
      c->SetText(std::to_string(copy.practiceNumSt));
    }
    CDatabase::GetInstance()->UpdateStudentRecord(g_examIdStr.Get(), g_examNum.load(), copy);
    return;
  }
  if (training && t == 5) m_session.TrainingRoundEnded(uid);
  StudentData s = *known;
  TakeNetworkCounts(s, uid);
  s.connSt = 1;
  s.stuSt = StatusAfterEvent(t, training, s.uploadNum, !MissingOf(uid).empty());
  LOG(INFO) << "onStuStatusChange student uid:" << uid;
  updateStudentItem(s, false);
}

void CListWnd::RefreshTransferCell(const StudentData& record, int s) {
  CExcpListWnd::ShowState(record);
  if (!m_detailList || m_detailList->GetCount() == 0) return;
  CControlUI* row = RowOf(m_detailList, record.uidStr);
  if (CControlUI* c = Cell(row, "std_transmission_status")) {
    c->SetText(StatusWord(TransStatusMap, record.tranSt));
    c->SetAttribute("textcolor", record.tranSt == 3 ? "#FF4D4D" : "#666666");
  }
  if (s == 5) {
    SetCell(row, "std_account_status", StatusWord(TestProcMap, record.stuSt));
    if (Training()) {
      if (CControlUI* c = Cell(row, "std_practiceNums")) {
        c->SetVisible(true);
        c->SetText(std::to_string(record.practiceNumSt));
      }
    }
  }
}

void CListWnd::onStuTranStatusChange(LPARAM payload, int s) {
  int32_t uid = 0;
  std::string fileName;
  if (s == 4) {
    std::unique_ptr<UploadFailRecord> info = TakePayload<UploadFailRecord>(payload);
    if (!info) return;
    uid = info->uid;
    fileName = info->fileName;
  } else {
    uid = static_cast<int32_t>(payload);
  }
  if (uid == 0) return;
  const StudentData* known = KnownStudent(uid, "onStuTranStatusChange");
  if (!known) return;
  StudentHeardFrom(uid);
  StudentData copy = *known;
  TakeNetworkCounts(copy, uid);
  ApplyTransferState(copy, s, Training(), m_session.RoundCounted(uid), g_examIdStr.Get(), g_examNoStr.Get());
  if (s == 4) copy.ansFileName = fileName;
  // Answers the console is missing stay on the row until they arrive,
  // whatever else the student sends meanwhile.
  copy.tranSt = ShownTransferState(copy.tranSt, MissingOf(uid));
  m_session.Update(copy);
  LOG(INFO) << "onStuTranStatusChange student uid:" << uid;
  RefreshTransferCell(copy, s);
  updateUploadStatus();
}

// A package settled some of what the console was missing: the row shows
// what is left, or the upload once nothing is.
void CListWnd::onAnswerArrived(int32_t uid) {
  const StudentData* known = KnownStudent(uid, "onAnswerArrived");
  if (!known) return;
  StudentData copy = *known;
  TakeNetworkCounts(copy, uid);
  const bool shownMissing = copy.tranSt == kPackageFaulty || copy.tranSt == kAnswersUnsent;
  copy.tranSt = ShownTransferState(shownMissing ? 4 : copy.tranSt, MissingOf(uid));
  m_session.Update(copy);
  LOG(INFO) << "onAnswerArrived student uid:" << uid;
  RefreshTransferCell(copy, 4);
  updateUploadStatus();
}

// Stored and shown in full: the row and the end's abnormal list say that
// his answers did not all reach the console.
void CListWnd::onStuAnswersUnsent(int32_t uid) {
  if (uid == 0) return;
  const StudentData* known = KnownStudent(uid, "onStuAnswersUnsent");
  if (!known) return;
  StudentData s = *known;
  s.tranSt = ShownTransferState(s.tranSt, MissingOf(uid));
  LOG(INFO) << "onStuAnswersUnsent student uid:" << uid;
  updateStudentItem(s, false);
  updateUploadStatus();
}

void CListWnd::onStuProgressChange(LPARAM lParam) {
  std::unique_ptr<ProgressBody> body = TakePayload<ProgressBody>(lParam);
  if (!body || body->uid == 0 || !m_detailList || m_detailList->GetCount() == 0) return;
  const StudentData* known = KnownStudent(body->uid, "onStuProgressChange");
  if (!known) return;
  StudentHeardFrom(body->uid);
  StudentData copy = *known;
  ApplyProgressText(copy, body->progress);
  // The record keeps the latest progress text too: a full redraw of the
  // row (a loss, a return, a hand-in) shows it, not the login's "-".
  StudentData kept = *known;
  kept.stuSt = copy.stuSt;
  kept.connSt = 1;
  kept.progressStr = copy.progressStr;
  m_session.Update(kept);
  CExcpListWnd::ShowState(kept);
  LOG(INFO) << "onStuProgressChange student uid:" << body->uid;
  CControlUI* row = RowOf(m_detailList, copy.uidStr);
  SetCell(row, "std_progress", copy.progressStr);
  SetCell(row, "std_account_status", StatusWord(TestProcMap, copy.stuSt));
  if (CControlUI* c = Cell(row, "std_connect_status")) {
    c->SetText(StatusWord(ConnStatusMap, copy.connSt));
    c->SetAttribute("textcolor", copy.connSt == 1 ? "#666666" : "#FF4D4D");
  }
  updateStudentCount();
  CDatabase::GetInstance()->UpdateStudentRecord(g_examIdStr.Get(), g_examNum.load(), copy);
}

// ---- flags ---------------------------------------------------------------------------

void CListWnd::onStuFlagChange(LPARAM lParam) {
  std::unique_ptr<StudentFlagResult> result = TakePayload<StudentFlagResult>(lParam);
  if (!result || !result->confirmed) return;
  const std::string examId = g_examIdStr.Get();
  const std::string examNo = g_examNoStr.Get();
  for (const StudentData& chosen : result->students) {
    const int32_t uid = StringToInt(chosen.uidStr);
    // A list cut short by an empty entry is not a finished choice: it ends
    // nothing, and the students after it keep their state.
    if (uid == 0) return;
    LOG(INFO) << "onStuFlagChange student uid:" << uid;
    const StudentData* known = KnownStudent(uid, "onStuFlagChange");
    if (!known) continue;
    StudentData copy = *known;
    ApplyFlag(copy, chosen.flagSt, chosen.handleSt);
    m_session.Update(copy);
    LOG(INFO) << "uid:" << uid << " " << copy.realNameStr << " " << StatusWord(TestProcMap, copy.stuSt) << " "
              << StatusWord(StuFlagMap, copy.flagSt) << " " << StatusWord(HandleStatusMap, copy.handleSt);
    CDatabase* db = CDatabase::GetInstance();
    db->UpdateStudentRecord(examId, g_examNum.load(), copy);
    updateStudentItem(copy, false);
    SendHandle(uid, copy.flagSt, copy.handleSt);
    if (InstantScoring()) {
      g_evaluateLock.Lock();
      SetStudentResult(examNo, uid, 0);
      LOG(INFO) << "设置标记，m_studenthandleMap.size=" << m_studenthandleMap.size();
      g_evaluateLock.Unlock();
    }
    UploadData upload;
    upload.exam_id = StringToInt(examId);
    upload.exam_num = g_examNum.load();
    upload.exam_no = examNo;
    upload.uid = uid;
    upload.file_name = copy.ansFileName;
    upload.upload_dir = "upload/" + examId + "/" + examNo + "/" + copy.ansFileName;
    upload.upload_type = 1;
    upload.status = 0;
    db->DeleteAllStuLocalUploadRecord(upload);
  }
  if (result->endExam) requestExamStatus(ExamState::kEnded, 1);
}

// ---- every student machine -----------------------------------------------------------

void CListWnd::runAllClients() {
  if (m_session.State() == ExamState::kStarted && !Training()) {
    ShowWarning("考试已经开始！");
    return;
  }
  BroadCastUdpStart();
  ZhugeUtil::TrackEvent("Click [open all test machines]times");
}
