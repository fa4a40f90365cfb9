#include "teacher/network/restoredhandins.h"

#include <algorithm>
#include <map>
#include <set>

namespace {

// exam number -> students owed their end of answering.
std::map<std::string, std::set<int32_t>> g_owedEnds GUARDED_BY(g_evaluateLock);
// Students whose owed end of answering went out, nothing of theirs handed
// since, with its exam number.
std::map<int32_t, std::string> g_endsSent GUARDED_BY(g_evaluateLock);

bool HasLostAnswer(const std::string& examNo, int32_t uid) REQUIRES(g_evaluateLock) {
  auto exam = m_handedAnswers.find(examNo);
  if (exam == m_handedAnswers.end()) return false;
  auto student = exam->second.find(uid);
  if (student == exam->second.end()) return false;
  return std::any_of(student->second.begin(), student->second.end(),
                     [](const auto& answer) { return answer.second.lost; });
}

void DropOwed(int32_t uid) REQUIRES(g_evaluateLock) {
  for (auto& [examNo, uids] : g_owedEnds) uids.erase(uid);
}

}  // namespace

void OweAnswerEnds(const std::string& examNo, const std::vector<int32_t>& uids) {
  std::set<int32_t>& owed = g_owedEnds[examNo];
  owed.clear();
  for (int32_t uid : uids) {
    g_endsSent.erase(uid);
    if (uid > 0) owed.insert(uid);
  }
}

bool TakeOwedAnswerEnd(const std::string& examNo, int32_t uid) {
  // A new answer after the end sent for him: his own end of upload follows it.
  g_endsSent.erase(uid);
  auto exam = g_owedEnds.find(examNo);
  if (exam == g_owedEnds.end() || exam->second.count(uid) == 0 || HasLostAnswer(examNo, uid)) return false;
  exam->second.erase(uid);
  g_endsSent[uid] = examNo;
  return true;
}

bool TakeAnswerEndSentFor(const std::string& examNo, int32_t uid) {
  DropOwed(uid);
  auto sent = g_endsSent.find(uid);
  if (sent == g_endsSent.end()) return false;
  const bool same = sent->second == examNo;
  g_endsSent.erase(sent);
  return same;
}

void ForgetOwedAnswerEnd(int32_t uid) {
  DropOwed(uid);
  g_endsSent.erase(uid);
}
