/*
 * Stores exam rows through the console's database and reads them back, by id, by list of ids and
 * as the exam under way. GoogleTest builds the fixture anew for each test, so ids and rows don't
 * carry over between tests. The second connection, `side`, checks a stored column directly and
 * plants a row with a column left unset.
 */
#include <gtest/gtest.h>

#include "tests/teacher/database/db_fixture.h"

namespace {

using DbExams = DbTest;

// finish_num and total_num differ (3 and 30), so a read that swaps the two columns fails the
// comparison.
ExamData MakeExam(int examId, int status, int examType = 2) {
  ExamData e;
  e.exam_id = examId;
  e.exam_num = 1;
  e.exam_no = "NO-" + std::to_string(examId);
  e.exam_status = status;
  e.is_download = true;
  e.finish_num = 3;
  e.total_num = 30;
  e.exam_type = examType;
  return e;
}

// Non-fatal checks, so one run reports every differing field. Comparing with a default ExamData
// means no exam was found.
void ExpectSameExam(const ExamData& a, const ExamData& b) {
  EXPECT_EQ(a.exam_id, b.exam_id);
  EXPECT_EQ(a.exam_num, b.exam_num);
  EXPECT_EQ(a.exam_no, b.exam_no);
  EXPECT_EQ(a.exam_status, b.exam_status);
  EXPECT_EQ(a.is_download, b.is_download);
  EXPECT_EQ(a.finish_num, b.finish_num);
  EXPECT_EQ(a.total_num, b.total_num);
  EXPECT_EQ(a.exam_type, b.exam_type);
}

TEST_F(DbExams, InsertReadAndUpdateKeepEveryField) {
  ExamData exam = MakeExam(41, 1, 3);
  ASSERT_TRUE(db.InsertExamRecord(exam));
  ExpectSameExam(db.GetExamRecord("41"), exam);

  // Each field except the id changes, so a column left out of the update would show its old value.
  exam.exam_num = 2;
  exam.exam_no = "NO-41-b";
  exam.exam_status = 3;
  exam.is_download = false;
  exam.finish_num = 29;
  exam.total_num = 31;
  exam.exam_type = 2;
  ASSERT_TRUE(db.UpdateExamRecord(exam));
  ExpectSameExam(db.GetExamRecord("41"), exam);
  EXPECT_EQ(Scalar("select is_download from exam_record where exam_id = 41;"), 0);
}

TEST_F(DbExams, LookupsOfMissingOrEmptyIds) {
  ASSERT_TRUE(db.InsertExamRecord(MakeExam(1, 2)));
  ExpectSameExam(db.GetExamRecord(""), ExamData());
  ExpectSameExam(db.GetExamRecord("999"), ExamData());

  // A missing row still returns true, so only a preset value such as -7 reveals that nothing was
  // read.
  int32_t type = -7;
  EXPECT_FALSE(db.GetExamType("", type));
  EXPECT_EQ(type, -7);
  EXPECT_TRUE(db.GetExamType("999", type));  // no row: out value untouched
  EXPECT_EQ(type, -7);
  EXPECT_TRUE(db.GetExamType("1", type));
  EXPECT_EQ(type, 2);

  // type still holds 2 from exam 1, so the 0 below proves that a NULL overwrites it.
  side.Exec("insert into exam_record (exam_id) values (5);");  // exam_type NULL
  EXPECT_TRUE(db.GetExamType("5", type));
  EXPECT_EQ(type, 0);
}

TEST_F(DbExams, GetExamRecordsTakesACommaSeparatedList) {
  for (int id : {1, 2, 3, 4}) ASSERT_TRUE(db.InsertExamRecord(MakeExam(id, 0)));
  struct Case {
    const char* ids;
    std::vector<int> expected;
  };
  // "3, 1" gives 1 then 3: the space is accepted and the list's order doesn't decide the result's.
  const Case cases[] = {
      {"2,4", {2, 4}}, {"3, 1", {1, 3}}, {"3", {3}}, {"", {}}, {"8,9", {}}, {"1) or (1=1", {}},  // a value, not SQL
  };
  for (const Case& c : cases) {
    std::vector<int> got;
    for (const ExamData& e : db.GetExamRecords(c.ids)) got.push_back(e.exam_id);
    EXPECT_EQ(got, c.expected) << c.ids;
  }
}

TEST_F(DbExams, CheckRunningExamFollowsTheSavedExam) {
  ASSERT_TRUE(db.InsertExamRecord(MakeExam(10, 3)));
  ASSERT_TRUE(db.InsertExamRecord(MakeExam(20, 2)));
  struct Case {
    const char* savedId;
    bool running;
    int32_t curExamNum;  // after the call, from 99
  };
  const Case cases[] = {
      {"", false, 99},  // nothing saved: nothing set
      {"10", true, 4},
      {"20", false, 4},  // not under way, but the session number is taken
      {"30", false, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.savedId);
    int32_t curExamNum = 99;
    ExamData running;
    EXPECT_EQ(db.CheckRunningExam(c.savedId, 4, curExamNum, running), c.running);
    EXPECT_EQ(curExamNum, c.curExamNum);
    // Exam 20 has a row, yet running keeps its default id 0 because status 2 isn't under way.
    EXPECT_EQ(running.exam_id, c.running ? 10 : 0);
  }
}

TEST_F(DbExams, HostileExamNumberIsStoredLiterally) {
  ExamData exam = MakeExam(6, 1);
  exam.exam_no = "x'; drop table exam_record;--";
  ASSERT_TRUE(db.InsertExamRecord(exam));
  ASSERT_TRUE(db.UpdateExamRecord(exam));
  EXPECT_EQ(db.GetExamRecord("6").exam_no, exam.exam_no);
  // Exam 6 exists, so an id cut to its leading digits or run as SQL would find it.
  EXPECT_EQ(db.GetExamRecord("6 or 1=1").exam_id, 0);
}

}  // namespace
