// The exam-room window's exam states: the checks and web request of each
// requested state, its reply (buttons, labels, the broadcast to the student
// machines, the exam record, history.ini), the local start of a session
// without a request, and the paper list of a session with several papers.
#include <glog/logging.h>

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "base/curlmulti.h"
#include "platform/win/payload.h"
#include "protocol/filechannel.h"
#include "teacher/database/database.h"
#include "teacher/examroom/examcontent.h"
#include "teacher/examroom/listwnd.h"
#include "teacher/examroom/scoringwait.h"
#include "teacher/foundation/msgcb.h"
#include "teacher/remote/ossupload.h"
#include "teacher/foundation/ping.h"
#include "teacher/replies/replyjson.h"
#include "teacher/replies/replyparse.h"
#include "teacher/network/examroomstate.h"
#include "teacher/network/handoffsteps.h"
#include "teacher/network/heldhandins.h"
#include "teacher/network/response.h"
#include "teacher/network/restoredhandins.h"
#include "teacher/network/scoringanswers.h"
#include "teacher/foundation/settingsfiles.h"
#include "teacher/network/socketserver.h"
#include "teacher/examroom/studentevents.h"
#include "teacher/foundation/tool.h"
#include "teacher/remote/webcalls.h"

namespace {

bool Training() { return g_examMode.load() != 0; }

bool InstantScoring() { return g_examType.load() == 3 && g_modeType.Get() != "41"; }

void Show(CControlUI* c, bool visible) {
  if (c) c->SetVisible(visible);
}

void SaveExamNum() { SetIniValue("exam", "exam_num", std::to_string(g_examNum.load()), HistoryIniPath()); }

}  // namespace

// ---- the request --------------------------------------------------------------------

bool CListWnd::PendingUploadsBlockSubmit() {
  const std::string examId = g_examIdStr.Get();
  const std::vector<UploadData> pending = CDatabase::GetInstance()->GetUploadRecords(examId, true);
  if (pending.empty()) return false;
  const std::string uploadedId = GetIniValue("upload", "exam_id", "", HistoryIniPath());
  const std::string flag = GetIniValue("upload", "upload_flag", "0", HistoryIniPath());
  if (uploadedId == examId && flag == "1") return false;
  ShowWarning("考试答案包未全部上传服务器，不能全部结束");
  const std::string examNo = g_examNoStr.Get();
  std::string line = "未上传的考试包：examId=" + examId + ", examNo=" + examNo + ", ";
  for (const UploadData& u : pending) {
    const bool exists = FileExists(GetUploadDir(examId, u.exam_no) + "/" + u.file_name);
    line += "uId=" + std::to_string(u.uid) + ", fileName=" + u.file_name +
            (exists ? ", fileIsExist=yes; \n" : ", fileIsExist=no; \n");
  }
  LOG(INFO) << line;
  return true;
}

void CListWnd::requestExamStatus(ExamState state, int send) {
  (void)send;
  LOG(INFO) << "requestExamStatus begin";
  const std::string word = state == ExamState::kSubmitted ? "submit" : WebCalls::ExamStateType(WireValue(state));
  if (word.empty()) return;
  LOG(INFO) << "exam status :" << word << ", m_requestEs=" << WireValue(m_session.Requested());
  const bool training = Training();
  if (state == ExamState::kSubmitted && PendingUploadsBlockSubmit()) return;
  if (state == ExamState::kLoginAllowed) {
    if (training && GetNowTime() < m_examStartTime) {
      ShowWarning("训练开始时间未到，请稍等...");
      return;
    }
    if (training && m_pracClockTime) {
      m_pracClockTime->SetText("0小时 0分钟 01秒");
      m_pracClockTime->SetTag(0);
    }
    m_exportFlags = 0;
  }
  const ExamStatePlan plan =
      PlanExamState(WireValue(state), training, WireValue(m_session.State()), collectStudentRecords());
  if (!plan.warning.empty()) {
    ShowWarning(plan.warning);
    return;
  }
  if (!plan.abnormal.empty()) {
    openExcpList(plan.abnormal);
    return;
  }
  if (!plan.send) return;
  if (state == ExamState::kStarted) {
    if (!training) {
      LOG(INFO) << "loginNum/deviceTestNum checked; question: " << plan.question;
      if (ShowConfirm(plan.question) == 2) return;
    }
    SaveExamNum();
  }
  ShowMask(true);
  if (!WebCalls::SendExamState(m_hWnd, WireValue(state), plan.uids)) {
    HideMask();
    return;
  }
  LOG(INFO) << "requestExamStatus end";
}

// ---- the reply ------------------------------------------------------------------------

void CListWnd::requestExamStatusCb(LPARAM lParam) {
  LOG(INFO) << "requestExamStatusCb begin ";
  HideMask();
  std::unique_ptr<CurlRequest> request = TakePayload<CurlRequest>(lParam);
  if (!request) return;
  const std::string text = request->response;
  const int requested = request->tag;
  request.reset();
  const bool ok = parseReplyStatus(text) == 0;
  LOG(INFO) << "json response: " << (ok ? "success" : "failure");
  if (!ok) {
    const std::string err = ParseResponseJson(text);
    LOG(INFO) << "请求失败消息：" << err;
    ShowWarning(err);
    LOG(INFO) << "requestExamStatusCb end ";
    return;
  }
  LOG(INFO) << "request success, m_requestEs = " << WireValue(m_session.Requested()) << ", eExamSt = " << requested;
  m_session.SetRequested(ExamStateOf(requested));
  switch (m_session.Requested()) {
    case ExamState::kLoginAllowed:
      if (m_session.Papers().size() > 1) showDispatchWnd(true);
      m_uploads.CountSession(g_examNoStr.Get());
      updateUploadStatus();
      setExamStatus(ExamState::kLoginAllowed);
      Show(m_loginBtnHor, false);
      if (m_centerLabel) m_centerLabel->SetText("已允许登录，正在等待考生登录");
      if (InstantScoring()) CheckEvaluateProcess();
      if (Training()) {
        Show(m_examTime, false);
        Show(m_practiceTime, true);
        saveExamProgress(true);
        m_session.SetRequested(ExamState::kStarted);
      }
      break;
    case ExamState::kStarted:
      StartSession(text);
      break;
    case ExamState::kTrainingCollected:
      setExamStatus(ExamState::kTrainingCollected);
      break;
    case ExamState::kEnded:
      FinishSession();
      break;
    case ExamState::kCancelled:
      CancelSession();
      break;
    case ExamState::kSubmitted:
      SubmitExam();
      break;
    default:
      setExamStatus(m_session.Requested());
      break;
  }
  LOG(INFO) << "requestExamStatusCb end ";
}

void CListWnd::WriteExamRecord(ExamState status, bool withExamNo, bool withNumAndType) {
  LOG(INFO) << "Updateing ExamRecord ...";
  m_session.StoreExamRecord(status, withExamNo, withNumAndType);
}

void CListWnd::StartSession(const std::string& reply) {
  showDispatchWnd(false);
  closePaperSend();
  setExamPaper(parsePaperInfo(reply));
  const int32_t now = static_cast<int32_t>(GetNowTime());
  for (StudentData s : collectStudentRecords()) {
    s.loginTime = now;
    m_session.Update(s);
  }
  setExamStatus(ExamState::kStarted);
  WriteExamRecord(ExamState::kStarted, true, true);
  if (InstantScoring()) {
    PrepareInstantScoring();
    SendExamInfo(m_session.Papers(), nullptr, false);
  }
}

void CListWnd::FinishSession() {
  const std::vector<StudentData> students = collectStudentRecords();
  ShowSuccess(EndSummaryText(students));
  Show(m_loginBtnHor, true);
  if (m_centerLabel) m_centerLabel->SetText("没有数据可显示");
  if (const ExamRoomUploads::Failures failed = m_uploads.TakeFailures(); failed.packages > 0) {
    WebCalls::SendWarningEmail(failed.students, failed.packages);
    LOG(INFO) << "unusual_oss request: " << failed.packages;
  }
  {
    CDatabase* db = CDatabase::GetInstance();
    const std::string examId = g_examIdStr.Get();
    ExamData record = ExamRoomSession::ExamRecordWithCounts(*db, examId);
    record.exam_num = g_examNum.load() + 1;
    record.exam_no = g_examNoStr.Get();
    record.exam_status = WireValue(ExamState::kEnded);
    if (db->UpdateExamRecord(record)) LOG(INFO) << "UpdateExamRecord Success!";
    g_examRecord = record;
    SaveSessionOver(record.exam_no, record.exam_status, record.exam_num);
  }
  for (const StudentData& s : students) {
    if (s.stuSt == 6 && s.handleSt == 1) onLogoutStudent(StringToInt(s.uidStr), true);
  }
  ReturnSeatsToPlan(students);
  if (InstantScoring()) FinishAnswering(g_examNoStr.Get());
  g_examNum = g_examNum.load() + 1;
  if (m_examNumLab) m_examNumLab->SetText("场次：" + std::to_string(g_examNum.load()));
  ClearStudents();
  m_uploads.ForgetFailedStudents();
  if (m_detailList) m_detailList->RemoveAll();
  updateStudentCount();
  updateUploadStatus();
  setExamStatus(ExamState::kEnded);
  HideMask();
  if (Training()) {
    if (m_pracClockTime) m_pracClockTime->SetTag(1);
    Show(m_examTime, true);
    Show(m_practiceTime, false);
    m_clocks.Stop(ExamRoomClocks::Clock::kTraining);
  }
  g_isRestoreDeclined = false;
  if (!CDatabase::GetInstance()->GetUploadRecords(g_examIdStr.Get(), true).empty() && m_exportAnsTips &&
      !m_exportAnsTips->IsVisible()) {
    const RECT rc = m_exportAnsPacks ? m_exportAnsPacks->GetPos() : RECT{};
    m_exportAnsTips->SetFixedXY(rc.left == 0 && rc.top == 0 ? SIZE{249, 560} : SIZE{rc.left - 90, rc.top - 100});
    m_exportAnsTips->SetVisible(true);
  }
}

// Students whose answers went to scoring without their end of answering (a
// machine that broke, a student flagged or imported) will send none now:
// the console sends it for them, so that the scoring process reports on
// those answers and the wait for them ends. So does an end of answering held
// for packages that never came: it goes without them.
void CListWnd::FinishAnswering(const std::string& examNo) {
  std::vector<int32_t> uids;
  {
    MutexLock guard(g_evaluateLock);
    uids = StudentsWithUnfinishedAnswers(examNo);
    for (int32_t uid : TakeHeldAnswerEnds(examNo)) {
      LOG(INFO) << "本场结束, 交卷时未到的答案包仍未到, uid=" << uid << ", examNo=" << examNo;
      if (std::find(uids.begin(), uids.end(), uid) == uids.end()) uids.push_back(uid);
    }
  }
  std::set<int32_t> queued;
  for (const EvaluateQueueItem& item : EvaluateQueueSnapshot()) {
    if (item.stuFinish && item.job.exam_no == examNo) queued.insert(item.job.uid);
  }
  for (int32_t uid : uids) {
    if (queued.count(uid) != 0) continue;
    LOG(INFO) << "本场结束, 代考生发送此次已答完, uid=" << uid << ", examNo=" << examNo;
    PushEvaluateStuFinish(uid, examNo);
  }
}

// The seats of the session's students get back the papers the seat plan
// deals them, so that the next session of a unified exam starts from the
// plan and not from this session's changes. Only once the session has
// ended: while it runs, a seat's paper is the one its student answers.
void CListWnd::ReturnSeatsToPlan(const std::vector<StudentData>& students) {
  CDatabase* db = CDatabase::GetInstance();
  db->ResetSeatRecordSource();
  for (const StudentData& s : students) db->UpdateSourceBySeatNo(s.seatNo);
}

void CListWnd::CancelSession() {
  setExamStatus(ExamState::kReady);
  WriteExamRecord(ExamState::kReady, true, false);
  const ExamData reset = g_examRecord.Get();
  SaveSessionOver(reset.exam_no, reset.exam_status, reset.exam_num);
  ClearStudents();
  if (m_detailList) m_detailList->RemoveAll();
  Show(m_loginBtnHor, true);
  if (m_centerLabel) m_centerLabel->SetText("没有数据可显示");
  updateStudentCount();
  m_clocks.Stop(ExamRoomClocks::Clock::kTraining);
  if (m_practiceTime && m_practiceTime->IsVisible()) m_practiceTime->SetVisible(false);
  if (m_examTime && !m_examTime->IsVisible()) m_examTime->SetVisible(true);
}

void CListWnd::SubmitExam() {
  setExamStatus(ExamState::kSubmitted);
  WriteExamRecord(ExamState::kSubmitted, false, false);
  ClearStudents();
  ShowSuccess("本次考试已全部结束，请等待考试结果公布");
  clearExamContext();
  gotoExamListTab();
}

// ---- starting without a request --------------------------------------------------------

void CListWnd::PrepareInstantScoring() {
  const std::string examNo = g_examNoStr.Get();
  // An earlier session's answers still being scored keep their jobs and
  // their failed packages: its wait hands those over when it ends.
  const bool earlierScoring = m_scoringWaits && m_scoringWaits->HoldsUnscoredAnswers();
  g_evaluateLock.Lock();
  NoteScoringSession(examNo, {StringToInt(g_examIdStr.Get()), g_examNum.load()});
  m_studentEvaluateNumMap[examNo] = 0;
  EvaluatNumMap[examNo] = 0;
  EvaluatErrNumMap[examNo] = 0;
  if (!earlierScoring) g_uploadFailQueue.clear();
  g_evaluateLock.Unlock();
  if (earlierScoring)
    LOG(INFO) << "上一场次仍在评分中, 保留评分任务";
  else
    ClearEvaluateJobs();
  if (!g_isGetErr.load() && !g_isStartErr.load()) {
    std::map<std::string, bool> instant = m_instantEvaluateMap.Get();
    instant[examNo] = true;
    m_instantEvaluateMap.Set(instant);
  }
  int count = 0;
  m_scoringCounted.clear();
  for (const StudentData& s : collectStudentRecords()) {
    if (s.handleSt == 0 && s.stuSt != 0 && m_scoringCounted.insert(StringToInt(s.uidStr)).second) ++count;
  }
  g_evaluateLock.Lock();
  m_studentEvaluateNumMap[examNo] = count;
  g_evaluateLock.Unlock();
  LOG(INFO) << "ExamNo:" << examNo << ", EvaluateNum: " << count;
  startEvaluateWait();
  sendEvaluateExamInfo();
}

// A restored training: the scoring process that held its answers went down
// with the console and will never report on them. The restore sent every
// package of the session not uploaded to object storage; each one's student
// counts as not scored, and one whose packages were all settled before the
// console went down (posted, or stored) as scored. The wait for the scoring
// then ends with a summary of what became of them.
void CListWnd::SettleLostScoring() {
  ReachHandOffStep(HandOffStep::kSettlingRestoredScoring);
  const std::string examNo = g_examNoStr.Get();
  std::map<int32_t, bool> scored;
  std::vector<UploadData> lost;
  for (const UploadData& r : CDatabase::GetInstance()->GetUploadRecords(g_examIdStr.Get(), false)) {
    if (r.exam_no != examNo) continue;
    scored.emplace(r.uid, true);
    if (r.status != 0) continue;
    scored[r.uid] = false;
    lost.push_back(r);
  }
  // Only the session's students count for the wait, as the list shows them.
  std::set<int32_t> listed, handedIn;
  for (const StudentData& s : collectStudentRecords()) {
    listed.insert(StringToInt(s.uidStr));
    if (s.stuSt == 5) handedIn.insert(StringToInt(s.uidStr));
  }
  std::vector<int32_t> owed;
  MutexLock guard(g_evaluateLock);
  for (const UploadData& r : lost) {
    const auto parts = proto::ParseAnswerPackageName(r.file_name);
    if (!parts) continue;
    StoreLostAnswer(examNo, r.uid, StringToInt(parts->model_id), r.file_name);
    LOG(INFO) << "恢复训练: 评分进程未评完的答案交给答案包上传, uid=" << r.uid << ", fileName=" << r.file_name;
    if (handedIn.count(r.uid) != 0 && std::find(owed.begin(), owed.end(), r.uid) == owed.end()) owed.push_back(r.uid);
  }
  // Who had handed in may never hand in again (his end of upload may have
  // died with the console): his end of answering goes once his lost
  // answers are with the scoring process again.
  for (int32_t uid : owed) LOG(INFO) << "恢复训练: 已交卷考生待其答案重新评分后代发此次已答完, uid=" << uid;
  OweAnswerEnds(examNo, owed);
  // Who had handed in while packages of his were still to come (the record
  // of them outlived the console) has his end of answering held for them,
  // as before: his client may not hand in again.
  for (int32_t uid : handedIn) {
    if (std::find(owed.begin(), owed.end(), uid) == owed.end()) EndAnsweringNowOrHold(examNo, uid);
  }
  for (const auto& [uid, result] : scored) {
    if (listed.count(uid) != 0) SetStudentResult(examNo, uid, result ? 1 : 0);
  }
}

void CListWnd::saveExamProgress(bool applyToServerState) {
  SaveExamNum();
  m_session.SetRequested(ExamState::kStarted);
  // Student logins are the session's again, not a score review's.
  g_isConsultMode = 0;
  const int32_t now = static_cast<int32_t>(GetNowTime());
  for (StudentData s : collectStudentRecords()) {
    s.loginTime = now;
    m_session.Update(s);
  }
  if (applyToServerState) {
    setExamStatus(ExamState::kStarted);
    LOG(INFO) << "Updateing ExamRecord begin...";
    WriteExamRecord(ExamState::kStarted, true, true);
  }
  if (InstantScoring()) PrepareInstantScoring();
  if (!applyToServerState && Training() && InstantScoring()) SettleLostScoring();
  if (Training()) {
    m_clocks.Start(ExamRoomClocks::Clock::kTraining);
  } else {
    Show(m_examTime, true);
    Show(m_practiceTime, false);
  }
}

void CListWnd::setExamPaper(const std::vector<ExamPaperInfo>& papers) {
  LOG(INFO) << "setExamPaper";
  m_session.SetPapers(papers);
  ShowPaperCommands();
}

void CListWnd::ShowPaperCommands() {
  const bool unified = m_session.UnifiedExam();
  Show(m_setAllEndBtn, !unified);
  Show(m_seatNoBtn, true);
  Show(m_outputBtn, true);
  Show(m_exitAllClientBtn, true);
  Show(m_runAllClientBtn, false);
  Show(m_pwdSearchBtn, false);
  Show(m_importBtn, false);
  Show(m_paperBtn, false);
}

void CListWnd::showDispatchWnd(bool show) {
  if (!m_dispatchWnd) return;
  if (show) m_dispatchWnd->SetFixedXY({75, 195});
  m_dispatchWnd->SetVisible(show);
}
