#include "teacher/network/heldhandins.h"

#include <glog/logging.h>

#include <map>
#include <set>

#include "teacher/network/missinganswers.h"

namespace {

// exam number -> students whose end of answering is held.
std::map<std::string, std::set<int32_t>> g_heldEnds GUARDED_BY(g_evaluateLock);

// A package of his the console does not have and that he still sends: one
// his machine holds unsent, or one the console could not store. An item
// his machine could not write, or a count without names, brings no package
// to wait for.
bool PackageToCome(const std::string& examNo, int32_t uid) REQUIRES(g_evaluateLock) {
  for (const classroom::AnswerGap& gap : classroom::TheMissingAnswers().Gaps(examNo, uid)) {
    if (gap.kind == classroom::GapKind::kHeld || gap.kind == classroom::GapKind::kPackage) return true;
  }
  return false;
}

}  // namespace

bool EndAnsweringNowOrHold(const std::string& examNo, int32_t uid) {
  if (!PackageToCome(examNo, uid)) return true;
  if (g_heldEnds[examNo].insert(uid).second)
    LOG(INFO) << "考生交卷时仍有答案包未到, 此次已答完待答案包到后发送, uid=" << uid << ", examNo=" << examNo;
  return false;
}

bool TakeReleasedAnswerEnd(const std::string& examNo, int32_t uid) {
  auto exam = g_heldEnds.find(examNo);
  if (exam == g_heldEnds.end() || exam->second.count(uid) == 0 || PackageToCome(examNo, uid)) return false;
  exam->second.erase(uid);
  LOG(INFO) << "考生交卷时未到的答案包已到, 发送此次已答完, uid=" << uid << ", examNo=" << examNo;
  return true;
}

std::vector<int32_t> TakeHeldAnswerEnds(const std::string& examNo) {
  auto exam = g_heldEnds.find(examNo);
  if (exam == g_heldEnds.end()) return {};
  std::vector<int32_t> uids(exam->second.begin(), exam->second.end());
  g_heldEnds.erase(exam);
  return uids;
}

std::vector<int32_t> StudentsWithHeldAnswerEnds(const std::string& examNo) {
  auto exam = g_heldEnds.find(examNo);
  if (exam == g_heldEnds.end()) return {};
  return {exam->second.begin(), exam->second.end()};
}

void ForgetHeldAnswerEnd(int32_t uid) {
  for (auto& [examNo, uids] : g_heldEnds) uids.erase(uid);
}
