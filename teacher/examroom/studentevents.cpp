/*
 * Decides how student events change a record and whether a requested exam state may go out, using
 * just the records and states passed in plus the record of missing answers. The Apply functions
 * edit one StudentData in place, with stuSt rising from 0 (not logged in) through 3 (sound test
 * done), 4 (answering) and 5 (handed in) to 6 (flagged). PlanExamState reads the resulting stuSt,
 * connSt and handleSt and returns a plan that the caller carries out.
 */
#include "teacher/examroom/studentevents.h"

#include <cstdlib>

#include "protocol/examstate.h"
#include "teacher/network/missinganswers.h"

// Compares by the order of the ExamState values, so a state inserted between kLoginAllowed and
// kEnded also counts as a running training. An exam's logouts are reported in every state.
bool LogoutReported(bool training, int examStatus) {
  const ExamState s = ExamStateOf(examStatus);
  return !(training && s >= ExamState::kLoginAllowed && s <= ExamState::kEnded);
}

// Copies only what the old record really holds, so an unset old value never wipes a fresh one. The
// token goes the other way: one already in fresh wins. stuSt is not carried over here.
void KeepProgressOfRelogin(const StudentData& old, StudentData& fresh) {
  if (old.practiceNumSt > 0) fresh.practiceNumSt = old.practiceNumSt;
  if (!old.progressStr.empty()) fresh.progressStr = old.progressStr;
  if (old.handleSt > 0) fresh.handleSt = old.handleSt;
  if (old.tranSt > 0) fresh.tranSt = old.tranSt;
  if (old.uploadNum > 0) fresh.uploadNum = old.uploadNum;
  if (!old.tokenStr.empty() && fresh.tokenStr.empty()) fresh.tokenStr = old.tokenStr;
}

int StatusAfterEvent(int t, bool training, int uploadNum, bool missingAnswers) {
  // A training's event 5 with uploadNum 0 and nothing missing stays 4; with uploadNum 1 it becomes
  // 5. In an exam the event is taken as it is.
  if (training && t == 5) return uploadNum > 0 || missingAnswers ? 5 : 4;
  return t;
}

bool DeviceTestEndIsLate(const StudentData& s) { return s.stuSt >= 4; }

void ApplyProgressText(StudentData& s, const std::string& text) {
  s.connSt = 1;
  // A client started again knows no progress until its page tells one: its
  // empty text leaves an answering, handed-in or flagged student as he was,
  // with his last progress.
  if (s.stuSt >= 4 && text.empty()) return;
  s.progressStr = text;
  // A student's last progress text may arrive after the hand-in: a student
  // who handed in, or was flagged, stays so.
  if (s.stuSt >= 5) return;
  s.stuSt = text.empty() ? 3 : 4;
}

void ApplyTransferState(StudentData& s, int state, bool training, bool roundCounted, const std::string& examId,
                        const std::string& examNo) {
  s.connSt = 1;
  s.tranSt = state;
  if (state != 5) return;
  // An exam student becomes 5 at once, a training student only when his round was counted and a
  // package arrived. A flagged student stays 6 either way.
  if (s.stuSt != 6 && (!training || (roundCounted && s.uploadNum > 0))) s.stuSt = 5;
  // Set even where stuSt was held back: examId 12, examNo A7 and uid 305 give 12_A7_305.zip.
  s.ansFileName = examId + "_" + examNo + "_" + s.uidStr + ".zip";
}

int ShownTransferState(int tranSt, const std::vector<classroom::AnswerGap>& gaps) {
  if (gaps.empty()) return tranSt;
  // One package gap decides the result wherever it stands in the list; kAnswersUnsent is left for
  // lists without any.
  for (const classroom::AnswerGap& g : gaps) {
    if (g.kind == classroom::GapKind::kPackage) return kPackageFaulty;
  }
  return kAnswersUnsent;
}

void ApplyFlag(StudentData& s, int flag, int handling) {
  if (flag != 0) s.stuSt = 6;
  s.flagSt = flag;
  s.handleSt = handling;
}

void ApplyLogout(StudentData& s, bool counts) {
  s.connSt = 0;
  if (counts && s.stuSt < 5) s.stuSt = 0;
}

std::string LostStudentsWarning(const std::vector<std::string>& names) {
  std::string joined;
  for (const std::string& n : names) joined += (joined.empty() ? "" : ",") + n;
  return "当前有" + joined + "同学意外与监考机断开连接，请排查";
}

bool SilentTooLong(const StudentData& s, int64_t now) {
  if (s.connSt == 0 || s.stuSt == 5 || s.stuSt == 6 || s.loginTime <= 0) return false;
  // Both times are in seconds: with loginTime 100 he is not lost at 110, but is at 111.
  return now - s.loginTime > 10;
}

std::string StartQuestion(int loginNum, int deviceTestNum, int unconnected) {
  // deviceTestNum counts connected students only, so this holds just when nobody is unconnected
  // and all have finished the test. With 10 connected, 8 of them tested, and 2 unconnected, the
  // text below names 2 and 2.
  if (deviceTestNum == loginNum + unconnected) return "全部同学已准备就绪，是否确定开始考试";
  std::string q = "还有";
  if (unconnected > 0) q += std::to_string(unconnected) + "人未连接，";
  if (loginNum - deviceTestNum > 0) q += std::to_string(loginNum - deviceTestNum) + "人声音测试未完成，";
  return q + "是否确定开始考试";
}

namespace {

// Text that does not begin with a number gives uid 0.
int32_t UidOf(const StudentData& s) { return static_cast<int32_t>(std::strtol(s.uidStr.c_str(), nullptr, 10)); }

// "end" and "endtrain": submitted, retake and disqualified students; true
// when the student fits none of them. A student whose packages the console
// could not store has not handed in all his answers.
bool SortFinished(const StudentData& s, WebCalls::ExamStateUids& uids) {
  // Tested before handleSt, so a normal hand-in is listed as submitted even if a handling result
  // is set. Each student lands in one list at most.
  if (HandedInNormally(s))
    uids.submit.push_back(UidOf(s));
  else if (s.handleSt == 1)
    uids.reback.push_back(UidOf(s));
  else if (s.handleSt == 2)
    uids.cancel.push_back(UidOf(s));
  else
    return true;
  return false;
}

ExamStatePlan PlanStart(bool training, const std::vector<StudentData>& students) {
  ExamStatePlan plan;
  if (training) {
    plan.send = true;
    return plan;
  }
  int loginNum = 0, deviceTestNum = 0, unconnected = 0;
  for (const StudentData& s : students) {
    // Unconnected students are listed too, so the start covers the whole session.
    plan.uids.exam.push_back(UidOf(s));
    if (s.connSt == 1) {
      ++loginNum;
      if (s.stuSt == 3) ++deviceTestNum;
    } else {
      ++unconnected;
    }
  }
  // Must come before the sound-test check: with nobody logged in deviceTestNum is 0 as well, and
  // the wrong warning would show.
  if (loginNum == 0) {
    plan.warning = "当前无人登录考试，不能开始考试";
  } else if (deviceTestNum == 0) {
    plan.warning = "当前无人声音测试完成，不能开始考试";
  } else {
    plan.question = StartQuestion(loginNum, deviceTestNum, unconnected);
    plan.send = true;
  }
  return plan;
}

ExamStatePlan PlanCancel(bool training, int examStatus, const std::vector<StudentData>& students) {
  ExamStatePlan plan;
  if (training && AnsweringClosed(ExamStateOf(examStatus)) && !students.empty()) {
    plan.warning = "请先结束本场训练";
    return plan;
  }
  // The first student who blocks ends the loop, leaving uids.cancel partly filled; send is still
  // false then, so the list counts only when send is set.
  for (const StudentData& s : students) {
    if (s.connSt != 0) {
      plan.warning = "请先取消学生登录状态";
      return plan;
    }
    if (s.stuSt == 5) {
      plan.warning = "有学生已完成考试，请先设置标志";
      return plan;
    }
    plan.uids.cancel.push_back(UidOf(s));
  }
  plan.send = true;
  return plan;
}

}  // namespace

ExamStatePlan PlanExamState(int state, bool training, int examStatus, const std::vector<StudentData>& students) {
  ExamStatePlan plan;
  switch (ExamStateOf(state)) {
    case ExamState::kLoginAllowed:
    case ExamState::kSubmitted:
      plan.send = true;
      return plan;
    case ExamState::kStarted:
      return PlanStart(training, students);
    case ExamState::kTrainingCollected:
      for (const StudentData& s : students) {
        plan.uids.exam.push_back(UidOf(s));
        // The result is ignored on purpose: a student who fits no list does not block collecting
        // and appears in uids.exam alone.
        SortFinished(s, plan.uids);
      }
      plan.send = true;
      return plan;
    case ExamState::kEnded:
      for (const StudentData& s : students) {
        // Here an unsorted student does block: he goes into abnormal, and a single one keeps send
        // false. An empty session can be ended.
        if (SortFinished(s, plan.uids)) plan.abnormal.push_back(s);
      }
      plan.send = plan.abnormal.empty();
      return plan;
    case ExamState::kCancelled:
      return PlanCancel(training, examStatus, students);
    default:
      // An unhandled state gives an empty plan: nothing sent, no warning.
      return plan;
  }
}

bool HandedInNormally(const StudentData& s) { return s.stuSt == 5 && !HasMissingAnswers(UidOf(s)); }

std::string EndSummaryText(const std::vector<StudentData>& students) {
  int normal = 0, abnormal = 0;
  for (const StudentData& s : students) {
    // Students below 5 count in neither number, so the total can be smaller than the session: of
    // 30 records with 25 normal, 2 flagged and 3 never handed in, it says 27.
    if (HandedInNormally(s))
      ++normal;
    else if (s.stuSt == 6 || s.stuSt == 5)
      ++abnormal;
  }
  return "本场考试参与总人数" + std::to_string(normal + abnormal) + "人\r正常提交考生" + std::to_string(normal) +
         "人，异常考生" + std::to_string(abnormal) + "人";
}
