// What student events and exam-state requests do to the records, as tables.
#include <gtest/gtest.h>

#include "teacher/examroom/studentevents.h"
#include "teacher/foundation/globalstate.h"
#include "teacher/network/missinganswers.h"

namespace {

StudentData Student(int uid, int connSt, int stuSt, int handleSt = 0, const std::string& name = "") {
  StudentData s;
  s.uidStr = std::to_string(uid);
  s.connSt = connSt;
  s.stuSt = stuSt;
  s.handleSt = handleSt;
  s.realNameStr = name;
  return s;
}

TEST(StudentEvents, KeepLoginRuleReportsLogoutsExceptInARunningTraining) {
  struct Case {
    bool training;
    int status;
    bool reported;
  } cases[] = {{false, 1, true}, {false, 3, true}, {false, 5, true}, {true, 1, true},
               {true, 2, false}, {true, 3, false}, {true, 5, false}, {true, 7, true}};
  for (const Case& c : cases) {
    EXPECT_EQ(LogoutReported(c.training, c.status), c.reported) << c.training << " " << c.status;
  }
}

TEST(StudentEvents, LogoutReturnsUnfinishedStudentsToNotLoggedInOnlyWhenItCounts) {
  struct Case {
    int before;
    bool counts;
    int after;
  } cases[] = {{1, true, 0}, {4, true, 0}, {5, true, 5}, {6, true, 6}, {4, false, 4}};
  for (const Case& c : cases) {
    StudentData s = Student(7, 1, c.before);
    ApplyLogout(s, c.counts);
    EXPECT_EQ(s.connSt, 0);
    EXPECT_EQ(s.stuSt, c.after) << c.before << " " << c.counts;
  }
}

TEST(StudentEvents, LoginRecordStartsConnectedAndLoggedIn) {
  StuLoginRecord login{9, 12, "301", "tok", "u301", "张一", "三班", "10.0.0.5", "4000"};
  const StudentData s = LoginRecordOf(login, "A卷", 1700000000, 1);
  EXPECT_EQ(s.uidStr, "301");
  EXPECT_EQ(s.seatNo, 12);
  EXPECT_EQ(s.tokenStr, "tok");
  EXPECT_EQ(s.paperStr, "A卷");
  EXPECT_EQ(s.connSt, 1);
  EXPECT_EQ(s.stuSt, 1);
  EXPECT_EQ(s.progressStr, "-");
  EXPECT_EQ(s.loginTime, 1700000000);
  EXPECT_EQ(s.examtype, 1);
}

TEST(StudentEvents, ReloginKeepsProgressAndAnEmptyTokenKeepsTheOldOne) {
  StudentData old = Student(5, 0, 4, 1);
  old.practiceNumSt = 2;
  old.progressStr = "第3题";
  old.tranSt = 5;
  old.uploadNum = 1;
  old.tokenStr = "old";
  StudentData fresh = Student(5, 1, 1);
  KeepProgressOfRelogin(old, fresh);
  EXPECT_EQ(fresh.practiceNumSt, 2);
  EXPECT_EQ(fresh.progressStr, "第3题");
  EXPECT_EQ(fresh.handleSt, 1);
  EXPECT_EQ(fresh.tranSt, 5);
  EXPECT_EQ(fresh.uploadNum, 1);
  EXPECT_EQ(fresh.tokenStr, "old");
  EXPECT_EQ(fresh.stuSt, 1);
}

TEST(StudentEvents, ProgressEventsAndTexts) {
  struct Case {
    int t;
    bool training;
    int uploadNum;
    bool missingAnswers;  // his machine told of answers the console does not have
    int status;
  } cases[] = {{2, false, 0, false, 2}, {3, false, 0, false, 3}, {5, false, 0, false, 5}, {5, true, 0, false, 4},
               {5, true, 1, false, 5},  {4, true, 0, false, 4},  {5, true, 0, true, 5},   {4, true, 0, true, 4}};
  for (const Case& c : cases)
    EXPECT_EQ(StatusAfterEvent(c.t, c.training, c.uploadNum, c.missingAnswers), c.status)
        << c.t << " training=" << c.training << " uploads=" << c.uploadNum << " missing=" << c.missingAnswers;
  StudentData s = Student(1, 0, 1);
  ApplyProgressText(s, "");
  EXPECT_EQ(s.stuSt, 3);
  EXPECT_EQ(s.connSt, 1);
  ApplyProgressText(s, "第2题");
  EXPECT_EQ(s.stuSt, 4);
  EXPECT_EQ(s.progressStr, "第2题");
  // A client that comes back into the started exam has no progress to tell
  // as its exam window opens: the student is answering all the same.
  ApplyProgressText(s, "");
  EXPECT_EQ(s.stuSt, 4);
  EXPECT_EQ(s.progressStr, "第2题");
  // The last progress text of a student who handed in (or was flagged) can
  // come after the hand-in: it does not make him answer again.
  for (int after : {5, 6}) {
    StudentData done = Student(1, 0, 1);
    done.stuSt = after;
    ApplyProgressText(done, "口语 1");
    EXPECT_EQ(done.stuSt, after);
    EXPECT_EQ(done.progressStr, "口语 1");
    // A client started again after the hand-in has no progress to tell.
    ApplyProgressText(done, "");
    EXPECT_EQ(done.stuSt, after);
    EXPECT_EQ(done.progressStr, "口语 1");
  }
}

TEST(StudentEvents, UploadFinishedSetsFinishedOnlyOnceATrainingRoundHasAPackage) {
  struct Case {
    bool training, counted;
    int uploadNum, before, after;
  } cases[] = {{false, false, 0, 4, 5},
               {true, false, 1, 4, 4},
               {true, true, 0, 4, 4},
               {true, true, 1, 4, 5},
               {false, false, 1, 6, 6}};
  for (const Case& c : cases) {
    StudentData s = Student(42, 0, c.before);
    s.uploadNum = c.uploadNum;
    ApplyTransferState(s, 5, c.training, c.counted, "9001", "N1");
    EXPECT_EQ(s.stuSt, c.after) << c.training << c.counted << c.uploadNum;
    EXPECT_EQ(s.tranSt, 5);
    EXPECT_EQ(s.connSt, 1);
    EXPECT_EQ(s.ansFileName, "9001_N1_42.zip");
  }
  StudentData s = Student(42, 0, 4);
  ApplyTransferState(s, 3, false, false, "9001", "N1");
  EXPECT_EQ(s.tranSt, 3);
  EXPECT_EQ(s.stuSt, 4);
  EXPECT_TRUE(s.ansFileName.empty());
}

TEST(StudentEvents, AFlagMarksTheStudentOnlyWhenItIsNotNormal) {
  StudentData s = Student(1, 1, 4);
  ApplyFlag(s, 0, 1);
  EXPECT_EQ(s.stuSt, 4);
  EXPECT_EQ(s.handleSt, 1);
  ApplyFlag(s, 2, 2);
  EXPECT_EQ(s.stuSt, 6);
  EXPECT_EQ(s.flagSt, 2);
}

TEST(StudentEvents, LostStudentsWarningNamesEveryone) {
  EXPECT_EQ(LostStudentsWarning({"A", "B"}), "当前有A,B同学意外与监考机断开连接，请排查");
}

// ---- exam states ---------------------------------------------------------------------

TEST(ExamStatePlan, StartChecksWhoIsConnectedAndTested) {
  // 3 logged in, 2 past the sound test, 1 not connected.
  const std::vector<StudentData> mixed = {Student(1, 1, 3), Student(2, 1, 3), Student(3, 1, 1), Student(4, 0, 0)};
  ExamStatePlan p = PlanExamState(3, false, 2, mixed);
  EXPECT_TRUE(p.send);
  EXPECT_EQ(p.question, "还有1人未连接，1人声音测试未完成，是否确定开始考试");
  EXPECT_EQ(p.uids.exam, (std::vector<int32_t>{1, 2, 3, 4}));

  p = PlanExamState(3, false, 2, {Student(1, 1, 3), Student(2, 1, 3)});
  EXPECT_EQ(p.question, "全部同学已准备就绪，是否确定开始考试");

  struct Refusal {
    std::vector<StudentData> students;
    std::string warning;
  } refusals[] = {{{}, "当前无人登录考试，不能开始考试"},
                  {{Student(1, 0, 3)}, "当前无人登录考试，不能开始考试"},
                  {{Student(1, 1, 1), Student(2, 1, 2)}, "当前无人声音测试完成，不能开始考试"}};
  for (const Refusal& r : refusals) {
    p = PlanExamState(3, false, 2, r.students);
    EXPECT_FALSE(p.send);
    EXPECT_EQ(p.warning, r.warning);
  }
  // A training starts without checks and without a list.
  p = PlanExamState(3, true, 2, {Student(1, 0, 0)});
  EXPECT_TRUE(p.send);
  EXPECT_TRUE(p.question.empty());
  EXPECT_TRUE(p.uids.exam.empty());
}

TEST(ExamStatePlan, EndSortsStudentsAndIsBlockedByAbnormalOnes) {
  const std::vector<StudentData> done = {Student(1, 1, 5), Student(2, 0, 6, 1), Student(3, 0, 6, 2)};
  ExamStatePlan p = PlanExamState(5, false, 3, done);
  EXPECT_TRUE(p.send);
  EXPECT_EQ(p.uids.submit, std::vector<int32_t>{1});
  EXPECT_EQ(p.uids.reback, std::vector<int32_t>{2});
  EXPECT_EQ(p.uids.cancel, std::vector<int32_t>{3});
  EXPECT_TRUE(p.uids.exam.empty());

  std::vector<StudentData> blocked = done;
  blocked.push_back(Student(4, 1, 4));
  blocked.push_back(Student(5, 0, 6, 0));
  p = PlanExamState(5, false, 3, blocked);
  EXPECT_FALSE(p.send);
  ASSERT_EQ(p.abnormal.size(), 2u);
  EXPECT_EQ(p.abnormal[0].uidStr, "4");
  EXPECT_EQ(p.abnormal[1].uidStr, "5");

  // Collecting a training lists everybody and blocks on nobody.
  p = PlanExamState(4, true, 3, blocked);
  EXPECT_TRUE(p.send);
  EXPECT_EQ(p.uids.exam, (std::vector<int32_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(p.uids.submit, std::vector<int32_t>{1});
  EXPECT_TRUE(p.abnormal.empty());
}

// A student whose machine reported answers it could not write has not
// handed in whole, whatever transfer events come after: the end lists him
// among the abnormal ones and the summary counts him so, until a package
// that carries the missing answer arrives or the teacher handles him.
TEST(ExamStatePlan, AHandInWithAnswersUnsavedIsAbnormalThroughLaterTransfers) {
  classroom::MissingAnswers& record = classroom::TheMissingAnswers();
  record.Clear();
  g_examNoStr = "E1";
  proto::UnsentAnswersMsg report{2, 1, {{proto::UnsentAnswersMsg::Kind::kRecording, "12"}}};
  record.Reported("9001", "E1", report);
  StudentData missing = Student(2, 1, 5);
  for (int state : {4, 5, 5}) {
    SCOPED_TRACE(state);
    ApplyTransferState(missing, state, false, false, "9001", "E1");
    EXPECT_FALSE(HandedInNormally(missing));
    ExamStatePlan p = PlanExamState(5, false, 3, {Student(1, 1, 5), missing});
    EXPECT_FALSE(p.send);
    ASSERT_EQ(p.abnormal.size(), 1u);
    EXPECT_EQ(p.abnormal[0].uidStr, "2");
    EXPECT_EQ(EndSummaryText({Student(1, 1, 5), missing}), "本场考试参与总人数2人\r正常提交考生1人，异常考生1人");
  }
  StudentData retake = missing;
  retake.handleSt = 1;
  ExamStatePlan p = PlanExamState(5, false, 3, {Student(1, 1, 5), retake});
  EXPECT_TRUE(p.send);
  EXPECT_EQ(p.uids.submit, std::vector<int32_t>{1});
  EXPECT_EQ(p.uids.reback, std::vector<int32_t>{2});

  EXPECT_FALSE(record.Arrived("E1", 2, "9001_E1_0_2_12.zip", [] { return false; }));
  EXPECT_FALSE(HandedInNormally(missing));
  EXPECT_TRUE(record.Arrived("E1", 2, "9001_E1_0_2_12.zip", [] { return true; }));
  EXPECT_TRUE(HandedInNormally(missing));
  record.Clear();
  g_examNoStr = "";
}

// The row shows what the console is missing, not the last transfer event:
// a package it does not have before answers the machine could not write.
TEST(StudentEvents, TheRowShowsMissingAnswersOverTheTransferState) {
  using classroom::AnswerGap;
  using classroom::GapKind;
  struct Case {
    int tranSt;
    std::vector<AnswerGap> gaps;
    int shown;
  } cases[] = {
      {5, {}, 5},
      {3, {}, 3},
      {5, {{1, GapKind::kPackage, "p.zip"}}, kPackageFaulty},
      {4, {{1, GapKind::kRecording, "12"}}, kAnswersUnsent},
      {5, {{1, GapKind::kUnnamed, ""}}, kAnswersUnsent},
      {5, {{1, GapKind::kHeld, "p.zip"}}, kAnswersUnsent},
      {5, {{1, GapKind::kItem, "12"}, {1, GapKind::kPackage, "p.zip"}}, kPackageFaulty},
  };
  for (const Case& c : cases) EXPECT_EQ(ShownTransferState(c.tranSt, c.gaps), c.shown) << c.tranSt;
}

TEST(ExamStatePlan, CancelNeedsEveryStudentDisconnectedAndUnfinished) {
  struct Case {
    bool training;
    int status;
    std::vector<StudentData> students;
    std::string warning;
  } cases[] = {{true, 4, {Student(1, 0, 1)}, "请先结束本场训练"},
               {false, 3, {Student(1, 0, 1), Student(2, 1, 4)}, "请先取消学生登录状态"},
               {false, 3, {Student(1, 0, 5)}, "有学生已完成考试，请先设置标志"},
               {false, 3, {Student(1, 0, 1), Student(2, 0, 6)}, ""},
               {true, 4, {}, ""}};
  for (const Case& c : cases) {
    const ExamStatePlan p = PlanExamState(6, c.training, c.status, c.students);
    EXPECT_EQ(p.warning, c.warning);
    EXPECT_EQ(p.send, c.warning.empty());
  }
  EXPECT_EQ(PlanExamState(6, false, 3, {Student(1, 0, 1), Student(2, 0, 6)}).uids.cancel, (std::vector<int32_t>{1, 2}));
}

TEST(ExamStatePlan, LoginAndSubmitSendNoListsAndOtherStatesNothing) {
  for (int state : {2, 7}) {
    const ExamStatePlan p = PlanExamState(state, false, 1, {Student(1, 1, 1)});
    EXPECT_TRUE(p.send);
    EXPECT_TRUE(p.uids.exam.empty() && p.uids.submit.empty() && p.uids.reback.empty() && p.uids.cancel.empty());
  }
  for (int state : {0, 1, 8, 9}) EXPECT_FALSE(PlanExamState(state, false, 1, {}).send);
}

TEST(ExamStatePlan, EndSummaryCountsSubmittedAndFlaggedOnly) {
  std::vector<StudentData> s;
  for (int i = 0; i < 10; ++i) s.push_back(Student(i + 1, 1, 5));
  s.push_back(Student(20, 0, 6, 1));
  s.push_back(Student(21, 0, 6, 2));
  s.push_back(Student(22, 1, 4));
  EXPECT_EQ(EndSummaryText(s), "本场考试参与总人数12人\r正常提交考生10人，异常考生2人");
}

// A student whose package the console could not store has not handed in
// all his answers: until it arrives the summary counts him abnormal, ending
// the session lists him among the abnormal students and the end notice
// leaves him out of the submitted ones. A refusal of another session counts
// for nothing.
TEST(ExamStatePlan, AStudentWithAPackageMissingIsAbnormalUntilItArrives) {
  classroom::MissingAnswers& missing = classroom::TheMissingAnswers();
  missing.Clear();
  g_examNoStr = "E1";
  const std::vector<StudentData> s = {Student(1, 0, 5), Student(2, 0, 5), Student(3, 0, 5)};
  missing.Refused("9001", "E1", 2, "9001_E1_0_2_12.zip");
  missing.Refused("9001", "E1", 2, "9001_E1_0_2_13.zip");
  missing.Refused("9001", "E0", 3, "9001_E0_0_3_12.zip");
  for (const char* arriving : {"", "9001_E1_0_2_12.zip"}) {
    SCOPED_TRACE(arriving);
    if (*arriving) EXPECT_TRUE(missing.Arrived("E1", 2, arriving, nullptr));
    EXPECT_EQ(EndSummaryText(s), "本场考试参与总人数3人\r正常提交考生2人，异常考生1人");
    ExamStatePlan p = PlanExamState(5, false, 3, s);
    EXPECT_FALSE(p.send);
    ASSERT_EQ(p.abnormal.size(), 1u);
    EXPECT_EQ(p.abnormal[0].uidStr, "2");
    EXPECT_EQ(PlanExamState(4, true, 3, s).uids.submit, (std::vector<int32_t>{1, 3}));
  }
  EXPECT_TRUE(missing.Arrived("E1", 2, "9001_E1_0_2_13.zip", nullptr));
  EXPECT_FALSE(missing.Arrived("E1", 2, "9001_E1_0_2_13.zip", nullptr));
  EXPECT_EQ(EndSummaryText(s), "本场考试参与总人数3人\r正常提交考生3人，异常考生0人");
  const ExamStatePlan p = PlanExamState(5, false, 3, s);
  EXPECT_TRUE(p.send);
  EXPECT_EQ(p.uids.submit, (std::vector<int32_t>{1, 2, 3}));
  missing.Clear();
  g_examNoStr = "";
}

}  // namespace
