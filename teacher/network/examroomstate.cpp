/*
 * Holds the exam-room state that the network threads and the windows share, and the way back to
 * its start values. Student and review-login records sit in two maps that lock inside each call
 * and hand out copies, so a caller never keeps a reference into them. The flags are atomics read
 * one at a time, while the scoring containers are bare and rely on their users holding
 * g_evaluateLock.
 */
#include "teacher/network/examroomstate.h"

#include "teacher/network/owedmarks.h"
#include "teacher/network/renumberedseats.h"
#include "teacher/network/reuploadasks.h"
#include "teacher/network/trainrounds.h"

StudentMap stuMap;
ConsultLoginMap m_consultLoginMap;
std::atomic<int32_t> g_isConsultMode{0};
std::atomic<bool> g_isStuListRestored{false};
std::atomic<bool> g_isRestoreDeclined{false};
std::atomic<bool> g_isRestorePending{false};
std::atomic<bool> g_isGetErr{false};
std::atomic<bool> g_isStartErr{false};
std::atomic<int32_t> g_ansNum{0};
std::atomic<int32_t> g_proxyPort{0};
SharedValue<std::map<std::string, bool>> m_instantEvaluateMap;

Mutex g_evaluateLock;
std::map<std::string, std::map<int32_t, uint8_t>> m_studenthandleMap;
std::map<std::string, int32_t> EvaluatNumMap;
// The presence of the innermost key counts, not its status byte: IsHandledItem and HasHandledItems
// only look for entries, and RoutePackage enters key 0 once it has gone through a student's
// packages.
std::map<std::string, std::map<int32_t, std::map<int32_t, uint8_t>>> m_handledItemMap;
std::deque<UploadFailRecord> g_uploadFailQueue;
std::map<std::string, int32_t> m_studentEvaluateNumMap;
std::map<std::string, int32_t> EvaluatErrNumMap;
std::map<std::string, std::map<int32_t, std::map<int32_t, HandedAnswer>>> m_handedAnswers;
std::map<std::string, std::map<int32_t, int32_t>> m_answeringEnded;
std::map<std::string, std::map<int32_t, int32_t>> m_answeringEndsQueued;
std::map<int32_t, int32_t> m_scoringRounds;
std::map<std::string, ScoringSession> m_scoringSessions;
// A multiset because two waits for one exam number need two entries; erasing by value would drop
// both, erasing by iterator drops one.
std::multiset<std::string> m_scoringWaitsRunning;
std::set<std::string> m_scoringEndsConfirmed;
std::set<std::string> m_summariesUnconfirmed;

// The answer may be outdated once the lock is released, so a check followed by a change belongs in
// Add or Update.
bool StudentMap::Has(int32_t uid) const {
  MutexLock guard(lock_);
  return map_.count(uid) != 0;
}

std::optional<StudentData> StudentMap::Get(int32_t uid) const {
  MutexLock guard(lock_);
  auto it = map_.find(uid);
  if (it == map_.end()) return std::nullopt;
  return it->second;
}

void StudentMap::Put(int32_t uid, StudentData data) {
  MutexLock guard(lock_);
  map_[uid] = std::move(data);
}

// Test and insertion share one hold of the lock: of two logins with uid 7, the first gets true,
// the second gets false and leaves the first record untouched.
bool StudentMap::Add(int32_t uid, StudentData data) {
  MutexLock guard(lock_);
  return map_.emplace(uid, std::move(data)).second;
}

// change runs with lock_ held, so it must not call back into this map. CountUpload therefore
// copies the totals out and sends them after Update has returned.
bool StudentMap::Update(int32_t uid, const std::function<void(StudentData&)>& change) {
  MutexLock guard(lock_);
  auto it = map_.find(uid);
  if (it == map_.end()) return false;
  change(it->second);
  return true;
}

size_t StudentMap::Size() const {
  MutexLock guard(lock_);
  return map_.size();
}

void StudentMap::Clear() {
  MutexLock guard(lock_);
  map_.clear();
}

StudentData LoginRecordOf(const StuLoginRecord& login, const std::string& paperName, int64_t now, int examMode) {
  StudentData s;
  s.uidStr = login.uid;
  s.tokenStr = login.token;
  s.unameStr = login.uname;
  s.realNameStr = login.realName;
  s.classNameStr = login.className;
  s.ipStr = login.ip;
  s.portStr = login.port;
  s.seatNo = login.seatNo;
  s.paperStr = paperName;
  s.connSt = 1;
  s.stuSt = 1;
  s.progressStr = "-";
  s.loginTime = static_cast<int32_t>(now);
  s.examtype = examMode;
  return s;
}

std::optional<StuLoginRecord> ConsultLoginMap::Get(int32_t uid) const {
  MutexLock guard(lock_);
  auto it = map_.find(uid);
  if (it == map_.end()) return std::nullopt;
  return it->second;
}

// operator[] inserts the empty record, but the caller receives a copy: edits to it reach the map
// only through Put.
StuLoginRecord ConsultLoginMap::GetOrAdd(int32_t uid) {
  MutexLock guard(lock_);
  return map_[uid];
}

void ConsultLoginMap::Put(int32_t uid, StuLoginRecord record) {
  MutexLock guard(lock_);
  map_[uid] = std::move(record);
}

void ConsultLoginMap::Clear() {
  MutexLock guard(lock_);
  map_.clear();
}

bool RestorePending() {
  return g_isRestorePending.load() && !g_isStuListRestored.load() && !g_isRestoreDeclined.load();
}

// Uses find, so an exam number without an entry reads as off and is not added.
bool IsInstantEvaluate(const std::string& examNo) {
  auto map = m_instantEvaluateMap.Get();
  auto it = map.find(examNo);
  return it != map.end() && it->second;
}

void ResetExamRoomState() {
  stuMap.Clear();
  m_consultLoginMap.Clear();
  g_isConsultMode = 0;
  g_isStuListRestored = false;
  g_isRestoreDeclined = false;
  classroom::TheReuploadAsks().Clear();
  classroom::TheOwedMarks().Clear();
  classroom::TheRenumberedSeats().Clear();
  classroom::TheTrainRounds().Clear();
  g_isRestorePending = false;
  g_isGetErr = false;
  g_isStartErr = false;
  g_ansNum = 0;
  g_proxyPort = 0;
  m_instantEvaluateMap.Set({});
  // Taken only after the other clears, since those take locks of their own and none may be taken
  // under this one. It is held to the end, so other holders see the scoring containers either all
  // filled or all empty.
  MutexLock guard(g_evaluateLock);
  m_studenthandleMap.clear();
  EvaluatNumMap.clear();
  m_handledItemMap.clear();
  g_uploadFailQueue.clear();
  m_studentEvaluateNumMap.clear();
  EvaluatErrNumMap.clear();
  m_handedAnswers.clear();
  m_answeringEnded.clear();
  m_answeringEndsQueued.clear();
  m_scoringRounds.clear();
  m_scoringSessions.clear();
  m_scoringWaitsRunning.clear();
  m_scoringEndsConfirmed.clear();
  m_summariesUnconfirmed.clear();
}
