// The lines each operation writes to the log, to the letter and in order,
// when it succeeds and when the database fails under it: support staff and
// other tests search the log for these texts.
#include <gtest/gtest.h>

#include <functional>
#include <tuple>

#include "tests/teacher/database/db_fixture.h"

namespace {

// The state Prepare leaves a database in before a case runs. Each case names Closed or
// RefusesWrites as its failing state, and that choice decides which error text its failed lines
// end with: kClosed or kRefused.
enum class Db {
  Working,        // open, with one exam, student, upload, seat and plan row
  Closed,         // every statement fails: "database not open"
  RefusesWrites,  // reads work; every insert, update and delete fails
};

// What one run must produce. The lines are compared as a whole list, so an extra, missing or
// reordered line fails the case, and an empty list means that the operation must log nothing.
struct Outcome {
  std::string result;  // as text
  std::vector<std::string> lines;
};

// One operation with both of its expected outcomes. Check builds a new database for each run, so a
// case sees only the rows Prepare wrote and never the effects of another case.
struct Case {
  const char* name;
  // The lambda turns whatever the operation returns into text, so that operations returning a
  // bool, a record or a list fit into one table.
  std::function<std::string(CDatabase&)> run;
  Outcome succeeded;  // on the working database
  Db failing;         // the database it fails on
  Outcome failed;
};

std::string Text(bool b) { return b ? "true" : "false"; }

// A student with uid 3, whom Prepare does not store. The insert case therefore adds a new row,
// while the two update cases match no row and still expect "true". The numbers differ from field
// to field so that two swapped values would show up in kStudentLine.
StudentData Student() {
  StudentData s = MakeStudent(3, "c", 2);
  s.ipStr = "10.0.0.3";
  s.progressStr = "60%";
  // Values are paired with fields by position only: connSt 1, handleSt 4, tranSt 5, seatNo 7,
  // uploadNum 8, examtype 9. Keep both lists in step when adding a field.
  std::tie(s.connSt, s.handleSt, s.tranSt, s.seatNo, s.uploadNum, s.examtype) = std::make_tuple(1, 4, 5, 7, 8, 9);
  return s;
}

// Prepare stores this exam, and the cases refer to it by the literals "7", 1 and "N1", so a change
// here has to be made there too.
const ExamData kExam{.exam_id = 7, .exam_num = 1, .exam_no = "N1"};
// Prepare stores this upload, which is what makes it "already there" for the cases that pass it
// unchanged. Its ids match kExam.
const UploadData kUpload{
    .exam_id = 7, .exam_num = 1, .exam_no = "N1", .uid = 3, .file_name = "a.zip", .upload_dir = "up"};
// Stored in both seat tables by Prepare. The renumbering cases find it by "m1", and the paper,
// delete and copy cases by seat number 1.
const SeatData kSeat1{.seat_no = 1, .ip_addr = "10.0.0.1", .mac_addr = "m1"};
// Not stored by Prepare, so the two seat insert cases have a new seat number, ip and mac to add.
const SeatData kSeat2{.seat_no = 2, .ip_addr = "10.0.0.2", .mac_addr = "m2"};
// Review student with the uid and ip that kConsultStudentLine spells out. Prepare puts nothing
// into the review tables, so updating this student matches no row and still expects "true".
ConsultStudentData ConsultStudent() {
  ConsultStudentData s;
  s.uid = 3;
  s.unameStr = "c";
  s.ipStr = "10.0.0.3";
  s.connSt = 1;
  return s;
}

// Error text of the database layer when a statement is run on a closed connection. It has to equal
// that layer's wording exactly.
const std::string kClosed = "database not open";
// Text of this test's own, raised by the triggers of RefuseWrites. It is pasted there between
// single quotes, so it must not contain one.
const std::string kRefused = "refused by test";
// The tail shared by the log lines of both student updates, built from the values in Student() and
// the exam id "7" passed by the cases. The leading space is part of the text: one line puts
// "examNum: 1" before it, the other starts with the space.
const std::string kStudentLine =
    " item.ipStr:10.0.0.3 item.connSt: 1 item.stuSt: 2 item.handleSt: 4 item.tranSt: 5 "
    "item.progressStr: 60% examIdStr: 7 item.uidStr: 3 item.uploadNum: 8";
const std::string kConsultStudentLine = " item.ipStr:10.0.0.3 examIdStr: 7 item.uid: 3";

// Operations with no result of their own.
std::function<std::string(CDatabase&)> Void(std::function<void(CDatabase&)> run) {
  // The operation is captured by copy because the returned function is kept in the case table long
  // after the parameter is gone. The empty string it returns is why these cases expect "" on
  // success as well as on failure; only the log lines tell the two apart.
  return [run](CDatabase& d) {
    run(d);
    return std::string();
  };
}

// The table is built on the first call, which comes from the test body, after the constants above
// have been initialised. It stays alive until the program ends, so the returned reference remains
// valid.
const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"insert exam",
       [](CDatabase& d) { return Text(d.InsertExamRecord(kExam)); },
       {"true", {"InsertExamRecord begin", "InsertExamRecord end"}},
       Db::Closed,
       {"false", {"InsertExamRecord begin", "InsertExamRecord error! error msg: " + kClosed}}},
      {"update exam",
       [](CDatabase& d) { return Text(d.UpdateExamRecord(kExam)); },
       {"true", {"exec DML begin", "exec DML end"}},
       Db::Closed,
       {"false", {"UpdateExamRecord error! error msg: " + kClosed}}},

      {"insert students",
       [](CDatabase& d) { return Text(d.InsertStudentRecords("7", 1, {Student()})); },
       {"true", {"InsertStudentRecords success"}},
       Db::Closed,
       {"false", {"InsertStudentRecords error", "error message: " + kClosed, "student item:", ""}}},
      {"get student",
       [](CDatabase& d) { return d.GetStudentRecord("7", "1").unameStr; },
       {"a", {"GetStudentRecord begin", "GetStudentRecord end"}},
       Db::Closed,
       {"", {"GetStudentRecord begin", "GetStudentRecord error! error msg: " + kClosed}}},
      {"get students",
       [](CDatabase& d) { return std::to_string(d.GetStudentRecords("7", true).size()); },
       {"1", {"GetStudentRecords begin", "GetStudentRecords end"}},
       Db::Closed,
       {"0", {"GetStudentRecords begin", "GetStudentRecords Error! error msg：" + kClosed}}},
      {"update student",
       [](CDatabase& d) { return Text(d.UpdateStudentRecord("7", 1, Student())); },
       {"true",
        {"UpdateStudentRecord examNum: 1" + kStudentLine, "compileStatement end", "execDML begin", "execDML end"}},
       Db::Closed,
       {"false",
        {"UpdateStudentRecord examNum: 1" + kStudentLine, "UpdateStudentRecord error! error message: " + kClosed}}},
      {"update student after a fault",
       [](CDatabase& d) { return Text(d.UpdateExcpStudentRecord("7", Student())); },
       {"true", {kStudentLine + " item.examtype: 9", "compileStatement end", "execDML begin", "execDML end"}},
       Db::Closed,
       {"false", {kStudentLine + " item.examtype: 9", "UpdateExcpStudentRecord error! error message: " + kClosed}}},

      {"add upload",
       [](CDatabase& d) {
         // Copied because kUpload is constant and already stored. Only the file name changes, from
         // a.zip to b.zip, and that is enough for the upload to count as new and be inserted; the
         // unchanged kUpload in the next case is turned down with nNum=1.
         UploadData u = kUpload;
         u.file_name = "b.zip";
         return Text(d.AddUploadRecordExplain(u));
       },
       {"true",
        {"AddUploadRecordExplain::begin uId=3, exam_num=1, filename=b.zip", "InsertUploadReocrd success",
         "AddUploadRecordExplain::InsertUploadReocrd bRet=1, uId=3, exam_num=1"}},
       Db::Closed,
       {"false",
        {"AddUploadRecordExplain::begin uId=3, exam_num=1, filename=b.zip",
         "AddUploadRecordExplain error! error msg: " + kClosed}}},
      {"add upload already there",
       [](CDatabase& d) { return Text(d.AddUploadRecordExplain(kUpload)); },
       {"false",
        {"AddUploadRecordExplain::begin uId=3, exam_num=1, filename=a.zip",
         "AddUploadRecordExplain::nNum=1, uId=3, exam_num=1"}},
       Db::RefusesWrites,
       {"false",
        {"AddUploadRecordExplain::begin uId=3, exam_num=1, filename=a.zip",
         "AddUploadRecordExplain::nNum=1, uId=3, exam_num=1"}}},
      {"insert upload already there",
       [](CDatabase& d) { return Text(d.InsertUploadReocrd(kUpload)); },
       {"true", {"InsertUploadReocrd return, uid=3, exam_num=1, exam_id=7, exam_no=N1, uploadDir=up"}},
       Db::Closed,
       {"false", {"InsertUploadReocrd error", "error message: " + kClosed}}},
      {"mark upload",
       [](CDatabase& d) { return Text(d.UpdateUploadRecord(kUpload)); },
       {"true", {"UpdateUploadRecord success"}},
       Db::Closed,
       {"false", {"UpdateUploadRecord error! error msg: " + kClosed}}},
      {"mark student's uploads",
       [](CDatabase& d) { return Text(d.UpdateAllStuLocalUploadRecord(kUpload)); },
       {"true", {"UpdateAllStuLocalUploadRecord success"}},
       Db::Closed,
       {"false", {"UpdateAllStuLocalUploadRecord error! error msg: " + kClosed}}},
      {"mark session's uploads",
       [](CDatabase& d) { return Text(d.UpdateUploadRecordByExamIdNo("7", "N1", "1")); },
       {"true", {"UpdateUploadRecordByExamIdNo success"}},
       Db::Closed,
       {"false", {"UpdateUploadRecordByExamIdNo error! error msg: " + kClosed}}},
      {"delete student's uploads",
       [](CDatabase& d) { return Text(d.DeleteAllStuLocalUploadRecord(kUpload)); },
       {"true", {"DeleteAllStuLocalUploadRecord success，uid = 3, examNum = 1, examNo = N1"}},
       Db::Closed,
       {"false", {"DeleteAllStuLocalUploadRecord error! error msg: " + kClosed}}},

      // Both seat tables write the same lines.
      {"insert seat",
       [](CDatabase& d) { return Text(d.InsertSeatReocrd(kSeat2)); },
       {"true", {"InsertSeatReocrd success"}},
       Db::RefusesWrites,
       {"false", {"InsertSeatReocrd error", "error message: " + kRefused}}},
      {"insert planned seat",
       [](CDatabase& d) { return Text(d.InsertSeatRecordSource(kSeat2)); },
       {"true", {"InsertSeatReocrd success"}},
       Db::RefusesWrites,
       {"false", {"InsertSeatReocrd error", "error message: " + kRefused}}},
      {"renumber working seat",
       [](CDatabase& d) { return Text(d.UpdateSeatNo("m1", 2)); },
       {"true", {"UpdateSeatNo success"}},
       Db::RefusesWrites,
       {"false", {"UpdateSeatNo error", "error message: " + kRefused}}},
      {"renumber planned seat",
       [](CDatabase& d) { return Text(d.UpdateSeatNoSource("m1", 2)); },
       {"true", {"UpdateSeatNo success"}},
       Db::RefusesWrites,
       {"false", {"UpdateSeatNo error", "error message: " + kRefused}}},
      {"paper of a seat",
       [](CDatabase& d) { return Text(d.UpdatePaperNo(1, 2)); },
       {"true", {"UpdatePaperNo success"}},
       Db::Closed,
       {"false", {"UpdatePaperNo error", "error message: " + kClosed}}},
      {"renumber seat",
       [](CDatabase& d) { return Text(d.RenumberSeat("m1", 2)); },
       {"true", {"RenumberSeat success"}},
       Db::Closed,
       {"false", {"RenumberSeat error", "error message: " + kClosed}}},
      {"delete seat",
       [](CDatabase& d) { return Text(d.DeleteSeat(1)); },
       {"true", {}},
       Db::Closed,
       {"false", {"DeleteSeat error", "error message: " + kClosed}}},
      {"deal papers",
       Void([](CDatabase& d) { d.ResetSeatRecordSource(); }),
       {"", {"UpdateSource success"}},
       Db::RefusesWrites,
       {"", {"ResetSeatRecordSource error", "error message: " + kRefused}}},
      {"copy plan",
       Void([](CDatabase& d) { d.UpdateSource(); }),
       {"", {"UpdateSource success"}},
       Db::RefusesWrites,
       {"", {"UpdateSource error", "error message: " + kRefused}}},
      {"copy planned seat",
       Void([](CDatabase& d) { d.UpdateSourceBySeatNo(1); }),
       {"", {"UpdateSource success"}},
       Db::RefusesWrites,
       {"", {"UpdateSource error", "error message: " + kRefused}}},

      {"insert review",
       [](CDatabase& d) { return Text(d.InsertConsultRecord(ConsultData())); },
       {"true", {"InsertConsultRecord begin", "InsertConsultRecord end"}},
       Db::Closed,
       {"false", {"InsertConsultRecord begin", "InsertConsultRecord error! error msg: " + kClosed}}},
      {"get review",
       [](CDatabase& d) { return d.GetConsultRecord("7").exam_name; },
       {"", {"GetConsultRecord begin", "GetConsultRecord end"}},
       Db::Closed,
       {"", {"GetConsultRecord begin", "GetConsultRecord error! error msg: " + kClosed}}},
      {"insert review students",
       [](CDatabase& d) { return Text(d.InsertConsulStudentRecords("7", {ConsultStudent()})); },
       {"true", {"InsertConsulStudentRecords success"}},
       Db::Closed,
       {"false", {"InsertConsulStudentRecords error", "error message: " + kClosed, "student item:", ""}}},
      {"get review student",
       [](CDatabase& d) { return d.GetConsultStudentRecord("7", "3").unameStr; },
       {"", {"GetConsultStudentRecord begin", "GetConsultStudentRecord end"}},
       Db::Closed,
       {"", {"GetConsultStudentRecord begin", "GetConsultStudentRecord error! error msg: " + kClosed}}},
      {"update review student",
       [](CDatabase& d) { return Text(d.UpdateConsultStudentRecord("7", ConsultStudent())); },
       {"true", {kConsultStudentLine, "compileStatement end", "execDML begin", "execDML end"}},
       Db::Closed,
       {"false", {kConsultStudentLine, "UpdateConsultStudentRecord error! error message: " + kClosed}}},

      {"insert teacher",
       [](CDatabase& d) { return Text(d.InsertUserRecords(UserData("5", "t", "T", "p"))); },
       {"true", {"InsertUserRecords begin", "InsertUserRecords end"}},
       Db::RefusesWrites,
       {"false", {"InsertUserRecords begin", "InsertUserRecords error! error msg: " + kRefused}}},

      {"indexes",
       [](CDatabase& d) { return Text(d.CreateIndexes()); },
       {"true", {}},
       Db::Closed,
       {"false", {"database index cannot be made: " + kClosed}}},
      {"upgrade",
       [](CDatabase& d) { return Text(d.UpgradeTables()); },
       {"true", {}},
       Db::Closed,
       {"false", {"DB add error!error msg: " + kClosed}}},
  };
  return cases;
}

// Holds no state between runs: Check creates the folder, both connections and the log capture as
// locals, so the succeeding and the failing run of a case cannot influence each other.
class DbLogLines : public ::testing::Test {
 protected:
  // A fresh database with one row in each table the cases read.
  void Prepare(CDatabase& db, CSqliteDb& side, const std::string& folder, Db state) {
    // Opening comes first because it creates the folder, the file and the tables that the side
    // connection and the inserts below rely on. A failing ASSERT leaves only Prepare, which has to
    // return void for it.
    ASSERT_TRUE(db.Open(folder));
    side.Open(CDatabase::DatabasePath(folder));
    ASSERT_TRUE(db.InsertExamRecord(kExam));
    ASSERT_TRUE(db.InsertStudentRecords("7", 1, {MakeStudent(1, "a")}));
    ASSERT_TRUE(db.InsertUploadReocrd(kUpload));
    // The same seat goes into the working and the planned table, as the cases renumber, copy and
    // delete in both. Without a row to touch, the refusing triggers would not fire and the failing
    // runs would succeed.
    ASSERT_TRUE(db.InsertSeatReocrd(kSeat1));
    ASSERT_TRUE(db.InsertSeatRecordSource(kSeat1));
    // Closing has to wait until the rows are in, since every statement fails afterwards.
    if (state == Db::Closed) db.Close();
    // The triggers come last too, or they would refuse the rows Prepare itself inserts.
    if (state == Db::RefusesWrites) RefuseWrites(side);
  }

  // Makes every row written to the listed tables fail with kRefused while reads go on working. The
  // triggers are part of the file's schema, not of the side connection, so they also apply to the
  // statements of the console's connection.
  static void RefuseWrites(CSqliteDb& side) {
    // Trigger names must be unique within a database, so a running number is appended: eight
    // tables with three events each give refuse_0 to refuse_23.
    int n = 0;
    // SQLite fires a trigger once for each affected row, so an update or delete that matches
    // nothing is not refused. raise(abort) undoes the current statement and hands its text back as
    // the error message. A case that uses RefusesWrites on a further table needs that table in
    // this list.
    for (const char* table : {"exam_record", "student_record", "upload_record", "seat_record", "seat_record_source",
                              "consult_record", "consult_student_record", "user_record"})
      for (const char* event : {"insert", "update", "delete"})
        side.Exec("create trigger refuse_" + std::to_string(n++) + " before " + event + " on " + table +
                  " begin select raise(abort, '" + kRefused + "'); end;");
  }

  // Runs one case on a new database in the given state and compares the result and the log.
  void Check(const Case& c, Db state, const Outcome& expected) {
    // Locals are destroyed in reverse order, so both connections are gone before the folder object
    // that holds their file.
    TempFolder folder;
    CDatabase db;
    CSqliteDb side;
    Prepare(db, side, folder.Path(), state);
    // Capturing starts only after Prepare, which logs lines of its own while opening and
    // inserting; started earlier, those would appear ahead of the expected ones.
    LogCapture log;
    EXPECT_EQ(c.run(db), expected.result);
    // Read while db is still in scope, so nothing its destruction may log can get into the
    // comparison. Both checks are EXPECT, so a wrong result still shows the lines that went with
    // it.
    EXPECT_EQ(log.Lines(), expected.lines);
  }
};

// Runs each case twice, first on the working database and then in the state the case names for
// failing.
TEST_F(DbLogLines, EachOperationWritesItsLinesInOrder) {
  // The verbosity flag is global to the process, so it is saved here and put back after the loop
  // for the tests that run later.
  const int verbosity = FLAGS_v;
  FLAGS_v = 1;  // the upload trace lines too
  for (const Case& c : Cases()) {
    // All cases share the same two checks in Check, so a failure can be told apart only by this
    // name and the "succeeding" or "failing" trace below it.
    SCOPED_TRACE(c.name);
    {
      SCOPED_TRACE("succeeding");
      Check(c, Db::Working, c.succeeded);
    }
    {
      SCOPED_TRACE("failing");
      // The failing state comes from the case itself. For the upload that is already there,
      // RefusesWrites expects the same outcome as success, which shows that the duplicate is
      // noticed by reading, before any write is tried.
      Check(c, c.failing, c.failed);
    }
  }
  FLAGS_v = verbosity;
}

}  // namespace
