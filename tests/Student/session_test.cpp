#include "Student/sessionstate.h"

#include <gtest/gtest.h>

#include "Student/pages.h"
#include "protocol/examstate.h"

namespace {

using enum ExamState;

proto::ExamInfo Info(ExamState state, int32_t training, int32_t contentId) {
  proto::ExamInfo info;
  info.exam_id = 4711;
  info.exam_no = "2026121308300112345";
  info.exam_num = 3;
  info.exam_name = "初三英语听说模拟";
  info.paper_name = "试卷A";
  info.province_name = "北京市海淀区";
  info.exit_password = "digest";
  info.exam_status = WireValue(state);
  info.window_flag = 1;
  info.training_flag = training;
  info.mode_type = 41;
  info.content_id = contentId;
  return info;
}

// The paper (content id) is this session's only once the exam starts, or
// when a training opens its logins; the title goes when the exam is gone.
TEST(StudentSession, ExamInformationSetsTheExamAndThePaperOnlyWhenItStarts) {
  struct Case {
    ExamState state;
    int32_t training;
    const char* contentId;  // after a session that had paper "9"
    const char* title;
  };
  const Case cases[] = {
      {kNone, 0, "9", ""},
      {kReady, 0, "9", "初三英语听说模拟"},
      {kLoginAllowed, 0, "9", "初三英语听说模拟"},
      {kLoginAllowed, 1, "77", "初三英语听说模拟"},
      {kStarted, 0, "77", "初三英语听说模拟"},
      {kStarted, 1, "77", "初三英语听说模拟"},
      {kTrainingCollected, 1, "9", "初三英语听说模拟"},
      {kEnded, 0, "9", "初三英语听说模拟"},
      {kReviewEnded, 0, "9", "初三英语听说模拟"},
  };
  for (const Case& c : cases) {
    StudentSession s;
    s.contentIdText = "9";
    s.modeTypeText = "1";
    s.TakeExamInfo(Info(c.state, c.training, 77));
    const std::string where =
        "status " + std::to_string(WireValue(c.state)) + " training " + std::to_string(c.training);
    EXPECT_EQ(s.contentIdText, c.contentId) << where;
    EXPECT_EQ(s.examTitle, c.title) << where;
    EXPECT_EQ(s.modeTypeText, "41") << where;
    EXPECT_EQ(s.examStatus, WireValue(c.state)) << where;
    EXPECT_EQ(s.isTrainMode, c.training) << where;
    EXPECT_EQ(s.examIdText, "4711") << where;
    EXPECT_EQ(s.examNoText, "2026121308300112345") << where;
    EXPECT_EQ(s.partNo, 3) << where;
    EXPECT_EQ(s.examType, 1) << where;
    EXPECT_EQ(s.placeName, "北京市海淀区") << where;
    EXPECT_EQ(s.paperName, "试卷A") << where;
    EXPECT_EQ(s.exitPassword, "digest") << where;
  }
}

// A unified exam's paper, once the session has it, stays for that exam: the
// console names none (0) to a machine whose seat it does not know yet, and
// a paper named later is not taken over the one the student answers. A new
// session of the exam, or another mode, takes what it is given.
TEST(StudentSession, AUnifiedExamsPaperStaysForItsExam) {
  struct Case {
    const char* what;
    int32_t modeType;
    const char* examNo;
    const char* before;
    int32_t named;
    const char* after;
  };
  const char* kSession = "2026121308300112345";
  const Case cases[] = {
      {"no paper named to the unknown seat", 41, kSession, "8804", 0, "8804"},
      {"another paper named", 41, kSession, "8804", 8803, "8804"},
      {"the seat's paper named to a session without one", 41, kSession, "0", 8804, "8804"},
      {"the seat's paper named to a session that never had one", 41, kSession, "", 8804, "8804"},
      {"no paper named to a session without one", 41, kSession, "", 0, "0"},
      {"a new session of the exam", 41, "2026121408300112345", "8804", 0, "0"},
      {"a new session of the exam with its paper", 41, "2026121408300112345", "8804", 8803, "8803"},
      {"an exam of one paper for all", 11, kSession, "8804", 0, "0"},
  };
  for (const Case& c : cases) {
    StudentSession s;
    s.examIdText = "4711";
    s.examNoText = kSession;
    s.contentIdText = c.before;
    proto::ExamInfo info = Info(kStarted, 0, c.named);
    info.mode_type = c.modeType;
    info.exam_no = c.examNo;
    s.TakeExamInfo(info);
    EXPECT_EQ(s.contentIdText, c.after) << c.what;
  }
}

// While the exam window is open only the end of the run (a training ends
// in state 4, an exam in 5) or a declined restore gets through.
TEST(StudentSession, AnOpenExamTakesOnlyTheEndOfItsRun) {
  struct Case {
    ExamState state;
    int32_t training;
    uint8_t restoreDeclined;
    bool taken;
  };
  const Case cases[] = {
      {kEnded, 0, 0, true},   {kTrainingCollected, 1, 0, true}, {kTrainingCollected, 0, 0, false},
      {kEnded, 1, 0, false},  {kStarted, 0, 0, false},          {kLoginAllowed, 1, 0, false},
      {kStarted, 0, 1, true}, {kReviewEnded, 0, 0, false},
  };
  for (const Case& c : cases) {
    proto::ExamInfo info = Info(c.state, c.training, 1);
    info.restore_declined = c.restoreDeclined;
    StudentSession s;
    EXPECT_TRUE(s.TakesExamInfo(info)) << "no exam open, status " << WireValue(c.state);
    s.isStartExam = true;
    EXPECT_EQ(s.TakesExamInfo(info), c.taken)
        << "status " << WireValue(c.state) << " training " << c.training << " declined " << int(c.restoreDeclined);
  }
}

// Once seated, a student may log in while the console takes logins or runs
// the exam (a late student); one logged out during a formal exam may not.
TEST(StudentSession, WhichStatesOpenTheLoginForm) {
  struct Case {
    ExamState state;
    int32_t training;
    int32_t afterSeat, afterLogout;
  };
  const Case cases[] = {
      {kNone, 0, Pt_NotAllowLogin, Pt_NotAllowLogin},
      {kReady, 0, Pt_NotAllowLogin, Pt_NotAllowLogin},
      {kLoginAllowed, 0, Pt_AllowLogin, Pt_AllowLogin},
      {kLoginAllowed, 1, Pt_AllowLogin, Pt_AllowLogin},
      {kStarted, 0, Pt_AllowLogin, Pt_NotAllowLogin},
      {kStarted, 1, Pt_AllowLogin, Pt_AllowLogin},
      {kTrainingCollected, 1, Pt_NotAllowLogin, Pt_NotAllowLogin},
      {kEnded, 0, Pt_NotAllowLogin, Pt_NotAllowLogin},
      {kReviewEnded, 0, Pt_NotAllowLogin, Pt_NotAllowLogin},
  };
  for (const Case& c : cases) {
    StudentSession s;
    s.examStatus = WireValue(c.state);
    s.isTrainMode = c.training;
    EXPECT_EQ(s.PageAfterSeat(), c.afterSeat) << "status " << WireValue(c.state) << " training " << c.training;
    EXPECT_EQ(s.LoginPage(), c.afterLogout) << "status " << WireValue(c.state) << " training " << c.training;
  }
}

// Exam information that arrives while reconnecting is judged against the
// page the student was on.
TEST(StudentSession, AReconnectPageStandsForThePageBeforeIt) {
  struct Case {
    int32_t cur, last, judged;
  };
  for (const Case& c : {Case{Pt_Reconnect, Pt_WaitExam, Pt_WaitExam}, Case{11, Pt_AllowLogin, Pt_AllowLogin},
                        Case{Pt_WaitExam, Pt_Download, Pt_WaitExam}, Case{-1, 0, -1}}) {
    StudentSession s;
    s.curPage = c.cur;
    s.lastPage = c.last;
    EXPECT_EQ(s.PageBehindReconnect(), c.judged) << "on " << c.cur << " after " << c.last;
  }
}

}  // namespace
