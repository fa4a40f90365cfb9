// The lines each operation writes to the log, to the letter and in order,
// when it succeeds and when the database fails under it: support staff and
// other tests search the log for these texts.
#include <gtest/gtest.h>

#include <functional>

#include "tests/teacher/database/db_fixture.h"

namespace {

enum class Db {
    Working,        // open, with one exam, student, upload, seat and plan row
    Closed,         // every statement fails: "database not open"
    RefusesWrites,  // reads work; every insert, update and delete fails
};

struct Case {
    const char* name;
    Db db;
    std::function<std::string(CDatabase&)> run;  // the result, as text
    std::string result;
    std::vector<std::string> lines;
};

std::string Text(bool b) { return b ? "true" : "false"; }

StudentData Student()
{
    StudentData s = MakeStudent(3, "c", 2);
    s.examNumStr = "1";
    s.ipStr = "10.0.0.3";
    s.connSt = 1;
    s.handleSt = 4;
    s.tranSt = 5;
    s.progressStr = "60%";
    s.seatNo = 7;
    s.uploadNum = 8;
    s.examtype = 9;
    return s;
}

ConsultStudentData ConsultStudent()
{
    ConsultStudentData s;
    s.uid = 3;
    s.unameStr = "c";
    s.ipStr = "10.0.0.3";
    s.connSt = 1;
    return s;
}

UploadData Upload()
{
    UploadData u;
    u.exam_id = 7;
    u.exam_num = 1;
    u.exam_no = "N1";
    u.uid = 3;
    u.file_name = "a.zip";
    u.upload_dir = "up";
    return u;
}

SeatData Seat(int seatNo, const std::string& mac)
{
    SeatData s;
    s.seat_no = seatNo;
    s.ip_addr = "10.0.0." + std::to_string(seatNo);
    s.mac_addr = mac;
    return s;
}

ExamData Exam()
{
    ExamData e;
    e.exam_id = 7;
    e.exam_num = 1;
    e.exam_no = "N1";
    return e;
}

const std::string kClosed = "database not open";
const std::string kRefused = "refused by test";
const std::string kStudentLine =
    " item.ipStr:10.0.0.3 item.connSt: 1 item.stuSt: 2 item.handleSt: 4 item.tranSt: 5 "
    "item.progressStr: 60% examIdStr: 7 item.uidStr: 3 item.uploadNum: 8";

const std::vector<Case>& Cases()
{
    static const std::vector<Case> cases = {
        {"insert exam", Db::Working, [](CDatabase& d) { return Text(d.InsertExamRecord(Exam())); },
         "true", {"InsertExamRecord begin", "InsertExamRecord end"}},
        {"insert exam", Db::Closed, [](CDatabase& d) { return Text(d.InsertExamRecord(Exam())); },
         "false", {"InsertExamRecord begin", "InsertExamRecord error! error msg: " + kClosed}},
        {"update exam", Db::Working, [](CDatabase& d) { return Text(d.UpdateExamRecord(Exam())); },
         "true", {"exec DML begin", "exec DML end"}},
        {"update exam", Db::Closed, [](CDatabase& d) { return Text(d.UpdateExamRecord(Exam())); },
         "false", {"UpdateExamRecord error! error msg: " + kClosed}},

        {"insert students", Db::Working,
         [](CDatabase& d) { return Text(d.InsertStudentRecords("7", 1, {Student()})); }, "true",
         {"InsertStudentRecords success"}},
        {"insert students", Db::Closed,
         [](CDatabase& d) { return Text(d.InsertStudentRecords("7", 1, {Student()})); }, "false",
         {"InsertStudentRecords error", "error message: " + kClosed, "student item:", ""}},
        {"get student", Db::Working,
         [](CDatabase& d) { return d.GetStudentRecord("7", "1").unameStr; }, "a",
         {"GetStudentRecord begin", "GetStudentRecord end"}},
        {"get student", Db::Closed,
         [](CDatabase& d) { return d.GetStudentRecord("7", "1").unameStr; }, "",
         {"GetStudentRecord begin", "GetStudentRecord error! error msg: " + kClosed}},
        {"get students", Db::Working,
         [](CDatabase& d) { return std::to_string(d.GetStudentRecords("7", true).size()); }, "1",
         {"GetStudentRecords begin", "GetStudentRecords end"}},
        {"get students", Db::Closed,
         [](CDatabase& d) { return std::to_string(d.GetStudentRecords("7", false).size()); }, "0",
         {"GetStudentRecords begin", "GetStudentRecords Error! error msg：" + kClosed}},
        {"update student", Db::Working,
         [](CDatabase& d) { return Text(d.UpdateStudentRecord("7", 1, Student())); }, "true",
         {"UpdateStudentRecord examNum: 1" + kStudentLine, "compileStatement end",
          "execDML begin", "execDML end"}},
        {"update student", Db::Closed,
         [](CDatabase& d) { return Text(d.UpdateStudentRecord("7", 1, Student())); }, "false",
         {"UpdateStudentRecord examNum: 1" + kStudentLine,
          "UpdateStudentRecord error! error message: " + kClosed}},
        {"update student after a fault", Db::Working,
         [](CDatabase& d) { return Text(d.UpdateExcpStudentRecord("7", Student())); }, "true",
         {kStudentLine + " item.examtype: 9", "compileStatement end", "execDML begin",
          "execDML end"}},
        {"update student after a fault", Db::Closed,
         [](CDatabase& d) { return Text(d.UpdateExcpStudentRecord("7", Student())); }, "false",
         {kStudentLine + " item.examtype: 9",
          "UpdateExcpStudentRecord error! error message: " + kClosed}},

        {"add upload", Db::Working,
         [](CDatabase& d) {
             UploadData u = Upload();
             u.file_name = "b.zip";
             return Text(d.AddUploadRecordExplain(u));
         },
         "true",
         {"AddUploadRecordExplain::begin uId=3, exam_num=1, filename=b.zip",
          "InsertUploadReocrd success",
          "AddUploadRecordExplain::InsertUploadReocrd bRet=1, uId=3, exam_num=1"}},
        {"add upload already there", Db::Working,
         [](CDatabase& d) { return Text(d.AddUploadRecordExplain(Upload())); }, "false",
         {"AddUploadRecordExplain::begin uId=3, exam_num=1, filename=a.zip",
          "AddUploadRecordExplain::nNum=1, uId=3, exam_num=1"}},
        {"add upload", Db::Closed,
         [](CDatabase& d) { return Text(d.AddUploadRecordExplain(Upload())); }, "false",
         {"AddUploadRecordExplain::begin uId=3, exam_num=1, filename=a.zip",
          "AddUploadRecordExplain error! error msg: " + kClosed}},
        {"insert upload already there", Db::Working,
         [](CDatabase& d) { return Text(d.InsertUploadReocrd(Upload())); }, "true",
         {"InsertUploadReocrd return, uid=3, exam_num=1, exam_id=7, exam_no=N1, uploadDir=up"}},
        {"insert upload", Db::Closed,
         [](CDatabase& d) { return Text(d.InsertUploadReocrd(Upload())); }, "false",
         {"InsertUploadReocrd error", "error message: " + kClosed}},
        {"mark upload", Db::Working,
         [](CDatabase& d) { return Text(d.UpdateUploadRecord(Upload())); }, "true",
         {"UpdateUploadRecord success"}},
        {"mark upload", Db::Closed,
         [](CDatabase& d) { return Text(d.UpdateUploadRecord(Upload())); }, "false",
         {"UpdateUploadRecord error! error msg: " + kClosed}},
        {"mark student's uploads", Db::Working,
         [](CDatabase& d) { return Text(d.UpdateAllStuLocalUploadRecord(Upload())); }, "true",
         {"UpdateAllStuLocalUploadRecord success"}},
        {"mark student's uploads", Db::Closed,
         [](CDatabase& d) { return Text(d.UpdateAllStuLocalUploadRecord(Upload())); }, "false",
         {"UpdateAllStuLocalUploadRecord error! error msg: " + kClosed}},
        {"mark session's uploads", Db::Working,
         [](CDatabase& d) { return Text(d.UpdateUploadRecordByExamIdNo("7", "N1", "1")); },
         "true", {"UpdateUploadRecordByExamIdNo success"}},
        {"mark session's uploads", Db::Closed,
         [](CDatabase& d) { return Text(d.UpdateUploadRecordByExamIdNo("7", "N1", "1")); },
         "false", {"UpdateUploadRecordByExamIdNo error! error msg: " + kClosed}},
        {"delete student's uploads", Db::Working,
         [](CDatabase& d) { return Text(d.DeleteAllStuLocalUploadRecord(Upload())); }, "true",
         {"DeleteAllStuLocalUploadRecord success，uid = 3, examNum = 1, examNo = N1"}},
        {"delete student's uploads", Db::Closed,
         [](CDatabase& d) { return Text(d.DeleteAllStuLocalUploadRecord(Upload())); }, "false",
         {"DeleteAllStuLocalUploadRecord error! error msg: " + kClosed}},

        {"insert seat", Db::Working,
         [](CDatabase& d) { return Text(d.InsertSeatReocrd(Seat(2, "m2"))); }, "true",
         {"InsertSeatReocrd success"}},
        {"insert seat", Db::RefusesWrites,
         [](CDatabase& d) { return Text(d.InsertSeatReocrd(Seat(2, "m2"))); }, "false",
         {"InsertSeatReocrd error", "error message: " + kRefused}},
        {"insert planned seat", Db::Working,
         [](CDatabase& d) { return Text(d.InsertSeatRecordSource(Seat(2, "m2"))); }, "true",
         {"InsertSeatReocrd success"}},
        {"insert planned seat", Db::RefusesWrites,
         [](CDatabase& d) { return Text(d.InsertSeatRecordSource(Seat(2, "m2"))); }, "false",
         {"InsertSeatReocrd error", "error message: " + kRefused}},
        {"renumber working seat", Db::Working,
         [](CDatabase& d) { return Text(d.UpdateSeatNo("m1", 2)); }, "true",
         {"UpdateSeatNo success"}},
        {"renumber working seat", Db::RefusesWrites,
         [](CDatabase& d) { return Text(d.UpdateSeatNo("m1", 2)); }, "false",
         {"UpdateSeatNo error", "error message: " + kRefused}},
        {"renumber planned seat", Db::Working,
         [](CDatabase& d) { return Text(d.UpdateSeatNoSource("m1", 2)); }, "true",
         {"UpdateSeatNo success"}},
        {"renumber planned seat", Db::RefusesWrites,
         [](CDatabase& d) { return Text(d.UpdateSeatNoSource("m1", 2)); }, "false",
         {"UpdateSeatNo error", "error message: " + kRefused}},
        {"paper of a seat", Db::Working, [](CDatabase& d) { return Text(d.UpdatePaperNo(1, 2)); },
         "true", {"UpdatePaperNo success"}},
        {"paper of a seat", Db::Closed, [](CDatabase& d) { return Text(d.UpdatePaperNo(1, 2)); },
         "false", {"UpdatePaperNo error", "error message: " + kClosed}},
        {"renumber seat", Db::Working, [](CDatabase& d) { return Text(d.RenumberSeat("m1", 2)); },
         "true", {"RenumberSeat success"}},
        {"renumber seat", Db::Closed, [](CDatabase& d) { return Text(d.RenumberSeat("m1", 2)); },
         "false", {"RenumberSeat error", "error message: " + kClosed}},
        {"delete seat", Db::Working, [](CDatabase& d) { return Text(d.DeleteSeat(1)); }, "true",
         {}},
        {"delete seat", Db::Closed, [](CDatabase& d) { return Text(d.DeleteSeat(1)); }, "false",
         {"DeleteSeat error", "error message: " + kClosed}},
        {"deal papers", Db::Working,
         [](CDatabase& d) {
             d.ResetSeatRecordSource();
             return std::string();
         },
         "", {"UpdateSource success"}},
        {"deal papers", Db::RefusesWrites,
         [](CDatabase& d) {
             d.ResetSeatRecordSource();
             return std::string();
         },
         "", {"ResetSeatRecordSource error", "error message: " + kRefused}},
        {"copy plan", Db::Working,
         [](CDatabase& d) {
             d.UpdateSource();
             return std::string();
         },
         "", {"UpdateSource success"}},
        {"copy plan", Db::RefusesWrites,
         [](CDatabase& d) {
             d.UpdateSourceBySeatNo(1);
             return std::string();
         },
         "", {"UpdateSource error", "error message: " + kRefused}},

        {"insert review", Db::Working,
         [](CDatabase& d) { return Text(d.InsertConsultRecord(ConsultData())); }, "true",
         {"InsertConsultRecord begin", "InsertConsultRecord end"}},
        {"insert review", Db::Closed,
         [](CDatabase& d) { return Text(d.InsertConsultRecord(ConsultData())); }, "false",
         {"InsertConsultRecord begin", "InsertConsultRecord error! error msg: " + kClosed}},
        {"get review", Db::Working,
         [](CDatabase& d) { return d.GetConsultRecord("7").exam_name; }, "",
         {"GetConsultRecord begin", "GetConsultRecord end"}},
        {"get review", Db::Closed, [](CDatabase& d) { return d.GetConsultRecord("7").exam_name; },
         "", {"GetConsultRecord begin", "GetConsultRecord error! error msg: " + kClosed}},
        {"insert review students", Db::Working,
         [](CDatabase& d) { return Text(d.InsertConsulStudentRecords("7", {ConsultStudent()})); },
         "true", {"InsertConsulStudentRecords success"}},
        {"insert review students", Db::Closed,
         [](CDatabase& d) { return Text(d.InsertConsulStudentRecords("7", {ConsultStudent()})); },
         "false",
         {"InsertConsulStudentRecords error", "error message: " + kClosed, "student item:", ""}},
        {"get review student", Db::Working,
         [](CDatabase& d) { return d.GetConsultStudentRecord("7", "3").unameStr; }, "",
         {"GetConsultStudentRecord begin", "GetConsultStudentRecord end"}},
        {"get review student", Db::Closed,
         [](CDatabase& d) { return d.GetConsultStudentRecord("7", "3").unameStr; }, "",
         {"GetConsultStudentRecord begin",
          "GetConsultStudentRecord error! error msg: " + kClosed}},
        {"get review students", Db::Working,
         [](CDatabase& d) {
             int32_t count = 0;
             return std::to_string(d.GetConsultStudentRecords("7", 0, count).size());
         },
         "0", {"GetConsultStudentRecord end"}},
        {"update review student", Db::Working,
         [](CDatabase& d) { return Text(d.UpdateConsultStudentRecord("7", ConsultStudent())); },
         "true",
         {" item.ipStr:10.0.0.3 examIdStr: 7 item.uid: 3", "compileStatement end",
          "execDML begin", "execDML end"}},
        {"update review student", Db::Closed,
         [](CDatabase& d) { return Text(d.UpdateConsultStudentRecord("7", ConsultStudent())); },
         "false",
         {" item.ipStr:10.0.0.3 examIdStr: 7 item.uid: 3",
          "UpdateConsultStudentRecord error! error message: " + kClosed}},

        {"insert teacher", Db::Working,
         [](CDatabase& d) { return Text(d.InsertUserRecords(UserData("5", "t", "T", "p"))); },
         "true", {"InsertUserRecords begin", "InsertUserRecords end"}},
        {"insert teacher", Db::RefusesWrites,
         [](CDatabase& d) { return Text(d.InsertUserRecords(UserData("5", "t", "T", "p"))); },
         "false", {"InsertUserRecords begin", "InsertUserRecords error! error msg: " + kRefused}},

        {"indexes", Db::Closed, [](CDatabase& d) { return Text(d.CreateIndexes()); }, "false",
         {"database index cannot be made: " + kClosed}},
        {"upgrade", Db::Closed, [](CDatabase& d) { return Text(d.UpgradeTables()); }, "false",
         {"DB add error!error msg: " + kClosed}},
    };
    return cases;
}

class DbLogLines : public DbTest {
protected:
    void Prepare(Db state)
    {
        ASSERT_TRUE(db.InsertExamRecord(Exam()));
        ASSERT_TRUE(db.InsertStudentRecords("7", 1, {MakeStudent(1, "a")}));
        ASSERT_TRUE(db.InsertUploadReocrd(Upload()));
        ASSERT_TRUE(db.InsertSeatReocrd(Seat(1, "m1")));
        ASSERT_TRUE(db.InsertSeatRecordSource(Seat(1, "m1")));
        if (state == Db::Closed)
            db.Close();
        if (state == Db::RefusesWrites)
            RefuseWrites();
    }

    void RefuseWrites()
    {
        int n = 0;
        for (const char* table : {"exam_record", "student_record", "upload_record", "seat_record",
                                  "seat_record_source", "consult_record",
                                  "consult_student_record", "user_record"})
            for (const char* event : {"insert", "update", "delete"})
                side.Exec("create trigger refuse_" + std::to_string(n++) + " before " + event +
                          " on " + table + " begin select raise(abort, '" + kRefused +
                          "'); end;");
    }
};

TEST_F(DbLogLines, EachOperationWritesItsLinesInOrder)
{
    const int verbosity = FLAGS_v;
    FLAGS_v = 1;  // the upload trace lines too
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        TempFolder fresh;
        ASSERT_TRUE(db.Open(fresh.Path()));
        side.Close();
        side.Open(CDatabase::DatabasePath(fresh.Path()));
        Prepare(c.db);

        LogCapture log;
        EXPECT_EQ(c.run(db), c.result);
        EXPECT_EQ(log.Lines(), c.lines);
        side.Close();
        db.Close();
    }
    FLAGS_v = verbosity;
}

}  // namespace
