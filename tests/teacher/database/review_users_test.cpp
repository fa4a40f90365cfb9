/*
 * Checks the database operations behind exam reviews and the teacher account list by writing
 * records through CDatabase and reading them back. The review tests cover the exam record, the
 * student batch with its rollback, the filtered lists and the update of one student. The account
 * tests replay the delete and insert of a sign-in and check which accounts remain and in what
 * order. Both suites share the DbTest fixture, and small helpers build students and reduce lists
 * to names or ids for comparison.
 */
#include <gtest/gtest.h>

#include "tests/teacher/database/db_fixture.h"

namespace {

using DbReview = DbTest;
using DbUsers = DbTest;

// The class id is 40 plus the uid, so uid 2 gets 42. Being never 0 here, it lets a later check for
// 0 prove that the field is not read back.
ConsultStudentData ConsultStudent(int uid, const std::string& uname, int connSt = 0) {
  ConsultStudentData s;
  s.uid = uid;
  s.classId = 40 + uid;
  s.unameStr = uname;
  s.realNameStr = "name " + uname;
  s.classNameStr = "class";
  s.paperStr = "paper";
  s.ipStr = "-";
  s.connSt = connSt;
  return s;
}

std::vector<std::string> Unames(const std::vector<ConsultStudentData>& students) {
  std::vector<std::string> names;
  for (const ConsultStudentData& s : students) names.push_back(s.unameStr);
  return names;
}

TEST_F(DbReview, ReviewedExamRecord) {
  ConsultData c;
  c.exam_id = 12;
  // The quotes, and the percent sign below, must come back unchanged.
  c.exam_name = "Mid-term 'oral'";
  c.paper_name = "paper_%";
  c.is_download = 1;
  ASSERT_TRUE(db.InsertConsultRecord(c));
  ConsultData back = db.GetConsultRecord("12");
  EXPECT_EQ(back.exam_name, c.exam_name);
  EXPECT_EQ(back.paper_name, c.paper_name);
  EXPECT_EQ(back.is_download, 1);
  EXPECT_EQ(back.exam_id, 0);  // not read back

  // An exam without a record gives default values, not an exception.
  ConsultData none = db.GetConsultRecord("13");
  EXPECT_EQ(none.exam_name, "");
  EXPECT_EQ(none.is_download, 0);
}

TEST_F(DbReview, BatchStoresEachMissingStudentOnceAndRollsBackOnFailure) {
  // An empty batch counts as a failure.
  EXPECT_FALSE(db.InsertConsulStudentRecords("12", {}));
  ASSERT_TRUE(db.InsertConsulStudentRecords("12", {ConsultStudent(1, "a")}));
  // Uid 1 is already stored and is skipped without failing the batch; only uid 2 is added, which
  // makes two.
  ASSERT_TRUE(db.InsertConsulStudentRecords("12", {ConsultStudent(1, "a"), ConsultStudent(2, "b")}));
  EXPECT_EQ(db.GetConsultStudentCount("12"), 2);
  EXPECT_EQ(db.GetConsultStudentCount("13"), 0);

  // The batch below has a good student on either side of the failing one. "c" goes in before
  // "boom" fails and must be taken out again, so the count stays at 2.
  FailInsertsWhere("consult_student_record", "uname", "boom");
  EXPECT_FALSE(
      db.InsertConsulStudentRecords("12", {ConsultStudent(3, "c"), ConsultStudent(4, "boom"), ConsultStudent(5, "e")}));
  EXPECT_EQ(db.GetConsultStudentCount("12"), 2);
  EXPECT_EQ(Scalar("select count(*) from consult_student_record;"), 2);  // nothing held open
}

TEST_F(DbReview, StudentListsFilterByConnectionAndAddToTheCount) {
  // Names run against both uid and insertion order (d, b, a, c), so only sorting by name gives the
  // lists expected below.
  ASSERT_TRUE(db.InsertConsulStudentRecords("12", {ConsultStudent(1, "d", 1), ConsultStudent(2, "b", 0),
                                                   ConsultStudent(3, "a", 1), ConsultStudent(4, "c", 0)}));
  // A connected student of another exam, who must not turn up in any list of exam 12.
  ASSERT_TRUE(db.InsertConsulStudentRecords("13", {ConsultStudent(1, "z", 1)}));
  struct Case {
    // 0 lists everyone, 1 those with connSt 1, 2 those with connSt 0.
    int mode;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {0, {"a", "b", "c", "d"}},
      {1, {"a", "d"}},
      {2, {"b", "c"}},
  };
  for (const Case& c : cases) {
    // Starting at 10 shows that the call adds to the count instead of setting it: mode 1 finds two
    // students and leaves 12.
    int32_t count = 10;
    EXPECT_EQ(Unames(db.GetConsultStudentRecords("12", c.mode, count)), c.names) << c.mode;
    EXPECT_EQ(count, 10 + static_cast<int32_t>(c.names.size())) << c.mode;
  }
  int32_t count = 0;
  // A mode outside 0 to 2 throws, and the caller's count stays as it was.
  EXPECT_THROW(db.GetConsultStudentRecords("12", 3, count), CSqliteError);
  EXPECT_EQ(count, 0);
}

TEST_F(DbReview, ReviewLoginReadsAndUpdatesOneStudent) {
  ASSERT_TRUE(db.InsertConsulStudentRecords("12", {ConsultStudent(1, "a"), ConsultStudent(2, "b")}));
  ConsultStudentData s = db.GetConsultStudentRecord("12", "2");
  EXPECT_EQ(s.uid, 2);
  EXPECT_EQ(s.unameStr, "b");
  EXPECT_EQ(s.realNameStr, "name b");
  EXPECT_EQ(s.classId, 0);  // not read back
  EXPECT_EQ(db.GetConsultStudentRecord("12", "3").uid, 0);
  // The uid text is compared as one value. Were it made part of the statement, the condition would
  // hold for a stored student and the uid would not be 0.
  EXPECT_EQ(db.GetConsultStudentRecord("12", "2 or 1=1").uid, 0);

  s.connSt = 1;
  s.ipStr = "10.1.1.2";
  ASSERT_TRUE(db.UpdateConsultStudentRecord("12", s));
  ConsultStudentData back = db.GetConsultStudentRecord("12", "2");
  EXPECT_EQ(back.connSt, 1);
  EXPECT_EQ(back.ipStr, "10.1.1.2");
  EXPECT_EQ(db.GetConsultStudentRecord("12", "1").connSt, 0);

  LogCapture log;
  // A student with uid 0 is turned down before the line with the item's values is logged.
  s.uid = 0;
  EXPECT_FALSE(db.UpdateConsultStudentRecord("12", s));
  EXPECT_EQ(log.Count("item"), 0);
}

std::vector<std::string> UserIds(const std::vector<UserData>& users) {
  std::vector<std::string> ids;
  for (const UserData& u : users) ids.push_back(u.user_id);
  return ids;
}

// What the teacher login does with the account list.
void SignIn(CDatabase& db, int userId) {
  // Removing the old row first gives a returning teacher a new, newest row instead of a second
  // one. At a first sign-in there is nothing to delete.
  db.DeleteUserRecord(userId);
  ASSERT_TRUE(db.InsertUserRecords(UserData(std::to_string(userId), "t" + std::to_string(userId), "Teacher",
                                            "http://pic/" + std::to_string(userId))));
}

TEST_F(DbUsers, ListKeepsTheTenNewestTeachersNewestFirst) {
  for (int id = 1; id <= 10; ++id) SignIn(db, id);
  EXPECT_EQ(db.GetUserRecordCount(), 10);
  // The eleventh account pushes out the oldest, 1, and the count stays at ten.
  SignIn(db, 11);
  EXPECT_EQ(db.GetUserRecordCount(), 10);
  std::vector<UserData> users = db.GetUserRecords();
  EXPECT_EQ(UserIds(users), (std::vector<std::string>{"11", "10", "9", "8", "7", "6", "5", "4", "3", "2"}));
  EXPECT_EQ(users.front().uname, "t11");
  EXPECT_EQ(users.front().picture, "http://pic/11");

  // Deleting 5 leaves nine rows and inserting it makes ten, so nobody is pushed out and 2 stays
  // last.
  SignIn(db, 5);  // again: listed once, now first
  EXPECT_EQ(UserIds(db.GetUserRecords()),
            (std::vector<std::string>{"5", "11", "10", "9", "8", "7", "6", "4", "3", "2"}));
}

TEST_F(DbUsers, HostileNamesAreStoredLiterally) {
  // Quotes, wildcards and SQL comment marks are stored as plain text in all three fields.
  ASSERT_TRUE(db.InsertUserRecords(UserData("7", "a'_%;--", "O'Neil", "x')--")));
  std::vector<UserData> users = db.GetUserRecords();
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(users[0].uname, "a'_%;--");
  EXPECT_EQ(users[0].real_name, "O'Neil");
  EXPECT_EQ(users[0].picture, "x')--");
}

}  // namespace
