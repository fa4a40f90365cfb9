/*
 * Checks which tables, columns and indexes opening a database leaves in the file, for new files,
 * for files in an older layout and for files with duplicate student rows. Each test lets CDatabase
 * open the file and then looks at the result through a separate plain SQLite connection, so the
 * console's own reading code cannot hide a mistake. The expected schema is derived from the
 * creating texts in kCreateTexts, and the log is captured to count the upgrades made. Inner scopes
 * close one connection before the next step reopens or changes the file.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "tests/teacher/database/db_fixture.h"

namespace {

// The creating statements exactly as the console must issue them.
const std::map<std::string, std::string> kCreateTexts = {
    {"student_record",
     "create table if not exists student_record (id integer primary key autoincrement,"
     "exam_id integer,exam_num integer,uid integer,uname varchar(255),real_name varchar(255),"
     "class_name varchar(255),paper_name varchar(255),ip varchar(255),conn_status integer,"
     "student_status integer,student_flag integer,handle_status integer,tran_status integer,"
     "progress varchar(255),exam_type integer);"},
    {"exam_record",
     "create table if not exists exam_record (id integer primary key autoincrement,"
     "exam_id integer,exam_num integer,exam_no varchar(255),exam_status integer,"
     "is_download integer,finish_num integer,total_num integer,exam_type integer);"},
    {"upload_record",
     "create table if not exists upload_record (id integer primary key autoincrement,"
     "exam_id integer,exam_num integer,exam_no varchar(255),uid integer,"
     "file_name varchar(255),upload_dir varchar(255),upload_type integer,status integer);"},
    {"seat_record",
     "create table if not exists seat_record (id integer primary key autoincrement,"
     "seat_no integer,paper_no integer,ip_addr varchar(255),mac_addr varchar(255));"},
    {"seat_record_source",
     "create table if not exists seat_record_source (id integer primary key autoincrement,"
     "seat_no integer,paper_no integer,ip_addr varchar(255),mac_addr varchar(255));"},
    {"consult_record",
     "create table if not exists consult_record (id integer primary key autoincrement,"
     "exam_id integer,exam_name varchar(255),paper_name varchar(255),is_download integer);"},
    {"consult_student_record",
     "create table if not exists consult_student_record (id integer primary key "
     "autoincrement,exam_id integer,uid integer,class_id integer,uname varchar(255),"
     "real_name varchar(255),class_name varchar(255),paper_name varchar(255),ip varchar(255),"
     "conn_status integer);"},
    {"user_record",
     "create table if not exists user_record (id integer primary key autoincrement,"
     "user_id integer,uname varchar(255),real_name varchar(255),picture varchar(255));"},
    {"answer_gap_record",
     "create table if not exists answer_gap_record (id integer primary key autoincrement,"
     "exam_id integer,exam_no varchar(255),uid integer,kind integer,name varchar(255));"},
};

// What SQLite keeps in sqlite_master for a creating statement: the keywords
// upper-cased, "if not exists" and the final ";" dropped, and columns added
// later appended as ", <declaration>" before the closing parenthesis.
std::string Stored(const std::string& create, const std::string& added = "") {
  // Must match the start of the texts in kCreateTexts letter for letter, as it is cut off by
  // length. For example, "create table if not exists t (a);" with ", b integer" added becomes
  // "CREATE TABLE t (a, b integer)".
  const std::string opening = "create table if not exists ";
  std::string body = create.substr(opening.size());
  body.pop_back();  // ";"
  body.pop_back();  // ")"
  return "CREATE TABLE " + body + added + ")";
}

// Maps each table name to its stored creating text. sqlite_sequence is left out because SQLite
// makes that table itself for autoincrement keys, and indexes are left out by their type, so
// adding an index does not change the result.
std::map<std::string, std::string> StoredSchema(CSqliteDb& side) {
  std::map<std::string, std::string> schema;
  CSqliteStatement q =
      side.Compile("select name, sql from sqlite_master where type = 'table' and name <> 'sqlite_sequence';");
  while (q.Step()) schema[q.GetText("name")] = q.GetText("sql");
  return schema;
}

std::vector<std::string> Columns(CSqliteDb& side, const std::string& table) {
  std::vector<std::string> names;
  CSqliteStatement q = side.Compile("pragma table_info(" + table + ");");
  while (q.Step()) names.push_back(q.GetText("name"));
  return names;
}

// Each test gets its own empty folder and a log capture that is already running when the database
// is first opened, so the upgrade lines can be counted.
class DbSchema : public ::testing::Test {
 protected:
  std::string Path() const { return CDatabase::DatabasePath(folder.Path()); }

  TempFolder folder;
  LogCapture log;
};

TEST_F(DbSchema, FreshFileHasEveryTableWithSeatAndUploadColumnsAppended) {
  CDatabase db;
  ASSERT_TRUE(db.Open(folder.Path()));
  EXPECT_TRUE(std::filesystem::exists(folder.Path() + "/database/vudaze.db"));

  CSqliteDb side;
  side.Open(Path());
  std::map<std::string, std::string> expected;
  for (const auto& [name, create] : kCreateTexts) expected[name] = Stored(create);
  // The only table whose stored text differs from its creating text: seat_no and upload_num are
  // added by the upgrade step even in a new file, while exam_type is already in the creating text.
  // That is why no exam_type upgrade is expected in the log below.
  expected["student_record"] = Stored(kCreateTexts.at("student_record"), ", seat_no integer, upload_num integer");
  // Comparing whole maps also catches a table too many or too few, not just a changed text.
  EXPECT_EQ(StoredSchema(side), expected);

  EXPECT_EQ(log.Count("DB add seat_no success"), 1);
  EXPECT_EQ(log.Count("DB add upload_num success"), 1);
  EXPECT_EQ(log.Count("exam_type success"), 0);
  EXPECT_EQ(Columns(side, "student_record").back(), "upload_num");
}

TEST_F(DbSchema, SecondOpenUpgradesNothing) {
  std::map<std::string, std::string> first;
  {
    // The scope closes both connections, so the second open starts from a file nobody holds.
    CDatabase db;
    ASSERT_TRUE(db.Open(folder.Path()));
    CSqliteDb side;
    side.Open(Path());
    first = StoredSchema(side);
  }
  // Drops the lines of the first open, which did add columns.
  log.Clear();
  CDatabase db;
  ASSERT_TRUE(db.Open(folder.Path()));
  EXPECT_EQ(log.Count("DB add"), 0);
  CSqliteDb side;
  side.Open(Path());
  EXPECT_EQ(StoredSchema(side), first);
}

// A file written before seat numbers, upload counts and exam types existed.
void WriteOldSchemaFile(const std::string& programFolder) {
  // SQLite creates a missing file but not a missing folder, and CDatabase has not run here yet to
  // make it.
  std::filesystem::create_directories(programFolder + "/database");
  CSqliteDb old;
  old.Open(CDatabase::DatabasePath(programFolder));
  // Neither table has exam_type here, and student_record also lacks seat_no and upload_num. The
  // inserts give values by position, so they must follow the column order just above them: the
  // student's 4 is student_status, and the exam's 3 is exam_status.
  old.Exec(
      "create table if not exists student_record (id integer primary key autoincrement,"
      "exam_id integer,exam_num integer,uid integer,uname varchar(255),real_name varchar(255),"
      "class_name varchar(255),paper_name varchar(255),ip varchar(255),conn_status integer,"
      "student_status integer,student_flag integer,handle_status integer,tran_status integer,"
      "progress varchar(255));"
      "create table if not exists exam_record (id integer primary key autoincrement,"
      "exam_id integer,exam_num integer,exam_no varchar(255),exam_status integer,"
      "is_download integer,finish_num integer,total_num integer);"
      "insert into exam_record values(NULL, 7, 2, 'E-7', 3, 1, 10, 30);"
      "insert into student_record values(NULL, 7, 2, 5, 'stu5', 'Five', 'c', 'p', '-', 0, 4, 0, "
      "0, 0, '-');");
}

// All four missing columns are added at the first open and none at the second, and the rows
// written beforehand can still be read through the console's functions.
TEST_F(DbSchema, OldFileIsUpgradedOnceAndKeepsItsRows) {
  WriteOldSchemaFile(folder.Path());
  {
    CDatabase db;
    ASSERT_TRUE(db.Open(folder.Path()));
    EXPECT_EQ(log.Count("DB add seat_no success"), 1);
    EXPECT_EQ(log.Count("DB add upload_num success"), 1);
    EXPECT_EQ(log.Count("DB add student_record::exam_type success"), 1);
    EXPECT_EQ(log.Count("DB add exam_record::exam_type success"), 1);

    ExamData exam = db.GetExamRecord("7");
    EXPECT_EQ(exam.exam_no, "E-7");
    EXPECT_EQ(exam.exam_status, 3);
    EXPECT_TRUE(exam.is_download);
    EXPECT_EQ(exam.exam_type, 0);  // NULL in the added column
    StudentData s = db.GetStudentRecord("7", "5");
    EXPECT_EQ(s.unameStr, "stu5");
    EXPECT_EQ(s.stuSt, 4);
    // The added column holds NULL for the old row and is read as 0.
    EXPECT_EQ(s.seatNo, 0);
  }
  CSqliteDb side;
  side.Open(Path());
  const std::vector<std::string> cols = Columns(side, "student_record");
  // Guards the step back by three from the end below.
  ASSERT_GE(cols.size(), 3u);
  // Here exam_type comes last, whereas in a new file it stands before seat_no and upload_num.
  EXPECT_EQ(std::vector<std::string>(cols.end() - 3, cols.end()),
            (std::vector<std::string>{"seat_no", "upload_num", "exam_type"}));
  EXPECT_EQ(Columns(side, "exam_record").back(), "exam_type");
  EXPECT_EQ(StoredSchema(side).size(), kCreateTexts.size());  // the other tables were created

  log.Clear();
  CDatabase again;
  ASSERT_TRUE(again.Open(folder.Path()));
  EXPECT_EQ(log.Count("DB add"), 0);
}

// The columns of an old file come in another order; the student insert and
// update must still put every value into its own column.
TEST_F(DbSchema, StudentValuesLandInTheirColumnsInEitherColumnOrder) {
  TempFolder oldFolder;
  WriteOldSchemaFile(oldFolder.Path());
  // The same student goes through a new file and an upgraded one. An insert by position that suits
  // one layout would misplace values in the other: after progress, a new file has exam_type,
  // seat_no, upload_num and an upgraded one seat_no, upload_num, exam_type.
  for (const std::string& programFolder : {folder.Path(), oldFolder.Path()}) {
    SCOPED_TRACE(programFolder);
    CDatabase db;
    ASSERT_TRUE(db.Open(programFolder));
    StudentData s = MakeStudent(9, "nine", 4);
    s.connSt = 1;
    s.flagSt = 2;
    s.handleSt = 3;
    s.tranSt = 5;
    // Seat 17, upload count 6 and exam type 3 differ, so any mix-up among the three columns whose
    // order varies is noticed.
    s.seatNo = 17;
    s.uploadNum = 6;
    s.examtype = 3;
    s.progressStr = "p 3/5";
    ASSERT_TRUE(db.InsertStudentRecords("8", 4, {s}));

    {
      // Reads the stored row by column name over a plain connection. Reading it back through
      // CDatabase alone could hide an insert and a read that are wrong in the same way.
      CSqliteDb side;
      side.Open(CDatabase::DatabasePath(programFolder));
      CSqliteStatement q = side.Compile(
          "select exam_id, exam_num, seat_no, upload_num, exam_type, progress, tran_status "
          "from student_record where uid = 9;");
      ASSERT_TRUE(q.Step());
      EXPECT_EQ(q.GetInt("exam_id"), 8);
      EXPECT_EQ(q.GetInt("exam_num"), 4);
      EXPECT_EQ(q.GetInt("seat_no"), 17);
      EXPECT_EQ(q.GetInt("upload_num"), 6);
      EXPECT_EQ(q.GetInt("exam_type"), 3);
      EXPECT_EQ(q.GetText("progress"), "p 3/5");
      EXPECT_EQ(q.GetInt("tran_status"), 5);
    }  // the side connection lets go of the file before the update

    // New values for the same three columns, so the read below cannot pass on what the insert left
    // behind.
    s.seatNo = 21;
    s.uploadNum = 7;
    s.examtype = 2;
    ASSERT_TRUE(db.UpdateStudentRecord("8", 4, s));
    StudentData back = db.GetStudentRecord("8", "9");
    EXPECT_EQ(back.seatNo, 21);
    EXPECT_EQ(back.uploadNum, 7);
    EXPECT_EQ(back.examtype, 2);
    // flagSt and handleSt were not changed, and the update must keep them in their own columns.
    EXPECT_EQ(back.flagSt, 2);
    EXPECT_EQ(back.handleSt, 3);
  }
}

// Looking one student of an exam up must not read the whole table: with many
// earlier exams in the file, the batch insert (one look-up per student) and
// the file channel (one per package) would slow down with every exam held.
TEST_F(DbSchema, StudentLookUpUsesAnIndexInFreshAndOldFiles) {
  TempFolder oldFolder;
  WriteOldSchemaFile(oldFolder.Path());
  for (const std::string& programFolder : {folder.Path(), oldFolder.Path()}) {
    SCOPED_TRACE(programFolder);
    {
      // Opening creates or upgrades the tables and makes the index; the database is closed again
      // before the plan is looked at.
      CDatabase db;
      ASSERT_TRUE(db.Open(programFolder));
    }
    CSqliteDb side;
    side.Open(CDatabase::DatabasePath(programFolder));
    // Exam ids and uids arrive as text; the look-up must use the index anyway.
    CSqliteStatement plan =
        side.Compile("explain query plan select * from student_record where exam_id = ? and uid = ?;");
    // Both values are bound as text on purpose. The columns are integer, so SQLite converts "7"
    // and "5" to numbers for the comparison and can still search the index.
    plan.Bind(1, "7").Bind(2, "5");
    std::string details;
    while (plan.Step()) details += plan.GetText("detail") + "\n";
    // The plan has to name an index and contain no SCAN, since walking through a whole index would
    // also mean reading every entry.
    EXPECT_NE(details.find("USING INDEX"), std::string::npos) << details;
    EXPECT_EQ(details.find("SCAN"), std::string::npos) << details;
    EXPECT_EQ(StoredSchema(side).size(), kCreateTexts.size());  // no table was added for it
  }
}

TEST_F(DbSchema, DuplicateStudentRowsAreRemovedAtOpen) {
  {
    CDatabase db;
    // Creates the tables, so that the duplicates can be put in directly and then met by the second
    // open.
    ASSERT_TRUE(db.Open(folder.Path()));
  }
  {
    CSqliteDb side;
    side.Open(Path());
    // exam 7: uid 5 three times, uid 6 once; exam 8: no duplicates.
    side.Exec(
        "insert into student_record (exam_id, uid, uname) values (7, 5, 'a'), (7, 5, 'b'),"
        " (7, 6, 'x'), (7, 5, 'c'), (8, 5, 'k'), (8, 6, 'l');");
  }
  CDatabase db;
  ASSERT_TRUE(db.Open(folder.Path()));
  CSqliteDb side;
  side.Open(Path());
  struct Case {
    const char* sql;
    int expected;
  };
  // Of the six rows, four remain: one for uid 5 and one for uid 6 in exam 7, and both in exam 8.
  // Uid 5 occurs in both exams, so a clean-up that looked at the uid alone would remove too much.
  // Which of the three rows a, b and c is kept is not checked.
  const Case cases[] = {
      {"select count(*) from student_record where exam_id = 7 and uid = 5;", 1},
      {"select count(*) from student_record where exam_id = 7 and uid = 6 and uname = 'x';", 1},
      {"select count(*) from student_record where exam_id = 8;", 2},
      {"select count(*) from student_record;", 4},
  };
  for (const Case& c : cases) {
    CSqliteStatement q = side.Compile(c.sql);
    ASSERT_TRUE(q.Step());
    EXPECT_EQ(q.GetInt(0), c.expected) << c.sql;
  }
}

// After a failed open the object can still be used, but operations report the closed database in
// different ways: some catch the error and return false or an empty list, while the count lets it
// pass to the caller.
TEST_F(DbSchema, WithoutItsFolderTheDatabaseStaysClosedAndOperationsFail) {
  // A file where the program folder should be: "database" cannot be made.
  const std::string blocked = folder.Path() + "/blocked";
  // The temporary stream is closed at the end of this statement, so the file is in place before
  // Open tries to make a folder below it.
  std::ofstream(blocked) << "x";
  CDatabase db;
  EXPECT_FALSE(db.Open(blocked));
  EXPECT_FALSE(db.IsOpen());
  EXPECT_FALSE(db.InsertExamRecord(ExamData()));          // caught: false
  EXPECT_TRUE(db.GetStudentRecords("1", false).empty());  // caught: empty
  EXPECT_THROW(db.GetStudentCount("1"), CSqliteError);    // passes on
}

}  // namespace
