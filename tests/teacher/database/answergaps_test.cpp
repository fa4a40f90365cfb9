// The per-session record of answers the console does not have: kept across
// a reopen, gained by a file made before it existed, and a failed write is
// told as failed.
#include <gtest/gtest.h>

#include "tests/teacher/database/db_fixture.h"

namespace {

using Gaps = std::vector<std::pair<int32_t, std::string>>;

// Keeps only kind and name, in the order ReadAnswerGaps returns them, so the comparisons below
// depend on that order and do not check the student.
Gaps Read(CDatabase& db, const std::string& examNo) {
  Gaps gaps;
  for (const AnswerGapData& g : db.ReadAnswerGaps(examNo)) gaps.emplace_back(g.kind, g.name);
  return gaps;
}

TEST_F(DbTest, AnswerGapsSurviveAReopenPerSessionUntilRemoved) {
  ASSERT_TRUE(db.AddAnswerGap({"9001", "E1", 7, 1, "9001_E1_0_7_12.zip"}));
  ASSERT_TRUE(db.AddAnswerGap({"9001", "E1", 7, 2, "13"}));
  ASSERT_TRUE(db.AddAnswerGap({"9001", "E1", 7, 2, "13"}));  // held once
  ASSERT_TRUE(db.AddAnswerGap({"9001", "E2", 7, 2, "13"}));  // another session
  // Closed first, so the reads below come from the file through a new connection.
  db.Close();

  CDatabase reopened;
  ASSERT_TRUE(reopened.Open(folder.Path()));
  EXPECT_EQ(Read(reopened, "E1"), (Gaps{{1, "9001_E1_0_7_12.zip"}, {2, "13"}}));
  // The first field is empty although the row was stored with "9001"; the removal must still find
  // it.
  EXPECT_TRUE(reopened.RemoveAnswerGap({"", "E1", 7, 1, "9001_E1_0_7_12.zip"}));
  // True here means the delete ran, not that a row went: student 8 has no such row.
  EXPECT_TRUE(reopened.RemoveAnswerGap({"", "E1", 8, 2, "13"}));  // another student's: nothing goes
  EXPECT_EQ(Read(reopened, "E1"), (Gaps{{2, "13"}}));
  EXPECT_EQ(Read(reopened, "E2"), (Gaps{{2, "13"}}));
}

TEST_F(DbTest, AFileWithoutTheAnswerGapTableGainsItAtOpen) {
  side.Exec("drop table answer_gap_record;");
  db.Close();
  CDatabase reopened;
  ASSERT_TRUE(reopened.Open(folder.Path()));
  EXPECT_TRUE(reopened.AddAnswerGap({"9001", "E1", 7, 3, "12"}));
  EXPECT_EQ(Read(reopened, "E1"), (Gaps{{3, "12"}}));
}

TEST_F(DbTest, AFailedAnswerGapWriteIsToldAndAFailedReadThrows) {
  FailInsertsWhere("answer_gap_record", "name", "12");
  EXPECT_FALSE(db.AddAnswerGap({"9001", "E1", 7, 3, "12"}));
  side.Exec(
      "create trigger keep_gaps before delete on answer_gap_record "
      "begin select raise(abort, 'refused by test'); end;");
  // SQLite fires the delete trigger per matching row, so a row must exist for the removal to be
  // refused; "13" passes the insert block on "12".
  ASSERT_TRUE(db.AddAnswerGap({"9001", "E1", 7, 3, "13"}));
  EXPECT_FALSE(db.RemoveAnswerGap({"", "E1", 7, 3, "13"}));
  EXPECT_EQ(Read(db, "E1"), (Gaps{{3, "13"}}));
  // Dropping a table fires no delete triggers in SQLite, so keep_gaps does not stop this.
  side.Exec("drop table answer_gap_record;");
  EXPECT_THROW(db.ReadAnswerGaps("E1"), CSqliteError);
}

}  // namespace
