#include "teacher/network/restoredhandins.h"

#include <algorithm>
#include <map>
#include <set>

#include "teacher/network/scoringanswers.h"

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

// His end of answering of his current training round went out, and every
// answer of that round handed since is settled or followed by it.
bool RoundAnswersFinished(const std::string& examNo, int32_t uid) REQUIRES(g_evaluateLock) {
  const auto round = m_scoringRounds.find(uid);
  const int32_t current = round == m_scoringRounds.end() ? 0 : round->second;
  const auto ended = m_answeringEnded.find(examNo);
  if (ended == m_answeringEnded.end()) return false;
  const auto student = ended->second.find(uid);
  if (student == ended->second.end() || student->second != current) return false;
  const auto exam = m_handedAnswers.find(examNo);
  if (exam == m_handedAnswers.end() || exam->second.count(uid) == 0) return true;
  const auto& answers = exam->second.at(uid);
  return std::all_of(answers.begin(), answers.end(), [current](const auto& a) {
    return a.second.round != current || a.second.settled || a.second.finishSent;
  });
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

bool RepeatsAnsweringEnd(const std::string& examNo, int32_t uid) {
  DropOwed(uid);
  auto sent = g_endsSent.find(uid);
  const bool sentForHim = sent != g_endsSent.end() && sent->second == examNo;
  if (sent != g_endsSent.end()) g_endsSent.erase(sent);
  // One still queued answers, when it goes, for all he handed until then.
  return sentForHim || AnswersFinishQueued(examNo, uid) || RoundAnswersFinished(examNo, uid);
}

void ForgetOwedAnswerEnd(int32_t uid) {
  DropOwed(uid);
  g_endsSent.erase(uid);
}
