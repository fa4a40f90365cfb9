#include "Student/sessionstate.h"

#include <gtest/gtest.h>

#include "Student/pages.h"

namespace {

proto::ExamInfo Info(int32_t status, int32_t training, int32_t contentId) {
  proto::ExamInfo info;
  info.exam_id = 4711;
  info.exam_no = "2026121308300112345";
  info.exam_num = 3;
  info.exam_name = "初三英语听说模拟";
  info.paper_name = "试卷A";
  info.province_name = "北京市海淀区";
  info.exit_password = "digest";
  info.exam_status = status;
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
    int32_t status, training;
    const char* contentId;  // after a session that had paper "9"
    const char* title;
  };
  const Case cases[] = {
      {0, 0, "9", ""},
      {1, 0, "9", "初三英语听说模拟"},
      {2, 0, "9", "初三英语听说模拟"},
      {2, 1, "77", "初三英语听说模拟"},
      {3, 0, "77", "初三英语听说模拟"},
      {3, 1, "77", "初三英语听说模拟"},
      {4, 1, "9", "初三英语听说模拟"},
      {5, 0, "9", "初三英语听说模拟"},
      {8, 0, "9", "初三英语听说模拟"},
  };
  for (const Case& c : cases) {
    StudentSession s;
    s.contentIdText = "9";
    s.modeTypeText = "1";
    s.TakeExamInfo(Info(c.status, c.training, 77));
    const std::string where = "status " + std::to_string(c.status) + " training " + std::to_string(c.training);
    EXPECT_EQ(s.contentIdText, c.contentId) << where;
    EXPECT_EQ(s.examTitle, c.title) << where;
    EXPECT_EQ(s.modeTypeText, "41") << where;
    EXPECT_EQ(s.examStatus, c.status) << where;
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

// While the exam window is open only the end of the run (a training ends
// in state 4, an exam in 5) or a declined restore gets through.
TEST(StudentSession, AnOpenExamTakesOnlyTheEndOfItsRun) {
  struct Case {
    int32_t status, training;
    uint8_t restoreDeclined;
    bool taken;
  };
  const Case cases[] = {
      {5, 0, 0, true},  {4, 1, 0, true},  {4, 0, 0, false}, {5, 1, 0, false},
      {3, 0, 0, false}, {2, 1, 0, false}, {3, 0, 1, true},  {8, 0, 0, false},
  };
  for (const Case& c : cases) {
    proto::ExamInfo info = Info(c.status, c.training, 1);
    info.restore_declined = c.restoreDeclined;
    StudentSession s;
    EXPECT_TRUE(s.TakesExamInfo(info)) << "no exam open, status " << c.status;
    s.isStartExam = true;
    EXPECT_EQ(s.TakesExamInfo(info), c.taken)
        << "status " << c.status << " training " << c.training << " declined " << int(c.restoreDeclined);
  }
}

// Once seated, a student may log in while the console takes logins or runs
// the exam (a late student); one logged out during a formal exam may not.
TEST(StudentSession, WhichStatesOpenTheLoginForm) {
  struct Case {
    int32_t status, training;
    int32_t afterSeat, afterLogout;
  };
  const Case cases[] = {
      {0, 0, Pt_NotAllowLogin, Pt_NotAllowLogin}, {1, 0, Pt_NotAllowLogin, Pt_NotAllowLogin},
      {2, 0, Pt_AllowLogin, Pt_AllowLogin},       {2, 1, Pt_AllowLogin, Pt_AllowLogin},
      {3, 0, Pt_AllowLogin, Pt_NotAllowLogin},    {3, 1, Pt_AllowLogin, Pt_AllowLogin},
      {4, 1, Pt_NotAllowLogin, Pt_NotAllowLogin}, {5, 0, Pt_NotAllowLogin, Pt_NotAllowLogin},
      {8, 0, Pt_NotAllowLogin, Pt_NotAllowLogin},
  };
  for (const Case& c : cases) {
    StudentSession s;
    s.examStatus = c.status;
    s.isTrainMode = c.training;
    EXPECT_EQ(s.PageAfterSeat(), c.afterSeat) << "status " << c.status << " training " << c.training;
    EXPECT_EQ(s.LoginPage(), c.afterLogout) << "status " << c.status << " training " << c.training;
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
