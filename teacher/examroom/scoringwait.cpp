#include "teacher/examroom/scoringwait.h"

#include <optional>
#include <set>
#include <sstream>

#include <glog/logging.h>

#include "platform/win/payload.h"
#include "teacher/foundation/globalstate.h"
#include "teacher/foundation/msgcb.h"
#include "teacher/network/heldhandins.h"
#include "teacher/network/response.h"
#include "teacher/network/scoringanswers.h"

ScoringWaitView g_scoringWaitView;

int32_t CountAnswering(const std::map<int32_t, StudentData>& students) {
  int32_t n = 0;
  for (const auto& [uid, s] : students) {
    if (s.uploadNum > 0 || s.tranSt == 4 || s.tranSt == 5 || s.stuSt == 4) ++n;
  }
  return n;
}

namespace {

// Once the end emptied the room's list nobody is answering any more: the
// results already in are no reason to wait (the answers still being scored
// hold the wait by themselves).
ScoringWaitExit DecideByResults(bool training, int32_t n, int32_t expected, const ScoringWaitView& view) {
  const bool trainingEnded = view.requestEs >= 4;
  if (!training) return n == expected ? ScoringWaitExit::kAllScored : ScoringWaitExit::kNotYet;
  if (n == expected) return trainingEnded ? ScoringWaitExit::kAllScored : ScoringWaitExit::kNotYet;
  const bool answersScored = n == view.answering || view.answering == 0;
  return answersScored && trainingEnded ? ScoringWaitExit::kAnswersScored : ScoringWaitExit::kNotYet;
}

}  // namespace

int32_t StudentsOwedScoring(const std::string& examNo) {
  std::set<int32_t> owed;
  for (const UnsettledAnswer& answer : UnsettledAnswers(examNo)) owed.insert(answer.uid);
  for (int32_t uid : StudentsWithHeldAnswerEnds(examNo)) owed.insert(uid);
  return static_cast<int32_t>(owed.size());
}

ScoringWaitExit DecideScoringWait(bool training, const ScoringPoll& poll, const ScoringWaitView& view) {
  if (!poll.open) {
    // The window shows another session or none: only the answers handed
    // to the scoring process matter.
    if (poll.unscored == 0) return ScoringWaitExit::kLeft;
    return poll.scoringGone ? ScoringWaitExit::kScoringGone : ScoringWaitExit::kNotYet;
  }
  ScoringWaitExit exit = DecideByResults(training, poll.n, poll.expected, view);
  if (poll.unscored > 0) exit = ScoringWaitExit::kNotYet;
  if (exit != ScoringWaitExit::kNotYet || !poll.scoringGone) return exit;
  // Packages that come after this go the upload path as they arrive.
  return view.requestEs >= 4 ? ScoringWaitExit::kScoringGone : ScoringWaitExit::kNotYet;
}

int32_t FailUnscoredPackages(const std::string& examNo, const std::vector<AnswerPackageFile>& packages) {
  std::set<int32_t> failed;
  // The answers the gone process still held: each one's package goes the
  // upload path, and its student was not scored in full.
  for (const UnsettledAnswer& answer : UnsettledAnswers(examNo)) {
    SettleAnswer(examNo, answer.uid, answer.item);
    failed.insert(answer.uid);
    m_handledItemMap[examNo][answer.uid][answer.item] = 0;
    g_uploadFailQueue.push_back({true, answer.uid, answer.package});
  }
  // Students without a result whose packages never went as jobs.
  const auto& results = m_studenthandleMap[examNo];
  std::set<int32_t> withoutResult;
  for (const AnswerPackageFile& p : packages) {
    if (p.examNo != examNo || results.count(p.uid) != 0) continue;
    withoutResult.insert(p.uid);
  }
  for (const AnswerPackageFile& p : packages) {
    if (p.examNo != examNo || withoutResult.count(p.uid) == 0) continue;
    failed.insert(p.uid);
    auto& handed = m_handledItemMap[examNo][p.uid];
    if (handed.count(p.item) != 0 || handed.count(0) != 0) continue;
    handed[p.item] = 0;
    g_uploadFailQueue.push_back({true, p.uid, p.name});
  }
  for (int32_t uid : failed) SetStudentResult(examNo, uid, 0);
  return static_cast<int32_t>(failed.size());
}

std::vector<UploadFailRecord> EndScoring(const std::string& examNo) {
  std::vector<UploadFailRecord> failed(g_uploadFailQueue.begin(), g_uploadFailQueue.end());
  g_uploadFailQueue.clear();
  EvaluatErrNumMap[examNo] = m_studentEvaluateNumMap[examNo] - EvaluatNumMap[examNo];
  return failed;
}

void ForgetExamScoring(const std::string& examNo) {
  m_studenthandleMap.erase(examNo);
  m_studentEvaluateNumMap.erase(examNo);
  ForgetHandedAnswers(examNo);
  EvaluatNumMap.erase(examNo);
  EvaluatErrNumMap.erase(examNo);
}

ScoringWaits::ScoringWaits()
    : ScoringWaits(Hooks{[] { return g_examNoStr.Get(); },
                         [](const proto::EvalEndInfo& info) { sendEvaluateFinish(info); },
                         [] { return IsEvaluateProcessGone(); },
                         [] { return EvaluateProcessId(); },
                         [](const std::string& examNo) { return AnswerPackagesOfExam(examNo); },
                         std::chrono::milliseconds{1000},
                         {}}) {}

ScoringWaits::ScoringWaits(Hooks hooks) : hooks_(std::move(hooks)) {}

ScoringWaits::~ScoringWaits() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void ScoringWaits::Start(ScoringWaitTarget target) {
  std::lock_guard<std::mutex> guard(lock_);
  if (stopping_) return;
  const int count = ++started_;
  running_.insert(target.examNo);
  {
    MutexLock evaluate(g_evaluateLock);
    NoteScoringWaitStarted(target.examNo);
  }
  threads_.emplace_back([this, target = std::move(target), count] {
    const Leaves leaves = Run(target, count);
    HandOverLateFailures(target, leaves != Leaves::kStopped);
    Finished(target.examNo, leaves);
  });
}

void ScoringWaits::HandOverLateFailures(const ScoringWaitTarget& target, bool windowStays) {
  std::vector<UploadFailRecord> late;
  {
    MutexLock guard(g_evaluateLock);
    NoteScoringWaitEnded(target.examNo);
    // A window that goes leaves them to the next room's wait.
    if (windowStays && !IsScoringWaited(target.examNo)) late = TakeFailedPackagesOf(target.examNo);
  }
  PostFailedPackages(target, std::move(late));
}

void ScoringWaits::Finished(const std::string& examNo, Leaves leaves) {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = running_.find(examNo);
  if (it != running_.end()) running_.erase(it);
  if (leaves == Leaves::kSummary || running_.count(examNo) != 0) return;
  if (leaves == Leaves::kNothing && hooks_.openExamNo() == examNo) return;
  {
    MutexLock evaluate(g_evaluateLock);
    if (leaves == Leaves::kStopped && UnsettledStudents(examNo) > 0) return;
    ForgetExamScoring(examNo);
  }
  LOG(INFO) << "评分记录已清除, examNo=" << examNo;
}

bool ScoringWaits::IsRunning(const std::string& examNo) {
  std::lock_guard<std::mutex> guard(lock_);
  return running_.count(examNo) != 0;
}

bool ScoringWaits::HoldsUnscoredAnswers() {
  std::vector<std::string> running;
  {
    std::lock_guard<std::mutex> guard(lock_);
    running.assign(running_.begin(), running_.end());
  }
  // Only answers still unscored hold the room: a wait that goes on for a
  // student who logged in and never handed in must not lock the teacher in.
  // Nor may failed packages waiting for the wait's end be left behind.
  MutexLock guard(g_evaluateLock);
  for (const std::string& examNo : running) {
    if (UnsettledStudents(examNo) > 0 || HasFailedPackagesOf(examNo)) return true;
  }
  return false;
}

bool ScoringWaits::Pause() {
  std::unique_lock<std::mutex> guard(lock_);
  return !wake_.wait_for(guard, hooks_.period, [this] { return stopping_; });
}

ScoringWaits::Leaves ScoringWaits::Run(const ScoringWaitTarget& target, int count) {
  const std::string& examNo = target.examNo;
  LOG(INFO) << "waitEvaluateEnd examNo=" << examNo << ", nCnt=" << count << "...";
  ScoringWaitExit exit = ScoringWaitExit::kNotYet;
  ScoringPoll poll;
  std::optional<std::string> held;
  int32_t answering = 0;
  int32_t requestEs = 0;
  while (true) {
    poll.scoringGone = hooks_.scoringGone && hooks_.scoringGone();
    poll.open = hooks_.openExamNo() == examNo;
    {
      MutexLock guard(g_evaluateLock);
      auto results = m_studenthandleMap.find(examNo);
      poll.n = results == m_studenthandleMap.end() ? 0 : static_cast<int32_t>(results->second.size());
      auto counted = m_studentEvaluateNumMap.find(examNo);
      poll.expected = counted == m_studentEvaluateNumMap.end() ? 0 : counted->second;
      const int32_t overdue = FailUnreportedAnswers(examNo, hooks_.answerBound);
      if (overdue > 0) {
        LOG(INFO) << "评分进程未回报的答案交给答案包上传, examNo=" << examNo << ", 答案数=" << overdue;
      }
      // An end of answering held for packages goes at the latest when the
      // session ends: once the window shows another, only what was handed
      // holds the wait.
      poll.unscored = poll.open ? StudentsOwedScoring(examNo) : UnsettledStudents(examNo);
      answering = g_scoringWaitView.answering;
      requestEs = g_scoringWaitView.requestEs;
      exit = DecideScoringWait(target.training, poll, g_scoringWaitView);
    }
    if (exit != ScoringWaitExit::kNotYet) break;
    LogWhatHolds(examNo, poll, requestEs, held);
    if (hooks_.polled) hooks_.polled();
    if (!Pause()) {
      LOG(INFO) << "waitEvaluateEnd stopped, examNo=" << examNo;
      return Leaves::kStopped;
    }
  }
  if (exit == ScoringWaitExit::kScoringGone) return EndWithoutScoring(target);
  if (target.training && exit != ScoringWaitExit::kLeft) {
    LOG(INFO) << (exit == ScoringWaitExit::kAllScored ? "***while...break...1" : "===while...break...2");
  }
  LOG(INFO) << "评分完成! examNo=" << examNo << ", n=" << poll.n << ", N=" << poll.expected
            << ", count=" << (exit == ScoringWaitExit::kAnswersScored ? answering : poll.expected);
  HandOverFailedPackages(target);
  if (!IsStillOpen(examNo)) {
    // Left for the exam list: nothing is told.
    if (hooks_.openExamNo().empty()) return Leaves::kNothing;
    // The next session is open already: the ended one still gets its end,
    // so that the scoring process lets its results and folders go, but its
    // confirmation brings no summary over the open session.
    {
      MutexLock guard(g_evaluateLock);
      TakeScoringEndConfirmed(examNo);
      NoteSummaryWithoutConfirmation(examNo);
    }
    hooks_.sendFinish(proto::EvalEndInfo{target.examId, examNo});
    return Leaves::kNothing;
  }
  {
    MutexLock guard(g_evaluateLock);
    // A confirmation of an earlier end is not this one's.
    TakeScoringEndConfirmed(examNo);
    TakeSummaryWithoutConfirmation(examNo);
  }
  const uint32_t endedTo = hooks_.scoringProcess ? hooks_.scoringProcess() : 0;
  hooks_.sendFinish(proto::EvalEndInfo{target.examId, examNo});
  return AwaitScoringEndConfirmed(target, endedTo);
}

ScoringWaits::Leaves ScoringWaits::AwaitScoringEndConfirmed(const ScoringWaitTarget& target, uint32_t endedTo) {
  for (int polls = 0; polls < kConfirmPolls; ++polls) {
    {
      MutexLock guard(g_evaluateLock);
      if (TakeScoringEndConfirmed(target.examNo)) return Leaves::kSummary;
    }
    const bool replaced = endedTo != 0 && hooks_.scoringProcess() != endedTo;
    if ((hooks_.scoringGone && hooks_.scoringGone()) || replaced) {
      LOG(INFO) << "评分进程未确认评分结束即已不在运行, examNo=" << target.examNo;
      PostSummary(target);
      return Leaves::kSummary;
    }
    if (!Pause()) return Leaves::kSummary;
  }
  // Every answer handed was settled before the end went out: what the
  // scoring process still works on was handed to the upload path already.
  // The teacher gets the summary; a confirmation that comes after it brings
  // no second one.
  LOG(INFO) << "评分进程未确认评分结束, examNo=" << target.examNo;
  {
    MutexLock guard(g_evaluateLock);
    NoteSummaryWithoutConfirmation(target.examNo);
  }
  PostSummary(target);
  return Leaves::kSummary;
}

ScoringWaits::Leaves ScoringWaits::EndWithoutScoring(const ScoringWaitTarget& target) {
  const std::vector<AnswerPackageFile> packages =
      hooks_.packagesOf ? hooks_.packagesOf(target.examNo) : std::vector<AnswerPackageFile>{};
  int32_t failed = 0;
  {
    MutexLock guard(g_evaluateLock);
    failed = FailUnscoredPackages(target.examNo, packages);
  }
  LOG(INFO) << "评分进程已不在运行, 评分结束! examNo=" << target.examNo << ", 未评分的考生=" << failed;
  HandOverFailedPackages(target);
  if (!IsStillOpen(target.examNo)) return Leaves::kNothing;
  PostSummary(target);
  return Leaves::kSummary;
}

void ScoringWaits::PostSummary(const ScoringWaitTarget& target) {
  // The summary the scoring process would have echoed.
  auto info = std::make_unique<proto::EvalExamInfo>();
  info->exam_no = target.examNo;
  {
    // The session's own number: its end has raised the open one by now.
    MutexLock guard(g_evaluateLock);
    info->exam_num = ScoringSessionOf(target.examNo).examNum;
  }
  info->exam_name = g_examNameStr.Get();
  PostPayload(target.window, WM_LISTWND_CB, EvaluteFinishCb, std::move(info));
}

void ScoringWaits::LogWhatHolds(const std::string& examNo, const ScoringPoll& poll, int32_t requestEs,
                                std::optional<std::string>& last) {
  std::ostringstream line;
  line << "examNo=" << examNo << ", n=" << poll.n << ", N=" << poll.expected << ", 未评分=" << poll.unscored
       << ", es=" << requestEs << ", open=" << poll.open;
  if (last == line.str()) return;
  last = line.str();
  LOG(INFO) << "waitEvaluateEnd 等待评分, " << *last;
}

void ScoringWaits::HandOverFailedPackages(const ScoringWaitTarget& target) {
  std::vector<UploadFailRecord> failed;
  {
    MutexLock guard(g_evaluateLock);
    failed = EndScoring(target.examNo);
  }
  PostFailedPackages(target, std::move(failed));
}

void ScoringWaits::PostFailedPackages(const ScoringWaitTarget& target, std::vector<UploadFailRecord> failed) {
  for (UploadFailRecord& record : failed) {
    LOG(INFO) << "评分完成, 交给答案包上传: uid=" << record.uid << ", fileName=" << record.fileName;
    PostPayload(target.window, WM_LISTWND_CB, AddUploadCb, std::make_unique<UploadFailRecord>(std::move(record)));
  }
}

bool ScoringWaits::IsStillOpen(const std::string& examNo) {
  const std::string openNo = hooks_.openExamNo();
  if (openNo == examNo) return true;
  MutexLock guard(g_evaluateLock);
  LOG(INFO) << "评分完成, 本场考试ID实际不符，" << openNo << ", " << examNo
            << ", m_studenthandleMap.size=" << m_studenthandleMap.size()
            << ", m_studentEvaluateNumMap.size=" << m_studentEvaluateNumMap.size();
  return false;
}
