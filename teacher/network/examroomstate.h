// What the classroom network shares with the exam-room and review windows:
// the per-student map, the scoring-result maps and queue, the flags of an
// interrupted exam's restore, and the heap records posted to the windows.
// The windows own the meaning of these; the network threads read and write
// them, so every item here is atomic or behind a lock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "base/threadsafety.h"
#include "teacher/foundation/dbrecords.h"
#include "teacher/foundation/globalstate.h"

// A logged-in student, posted with StuLoginCb (exam room) and
// ConsultStuLoginCb / ConsultStuDisconnectCb (review window).
struct StuLoginRecord {
  int32_t socket = 0;
  int32_t seatNo = 0;
  std::string uid;
  std::string token;
  std::string uname;
  std::string realName;
  std::string className;
  std::string ip;
  std::string port;
};

// The record of a freshly logged-in student.
StudentData LoginRecordOf(const StuLoginRecord& login, const std::string& paperName, int64_t now, int examMode);

// One answer package on its way to be recorded or uploaded; the file name is
// empty where only the student is meant.
struct UploadFailRecord {
  bool flag = true;
  int32_t uid = 0;
  std::string fileName;
};

// A student's answering progress, posted with StuProgressCb.
struct ProgressBody {
  int32_t uid = 0;
  std::string progress;
};

// One paper of the entered exam, as the exam room keeps its paper list.
struct ExamPaperInfo {
  std::string paperName;
  std::string contentId;
};

// stuMap: uid -> the student's record with its in-memory fields. The network
// adds a student's entry when it accepts his login, before it answers him;
// the exam room replaces it with its own record, keeping what the network
// counted.
class StudentMap {
 public:
  bool Has(int32_t uid) const;
  std::optional<StudentData> Get(int32_t uid) const;
  void Put(int32_t uid, StudentData data);
  // Puts data when the uid has no entry; false when it had one.
  bool Add(int32_t uid, StudentData data);
  // Runs change on the entry under the map's lock; false when there is none.
  bool Update(int32_t uid, const std::function<void(StudentData&)>& change);
  size_t Size() const;
  void Clear();

 private:
  mutable Mutex lock_;
  std::map<int32_t, StudentData> map_ GUARDED_BY(lock_);
};
extern StudentMap stuMap;

// The review window's logins: uid -> record.
class ConsultLoginMap {
 public:
  std::optional<StuLoginRecord> Get(int32_t uid) const;
  // The entry, added empty when the uid has none.
  StuLoginRecord GetOrAdd(int32_t uid);
  void Put(int32_t uid, StuLoginRecord record);
  void Clear();

 private:
  mutable Mutex lock_;
  std::map<int32_t, StuLoginRecord> map_ GUARDED_BY(lock_);
};
extern ConsultLoginMap m_consultLoginMap;

// Exam room: 1 while the console is in score review.
extern std::atomic<int32_t> g_isConsultMode;
// Restore of an interrupted exam: the student list was filled again, or the
// teacher declined the restore.
extern std::atomic<bool> g_isStuListRestored;
extern std::atomic<bool> g_isRestoreDeclined;
// The console found an interrupted exam when it started and its restore has
// not settled yet: set once at start, cleared for good when the list is
// filled again or the teacher declines. Until then the students' tokens and
// reconnect checks wait for it, however long the teacher takes.
extern std::atomic<bool> g_isRestorePending;
// True while that restore has neither filled the list nor been declined.
bool RestorePending();
// Offline scoring: the scoring process could not fetch its data, or could
// not be started.
extern std::atomic<bool> g_isGetErr;
extern std::atomic<bool> g_isStartErr;
// Answer packages per student of the open exam.
extern std::atomic<int32_t> g_ansNum;
// Port of the local proxy program started for a review.
extern std::atomic<int32_t> g_proxyPort;

// exam number -> instant scoring on. Written by the exam room, read by the
// file channel.
extern SharedValue<std::map<std::string, bool>> m_instantEvaluateMap;
bool IsInstantEvaluate(const std::string& examNo);

// Scoring results, all guarded by g_evaluateLock (taken alone: no other lock
// is taken while it is held).
extern Mutex g_evaluateLock;
// exam number -> uid -> status byte of the last whole-student report.
extern std::map<std::string, std::map<int32_t, uint8_t>> m_studenthandleMap GUARDED_BY(g_evaluateLock);
// exam number -> number of success reports.
extern std::map<std::string, int32_t> EvaluatNumMap GUARDED_BY(g_evaluateLock);
// exam number -> uid -> model id -> status: items handed to the upload path.
extern std::map<std::string, std::map<int32_t, std::map<int32_t, uint8_t>>> m_handledItemMap GUARDED_BY(g_evaluateLock);
// Packages to be uploaded because their scoring failed.
extern std::deque<UploadFailRecord> g_uploadFailQueue GUARDED_BY(g_evaluateLock);
// exam number -> students whose answers are to be scored.
extern std::map<std::string, int32_t> m_studentEvaluateNumMap GUARDED_BY(g_evaluateLock);
// exam number -> students whose scoring failed, set when the scoring ends.
extern std::map<std::string, int32_t> EvaluatErrNumMap GUARDED_BY(g_evaluateLock);
// One answer (an item of a student's package) handed to the scoring
// process, kept until its own outcome settles it: its score in the
// student's report, its own failure, or its package handed to the upload
// path.
struct HandedAnswer {
  int32_t round = 0;        // the student's training round it was handed in
  bool finishSent = false;  // the student's end of answering went out after it
  bool settled = false;
  bool posted = false;  // its results are in a document the web service took
  std::string package;                                 // its package's file name
  std::chrono::steady_clock::time_point finishSentAt;  // when that end went out
  // Its scoring process went down with the console before it gave an
  // outcome: the package that comes again is scored.
  bool lost = false;
  // A scoring process that held it was lost and it went to the next one:
  // should that one be lost holding it too, it fails, so that an answer
  // that brings the process down cannot bring each new one down.
  bool heldByLost = false;
};
// exam number -> uid -> model id -> the answer last handed for that item.
// Unlike the room's list of students it outlives the session, so the wait
// for the scoring knows which answers are still to come after the end.
extern std::map<std::string, std::map<int32_t, std::map<int32_t, HandedAnswer>>> m_handedAnswers
    GUARDED_BY(g_evaluateLock);
// exam number -> uid -> the training round whose end of answering (118)
// went out: until it did, the scoring process reports nothing on him.
extern std::map<std::string, std::map<int32_t, int32_t>> m_answeringEnded GUARDED_BY(g_evaluateLock);
// exam number -> uid -> the training round whose end of answering is queued
// for the scoring process and has not gone yet.
extern std::map<std::string, std::map<int32_t, int32_t>> m_answeringEndsQueued GUARDED_BY(g_evaluateLock);
// uid -> his training round: raised by each retraining, so that an answer of
// an earlier round that fails afterwards does not mark the new one.
extern std::map<int32_t, int32_t> m_scoringRounds GUARDED_BY(g_evaluateLock);
// The exam id and session number an exam number's answers belong to, noted
// when its scoring starts: results and uploads are recorded under them,
// whichever session is open when they come.
struct ScoringSession {
  int32_t examId = 0;
  int32_t examNum = 0;
};
extern std::map<std::string, ScoringSession> m_scoringSessions GUARDED_BY(g_evaluateLock);
// Exam numbers with a wait for their scoring running (one entry per wait),
// and those whose end of scoring the scoring process confirmed (113).
extern std::multiset<std::string> m_scoringWaitsRunning GUARDED_BY(g_evaluateLock);
extern std::set<std::string> m_scoringEndsConfirmed GUARDED_BY(g_evaluateLock);
// Exam numbers whose wait brought the summary without the confirmation.
extern std::set<std::string> m_summariesUnconfirmed GUARDED_BY(g_evaluateLock);

// Empties everything above (the exam room's start values).
void ResetExamRoomState();
