// The wait for the end of a session's scoring: a thread per exam number
// polls the scoring results once a second until every student who counts has
// one and every answer handed to the scoring process is settled, hands the
// packages whose scoring failed to the upload path (message 2025,
// AddUploadCb, to the exam-room window) and tells the scoring process that
// scoring is over (message 115); its answer 113 brings the summary.
//
// When the scoring process is gone, no result will come: once the session
// is collected, every answer and package still without one goes the upload
// path, its student counts as failed, and the wait brings the summary
// itself; likewise when it dies between the 115 and its answer.
//
// The waits never read the exam-room window's student map: the window
// publishes what they need (ScoringWaitView) under g_evaluateLock from its
// own thread, and they read that copy under the same lock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/win.h"
#include "protocol/scoring.h"
#include "teacher/foundation/dbrecords.h"
#include "teacher/network/examroomstate.h"
#include "teacher/network/socketserver.h"

struct ScoringWaitView {
  int32_t requestEs = 0;  // the exam state the window last applied
  int32_t answering = 0;  // training: students with answers done or on their way
};
extern ScoringWaitView g_scoringWaitView GUARDED_BY(g_evaluateLock);

// The students of a training whose answers count for the wait: a package
// uploaded, answers being sent or sent, or still answering.
int32_t CountAnswering(const std::map<int32_t, StudentData>& students);

enum class ScoringWaitExit {
  kNotYet,
  kAllScored,      // every expected result is in
  kAnswersScored,  // training: every student with answers has a result
  kScoringGone,    // the scoring process is gone and the session collected
  kLeft,           // the exam is no longer open and nothing of it is unscored
};
// What one poll found of an exam number's scoring.
struct ScoringPoll {
  int32_t n = 0;         // students with a result
  int32_t expected = 0;  // students counted when the wait started and since
  int32_t unscored = 0;  // students owed scoring (StudentsOwedScoring)
  bool open = true;      // the exam number is still the open exam's
  bool scoringGone = false;
};
// Students whose scoring the wait still owes: an answer handed and not
// settled, or an end of answering held for packages still to come (his
// result comes only after them).
int32_t StudentsOwedScoring(const std::string& examNo) REQUIRES(g_evaluateLock);
// One poll, with the window as last published. Answers handed to the
// scoring process hold the wait whatever the window shows: the end of the
// session empties the window's list while they are still being scored.
ScoringWaitExit DecideScoringWait(bool training, const ScoringPoll& poll, const ScoringWaitView& view);

// With the scoring process gone: the package of each answer it still held
// goes on g_uploadFailQueue, and so do the packages of the exam number whose
// students have no result and that are not handed to the upload path yet;
// each such student gets a failed result. Other students with a result keep
// it (the scoring process queued their failed packages). Answers the number
// of students it failed.
int32_t FailUnscoredPackages(const std::string& examNo, const std::vector<AnswerPackageFile>& packages)
    REQUIRES(g_evaluateLock);

// The scoring end of one exam number, under g_evaluateLock: the failed
// packages taken off the queue (in order) and the failed count set.
std::vector<UploadFailRecord> EndScoring(const std::string& examNo) REQUIRES(g_evaluateLock);

// Forgets the scoring bookkeeping of an exam number whose wait is over and
// that no summary will read: its results, counts and handed answers. The marks of packages handed to the upload path
// stay: they keep those files from being deleted as scored.
void ForgetExamScoring(const std::string& examNo) REQUIRES(g_evaluateLock);

struct ScoringWaitTarget {
  std::string examNo;
  int32_t examId = 0;
  bool training = false;
  HWND window = 0;  // gets the failed packages
};

class ScoringWaits {
 public:
  struct Hooks {
    std::function<std::string()> openExamNo;                                       // the open exam's number now
    std::function<void(const proto::EvalEndInfo&)> sendFinish;                     // message 115
    std::function<bool()> scoringGone;                                             // IsEvaluateProcessGone
    std::function<uint32_t()> scoringProcess;                                      // EvaluateProcessId
    std::function<std::vector<AnswerPackageFile>(const std::string&)> packagesOf;  // of an exam number
    std::chrono::milliseconds period{1000};
    std::function<void()> polled;  // after each poll that did not end the wait
    // How long after the student's end of answering an answer that nothing
    // settled fails into object storage.
    std::chrono::milliseconds answerBound{std::chrono::minutes(10)};
  };
  ScoringWaits();
  explicit ScoringWaits(Hooks hooks);
  // Stops the waits still running and joins them.
  ~ScoringWaits();
  ScoringWaits(const ScoringWaits&) = delete;
  ScoringWaits& operator=(const ScoringWaits&) = delete;

  void Start(ScoringWaitTarget target);
  // Whether a wait still running has answers handed to the scoring process
  // not settled yet, or failed packages it has not handed over: leaving now
  // would drop them.
  bool HoldsUnscoredAnswers();
  bool IsRunning(const std::string& examNo);

 private:
  // What the end of a wait leaves of its exam number's bookkeeping.
  enum class Leaves {
    kSummary,  // the scoring end went out: the summary reads and forgets it
    kNothing,  // the exam was left: nobody will read it any more
    kStopped,  // the owner went: nobody will read it unless answers are unscored
  };
  Leaves Run(const ScoringWaitTarget& target, int count);
  // The scoring process is gone: fails what it left and brings the summary.
  Leaves EndWithoutScoring(const ScoringWaitTarget& target);
  // Logs what holds the wait, once each time it changes.
  static void LogWhatHolds(const std::string& examNo, const ScoringPoll& poll, int32_t requestEs,
                           std::optional<std::string>& last);
  // Posts the failed packages to the window and counts the failures.
  void HandOverFailedPackages(const ScoringWaitTarget& target);
  void PostFailedPackages(const ScoringWaitTarget& target, std::vector<UploadFailRecord> failed);
  // The wait is over: failures of its exam number that came after its end
  // went on the queue meanwhile; unless another wait of it runs, they go
  // now, and later ones go as they come (recvEvaluateStatus).
  void HandOverLateFailures(const ScoringWaitTarget& target, bool windowStays);
  // After the scoring end (115): its confirmation (113) brings the summary;
  // a scoring process that dies first does not keep it from the teacher,
  // nor does the one that replaces it, which never had the end.
  Leaves AwaitScoringEndConfirmed(const ScoringWaitTarget& target, uint32_t endedTo);
  static constexpr int kConfirmPolls = 60;
  void PostSummary(const ScoringWaitTarget& target);
  // False, with a log line, when another exam is open by now.
  bool IsStillOpen(const std::string& examNo);
  // The exam was left with nothing of it unscored, or the owner went: its
  // results and counts go, since no summary will take them away, unless a
  // later session of the same exam number owns them by now (another wait
  // runs for it, or it is open again) or, for a stopped wait, answers of it
  // are still unscored. The window drops its mark of instant scoring itself
  // once the wait is done (IsRunning).
  void Finished(const std::string& examNo, Leaves leaves);
  // Sleeps one period; false when the waits are being stopped.
  bool Pause();

  Hooks hooks_;
  std::mutex lock_;
  std::condition_variable wake_;
  bool stopping_ = false;
  int started_ = 0;
  std::multiset<std::string> running_;  // exam numbers of the waits not yet done
  std::vector<std::thread> threads_;
};
