// The exam room's share of the scoring: the scoring process's life signs and
// its fallback record (a WM_COPYDATA), the wait for the end of a session's
// scoring and the summary that the scoring process's answer brings.
#include <glog/logging.h>

#include "platform/win/payload.h"
#include "protocol/scoring.h"
#include "teacher/dialogs/evalutewnd.h"
#include "teacher/foundation/globalstate.h"
#include "teacher/examroom/listwnd.h"
#include "teacher/foundation/msgcb.h"
#include "teacher/network/response.h"
#include "teacher/network/scoringanswers.h"
#include "teacher/network/socketserver.h"
#include "teacher/examroom/scoringwait.h"

namespace {

// Takes scoring records copied in by window message, checks their sender and format, and hands
// them to recvEvaluateStatus. When a session's scoring ends, onEvaluteFinish first builds the
// summary and then drops what was kept for that exam number. The per-session maps and the view
// published for the wait are accessed under g_evaluateLock. Summaries are queued as closures
// holding their own figures, so they can open later, once no box or notice of the room is in the
// way.
bool Training() { return g_examMode.load() != 0; }

}  // namespace

LRESULT CListWnd::onPeerNotify(WPARAM wParam, LPARAM lParam) {
  if (wParam == 1) {
    LOG(INFO) << "WM_NOTIFY_MSG::评分进程发来评测句柄，hWnd=" << lParam;
  } else {
    LOG(INFO) << "WM_NOTIFY_MSG::评分进程发来自动关闭退出消息！";
  }
  return 0;
}

LRESULT CListWnd::onCopyData(LPARAM lParam) {
  const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
  if (!cds) return 0;
  // Only the scoring process the link counts on reports: one given up on
  // (ended since) may have sent its record before it was ended.
  const DWORD sender = GetMessageSenderProcessId();
  if (sender != 0 && sender != EvaluateProcessId()) {
    LOG(WARNING) << "WM_COPYDATA::不是当前评分进程发来的记录, 已忽略, pid=" << sender;
    return 0;
  }
  // The copied data is valid only while this message is handled, so it is decoded before
  // returning.
  const auto es = proto::StudentEvaluateStatus::FromCopyData(cds->dwData, cds->lpData, cds->cbData);
  if (!es) {
    LOG(WARNING) << "WM_COPYDATA::不是评分记录，dwData=" << cds->dwData << ", cbData=" << cds->cbData;
    return 0;
  }
  recvEvaluateStatus(*es, "WM_COPYDATA::");
  LOG(INFO) << "WM_COPYDATA::uid=" << es->uid << ", modelId=" << es->model_id << ", status=" << int{es->status};
  return 0;
}

void CListWnd::publishScoringView() {
  const ScoringWaitView view{WireValue(m_session.Requested()), CountAnswering(m_session.Students())};
  MutexLock guard(g_evaluateLock);
  g_scoringWaitView = view;
}

void CListWnd::startEvaluateWait() {
  // Published before Start, so that a wait beginning now does not find the view of an earlier
  // state.
  publishScoringView();
  if (!m_scoringWaits) m_scoringWaits = std::make_unique<ScoringWaits>();
  m_scoringWaits->Start({g_examNoStr.Get(), std::atoi(g_examIdStr.Get().c_str()), Training(), m_hWnd});
}

void CListWnd::forgetFinishedScoring() {
  std::map<std::string, bool> instant = m_instantEvaluateMap.Get();
  bool changed = false;
  for (auto it = instant.begin(); it != instant.end();) {
    // Without a ScoringWaits object no wait can be running, so every entry goes. With "1" running
    // and "2" not, only "1" stays.
    if (m_scoringWaits && m_scoringWaits->IsRunning(it->first)) {
      ++it;
      continue;
    }
    LOG(INFO) << "即时评分已结束, examNo=" << it->first;
    it = instant.erase(it);
    changed = true;
  }
  if (changed) m_instantEvaluateMap.Set(instant);
}

void CListWnd::onEvaluteFinish(LPARAM lParam) {
  std::unique_ptr<proto::EvalExamInfo> info = TakePayload<proto::EvalExamInfo>(lParam);
  if (!info) return;
  const std::string openNo = g_examNoStr.Get();
  if (!openNo.empty()) {
    if (!Training())
      openEvaluteSummary(*info);
    else if (m_session.HasStudents())
      openTrainingSummary(info->exam_no);
  }
  std::map<std::string, bool> flags = m_instantEvaluateMap.Get();
  flags.erase(info->exam_no);
  m_instantEvaluateMap.Set(flags);
  // The summary functions lock g_evaluateLock themselves and read these maps, so the lock and the
  // erasing come only after they return.
  MutexLock guard(g_evaluateLock);
  m_studenthandleMap.erase(info->exam_no);
  m_studentEvaluateNumMap.erase(info->exam_no);
  ForgetHandedAnswers(info->exam_no);
}

void CListWnd::openEvaluteSummary(const proto::EvalExamInfo& info) {
  EvaluteSummary summary{info.exam_name, info.exam_num, 0, 0};
  {
    MutexLock guard(g_evaluateLock);
    summary.finishNum = EvaluatNumMap[info.exam_no];
    summary.errNum = EvaluatErrNumMap[info.exam_no];
  }
  // The closure may run after info is gone, so it owns a copy of the summary; mutable lets it move
  // that copy into the window.
  openSummaryWhenFree([this, summary]() mutable {
    auto* wnd = new CEvaluteWnd(std::move(summary));
    showSummaryWnd(wnd, wnd->CreateWnd(m_hWnd));
  });
}

void CListWnd::openTrainingSummary(const std::string& examNo) {
  int32_t scored = 0, failed = 0;
  {
    MutexLock guard(g_evaluateLock);
    // A status of 0 counts as failed and any other as scored: 1, 0, 1 gives 2 scored and 1 failed.
    for (const auto& [uid, status] : m_studenthandleMap[examNo]) (status != 0 ? scored : failed) += 1;
  }
  const std::string text = CEvaluteWndEx::FinishedText(g_paperNameStr.Get(), g_examNum.load(), scored, failed);
  LOG(INFO) << text;
  int kind = 1;
  // The kind is settled now, not when the window opens: 2 needs a requested state of started and
  // at least one student with stuSt 1.
  if (m_session.Requested() == ExamState::kStarted) {
    for (const auto& [uid, s] : m_session.Students()) {
      if (s.stuSt == 1) kind = 2;
    }
  }
  openSummaryWhenFree([this, kind, text] {
    auto* wnd = new CEvaluteWndEx();
    showSummaryWnd(wnd, wnd->CreateWnd(m_hWnd, kind, text));
  });
}

void CListWnd::openSummaryWhenFree(std::function<void()> open) {
  m_waitingSummaries.push_back(std::move(open));
  if (BoxOpen() || !m_notices.Empty()) LOG(INFO) << "scoring summary waits for the boxes of the room";
  openWaitingSummaries();
}

void CListWnd::openWaitingSummaries() {
  if (m_waitingSummaries.empty()) return;
  // A room without a window of its own has no box to wait for.
  if (::IsWindow(m_hWnd) && (BoxOpen() || !m_notices.Empty())) return;
  // Emptied before anything opens: a nested call during an opening then finds no summary to open
  // twice, and one queued meanwhile cannot disturb this loop.
  std::vector<std::function<void()>> waiting = std::move(m_waitingSummaries);
  m_waitingSummaries.clear();
  for (const auto& open : waiting) open();
}

void CListWnd::showSummaryWnd(CBaseWnd* wnd, HWND hwnd) {
  if (hwnd == 0) {
    LOG(ERROR) << "scoring summary window not created";
    return;
  }
  wnd->CenterWindow();
  ::ShowWindow(hwnd, SW_SHOW);
  if (m_maximized) ::SendMessage(hwnd, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
}
