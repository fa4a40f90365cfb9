#include "teacher/scoringwait.h"

#include <glog/logging.h>

#include "platform/win/payload.h"
#include "teacher/globalstate.h"
#include "teacher/msgcb.h"
#include "teacher/response.h"

ScoringWaitView g_scoringWaitView;

int32_t CountAnswering(const std::map<int32_t, StudentData>& students) {
  int32_t n = 0;
  for (const auto& [uid, s] : students) {
    if (s.uploadNum > 0 || s.tranSt == 4 || s.tranSt == 5 || s.stuSt == 4) ++n;
  }
  return n;
}

ScoringWaitExit DecideScoringWait(bool training, int32_t n, int32_t expected, const ScoringWaitView& view) {
  const bool trainingEnded = view.requestEs >= 4;
  if (!training) return n == expected ? ScoringWaitExit::kAllScored : ScoringWaitExit::kNotYet;
  if (n == expected) return trainingEnded ? ScoringWaitExit::kAllScored : ScoringWaitExit::kNotYet;
  return n == view.answering && trainingEnded ? ScoringWaitExit::kAnswersScored : ScoringWaitExit::kNotYet;
}

std::vector<UploadFailRecord> EndScoring(const std::string& examNo) {
  std::vector<UploadFailRecord> failed(g_uploadFailQueue.begin(), g_uploadFailQueue.end());
  g_uploadFailQueue.clear();
  EvaluatErrNumMap[examNo] = m_studentEvaluateNumMap[examNo] - EvaluatNumMap[examNo];
  return failed;
}

ScoringWaits::ScoringWaits()
    : ScoringWaits(Hooks{[] { return g_examNoStr.Get(); },
                         [](const proto::EvalEndInfo& info) { sendEvaluateFinish(info); }}) {}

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
  threads_.emplace_back([this, target = std::move(target), count] { Run(target, count); });
}

bool ScoringWaits::Pause() {
  std::unique_lock<std::mutex> guard(lock_);
  return !wake_.wait_for(guard, hooks_.period, [this] { return stopping_; });
}

void ScoringWaits::Run(const ScoringWaitTarget& target, int count) {
  const std::string& examNo = target.examNo;
  LOG(INFO) << "waitEvaluateEnd examNo=" << examNo << ", nCnt=" << count << "...";
  ScoringWaitExit exit = ScoringWaitExit::kNotYet;
  int32_t n = 0, expected = 0, answering = 0;
  while (true) {
    {
      MutexLock guard(g_evaluateLock);
      auto results = m_studenthandleMap.find(examNo);
      n = results == m_studenthandleMap.end() ? 0 : static_cast<int32_t>(results->second.size());
      auto counted = m_studentEvaluateNumMap.find(examNo);
      expected = counted == m_studentEvaluateNumMap.end() ? 0 : counted->second;
      answering = g_scoringWaitView.answering;
      exit = DecideScoringWait(target.training, n, expected, g_scoringWaitView);
    }
    if (exit != ScoringWaitExit::kNotYet) break;
    if (!Pause()) {
      LOG(INFO) << "waitEvaluateEnd stopped, examNo=" << examNo;
      return;
    }
  }
  if (target.training) {
    LOG(INFO) << (exit == ScoringWaitExit::kAllScored ? "***while...break...1" : "===while...break...2");
  }
  LOG(INFO) << "评分完成! examNo=" << examNo << ", n=" << n << ", N=" << expected
            << ", count=" << (exit == ScoringWaitExit::kAnswersScored ? answering : expected);
  std::vector<UploadFailRecord> failed;
  {
    MutexLock guard(g_evaluateLock);
    failed = EndScoring(examNo);
  }
  for (UploadFailRecord& record : failed) {
    LOG(INFO) << "评分完成, 交给答案包上传: uid=" << record.uid << ", fileName=" << record.fileName;
    PostPayload(target.window, WM_LISTWND_CB, AddUploadCb, std::make_unique<UploadFailRecord>(std::move(record)));
  }
  const std::string openNo = hooks_.openExamNo();
  if (openNo != examNo) {
    MutexLock guard(g_evaluateLock);
    LOG(INFO) << "评分完成, 本场考试ID实际不符，" << openNo << ", " << examNo
              << ", m_studenthandleMap.size=" << m_studenthandleMap.size()
              << ", m_studentEvaluateNumMap.size=" << m_studentEvaluateNumMap.size();
    return;
  }
  hooks_.sendFinish(proto::EvalEndInfo{target.examId, examNo});
}
