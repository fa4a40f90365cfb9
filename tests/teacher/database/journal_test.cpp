// What the console's connection asks of the disk: its journal reaches the
// disk at the checkpoints (a power cut loses at most the last changes, never
// the file), and closing folds the journal into the file.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <filesystem>

#include "tests/teacher/database/db_fixture.h"

namespace {

namespace fs = std::filesystem;

// A file system layer over SQLite's own that counts the syncs it is asked
// for, made the default for the test's connections.
std::atomic<int> gSyncs{0};
sqlite3_vfs gCounting;
sqlite3_io_methods gCountingIo;
const sqlite3_io_methods* gRealIo = nullptr;

int CountingSync(sqlite3_file* file, int flags) {
  ++gSyncs;
  return gRealIo->xSync(file, flags);
}

int CountingOpen(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* outFlags) {
  sqlite3_vfs* real = static_cast<sqlite3_vfs*>(vfs->pAppData);
  const int rc = real->xOpen(real, name, file, flags, outFlags);
  if (rc != SQLITE_OK || file->pMethods == nullptr) return rc;
  if (gRealIo == nullptr) {
    gRealIo = file->pMethods;
    gCountingIo = *gRealIo;
    gCountingIo.xSync = CountingSync;
  }
  if (file->pMethods == gRealIo) file->pMethods = &gCountingIo;
  return rc;
}

class DbJournal : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sqlite3_initialize();
    sqlite3_vfs* real = sqlite3_vfs_find(nullptr);
    gCounting = *real;
    gCounting.zName = "counting";
    gCounting.pAppData = real;
    gCounting.xOpen = CountingOpen;
    sqlite3_vfs_register(&gCounting, 1);
    real_ = real;
  }
  static void TearDownTestSuite() {
    sqlite3_vfs_unregister(&gCounting);
    sqlite3_vfs_register(real_, 1);
  }

  inline static sqlite3_vfs* real_ = nullptr;
  TempFolder folder;
};

TEST_F(DbJournal, CommitsReachTheDiskAtTheCheckpointAndCloseLeavesOneFile) {
  CDatabase db;
  ASSERT_TRUE(db.Open(folder.Path()));
  gSyncs = 0;
  for (int uid = 1; uid <= 20; ++uid) ASSERT_TRUE(db.InsertStudentRecords("7", 1, {MakeStudent(uid, "s")}));
  db.Close();
  // The checkpoint at close writes the journal's pages into the file and
  // makes sure both are on the disk.
  EXPECT_GT(gSyncs.load(), 0);
  const std::string path = CDatabase::DatabasePath(folder.Path());
  EXPECT_FALSE(fs::exists(path + "-wal"));
  EXPECT_FALSE(fs::exists(path + "-shm"));
  CSqliteDb side;
  side.Open(path);
  CSqliteStatement q = side.Compile("select count(*) from student_record;");
  ASSERT_TRUE(q.Step());
  EXPECT_EQ(q.GetInt(0), 20);
}

}  // namespace
