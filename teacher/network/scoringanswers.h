// The answers handed to the scoring process, each settled by its own
// outcome, and what the console records of an exam number's scoring beyond
// its results: the session it belongs to, the waits for its end, and the
// scoring process's confirmation of that end.
//
// An answer is settled by its score in the student's report (a report
// answers the end of answering that went out after the answer), by its own
// failure, or by its package handed to the upload path. A student counts
// for the waits while one of his handed answers is not settled.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "teacher/network/examroomstate.h"

// The answer's package went as a job to the scoring process: it is unsettled
// again, in the student's current training round.
void HandAnswerToScoring(const std::string& examNo, int32_t uid, int32_t item, const std::string& package)
    REQUIRES(g_evaluateLock);
// The student's end of answering (118) went out: his report will answer for
// every answer handed before it, and his end of answering has come.
void NoteAnswersFinished(const std::string& examNo, int32_t uid) REQUIRES(g_evaluateLock);
// His end of answering is queued: it goes once his jobs have, and then
// answers for every answer handed until it goes.
void NoteAnswersFinishQueued(const std::string& examNo, int32_t uid) REQUIRES(g_evaluateLock);
// An end of answering of his current training round waits in the queue.
bool AnswersFinishQueued(const std::string& examNo, int32_t uid) REQUIRES(g_evaluateLock);
// Settles the answer; false when it was not waiting (never handed, or
// settled already).
bool SettleAnswer(const std::string& examNo, int32_t uid, int32_t item) REQUIRES(g_evaluateLock);
// The student's failure report came: it settles every answer handed before
// his last end of answering (their packages go the failure path).
void SettleReportedAnswers(const std::string& examNo, int32_t uid) REQUIRES(g_evaluateLock);
// The answer's results are in a document the web service took: it is
// settled as scored. Its package's name; "" when it was not waiting.
std::string PostAnswer(const std::string& examNo, int32_t uid, int32_t item) REQUIRES(g_evaluateLock);
// An answer of the student's current round that failed, or that was handed
// before his last end of answering, is in no posted document: a success
// report does not score him for it (a failed one counts again once it is
// handed again and posted).
bool HasUnpostedFinishedAnswers(const std::string& examNo, int32_t uid) REQUIRES(g_evaluateLock);
// The package is that of an answer a posted document holds.
bool IsPostedPackage(const std::string& examNo, int32_t uid, int32_t item, const std::string& package)
    REQUIRES(g_evaluateLock);
// The answer was handed in a training round that the student left by
// retraining since.
bool IsEarlierRoundAnswer(const std::string& examNo, int32_t uid, int32_t item) REQUIRES(g_evaluateLock);
// The student trains again: his answers handed so far are of the round
// before.
void StartScoringRound(int32_t uid) REQUIRES(g_evaluateLock);
// The package is that of an answer whose scoring process went down with the
// console before it gave an outcome (a restore stored it as lost).
bool IsLostAnswer(const std::string& examNo, int32_t uid, int32_t item, const std::string& package)
    REQUIRES(g_evaluateLock);
// What this console holds of the results of the answer a package name
// stands for:
enum class PostedResults {
  kPosted,     // an answer of the student's current round, in a posted document
  kNotPosted,  // held otherwise, or the student trained again since: the name stands for a new answer
  kUnknown,    // nothing held, and no training round started since this console did
};
PostedResults PostedResultsOf(const std::string& examNo, int32_t uid, int32_t item, const std::string& package)
    REQUIRES(g_evaluateLock);
// The answer was at a scoring process that went down with the console: its
// package goes to object storage unscored. It is settled, in no posted
// document, and handed to the upload path, so that a success report of the
// student does not score him for it and nothing deletes the package. It is
// marked lost: when its package comes again, it is scored after all.
void StoreLostAnswer(const std::string& examNo, int32_t uid, int32_t item, const std::string& package)
    REQUIRES(g_evaluateLock);

// The student's report came (his end of answering had come) while an
// answer of his is in no posted document: once nothing of his round is
// open, one that failed makes him not scored.
void SettleFinishedStudent(const std::string& examNo, int32_t uid) REQUIRES(g_evaluateLock);

// The student's scoring result for the summary: 1 scored, 0 failed. The
// count of scored students follows every change, so that a second report
// never counts a student twice and a later failure takes him out again.
void SetStudentResult(const std::string& examNo, int32_t uid, uint8_t result) REQUIRES(g_evaluateLock);

// Students of the exam number with a handed answer not settled.
int32_t UnsettledStudents(const std::string& examNo) REQUIRES(g_evaluateLock);
struct UnsettledAnswer {
  int32_t uid = 0;
  int32_t item = 0;
  std::string package;
};
std::vector<UnsettledAnswer> UnsettledAnswers(const std::string& examNo) REQUIRES(g_evaluateLock);
// The packages of the student's unsettled answers, of every exam number.
std::vector<std::string> UnsettledPackagesOf(int32_t uid) REQUIRES(g_evaluateLock);
// Students of the exam number with an unsettled answer that no end of
// answering followed: without one, the scoring process never reports on it;
// and those with answers of their round whose end of answering never came:
// without one, nothing settles them.
std::vector<int32_t> StudentsWithUnfinishedAnswers(const std::string& examNo) REQUIRES(g_evaluateLock);
void ForgetHandedAnswers(const std::string& examNo) REQUIRES(g_evaluateLock);
// The answer failed for good: its package goes on g_uploadFailQueue (once).
// It settles that answer, not its student: a student with a result is not
// scored in full any more, one without gets his result only once his end
// of answering has come and nothing else of his round is open.
void FailAnswer(const std::string& examNo, const UnsettledAnswer& answer) REQUIRES(g_evaluateLock);
// Answers whose student's end of answering went out longer than bound ago
// and that nothing settled: the scoring process reports nothing on an
// answer that gave it nothing to score when the student has nothing else
// to report. Each fails; answers how many.
int32_t FailUnreportedAnswers(const std::string& examNo, std::chrono::steady_clock::duration bound)
    REQUIRES(g_evaluateLock);
struct LostAnswer {
  std::string examNo;
  UnsettledAnswer answer;
};
// No scoring process will come any more: every unsettled answer fails and
// its student counts as not scored. Answers those that failed.
std::vector<LostAnswer> FailAnswersOfGoneScoring() REQUIRES(g_evaluateLock);
// The scoring process that held the unsettled answers whose packages are
// not queued is lost (and ended: nothing more of it is read). Each goes to
// the next process, unless a lost process held it before (it fails: an
// answer that brings the process down does not bring each new one down),
// it is of a round its student left by retraining, or its job is not known
// (canHandOn false): those fail, and so does one whose student's answer
// document went up after the same end of answering, which may hold it. A
// student whose end of answering the lost process had and whose answers
// are all settled now is settled by them: the report it owed never comes.
struct AnswersOfLostProcess {
  std::vector<LostAnswer> handedOn;  // to be queued again, in order
  std::vector<LostAnswer> failed;
  // Students with an answer handed on whose end of answering the lost
  // process had: it goes again, behind their answers.
  std::vector<std::pair<std::string, int32_t>> finishedAgain;
};
AnswersOfLostProcess TakeAnswersOfLostProcess(const std::vector<std::string>& queuedPackages,
                                              const std::function<bool(const std::string&)>& canHandOn)
    REQUIRES(g_evaluateLock);

// The session of an exam number as noted when its scoring started; the open
// exam's id and session number when none was noted.
void NoteScoringSession(const std::string& examNo, ScoringSession session) REQUIRES(g_evaluateLock);
ScoringSession ScoringSessionOf(const std::string& examNo) REQUIRES(g_evaluateLock);

// The waits for the end of an exam number's scoring: while none runs, a
// failed package of that exam number goes to the upload path at once, since
// no wait's end would hand it over any more.
void NoteScoringWaitStarted(const std::string& examNo) REQUIRES(g_evaluateLock);
void NoteScoringWaitEnded(const std::string& examNo) REQUIRES(g_evaluateLock);
bool IsScoringWaited(const std::string& examNo) REQUIRES(g_evaluateLock);
// Takes off g_uploadFailQueue the packages of the exam number (named by
// their file names), in order.
std::vector<UploadFailRecord> TakeFailedPackagesOf(const std::string& examNo) REQUIRES(g_evaluateLock);
bool HasFailedPackagesOf(const std::string& examNo) REQUIRES(g_evaluateLock);

// The scoring process confirmed the end of the exam number's scoring.
void NoteScoringEndConfirmed(const std::string& examNo) REQUIRES(g_evaluateLock);
bool TakeScoringEndConfirmed(const std::string& examNo) REQUIRES(g_evaluateLock);
// The wait gave up on the confirmation and brought the summary itself: the
// confirmation that still comes brings none.
void NoteSummaryWithoutConfirmation(const std::string& examNo) REQUIRES(g_evaluateLock);
bool TakeSummaryWithoutConfirmation(const std::string& examNo) REQUIRES(g_evaluateLock);
