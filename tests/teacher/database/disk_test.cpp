// The database on a disk that fills up, on a file another program holds, and
// on a disk that takes no writes: a trouble that passes leaves the file where
// it is, the teacher's listener hears of failing writes once, and the upload
// and student rows that could not be written are written once they can.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "tests/teacher/database/db_fixture.h"
#include "tests/teacher/database/fileholder.h"
#include "tests/teacher/database/smalldisk.h"

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  return names;
}

UploadData MakeUpload(int uid, int session, const std::string& name) {
  UploadData u;
  u.exam_id = 7;
  u.exam_num = session;
  u.exam_no = "no1";
  u.uid = uid;
  u.file_name = name;
  u.upload_dir = "oss/7/no1";
  u.upload_type = 2;
  return u;
}

// The console's database folder on a small disk of its own (a tmpfs), which
// the test fills with a file and empties again.
class SmallDatabaseDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(Folder());
    if (::mount("tmpfs", Folder().c_str(), "tmpfs", 0, "size=2m") != 0)
      GTEST_SKIP() << "the database folder needs a small disk of its own: " << std::strerror(errno);
    mounted_ = true;
  }

  void TearDown() override {
    if (mounted_) ::umount2(Folder().c_str(), MNT_DETACH);
  }

  std::string Folder() const { return folder.Path() + "/database"; }
  std::string Path() const { return CDatabase::DatabasePath(folder.Path()); }

  // Writes until the disk has no room left.
  void Fill() {
    std::ofstream out(Folder() + "/filler", std::ios::binary);
    const std::string block(64 * 1024, 'x');
    while (out.write(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
  }
  void MakeRoom() { fs::remove(Folder() + "/filler"); }

  TempFolder folder;
  LogCapture log;
  bool mounted_ = false;
};

// A database closed as any program closes it last: its journal folded in,
// no index file beside it.
void MakeClosedDatabase(const std::string& programFolder) {
  CDatabase db;
  ASSERT_TRUE(db.Open(programFolder));
  ExamData exam;
  exam.exam_id = 7;
  exam.exam_num = 1;
  exam.exam_status = 3;
  ASSERT_TRUE(db.InsertExamRecord(exam));
  ASSERT_TRUE(db.InsertStudentRecords("7", 1, {MakeStudent(5, "five")}));
  db.Close();
  const std::string path = CDatabase::DatabasePath(programFolder);
  ASSERT_FALSE(fs::exists(path + "-wal"));
  ASSERT_FALSE(fs::exists(path + "-shm"));
}

TEST_F(SmallDatabaseDisk, ASoundFileOnAFullDiskIsKeptAndOpensOnceThereIsRoom) {
  ASSERT_NO_FATAL_FAILURE(MakeClosedDatabase(folder.Path()));
  const std::string before = ReadAll(Path());
  Fill();

  for (int attempt = 0; attempt < 2; ++attempt) {
    CDatabase db;
    EXPECT_FALSE(db.Open(folder.Path()));
    EXPECT_EQ(db.OpenTrouble(), DbTrouble::kDiskFull) << db.OpenProblem();
    EXPECT_FALSE(db.IsOpen());
    EXPECT_TRUE(db.SetAsidePath().empty());
    EXPECT_EQ(ReadAll(Path()), before);
    for (const std::string& name : FilesIn(Folder())) EXPECT_EQ(name.find("damaged"), std::string::npos) << name;
  }

  MakeRoom();
  CDatabase db;
  ASSERT_TRUE(db.Open(folder.Path()));
  EXPECT_EQ(db.OpenTrouble(), DbTrouble::kNone);
  EXPECT_TRUE(db.EarlierSetAsidePath().empty());
  EXPECT_EQ(db.GetExamRecord("7").exam_status, 3);
  EXPECT_EQ(db.GetStudentRecord("7", "5").unameStr, "five");
}

// A disk that takes no writes at all: the file stays, and it is told as
// what it is, not as damage.
TEST_F(SmallDatabaseDisk, AFileOnADiskThatTakesNoWritesIsKept) {
  ASSERT_NO_FATAL_FAILURE(MakeClosedDatabase(folder.Path()));
  const std::string before = ReadAll(Path());
  ASSERT_EQ(::mount("tmpfs", Folder().c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=2m"), 0) << std::strerror(errno);

  CDatabase db;
  EXPECT_FALSE(db.Open(folder.Path()));
  const DbTrouble trouble = db.OpenTrouble();
  EXPECT_TRUE(trouble == DbTrouble::kReadOnly || trouble == DbTrouble::kCannotOpen) << db.OpenProblem();
  EXPECT_TRUE(db.SetAsidePath().empty());
  EXPECT_EQ(ReadAll(Path()), before);
  EXPECT_EQ(FilesIn(Folder()), std::vector<std::string>{"vudaze.db"});
}

// The disk fills up while the exam runs: the listener hears of it once,
// every upload row and student state is kept and written once there is
// room, a package uploaded meanwhile is written as uploaded, and a new
// failure after that is told anew.
TEST_F(SmallDatabaseDisk, WritesThatFailAreToldOnceAndWrittenOnceThereIsRoom) {
  CDatabase db;
  ASSERT_TRUE(db.Open(folder.Path()));
  ASSERT_TRUE(db.InsertStudentRecords("7", 1, {MakeStudent(5, "five"), MakeStudent(6, "six")}));
  std::vector<DbTrouble> told;
  db.SetWriteTroubleListener([&](DbTrouble t) { told.push_back(t); });
  Fill();

  // Packages keep arriving until the disk refuses one (the journal may hold
  // room for a few).
  int packages = 0;
  while (db.OwedCount() == 0 && packages < 200) {
    ++packages;
    db.InsertUploadReocrd(MakeUpload(5, 1, "p" + std::to_string(packages) + ".zip"));
    db.CountStudentUpload("7", 1, "5");
  }
  ASSERT_GT(db.OwedCount(), 0u) << "the full disk took every write";
  for (int more = 0; more < 3; ++more) {
    ++packages;
    db.InsertUploadReocrd(MakeUpload(5, 1, "p" + std::to_string(packages) + ".zip"));
    db.CountStudentUpload("7", 1, "5");
  }
  StudentData six = MakeStudent(6, "six", 4);
  six.progressStr = "3/5";
  db.UpdateStudentRecord("7", 1, six);
  six.progressStr = "4/5";
  db.UpdateStudentRecord("7", 1, six);
  UploadData uploaded = MakeUpload(5, 1, "P" + std::to_string(packages) + ".ZIP");
  db.UpdateUploadRecord(uploaded);

  EXPECT_EQ(told, std::vector<DbTrouble>{DbTrouble::kDiskFull});
  EXPECT_EQ(db.WriteTrouble(), DbTrouble::kDiskFull);
  EXPECT_EQ(db.OwedUploadSessions("7"), std::set<int32_t>{1});
  EXPECT_FALSE(db.WriteOwed());

  MakeRoom();
  ASSERT_TRUE(db.WriteOwed());
  EXPECT_EQ(db.OwedCount(), 0u);
  EXPECT_EQ(db.WriteTrouble(), DbTrouble::kNone);
  EXPECT_TRUE(db.OwedUploadSessions("7").empty());
  const std::vector<UploadData> rows = db.GetUploadRecords("7", false);
  ASSERT_EQ(rows.size(), static_cast<size_t>(packages));
  int uploadedRows = 0;
  for (const UploadData& r : rows) uploadedRows += r.status;
  EXPECT_EQ(uploadedRows, 1);
  EXPECT_EQ(db.GetUploadRecords("7", true).size(), static_cast<size_t>(packages - 1));
  EXPECT_EQ(db.GetStudentRecord("7", "5").uploadNum, packages);
  EXPECT_EQ(db.GetStudentRecord("7", "6").progressStr, "4/5");
  EXPECT_EQ(db.GetStudentRecord("7", "6").stuSt, 4);

  // Full again: told again.
  Fill();
  for (int n = 0; n < 200 && db.OwedCount() == 0; ++n) db.InsertUploadReocrd(MakeUpload(6, 2, "q" + std::to_string(n)));
  EXPECT_EQ(told, (std::vector<DbTrouble>{DbTrouble::kDiskFull, DbTrouble::kDiskFull}));
}

ExamData MakeExamRecord(int id, int status, int session, const std::string& examNo) {
  ExamData e;
  e.exam_id = id;
  e.exam_num = session;
  e.exam_no = examNo;
  e.exam_status = status;
  e.is_download = true;
  return e;
}

// Each of a session's own records whose write the full disk refuses (the
// first write after the journal was folded into the file, so that no room
// is left in it) is owed, read back as the console wrote it where the
// console reads it, and written once there is room.
TEST_F(SmallDatabaseDisk, ASessionsOwnRecordsAreOwedAndWrittenOnceThereIsRoom) {
  CDatabase db;
  ASSERT_TRUE(db.Open(folder.Path()));
  ASSERT_TRUE(db.InsertExamRecord(MakeExamRecord(7, 3, 1, "no1")));
  StudentData five = MakeStudent(5, "five", 5);
  five.connSt = 1;
  ASSERT_TRUE(db.InsertStudentRecords("7", 1, {five}));
  std::vector<DbTrouble> told;
  db.SetWriteTroubleListener([&](DbTrouble t) { told.push_back(t); });
  auto scalar = [this](const std::string& sql) {
    CSqliteDb side;
    side.Open(Path());
    CSqliteStatement q = side.Compile(sql);
    return q.Step() ? q.GetText(0) : std::string("<no row>");
  };
  struct Case {
    const char* record;
    std::function<bool()> write;
    std::function<void()> whileFull;  // what the console reads meanwhile
    const char* sql;                  // what the file holds once there is room
    const char* stored;
  };
  const Case cases[] = {
      {"the end of the session", [&] { return db.UpdateExamRecord(MakeExamRecord(7, 5, 2, "no1")); },
       [&] {
         int32_t session = 0;
         ExamData running;
         EXPECT_FALSE(db.CheckRunningExam("7", 1, session, running));
         EXPECT_EQ(db.GetExamRecord("7").exam_num, 2);
         // The exam list reads it too, over the row the file still holds.
         const std::vector<ExamData> listed = db.GetExamRecords("7");
         ASSERT_EQ(listed.size(), 1u);
         EXPECT_EQ(listed[0].exam_status, 5);
         EXPECT_EQ(listed[0].exam_num, 2);
       },
       "select exam_status || ' ' || exam_num || ' ' || exam_no from exam_record where exam_id = 7;", "5 2 no1"},
      {"a new exam's record", [&] { return db.InsertExamRecord(MakeExamRecord(8, 1, 1, "other")); },
       [&] {
         std::vector<int32_t> listed;
         for (const ExamData& e : db.GetExamRecords("7,8")) listed.push_back(e.exam_id * 10 + e.exam_status);
         std::sort(listed.begin(), listed.end());
         EXPECT_EQ(listed, (std::vector<int32_t>{75, 81}));
       },
       "select count(*) || ' ' || exam_no from exam_record where exam_id = 8;", "1 other"},
      {"a roster, a state and the packages of its student",
       [&] {
         const bool inserted = db.InsertStudentRecords("7", 1, {MakeStudent(6, "six")});
         // No row takes them yet, full disk or not: a count that changes
         // no row takes no room, and is owed all the same.
         db.UpdateStudentRecord("7", 1, MakeStudent(6, "six", 4));
         db.CountStudentUpload("7", 1, "6");
         db.CountStudentUpload("7", 1, "6");
         return inserted;
       },
       [] {},
       "select uname || ' ' || student_status || ' ' || upload_num from student_record where exam_id = 7 and uid = 6;",
       "six 4 2"},
      {"the reset of the connections", [&] { return db.UpdateStudentConnStatus("7"); }, [] {},
       "select conn_status from student_record where exam_id = 7 and uid = 5;", "0"},
      {"a student leaving a given-up session",
       [&] { return db.UpdateExcpStudentRecord("7", MakeStudent(5, "five", 0)); }, [] {},
       "select student_status || ' [' || exam_num || ']' from student_record where exam_id = 7 and uid = 5;", "0 []"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    {
      CSqliteDb side;
      side.Open(Path());
      side.Exec("PRAGMA wal_checkpoint(TRUNCATE);");
    }
    Fill();
    EXPECT_FALSE(c.write());
    EXPECT_GT(db.OwedCount(), 0u);
    c.whileFull();
    EXPECT_FALSE(db.WriteOwed());
    MakeRoom();
    ASSERT_TRUE(db.WriteOwed());
    EXPECT_EQ(db.OwedCount(), 0u);
    EXPECT_EQ(scalar(c.sql), c.stored);
  }
  EXPECT_EQ(told.size(), std::size(cases));
}

// While the disk is full, the reads of a student's row and of an exam's
// students (which decide who may log in, who handed in, who is disqualified)
// return the rows as the console wrote them: a roster not inserted, a
// hand-in, a reset of the connections, a disqualification and a package
// counted. The file says the same once there is room.
TEST_F(SmallDatabaseDisk, TheReadsOfStudentsReturnWhatIsOwed) {
  CDatabase db;
  ASSERT_TRUE(db.Open(folder.Path()));
  StudentData five = MakeStudent(5, "five", 4);
  five.connSt = 1;
  StudentData six = MakeStudent(6, "six", 4);
  six.connSt = 1;
  six.uploadNum = 2;
  ASSERT_TRUE(db.InsertStudentRecords("7", 1, {five, six}));
  {
    CSqliteDb side;
    side.Open(Path());
    side.Exec("PRAGMA wal_checkpoint(TRUNCATE);");
  }
  Fill();

  ASSERT_FALSE(db.InsertStudentRecords("8", 2, {MakeStudent(9, "nine"), MakeStudent(3, "three")}));
  StudentData nine = MakeStudent(9, "nine", 5);
  db.UpdateStudentRecord("8", 2, nine);
  five.stuSt = 5;
  five.progressStr = "5/5";
  EXPECT_FALSE(db.UpdateStudentRecord("7", 1, five));
  EXPECT_FALSE(db.UpdateStudentConnStatus("7"));
  six.handleSt = 2;
  EXPECT_FALSE(db.UpdateStudentRecord("7", 1, six));
  EXPECT_EQ(db.CountStudentUpload("7", 1, "6").uploadNum, 3);
  ASSERT_GT(db.OwedCount(), 0u);

  auto row = [&](const char* exam, const char* uid) {
    StudentData r = db.ReadStudentRecord(exam, uid);
    EXPECT_EQ(r.uidStr, db.GetStudentRecord(exam, uid).uidStr);
    return r.uidStr.empty() ? std::string("<no row>")
                            : r.unameStr + " session " + r.examNumStr + " state " + std::to_string(r.stuSt) + " conn " +
                                  std::to_string(r.connSt) + " handle " + std::to_string(r.handleSt) + " packages " +
                                  std::to_string(r.uploadNum) + " " + r.progressStr;
  };
  auto names = [&](const char* exam, bool unfinishedOnly) {
    std::string listed;
    for (const StudentData& s : db.GetStudentRecords(exam, unfinishedOnly)) listed += s.unameStr + " ";
    return listed;
  };
  auto expectRows = [&] {
    EXPECT_EQ(row("7", "5"), "five session 1 state 5 conn 0 handle 0 packages 0 5/5");
    EXPECT_EQ(row("7", "6"), "six session 1 state 4 conn 1 handle 2 packages 3 -");
    EXPECT_EQ(row("8", "9"), "nine session 2 state 5 conn 0 handle 0 packages 0 -");
    EXPECT_EQ(row("8", "3"), "three session 2 state 0 conn 0 handle 0 packages 0 -");
    EXPECT_EQ(row("8", "4"), "<no row>");
    EXPECT_EQ(names("7", true), "six ");
    EXPECT_EQ(names("8", false), "nine three ");
    EXPECT_EQ(names("8", true), "three ");
  };
  {
    SCOPED_TRACE("while the disk is full");
    expectRows();
  }
  MakeRoom();
  ASSERT_TRUE(db.WriteOwed());
  {
    SCOPED_TRACE("from the file");
    expectRows();
  }
}

// The upload rows and marks the full disk refuses are in the reads of an
// exam's upload rows, its counts and its sessions' figures, as they are once
// written.
TEST_F(SmallDatabaseDisk, TheReadsOfUploadsReturnWhatIsOwed) {
  CDatabase db;
  ASSERT_TRUE(db.Open(folder.Path()));
  auto upload = [](int uid, int session, const char* examNo, const char* name) {
    UploadData u = MakeUpload(uid, session, name);
    u.exam_no = examNo;
    return u;
  };
  ASSERT_TRUE(db.InsertUploadReocrd(upload(5, 1, "no1", "a.zip")));
  ASSERT_TRUE(db.InsertUploadReocrd(upload(6, 1, "no1", "b.zip")));
  UploadData otherExam = upload(5, 1, "x1", "x.zip");
  otherExam.exam_id = 8;
  ASSERT_TRUE(db.InsertUploadReocrd(otherExam));
  SmallDisk::FoldJournal(Path());
  Fill();

  EXPECT_FALSE(db.InsertUploadReocrd(upload(5, 1, "no1", "c.zip")));
  EXPECT_FALSE(db.InsertUploadReocrd(upload(5, 2, "no2", "d.zip")));
  EXPECT_FALSE(db.UpdateUploadRecord(upload(5, 1, "no1", "a.zip")));  // a row of the file
  db.UpdateUploadRecord(upload(5, 2, "no2", "d.zip"));                 // a row owed
  ASSERT_EQ(db.Owed().uploads, 3u);

  auto rows = [&](bool notUploadedOnly) {
    std::string listed;
    for (const UploadData& u : db.GetUploadRecords("7", notUploadedOnly))
      listed += u.exam_no + "/" + u.file_name + ":" + std::to_string(u.status) + " ";
    return listed;
  };
  auto stats = [&] {
    std::string listed;
    for (const UploadRecord& r : db.GetUploadStats("7"))
      listed += r.exam_no + " session " + std::to_string(r.exam_num) + " students " + std::to_string(r.stu_num) +
                " " + std::to_string(r.upload_num) + "/" + std::to_string(r.upload_total) + "; ";
    return listed;
  };
  auto expectReads = [&] {
    EXPECT_EQ(rows(false), "no1/a.zip:1 no1/b.zip:0 no1/c.zip:0 no2/d.zip:1 ");
    EXPECT_EQ(rows(true), "no1/b.zip:0 no1/c.zip:0 ");
    EXPECT_EQ(stats(), "no1 session 1 students 2 1/3; no2 session 2 students 1 1/1; ");
    EXPECT_EQ(db.GetUploadCount("7"), (UploadCount{2, 4}));
    EXPECT_EQ(db.GetUploadRecords("8", false).size(), 1u);
  };
  {
    SCOPED_TRACE("while the disk is full");
    expectReads();
  }
  MakeRoom();
  ASSERT_TRUE(db.WriteOwed());
  {
    SCOPED_TRACE("from the file");
    expectReads();
  }
}

// history.ini says the session is over while the exam's record still says
// it runs (the file took no writes then): no interrupted exam, and the
// record is given its state after the session.
TEST_F(DbTest, ASessionOverByTheHistoryIsNoInterruptedExamAndItsRecordIsMended) {
  ASSERT_TRUE(db.InsertExamRecord(MakeExamRecord(7, 3, 1, "no1")));
  struct Case {
    const char* overExamNo;
    bool running;
  };
  for (const Case c : {Case{"", true}, Case{"no0", true}, Case{"no1", false}}) {
    SCOPED_TRACE(c.overExamNo);
    int32_t session = 0;
    ExamData running;
    EXPECT_EQ(db.CheckRunningExam("7", 1, session, running, {c.overExamNo, 5, 2}), c.running);
  }
  EXPECT_EQ(Text("select exam_status || ' ' || exam_num || ' ' || exam_no from exam_record where exam_id = 7;"),
            "5 2 no1");
}

// An earlier start moved a damaged file aside and could not make a new one:
// the empty or missing file beside it is no fresh start without a word.
TEST(DbEarlierSetAside, AnEmptyOrMissingFileBesideASetAsideOneIsNamed) {
  struct Case {
    const char* name;
    bool emptyFile;
  };
  for (const Case c : {Case{"empty file", true}, Case{"no file", false}}) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const std::string path = CDatabase::DatabasePath(folder.Path());
    fs::create_directories(folder.Path() + "/database");
    std::ofstream(path + ".damaged-20260101-080000", std::ios::binary) << "old bytes";
    std::ofstream(path + ".damaged-20260101-080000-wal", std::ios::binary) << "old journal";
    if (c.emptyFile) std::ofstream(path, std::ios::binary).flush();

    CDatabase db;
    ASSERT_TRUE(db.Open(folder.Path()));
    EXPECT_EQ(db.EarlierSetAsidePath(), path + ".damaged-20260101-080000");
    db.Close();
    // The database made then is the console's own at the next start.
    CDatabase again;
    ASSERT_TRUE(again.Open(folder.Path()));
    EXPECT_TRUE(again.EarlierSetAsidePath().empty());
  }
}

// Another program in a write transaction on the file's journal: reads go
// through, writes do not. It is found at start as a file held, and what is
// owed meanwhile is written once it lets go.
TEST_F(DbTest, AWriteTransactionOfAnotherProgramIsFoundAtStart) {
  ASSERT_TRUE(db.InsertStudentRecords("7", 1, {MakeStudent(5, "five")}));
  db.Close();
  side.Exec("BEGIN IMMEDIATE;");
  side.Exec("insert into user_record (user_id) values (1);");
  ASSERT_TRUE(db.Open(folder.Path()));
  EXPECT_EQ(db.OpenTrouble(), DbTrouble::kHeld);
  EXPECT_EQ(db.WriteTrouble(), DbTrouble::kHeld);
  EXPECT_EQ(db.ReadStudentRecord("7", "5").unameStr, "five");
  EXPECT_FALSE(db.UpdateStudentRecord("7", 1, MakeStudent(5, "five", 4)));
  side.Exec("ROLLBACK;");
  ASSERT_TRUE(db.WriteOwed());
  EXPECT_EQ(db.WriteTrouble(), DbTrouble::kNone);
  EXPECT_EQ(Scalar("select student_status from student_record where exam_id = 7 and uid = 5;"), 4);
  EXPECT_EQ(Scalar("select count(*) from user_record;"), 0);
}

// A file another program holds: its writes are owed and written once the
// file is let go.
TEST_F(DbTest, WritesToAHeldFileAreToldOnceAndWrittenWhenLetGo) {
  ASSERT_TRUE(db.InsertStudentRecords("7", 1, {MakeStudent(5, "five")}));
  db.Close();
  side.Close();
  std::vector<DbTrouble> told;
  {
    FileHolder holder(CDatabase::DatabasePath(folder.Path()));
    ASSERT_TRUE(db.Open(folder.Path()));
    // Held from the start: its opener tells the teacher, the exam room's
    // listener is not told a second time.
    EXPECT_EQ(db.OpenTrouble(), DbTrouble::kHeld);
    EXPECT_EQ(db.WriteTrouble(), DbTrouble::kHeld);
    // Held from the start, its writes fail without the long wait (every
    // thread waits on this one connection) and are owed.
    EXPECT_EQ(db.BusyTimeoutMs(), CDatabase::kHeldBusyTimeoutMs);
    db.SetWriteTroubleListener([&](DbTrouble t) { told.push_back(t); });
    for (const char* progress : {"1/5", "2/5", "3/5"}) {
      StudentData five = MakeStudent(5, "five", 4);
      five.progressStr = progress;
      EXPECT_FALSE(db.UpdateStudentRecord("7", 1, five));
    }
    EXPECT_FALSE(db.InsertUploadReocrd(MakeUpload(5, 1, "a.zip")));
    EXPECT_FALSE(db.InsertUploadReocrd(MakeUpload(5, 1, "b.zip")));
    // A package marked uploaded meanwhile is done although its mark is
    // still owed (the file itself cannot be read now).
    EXPECT_FALSE(db.UpdateUploadRecord(MakeUpload(5, 1, "A.ZIP")));
    EXPECT_TRUE(db.IsUploadRecordDone("7", "no1", 5, "a.zip"));
    EXPECT_TRUE(told.empty());
    EXPECT_EQ(db.OwedCount(), 3u);
  }
  ASSERT_TRUE(db.WriteOwed());
  EXPECT_EQ(db.WriteTrouble(), DbTrouble::kNone);
  // Let go: a program that holds the file a moment is waited for again.
  EXPECT_EQ(db.BusyTimeoutMs(), CDatabase::kBusyTimeoutMs);
  EXPECT_EQ(db.GetStudentRecord("7", "5").progressStr, "3/5");
  EXPECT_EQ(db.GetUploadRecords("7", false).size(), 2u);
  EXPECT_TRUE(db.IsUploadRecordDone("7", "no1", 5, "a.zip"));
  EXPECT_FALSE(db.IsUploadRecordDone("7", "no1", 5, "b.zip"));
}

}  // namespace
