/*
 * Tracks answers handed for scoring by exam number, student and item, and derives from their flags
 * when a student gets a result. An answer starts open, is marked when an end of answering goes out
 * after it, and is closed by a post, a report, a failure or the loss of its scoring process.
 * Training rounds keep what came before a retraining from deciding the new round. The functions
 * take no lock themselves: the caller holds g_evaluateLock across a whole sequence, so that flags,
 * results and queues change together.
 */
#include "teacher/network/scoringanswers.h"

#include <algorithm>
#include <cstdlib>
#include <set>

#include "protocol/filechannel.h"

namespace {

// Looks up with find, so that asking about an unknown answer creates no empty entries. The pointer
// leads into m_handedAnswers: use it under the lock and before ForgetHandedAnswers erases the exam
// number.
HandedAnswer* FindAnswer(const std::string& examNo, int32_t uid, int32_t item) REQUIRES(g_evaluateLock) {
  auto exam = m_handedAnswers.find(examNo);
  if (exam == m_handedAnswers.end()) return nullptr;
  auto student = exam->second.find(uid);
  if (student == exam->second.end()) return nullptr;
  auto answer = student->second.find(item);
  return answer == student->second.end() ? nullptr : &answer->second;
}

// A student without an entry is in round 0; his first StartScoringRound makes it 1.
int32_t RoundOf(int32_t uid) REQUIRES(g_evaluateLock) {
  auto round = m_scoringRounds.find(uid);
  return round == m_scoringRounds.end() ? 0 : round->second;
}

bool HasResult(const std::string& examNo, int32_t uid) REQUIRES(g_evaluateLock) {
  auto exam = m_studenthandleMap.find(examNo);
  return exam != m_studenthandleMap.end() && exam->second.count(uid) != 0;
}

// The end of answering of the student's current round went out.
bool AnsweringEnded(const std::string& examNo, int32_t uid) REQUIRES(g_evaluateLock) {
  auto exam = m_answeringEnded.find(examNo);
  if (exam == m_answeringEnded.end()) return false;
  auto student = exam->second.find(uid);
  // The round is stored with the end, so an end noted in round 0 stops counting by itself once the
  // student is in round 1.
  return student != exam->second.end() && student->second == RoundOf(uid);
}

// The answers of the student's current round.
struct RoundAnswers {
  int handed = 0;
  int open = 0;    // not settled
  int failed = 0;  // settled in no posted document
};

// Example: of three answers in the current round, one posted, one settled without a post and one
// open, this gives handed 3, open 1, failed 1. A fourth from an earlier round changes nothing.
RoundAnswers AnswersOfRound(const std::string& examNo, int32_t uid) REQUIRES(g_evaluateLock) {
  RoundAnswers of;
  auto exam = m_handedAnswers.find(examNo);
  if (exam == m_handedAnswers.end()) return of;
  auto student = exam->second.find(uid);
  if (student == exam->second.end()) return of;
  const int32_t round = RoundOf(uid);
  for (const auto& [item, answer] : student->second) {
    if (answer.round != round) continue;
    ++of.handed;
    if (!answer.settled) {
      ++of.open;
    } else if (!answer.posted) {
      ++of.failed;
    }
  }
  return of;
}

// A student without a result gets one once his end of answering has come
// and each answer of his round is settled: not scored when one failed;
// scored, when scoredWhenAllPosted, when the web service took all of them.
void SettleStudentByAnswers(const std::string& examNo, int32_t uid, bool scoredWhenAllPosted) REQUIRES(g_evaluateLock) {
  // A result already there is left alone; code that must change one calls SetStudentResult
  // directly.
  if (HasResult(examNo, uid) || !AnsweringEnded(examNo, uid)) return;
  const RoundAnswers answers = AnswersOfRound(examNo, uid);
  // Without the test for zero handed, a student with no answers in this round would have nothing
  // open and nothing failed, and could pass as scored.
  if (answers.handed == 0 || answers.open > 0) return;
  if (answers.failed > 0) {
    SetStudentResult(examNo, uid, 0);
  } else if (scoredWhenAllPosted) {
    SetStudentResult(examNo, uid, 1);
  }
}

// The document that went up after the answer's end of answering (another
// answer of it was posted) may hold it too.
bool MayBeInPostedDocument(const std::map<int32_t, HandedAnswer>& answers, const HandedAnswer& answer) {
  if (!answer.finishSent) return false;
  return std::any_of(answers.begin(), answers.end(), [&](const auto& other) {
    const HandedAnswer& o = other.second;
    // Equal times mean the same end of answering, because NoteAnswersFinished stamps one time on
    // the answers it marks together.
    return o.posted && o.finishSent && o.round == answer.round && o.finishSentAt == answer.finishSentAt;
  });
}

}  // namespace

void HandAnswerToScoring(const std::string& examNo, int32_t uid, int32_t item, const std::string& package) {
  // Replaces the whole record, so an item that had failed, was posted or was marked lost is open
  // again with the new package.
  m_handedAnswers[examNo][uid][item] = HandedAnswer{RoundOf(uid), false, false, false, package, {}, false};
}

void NoteAnswersFinishQueued(const std::string& examNo, int32_t uid) {
  m_answeringEndsQueued[examNo][uid] = RoundOf(uid);
}

bool AnswersFinishQueued(const std::string& examNo, int32_t uid) {
  auto exam = m_answeringEndsQueued.find(examNo);
  if (exam == m_answeringEndsQueued.end()) return false;
  auto student = exam->second.find(uid);
  return student != exam->second.end() && student->second == RoundOf(uid);
}

void NoteAnswersFinished(const std::string& examNo, int32_t uid) {
  // Noted before the early returns, so the end counts even when nothing was handed, and before the
  // settling below, which requires it.
  m_answeringEnded[examNo][uid] = RoundOf(uid);
  // Another one queued meanwhile still goes; from now on what went says
  // whether a hand-in told again needs one.
  if (auto queued = m_answeringEndsQueued.find(examNo); queued != m_answeringEndsQueued.end())
    queued->second.erase(uid);
  auto exam = m_handedAnswers.find(examNo);
  if (exam == m_handedAnswers.end()) return;
  auto student = exam->second.find(uid);
  if (student == exam->second.end()) return;
  // Read once for the whole batch: MayBeInPostedDocument compares these times for equality.
  const auto now = std::chrono::steady_clock::now();
  for (auto& [item, answer] : student->second) {
    // An answer marked by an earlier end keeps its first time, so a repeated end does not extend
    // the wait in FailUnreportedAnswers.
    if (answer.settled || answer.finishSent) continue;
    answer.finishSent = true;
    answer.finishSentAt = now;
  }
  // Answers that failed before his end came leave nothing for the scoring
  // process to report on.
  SettleStudentByAnswers(examNo, uid, false);
}

bool SettleAnswer(const std::string& examNo, int32_t uid, int32_t item) {
  HandedAnswer* answer = FindAnswer(examNo, uid, item);
  if (answer == nullptr || answer->settled) return false;
  // Posted stays false, so AnswersOfRound counts the answer as failed unless PostAnswer settled it
  // first.
  answer->settled = true;
  return true;
}

void SettleReportedAnswers(const std::string& examNo, int32_t uid) {
  auto exam = m_handedAnswers.find(examNo);
  if (exam == m_handedAnswers.end()) return;
  auto student = exam->second.find(uid);
  if (student == exam->second.end()) return;
  for (auto& [item, answer] : student->second) {
    // With items 1 and 2 handed before the end and item 3 after it, 1 and 2 are settled and 3
    // stays open for a later report.
    if (answer.finishSent) answer.settled = true;
  }
}

std::string PostAnswer(const std::string& examNo, int32_t uid, int32_t item) {
  HandedAnswer* answer = FindAnswer(examNo, uid, item);
  // An answer that has already failed is not turned into a posted one by a late document; it has
  // to be handed again first.
  if (answer == nullptr || answer->settled) return "";
  answer->settled = true;
  answer->posted = true;
  return answer->package;
}

bool HasUnpostedFinishedAnswers(const std::string& examNo, int32_t uid) {
  auto exam = m_handedAnswers.find(examNo);
  if (exam == m_handedAnswers.end()) return false;
  auto student = exam->second.find(uid);
  if (student == exam->second.end()) return false;
  // An answer of a round the student left by retraining is not his report's.
  const int32_t round = RoundOf(uid);
  for (const auto& [item, answer] : student->second) {
    // The settled test catches answers that failed before any end of answering went out, which
    // finishSent alone would miss.
    if ((answer.finishSent || answer.settled) && !answer.posted && answer.round == round) return true;
  }
  return false;
}

bool IsPostedPackage(const std::string& examNo, int32_t uid, int32_t item, const std::string& package) {
  const HandedAnswer* answer = FindAnswer(examNo, uid, item);
  // The package is compared too, since the same item may have been handed again under another
  // name.
  return answer != nullptr && answer->posted && answer->package == package;
}

bool IsEarlierRoundAnswer(const std::string& examNo, int32_t uid, int32_t item) {
  const HandedAnswer* answer = FindAnswer(examNo, uid, item);
  return answer != nullptr && answer->round < RoundOf(uid);
}

// Rounds are kept by student alone, so a new one turns his answers under every exam number into
// earlier ones.
void StartScoringRound(int32_t uid) { m_scoringRounds[uid] = RoundOf(uid) + 1; }

bool IsLostAnswer(const std::string& examNo, int32_t uid, int32_t item, const std::string& package) {
  const HandedAnswer* answer = FindAnswer(examNo, uid, item);
  return answer != nullptr && answer->lost && answer->package == package;
}

PostedResults PostedResultsOf(const std::string& examNo, int32_t uid, int32_t item, const std::string& package) {
  const HandedAnswer* answer = FindAnswer(examNo, uid, item);
  // With nothing held, round 0 cannot tell whether results were posted before this console
  // started. After a retraining the name stands for a new answer, so the reply is definite.
  if (answer == nullptr) return RoundOf(uid) == 0 ? PostedResults::kUnknown : PostedResults::kNotPosted;
  const bool posted = answer->posted && answer->package == package && answer->round == RoundOf(uid);
  return posted ? PostedResults::kPosted : PostedResults::kNotPosted;
}

void StoreLostAnswer(const std::string& examNo, int32_t uid, int32_t item, const std::string& package) {
  // Settled from the start, so no wait counts it, yet unposted, so HasUnpostedFinishedAnswers
  // reports it. The lost mark lasts until HandAnswerToScoring replaces the record.
  m_handedAnswers[examNo][uid][item] = HandedAnswer{RoundOf(uid), false, true, false, package, {}, true};
  m_handledItemMap[examNo][uid][item] = 0;
}

void SetStudentResult(const std::string& examNo, int32_t uid, uint8_t result) {
  auto& results = m_studenthandleMap[examNo];
  auto was = results.find(uid);
  // The count moves only when scored changes: none to 1 adds one, 1 to 1 adds nothing, 1 to 0
  // takes one off, and none to 0 leaves it.
  const bool wasScored = was != results.end() && was->second != 0;
  if (result != 0 && !wasScored) EvaluatNumMap[examNo] += 1;
  if (result == 0 && wasScored) EvaluatNumMap[examNo] -= 1;
  results[uid] = result;
}

int32_t UnsettledStudents(const std::string& examNo) {
  auto exam = m_handedAnswers.find(examNo);
  if (exam == m_handedAnswers.end()) return 0;
  int32_t unsettled = 0;
  for (const auto& [uid, answers] : exam->second) {
    for (const auto& [item, answer] : answers) {
      if (answer.settled) continue;
      ++unsettled;
      // One open answer is enough: a student with three still counts once.
      break;
    }
  }
  return unsettled;
}

std::vector<UnsettledAnswer> UnsettledAnswers(const std::string& examNo) {
  std::vector<UnsettledAnswer> answers;
  auto exam = m_handedAnswers.find(examNo);
  if (exam == m_handedAnswers.end()) return answers;
  for (const auto& [uid, items] : exam->second) {
    for (const auto& [item, answer] : items) {
      // Packages are copied, so the list stays usable while the caller settles the answers in it.
      if (!answer.settled) answers.push_back({uid, item, answer.package});
    }
  }
  return answers;
}

std::vector<std::string> UnsettledPackagesOf(int32_t uid) {
  std::vector<std::string> packages;
  for (const auto& [examNo, students] : m_handedAnswers) {
    auto student = students.find(uid);
    if (student == students.end()) continue;
    for (const auto& [item, answer] : student->second) {
      if (!answer.settled) packages.push_back(answer.package);
    }
  }
  return packages;
}

std::vector<int32_t> StudentsWithUnfinishedAnswers(const std::string& examNo) {
  std::vector<int32_t> uids;
  auto exam = m_handedAnswers.find(examNo);
  if (exam == m_handedAnswers.end()) return uids;
  for (const auto& [uid, items] : exam->second) {
    // Answers that failed before his end of answering came settle him only
    // once it has.
    if (!AnsweringEnded(examNo, uid) && AnswersOfRound(examNo, uid).handed > 0) {
      uids.push_back(uid);
      // The student is listed already; the loop below could add him a second time.
      continue;
    }
    for (const auto& [item, answer] : items) {
      // Catches an answer handed after an end had gone out: that end did not mark it, so another
      // is needed.
      if (answer.settled || answer.finishSent) continue;
      uids.push_back(uid);
      break;
    }
  }
  return uids;
}

// The ends go together with the answers; a leftover one would make answers handed later under this
// number look finished. Rounds stay, as they belong to the student.
void ForgetHandedAnswers(const std::string& examNo) {
  m_handedAnswers.erase(examNo);
  m_answeringEnded.erase(examNo);
  m_answeringEndsQueued.erase(examNo);
}

void FailAnswer(const std::string& examNo, const UnsettledAnswer& answer) {
  // An answer of a round the student left by retraining marks nothing of
  // the new round.
  const bool earlierRound = IsEarlierRoundAnswer(examNo, answer.uid, answer.item);
  // Settled before the student is looked at; still open, it would keep SettleStudentByAnswers from
  // giving a result.
  SettleAnswer(examNo, answer.uid, answer.item);
  m_handledItemMap[examNo][answer.uid][answer.item] = 0;
  const bool queued = std::any_of(g_uploadFailQueue.begin(), g_uploadFailQueue.end(),
                                  [&](const UploadFailRecord& r) { return r.fileName == answer.package; });
  // Matched by file name, so failing the same package again does not queue it twice.
  if (!queued) g_uploadFailQueue.push_back({true, answer.uid, answer.package});
  // The package of an earlier round is still queued for upload, but the student's present result
  // is not touched.
  if (earlierRound) return;
  // Written directly, because SettleStudentByAnswers skips students who have a result.
  if (HasResult(examNo, answer.uid)) {
    SetStudentResult(examNo, answer.uid, 0);
    return;
  }
  SettleStudentByAnswers(examNo, answer.uid, false);
}

// Passes false, so a round in which nothing failed leaves the student without a result here.
void SettleFinishedStudent(const std::string& examNo, int32_t uid) { SettleStudentByAnswers(examNo, uid, false); }

int32_t FailUnreportedAnswers(const std::string& examNo, std::chrono::steady_clock::duration bound) {
  auto exam = m_handedAnswers.find(examNo);
  if (exam == m_handedAnswers.end()) return 0;
  const auto now = std::chrono::steady_clock::now();
  std::vector<UnsettledAnswer> overdue;
  for (const auto& [uid, items] : exam->second) {
    for (const auto& [item, answer] : items) {
      // An age equal to the bound is overdue: with a bound of 60 seconds, an answer marked 60
      // seconds ago fails and one marked 59 seconds ago waits on. Answers without an end are not
      // timed.
      if (answer.settled || !answer.finishSent || now - answer.finishSentAt < bound) continue;
      overdue.push_back({uid, item, answer.package});
    }
  }
  for (const UnsettledAnswer& answer : overdue) FailAnswer(examNo, answer);
  return static_cast<int32_t>(overdue.size());
}

std::vector<LostAnswer> FailAnswersOfGoneScoring() {
  std::vector<LostAnswer> lost;
  for (const auto& [examNo, students] : m_handedAnswers) {
    for (const UnsettledAnswer& answer : UnsettledAnswers(examNo)) lost.push_back({examNo, answer});
  }
  for (const LostAnswer& l : lost) {
    FailAnswer(l.examNo, l.answer);
    // FailAnswer leaves a student without a result while his end of answering is missing. No
    // report can come now, so the 0 is set regardless.
    SetStudentResult(l.examNo, l.answer.uid, 0);
  }
  // The queue goes with the process: no end of answering waits in it.
  m_answeringEndsQueued.clear();
  return lost;
}

AnswersOfLostProcess TakeAnswersOfLostProcess(const std::vector<std::string>& queuedPackages,
                                              const std::function<bool(const std::string&)>& canHandOn) {
  AnswersOfLostProcess of;
  // A set, so a student with several answers handed on gets one new end of answering.
  std::set<std::pair<std::string, int32_t>> finishedAgain;
  for (auto& [examNo, students] : m_handedAnswers) {
    for (auto& [uid, answers] : students) {
      const int32_t round = RoundOf(uid);
      for (auto& [item, answer] : answers) {
        if (answer.settled) continue;
        // A package still queued never reached the lost process; its record stays as it is.
        if (std::find(queuedPackages.begin(), queuedPackages.end(), answer.package) != queuedPackages.end()) continue;
        const LostAnswer held{examNo, {uid, item, answer.package}};
        // Must run before finishSent is cleared below, since MayBeInPostedDocument depends on that
        // flag.
        if (answer.heldByLost || answer.round != round || !canHandOn(answer.package) ||
            MayBeInPostedDocument(answers, answer)) {
          of.failed.push_back(held);
          continue;
        }
        // Remembered for the next loss: if that process goes down too while the answer is open,
        // the answer fails.
        answer.heldByLost = true;
        // The next process scores it only after an end of answering of its own.
        if (answer.finishSent) finishedAgain.insert({examNo, uid});
        // Cleared after the student was noted above. The next NoteAnswersFinished can then mark
        // the answer with a fresh time, and the old end no longer makes it overdue.
        answer.finishSent = false;
        of.handedOn.push_back(held);
      }
    }
  }
  // Failed before the students are settled below, so that these answers count as failed there and
  // not as open.
  for (const LostAnswer& l : of.failed) FailAnswer(l.examNo, l.answer);
  of.finishedAgain.assign(finishedAgain.begin(), finishedAgain.end());
  for (const auto& [examNo, students] : m_handedAnswers) {
    // Passes true because the lost process sends no report: with both answers posted a student
    // gets 1, with one failed 0, and with one handed on nothing yet.
    for (const auto& [uid, answers] : students) SettleStudentByAnswers(examNo, uid, true);
  }
  return of;
}

void NoteScoringSession(const std::string& examNo, ScoringSession session) { m_scoringSessions[examNo] = session; }

ScoringSession ScoringSessionOf(const std::string& examNo) {
  auto known = m_scoringSessions.find(examNo);
  if (known != m_scoringSessions.end()) return known->second;
  // The fallback follows whichever exam is open at the time of the call, so it can change between
  // calls; a noted session does not.
  return {std::atoi(g_examIdStr.Get().c_str()), g_examNum.load()};
}

void NoteScoringWaitStarted(const std::string& examNo) { m_scoringWaitsRunning.insert(examNo); }

void NoteScoringWaitEnded(const std::string& examNo) {
  auto it = m_scoringWaitsRunning.find(examNo);
  // Erasing through the iterator removes a single entry, and ending a wait that was not noted does
  // nothing.
  if (it != m_scoringWaitsRunning.end()) m_scoringWaitsRunning.erase(it);
}

bool IsScoringWaited(const std::string& examNo) { return m_scoringWaitsRunning.count(examNo) != 0; }

namespace {

bool IsPackageOf(const UploadFailRecord& record, const std::string& examNo) {
  const auto parts = proto::ParseAnswerPackageName(record.fileName);
  // A file name that does not parse belongs to no exam number, so its record stays in the queue.
  return parts && parts->exam_no == examNo;
}

}  // namespace

bool HasFailedPackagesOf(const std::string& examNo) {
  for (const UploadFailRecord& record : g_uploadFailQueue) {
    if (IsPackageOf(record, examNo)) return true;
  }
  return false;
}

std::vector<UploadFailRecord> TakeFailedPackagesOf(const std::string& examNo) {
  std::vector<UploadFailRecord> taken;
  for (auto it = g_uploadFailQueue.begin(); it != g_uploadFailQueue.end();) {
    if (!IsPackageOf(*it, examNo)) {
      ++it;
      continue;
    }
    taken.push_back(*it);
    // Erase returns the record after the removed one, so the loop must not step again here. Taking
    // A from A1, B1, A2 returns A1, A2 and leaves B1.
    it = g_uploadFailQueue.erase(it);
  }
  return taken;
}

void NoteScoringEndConfirmed(const std::string& examNo) { m_scoringEndsConfirmed.insert(examNo); }

// Asking consumes the note: a second call gives false until the confirmation is noted again.
bool TakeScoringEndConfirmed(const std::string& examNo) { return m_scoringEndsConfirmed.erase(examNo) != 0; }

void NoteSummaryWithoutConfirmation(const std::string& examNo) { m_summariesUnconfirmed.insert(examNo); }

// Consumed in the same way, so one note holds back the summary of one late confirmation.
bool TakeSummaryWithoutConfirmation(const std::string& examNo) { return m_summariesUnconfirmed.erase(examNo) != 0; }
