#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/teacher/database/db_fixture.h"

namespace {

using DbStudents = DbTest;

std::vector<std::string> Unames(const std::vector<StudentData>& students) {
  std::vector<std::string> names;
  for (const StudentData& s : students) names.push_back(s.unameStr);
  return names;
}

TEST_F(DbStudents, BatchInsertStoresEachMissingStudentOnce) {
  EXPECT_FALSE(db.InsertStudentRecords("7", 1, {}));

  ASSERT_TRUE(db.InsertStudentRecords("7", 1, {MakeStudent(1, "a"), MakeStudent(2, "b")}));
  // The first student is stored already; the later ones must still go in.
  ASSERT_TRUE(db.InsertStudentRecords("7", 1, {MakeStudent(1, "a"), MakeStudent(3, "c")}));
  // A new first student must not bring in a second copy of stored ones.
  ASSERT_TRUE(db.InsertStudentRecords("7", 1, {MakeStudent(4, "d"), MakeStudent(2, "b"), MakeStudent(4, "d")}));
  // Another exam keeps its own list.
  ASSERT_TRUE(db.InsertStudentRecords("8", 1, {MakeStudent(1, "a")}));

  EXPECT_EQ(Unames(db.GetStudentRecords("7", false)), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(Scalar("select count(*) from student_record;"), 5);
  EXPECT_EQ(Scalar("select count(*) from (select uid from student_record where exam_id = 7 "
                   "group by uid having count(*) > 1);"),
            0);
}

TEST_F(DbStudents, FailedBatchLeavesNothingAndNoOpenTransaction) {
  FailInsertsWhere("student_record", "uname", "boom");
  std::vector<StudentData> list = {MakeStudent(1, "a"), MakeStudent(2, "b"), MakeStudent(3, "boom"),
                                   MakeStudent(4, "d")};
  LogCapture log;
  EXPECT_FALSE(db.InsertStudentRecords("7", 1, list));
  EXPECT_EQ(Scalar("select count(*) from student_record;"), 0);
  EXPECT_EQ(log.Count("InsertStudentRecords error"), 1);
  EXPECT_EQ(log.Count("[uidStr: 3]"), 1);  // the student being inserted

  // Later statements are committed on their own, visible to other
  // connections, not held in a leftover transaction.
  ASSERT_TRUE(db.InsertExamRecord(ExamData()));
  EXPECT_EQ(Scalar("select count(*) from exam_record;"), 1);

  list[2].unameStr = "c";
  EXPECT_TRUE(db.InsertStudentRecords("7", 1, list));
  EXPECT_EQ(Scalar("select count(*) from student_record;"), 4);
}

// Statements of other threads must wait for a batch, not join its
// transaction and vanish with its rollback.
TEST_F(DbStudents, OtherThreadsDoNotJoinABatchThatRollsBack) {
  FailInsertsWhere("student_record", "uname", "boom");
  std::vector<StudentData> list;
  for (int uid = 1; uid <= 300; ++uid) list.push_back(MakeStudent(uid, "s" + std::to_string(uid)));
  list.push_back(MakeStudent(301, "boom"));

  std::atomic<bool> stop{false};
  std::atomic<int> uploadsAdded{0};
  std::thread writer([&] {
    UploadData u;
    u.exam_id = 7;
    u.exam_num = 1;
    u.exam_no = "N";
    u.uid = 1;
    while (!stop) {
      u.file_name = "f" + std::to_string(uploadsAdded.load()) + ".zip";
      if (db.AddUploadRecordExplain(u)) ++uploadsAdded;
    }
  });
  for (int i = 0; i < 20; ++i) {
    EXPECT_FALSE(db.InsertStudentRecords("7", 1, list));
    // Let the writer in between batches too.
    const int before = uploadsAdded;
    for (int spin = 0; spin < 100000 && uploadsAdded == before; ++spin) std::this_thread::yield();
  }
  stop = true;
  writer.join();

  EXPECT_GT(uploadsAdded, 0);
  EXPECT_EQ(Scalar("select count(*) from upload_record;"), uploadsAdded.load());
  EXPECT_EQ(Scalar("select count(*) from student_record;"), 0);
}

TEST_F(DbStudents, LoginTokensNeverReachTheLog) {
  FailInsertsWhere("student_record", "uname", "boom");
  LogCapture log;
  StudentData s = MakeStudent(3, "boom");
  s.tokenStr = "tok-4f1d-secret";
  EXPECT_FALSE(db.InsertStudentRecords("7", 1, {s}));  // dumps the failing student
  s.unameStr = "ok";
  ASSERT_TRUE(db.InsertStudentRecords("7", 1, {s}));
  ASSERT_TRUE(db.UpdateStudentRecord("7", 1, s));
  ASSERT_TRUE(db.UpdateExcpStudentRecord("7", s));
  EXPECT_GT(log.Count("uidStr"), 0);
  EXPECT_EQ(log.Count("tok-4f1d-secret"), 0);
}

TEST_F(DbStudents, ReadBackHasTheColumnsAndEmptyInMemoryFields) {
  StudentData s = MakeStudent(12, "twelve", 4);
  s.tokenStr = "secret-token";
  s.portStr = "5123";
  s.loginTime = 1700000000;
  s.ansTotal = 3;
  s.sendTotals = true;
  s.connSt = 1;
  s.seatNo = 5;
  ASSERT_TRUE(db.InsertStudentRecords("7", 3, {s}));

  StudentData back = db.GetStudentRecord("7", "12");
  EXPECT_EQ(back.examNumStr, "3");
  EXPECT_EQ(back.uidStr, "12");
  EXPECT_EQ(back.unameStr, "twelve");
  EXPECT_EQ(back.realNameStr, s.realNameStr);
  EXPECT_EQ(back.classNameStr, s.classNameStr);
  EXPECT_EQ(back.paperStr, s.paperStr);
  EXPECT_EQ(back.ipStr, "-");
  EXPECT_EQ(back.stuSt, 4);
  EXPECT_EQ(back.connSt, 1);
  EXPECT_EQ(back.seatNo, 5);
  EXPECT_EQ(back.tokenStr, "");
  EXPECT_EQ(back.portStr, "");
  EXPECT_EQ(back.loginTime, 0);
  EXPECT_EQ(back.ansTotal, 0);
  EXPECT_FALSE(back.sendTotals);

  EXPECT_EQ(db.GetStudentRecord("7", "13").uidStr, "");
  EXPECT_EQ(db.GetStudentRecord("8", "12").uidStr, "");
}

TEST_F(DbStudents, UnfinishedOnlyLeavesOutFinishedAndFlaggedSortedByName) {
  std::vector<StudentData> list;
  const char* names[] = {"g", "c", "e", "a", "f", "b", "d"};
  for (int status = 0; status <= 6; ++status) list.push_back(MakeStudent(status + 1, names[status], status));
  ASSERT_TRUE(db.InsertStudentRecords("7", 1, list));

  EXPECT_EQ(Unames(db.GetStudentRecords("7", false)), (std::vector<std::string>{"a", "b", "c", "d", "e", "f", "g"}));
  // statuses 5 ("b") and 6 ("d") are left out
  EXPECT_EQ(Unames(db.GetStudentRecords("7", true)), (std::vector<std::string>{"a", "c", "e", "f", "g"}));
}

TEST_F(DbStudents, UpdatesRefuseStudentsWithoutAPositiveUid) {
  ASSERT_TRUE(db.InsertStudentRecords("7", 1, {MakeStudent(0, "zero")}));
  LogCapture log;
  for (const char* uid : {"0", "", "-3", "abc"}) {
    StudentData s = MakeStudent(0, "changed", 4);
    s.uidStr = uid;
    EXPECT_FALSE(db.UpdateStudentRecord("7", 2, s)) << uid;
    EXPECT_FALSE(db.UpdateExcpStudentRecord("7", s)) << uid;
  }
  EXPECT_EQ(log.Count("item"), 0);
  EXPECT_EQ(Text("select uname from student_record;"), "zero");
  EXPECT_EQ(Scalar("select student_status from student_record;"), 0);
}

TEST_F(DbStudents, UpdateWritesTheStateAndTheSessionNumber) {
  ASSERT_TRUE(db.InsertStudentRecords("7", 1, {MakeStudent(5, "e"), MakeStudent(6, "f")}));
  StudentData s = db.GetStudentRecord("7", "5");
  s.ipStr = "10.0.0.5";
  s.connSt = 1;
  s.stuSt = 5;
  s.flagSt = 1;
  s.handleSt = 2;
  s.tranSt = 5;
  s.progressStr = "5/5";
  s.uploadNum = 2;
  s.paperStr = "paper B";
  ASSERT_TRUE(db.UpdateStudentRecord("7", 2, s));

  StudentData back = db.GetStudentRecord("7", "5");
  EXPECT_EQ(back.examNumStr, "2");
  EXPECT_EQ(back.ipStr, "10.0.0.5");
  EXPECT_EQ(back.stuSt, 5);
  EXPECT_EQ(back.flagSt, 1);
  EXPECT_EQ(back.handleSt, 2);
  EXPECT_EQ(back.tranSt, 5);
  EXPECT_EQ(back.progressStr, "5/5");
  EXPECT_EQ(back.uploadNum, 2);
  EXPECT_EQ(back.paperStr, "paper B");
  EXPECT_EQ(db.GetStudentRecord("7", "6").stuSt, 0);  // the neighbour is untouched

  StudentData ghost = MakeStudent(77, "ghost");
  EXPECT_TRUE(db.UpdateStudentRecord("7", 2, ghost));  // no row: nothing inserted
  EXPECT_EQ(Scalar("select count(*) from student_record;"), 2);
}

TEST_F(DbStudents, AbnormalResetEmptiesTheSessionNumberAndKeepsThePaper) {
  ASSERT_TRUE(db.InsertStudentRecords("7", 3, {MakeStudent(5, "e", 5), MakeStudent(6, "f", 5)}));
  EXPECT_EQ(db.GetStudentCountByExamNum("7", 3), 2);
  EXPECT_EQ(db.GetStudentCountByExamNumStatus("7", 3), 2);

  StudentData s = db.GetStudentRecord("7", "5");
  s.stuSt = 0;
  s.paperStr = "not written";
  ASSERT_TRUE(db.UpdateExcpStudentRecord("7", s));

  StudentData back = db.GetStudentRecord("7", "5");
  EXPECT_EQ(back.examNumStr, "0");
  EXPECT_EQ(back.paperStr, "paper A");
  EXPECT_EQ(back.stuSt, 0);
  EXPECT_EQ(Text("select exam_num from student_record where uid = 5;"), "");
  for (int num : {0, 3}) EXPECT_EQ(db.GetStudentCountByExamNum("7", num), num == 3 ? 1 : 0) << num;
  EXPECT_EQ(db.GetStudentCountByExamNumStatus("7", 3), 1);
}

// The file channel counts each package received from several transfer
// threads at once, while the exam room writes the student's state from a
// copy it read before the packages came: every package stays counted.
TEST_F(DbStudents, EveryReceivedPackageStaysCountedWhateverElseWritesTheRow) {
  ASSERT_TRUE(db.InsertStudentRecords("7", 1, {MakeStudent(5, "e"), MakeStudent(6, "f")}));
  const StudentData stale = db.GetStudentRecord("7", "5");
  constexpr int kTransfers = 6, kPackagesEach = 20;
  std::atomic<bool> counting{true};
  std::thread room([&] {
    StudentData copy = stale;
    while (counting) {
      copy.progressStr = copy.progressStr == "1/2" ? "2/2" : "1/2";
      db.UpdateStudentRecord("7", 2, copy);
    }
  });
  std::vector<std::thread> transfers;
  for (int t = 0; t < kTransfers; ++t) {
    transfers.emplace_back([&] {
      for (int i = 0; i < kPackagesEach; ++i) EXPECT_EQ(db.CountStudentUpload("7", 2, "5").uidStr, "5");
    });
  }
  for (std::thread& t : transfers) t.join();
  counting = false;
  room.join();

  StudentData back = db.GetStudentRecord("7", "5");
  EXPECT_EQ(back.uploadNum, kTransfers * kPackagesEach);
  EXPECT_EQ(back.examNumStr, "2");
  EXPECT_EQ(db.CountStudentUpload("7", 3, "5").uploadNum, kTransfers * kPackagesEach + 1);
  EXPECT_EQ(db.GetStudentRecord("7", "6").uploadNum, 0);  // the neighbour is untouched

  // A student without a row is no package's owner: nothing is counted or
  // inserted.
  for (const char* uid : {"77", "0", ""}) EXPECT_TRUE(db.CountStudentUpload("7", 2, uid).uidStr.empty()) << uid;
  EXPECT_TRUE(db.CountStudentUpload("8", 2, "5").uidStr.empty());
  EXPECT_EQ(Scalar("select count(*) from student_record;"), 2);

  // The reset of an abnormal exam still starts the count again.
  back.uploadNum = 0;
  ASSERT_TRUE(db.UpdateExcpStudentRecord("7", back));
  EXPECT_EQ(db.GetStudentRecord("7", "5").uploadNum, 0);
  EXPECT_EQ(db.CountStudentUpload("7", 4, "5").uploadNum, 1);
}

TEST_F(DbStudents, CountsConnectionsAndPaperName) {
  std::vector<StudentData> list = {MakeStudent(1, "a", 5), MakeStudent(2, "b", 5), MakeStudent(3, "c", 4)};
  for (StudentData& s : list) s.connSt = 1;
  list[2].paperStr = "paper Z";
  ASSERT_TRUE(db.InsertStudentRecords("7", 2, list));
  ASSERT_TRUE(db.InsertStudentRecords("8", 2, {MakeStudent(1, "a", 5)}));

  struct Case {
    const char* what;
    int32_t got;
    int32_t expected;
  };
  const Case cases[] = {
      {"count", db.GetStudentCount("7"), 3},
      {"count of unknown exam", db.GetStudentCount("9"), 0},
      {"finished", db.GetStudentCountByStatus("7"), 2},
      {"in session 2", db.GetStudentCountByExamNum("7", 2), 3},
      {"in session 1", db.GetStudentCountByExamNum("7", 1), 0},
      {"finished in session 2", db.GetStudentCountByExamNumStatus("7", 2), 2},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;

  EXPECT_EQ(db.GetPaperName("7"), "paper Z");  // the last row read
  EXPECT_EQ(db.GetPaperName("9"), "");

  db.UpdateStudentConnStatus("7");
  EXPECT_EQ(Scalar("select count(*) from student_record where exam_id = 7 and conn_status = 0;"), 3);
  EXPECT_EQ(Scalar("select conn_status from student_record where exam_id = 8;"), 0);
}

TEST_F(DbStudents, HostileTextsAreStoredAndMatchedLiterally) {
  const std::vector<std::string> texts = {"O'Brien",         "a_b", "100%", "x';--", "';--", "\" or \"1\"=\"1",
                                          "\xd5\xc5\xc8\xfd"};
  std::vector<StudentData> list;
  int uid = 1;
  for (const std::string& t : texts) {
    StudentData s = MakeStudent(uid++, t);
    s.realNameStr = t;
    s.classNameStr = t;
    s.paperStr = t;
    s.ipStr = t;
    s.progressStr = t;
    list.push_back(s);
  }
  ASSERT_TRUE(db.InsertStudentRecords("7", 1, list));
  for (size_t i = 0; i < texts.size(); ++i) {
    StudentData back = db.GetStudentRecord("7", std::to_string(i + 1));
    EXPECT_EQ(back.unameStr, texts[i]);
    EXPECT_EQ(back.realNameStr, texts[i]);
    EXPECT_EQ(back.progressStr, texts[i]);
    StudentData changed = back;
    changed.progressStr = texts[i] + texts[i];
    ASSERT_TRUE(db.UpdateStudentRecord("7", 1, changed));
    EXPECT_EQ(db.GetStudentRecord("7", std::to_string(i + 1)).progressStr, changed.progressStr);
  }
  EXPECT_EQ(Scalar("select count(*) from student_record;"), static_cast<int>(texts.size()));

  // Ids that arrive as text are values too.
  for (const char* id : {"7 or 1=1", "7;delete from student_record", "7'--"}) {
    EXPECT_EQ(db.GetStudentCount(id), 0) << id;
    EXPECT_TRUE(db.GetStudentRecords(id, false).empty()) << id;
    EXPECT_EQ(db.GetStudentRecord("7", std::string("1 or 1=1")).uidStr, "");
  }
  EXPECT_EQ(db.GetStudentCount("7"), static_cast<int>(texts.size()));
}

}  // namespace
