// The console started on a database file that is damaged or cannot be
// opened: the teacher is told in a box where the old file is kept, signs in,
// enters a training and runs it with students on a new database.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "teacher/database/database.h"
#include "teacher/database/sqlitedb.h"
#include "tests/teacher/program/scoring_room.h"

namespace {

namespace fs = std::filesystem;
using examroom_test::kPopSkin;
using examroom_test::kWaitMs;

std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string bytes(n, '\0');
  for (char& c : bytes) c = static_cast<char>(gen() & 0xff);
  return bytes;
}

void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

class DamagedDatabase : public examroom_test::ScoringRoom, public ::testing::WithParamInterface<std::string> {
 protected:
  std::string DatabaseFile() const { return CDatabase::DatabasePath(folder_->path()); }

  // The file as the console finds it at start.
  void Damage() {
    fs::remove_all(folder_->File("database"));
    if (GetParam() == "random bytes") {
      fs::create_directories(folder_->File("database"));
      WriteAll(DatabaseFile(), RandomBytes(64 * 1024, 7));
    } else if (GetParam() == "damaged page") {
      // A database of an earlier day, in one file, with the root page of
      // its first table overwritten.
      {
        CDatabase db;
        ASSERT_TRUE(db.Open(folder_->path()));
        std::vector<StudentData> students(300);
        for (size_t i = 0; i < students.size(); ++i) {
          students[i].uidStr = std::to_string(100 + i);
          students[i].unameStr = "old" + std::to_string(i);
        }
        ASSERT_TRUE(db.InsertStudentRecords("9001", 1, students));
      }
      {
        CSqliteDb side;
        side.Open(DatabaseFile());
        side.Exec("PRAGMA journal_mode = DELETE;");
      }
      std::string bytes = examroom_test::ReadAll(DatabaseFile());
      ASSERT_GT(bytes.size(), 3u * 4096u);
      bytes.replace(4096, 4096, RandomBytes(4096, 8));
      WriteAll(DatabaseFile(), bytes);
    } else {
      fs::create_directories(DatabaseFile() + "/not a file");
    }
    damaged_ = fs::is_regular_file(DatabaseFile()) ? examroom_test::ReadAll(DatabaseFile()) : "";
  }

  std::string damaged_;
};

TEST_P(DamagedDatabase, TheTeacherIsToldAndRunsATrainingOnANewOne) {
  StartWeb("UPDATE students SET class_id = 301 WHERE uid IN (7101, 7102);");
  UseScoringStandin();
  ASSERT_NO_FATAL_FAILURE(Damage());
  std::string told;
  onStarted_ = [&] {
    const std::string box = console_.WaitWindowWithSkin(kPopSkin);
    ASSERT_FALSE(box.empty());
    told = console_.Text(box, "msgText");
    ASSERT_TRUE(console_.Click(box, "confirmBtn"));
  };
  ASSERT_NO_FATAL_FAILURE(StartTraining(ScoringEnv()));

  // The box named the kept file, which holds what the console found.
  const std::string kept = DatabaseFile() + ".damaged-";
  const size_t at = told.find(kept);
  ASSERT_NE(at, std::string::npos) << told;
  const std::string keptFile = told.substr(at, told.find_first_of("\n", at) - at);
  ASSERT_TRUE(fs::exists(keptFile)) << keptFile;
  if (!damaged_.empty()) {
    EXPECT_EQ(examroom_test::ReadAll(keptFile), damaged_);
  }
  EXPECT_TRUE(fs::is_regular_file(DatabaseFile()));

  // The training runs with its students on the new database.
  ASSERT_TRUE(ConnectScoring());
  harness::Student& a = LogIn("a", 1, "s7005");
  harness::Student& b = LogIn("b", 2, "s7006");
  ASSERT_FALSE(examNo_.empty());
  StartPinging();
  Upload(a, PackageName(7005), Package(7005));
  Upload(b, PackageName(7006), Package(7006));
  for (int uid : {7005, 7006}) {
    const std::string job = Scoring("wait 103 " + std::to_string(kWaitMs));
    ASSERT_EQ(job.rfind("ok ", 0), 0u) << uid << ": " << job;
  }
  ASSERT_TRUE(a.SendHeader(TcpSubmitAns));
  ASSERT_TRUE(b.SendHeader(TcpSubmitAns));
  EXPECT_TRUE(WaitAccount("李五", "答卷完毕"));
  EXPECT_TRUE(WaitAccount("李六", "答卷完毕"));
  CSqliteDb side;
  side.Open(DatabaseFile());
  CSqliteStatement q = side.Compile("select count(*) from student_record where exam_id = 9002;");
  ASSERT_TRUE(q.Step());
  EXPECT_GT(q.GetInt(0), 0);
  EXPECT_TRUE(console_.Running());
}

INSTANTIATE_TEST_SUITE_P(Files, DamagedDatabase,
                         ::testing::Values("random bytes", "damaged page", "a folder in its place"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           std::string name = info.param;
                           for (char& c : name)
                             if (c == ' ') c = '_';
                           return name;
                         });

}  // namespace
