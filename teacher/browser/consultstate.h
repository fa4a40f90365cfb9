// The review's students, per exam: who is online in the review of which exam
// and the name of the exam whose review login was opened last. Kept for the
// whole run of the console (a review reopened later finds its students), used
// by the review window on the UI thread only. The logins the network records
// are the separate m_consultLoginMap (examroomstate.h), behind its own lock.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "teacher/foundation/dbrecords.h"

class ConsultReviewState {
 public:
  // A student logged in to the review of examKey: online with ip. The record
  // to write (conn 1, examId = examKey).
  ConsultStudentData Login(int32_t examKey, int32_t uid, const std::string& ip);
  // A student's connection dropped: the record to write (conn 0, examId = the
  // exam the student was online for), removed; nothing for a student who is
  // not online.
  std::optional<ConsultStudentData> Drop(int32_t uid);
  // Students online for examKey.
  int32_t OnlineCount(int32_t examKey) const;
  // Someone is online for an exam other than examKey.
  bool HasOtherExamReviewers(int32_t examKey) const;
  // The review of examKey ends: its students offline (records to write,
  // each under examKey), removed.
  std::vector<ConsultStudentData> EndExam(int32_t examKey);
  // The review window closes: every online student of every exam offline,
  // each record under the exam the student was online for; all is emptied.
  std::vector<ConsultStudentData> CloseAll();
  void Clear();

  std::string loginExamName;

 private:
  std::map<int32_t, std::map<int32_t, ConsultStudentData>> students_;  // exam key -> uid -> record
  std::map<int32_t, int32_t> uidExam_;                                 // uid -> exam key
};

// The program's one review state (CCefConsultWnd's).
ConsultReviewState& ConsultState();
// Review login texts: "登录情况（" online "/" total "）".
std::string LoginSituationText(int32_t online, int32_t total);
