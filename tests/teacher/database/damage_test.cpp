// A database file that is damaged or cannot be opened at start is moved
// aside and a new one made; a file another program holds makes reads fail
// with a database error, never an empty answer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

#include "tests/teacher/database/db_fixture.h"
#include "tests/teacher/database/fileholder.h"

namespace {

namespace fs = std::filesystem;

std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string bytes(n, '\0');
  for (char& c : bytes) c = static_cast<char>(gen() & 0xff);
  return bytes;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A database of the console with rows in every table that the students use,
// closed again, in rollback-journal form so that its pages are all in the
// one file.
void MakeGoodDatabase(const std::string& programFolder) {
  {
    CDatabase db;
    ASSERT_TRUE(db.Open(programFolder));
    std::vector<StudentData> students;
    for (int uid = 1; uid <= 400; ++uid) students.push_back(MakeStudent(uid, "student" + std::to_string(uid)));
    ASSERT_TRUE(db.InsertStudentRecords("7", 1, students));
  }
  CSqliteDb side;
  side.Open(CDatabase::DatabasePath(programFolder));
  side.Exec("PRAGMA journal_mode = DELETE;");
}

class DbDamagedAtStart : public ::testing::Test {
 protected:
  std::string Path() const { return CDatabase::DatabasePath(folder.Path()); }

  // Opens the console's database and checks that it is a new, working one.
  void ExpectNewWorkingDatabase(CDatabase& db) {
    ASSERT_TRUE(db.Open(folder.Path()));
    EXPECT_TRUE(db.IsOpen());
    EXPECT_FALSE(db.OpenProblem().empty());
    ASSERT_FALSE(db.SetAsidePath().empty());
    EXPECT_EQ(fs::path(db.SetAsidePath()).parent_path(), fs::path(Path()).parent_path());
    EXPECT_EQ(fs::path(db.SetAsidePath()).filename().string().rfind("vudaze.db.damaged-", 0), 0u) << db.SetAsidePath();
    EXPECT_EQ(db.GetStudentCount("7"), 0);
    EXPECT_EQ(
        log.Count("quick_check") + log.Count("not a database") + log.Count("unable to open") + log.Count("malformed"),
        1);
    ASSERT_TRUE(db.InsertStudentRecords("8", 1, {MakeStudent(1, "a")}));
    EXPECT_EQ(db.GetStudentRecord("8", "1").unameStr, "a");
    EXPECT_EQ(log.Count("database moved aside to " + db.SetAsidePath()), 1);
  }

  TempFolder folder;
  LogCapture log;
};

// The root page of the first table: every read of it fails.
void OverwriteSecondPage(const std::string& path) {
  std::string bytes = ReadAll(path);
  ASSERT_GT(bytes.size(), 3u * 4096u);
  const std::string page = RandomBytes(4096, 2);
  bytes.replace(4096, page.size(), page);
  WriteAll(path, bytes);
}

TEST_F(DbDamagedAtStart, DamagedOrUnopenableFileIsKeptAsideAndANewOneMade) {
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> damage;
  };
  const Case cases[] = {
      {"random bytes", [](const std::string& path) { WriteAll(path, RandomBytes(64 * 1024, 1)); }},
      {"one page overwritten", OverwriteSecondPage},
      {"a folder where the file should be",
       [](const std::string& path) {
         fs::remove(path);
         fs::create_directories(path + "/inside");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder.Path() + "/database");
    log.Clear();
    MakeGoodDatabase(folder.Path());
    c.damage(Path());
    const bool wasFile = fs::is_regular_file(Path());
    const std::string before = wasFile ? ReadAll(Path()) : "";

    CDatabase db;
    ExpectNewWorkingDatabase(db);
    const std::string aside = db.SetAsidePath();
    if (wasFile) {
      EXPECT_EQ(ReadAll(aside), before);
    } else {
      EXPECT_TRUE(fs::is_directory(aside + "/inside"));
    }
  }
}

// Changes the console committed last are still in the write-ahead journal
// when the file's page is damaged: the journal moves with the file as it
// was, so what is readable of the old file is read with them.
TEST_F(DbDamagedAtStart, TheWriteAheadJournalMovesWithTheFileAsItWas) {
  MakeGoodDatabase(folder.Path());
  {
    CSqliteDb last;
    last.Open(Path());
    last.Exec("PRAGMA journal_mode = WAL;");
    last.SetCheckpointOnClose(false);
    last.Exec("insert into user_record (user_id, uname) values (31, 'last teacher');");
  }
  ASSERT_GT(fs::file_size(Path() + "-wal"), 0u);
  OverwriteSecondPage(Path());
  const std::string wal = ReadAll(Path() + "-wal");

  CDatabase db;
  ExpectNewWorkingDatabase(db);
  const std::string aside = db.SetAsidePath();
  EXPECT_EQ(ReadAll(aside + "-wal"), wal);
  EXPECT_TRUE(fs::exists(aside + "-shm"));
  CSqliteDb old;
  old.Open(aside);
  CSqliteStatement q = old.Compile("select uname from user_record where user_id = 31;");
  ASSERT_TRUE(q.Step());
  EXPECT_EQ(q.GetText(0), "last teacher");
}

TEST_F(DbDamagedAtStart, TwoDamagedStartsKeepBothOldFiles) {
  std::vector<std::string> asides;
  for (unsigned seed : {4u, 5u}) {
    fs::create_directories(folder.Path() + "/database");
    WriteAll(Path(), RandomBytes(8192, seed));
    CDatabase db;
    ASSERT_TRUE(db.Open(folder.Path()));
    asides.push_back(db.SetAsidePath());
  }
  ASSERT_NE(asides[0], asides[1]);
  EXPECT_EQ(ReadAll(asides[0]), RandomBytes(8192, 4));
  EXPECT_EQ(ReadAll(asides[1]), RandomBytes(8192, 5));
}

TEST_F(DbDamagedAtStart, ASoundFileStaysAndKeepsItsJournalBesideIt) {
  MakeGoodDatabase(folder.Path());
  CDatabase db;
  ASSERT_TRUE(db.Open(folder.Path()));
  EXPECT_TRUE(db.SetAsidePath().empty());
  EXPECT_TRUE(db.OpenProblem().empty());
  EXPECT_EQ(db.GetStudentCount("7"), 400);
  ASSERT_TRUE(db.InsertExamRecord(ExamData()));
  // The write-ahead journal lives beside the file, under its name.
  EXPECT_TRUE(fs::exists(Path() + "-wal"));
  CSqliteDb side;
  side.Open(Path());
  CSqliteStatement mode = side.Compile("PRAGMA journal_mode;");
  ASSERT_TRUE(mode.Step());
  EXPECT_EQ(mode.GetText(0), "wal");
  for (const auto& e : fs::directory_iterator(folder.Path() + "/database"))
    EXPECT_EQ(e.path().filename().string().find("damaged"), std::string::npos) << e.path();
}

// Another program holds the file when the console opens it: the file is not
// damaged and stays; reads fail with a database error within the busy bound,
// the caught reader gives its empty record while the reader for callers that
// must tell the two apart passes the error on, and all work again once the
// file is let go.
TEST_F(DbTest, AFileHeldByAnotherProgramStaysAndItsReadsFailUntilLetGo) {
  ASSERT_TRUE(db.InsertStudentRecords("7", 1, {MakeStudent(5, "five")}));
  db.Close();
  side.Close();
  FileHolder holder(CDatabase::DatabasePath(folder.Path()));
  ASSERT_TRUE(db.Open(folder.Path()));
  EXPECT_TRUE(db.SetAsidePath().empty());

  EXPECT_THROW(db.ReadStudentRecord("7", "5"), CSqliteError);
  EXPECT_TRUE(db.GetStudentRecord("7", "5").uidStr.empty());
  EXPECT_FALSE(TryRead("held file", [&] { return db.GetStudentCount("7"); }).has_value());

  holder.Release();
  EXPECT_EQ(db.ReadStudentRecord("7", "5").unameStr, "five");
  EXPECT_EQ(TryRead("let go", [&] { return db.GetStudentCount("7"); }), std::optional<int32_t>(1));
  for (const auto& e : fs::directory_iterator(folder.Path() + "/database"))
    EXPECT_EQ(e.path().filename().string().find("damaged"), std::string::npos) << e.path();
}

}  // namespace
