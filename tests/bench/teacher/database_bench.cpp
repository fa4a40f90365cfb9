// Storing the student list of one exam, next to raw SQLite storing the same
// rows in one transaction with one prepared statement, on copies of the same
// database file. Both connections are open and have written once before the
// timed list: the console stores a list long after its start, and the first
// write after opening also sets the journal up. Run for several list sizes
// (the cost must grow linearly with the students) and with earlier exams of
// 1,000 students each already in the file (the cost must not grow with them).
//
// Counters: console_ms and raw_ms (mean of one insert), ratio (console / raw),
// console_us_per_student.
//
// Beside it, what the journal setting costs where the console writes most:
// one student row changed per statement (each its own transaction), as the
// exam room and the file channel do, with a rollback journal and
// synchronous = OFF against a write-ahead journal with synchronous = NORMAL
// (and FULL for comparison). Counter: us_per_update. Run it on a disk, not a
// memory file system (TMPDIR), or the syncs cost nothing.
#include <benchmark/benchmark.h>
#include <glog/logging.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "teacher/database/database.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kEarlierExamSize = 1000;

std::vector<StudentData> StudentList(int count, int firstUid) {
  std::vector<StudentData> list;
  for (int i = 0; i < count; ++i) {
    StudentData s;
    s.uidStr = std::to_string(firstUid + i);
    s.unameStr = "stu" + std::to_string(i);
    s.realNameStr = "Student " + std::to_string(i);
    s.classNameStr = "Class " + std::to_string(i % 20);
    s.paperStr = "Paper A";
    s.ipStr = "-";
    s.progressStr = "-";
    list.push_back(s);
  }
  return list;
}

fs::path MakeTempFolder() {
  std::string pattern = (fs::temp_directory_path() / "vudaze-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern;
}

void Check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
    std::abort();
  }
}

sqlite3* RawOpen(const fs::path& file) {
  sqlite3* db = nullptr;
  Check(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr), db);
  Check(sqlite3_exec(db, "PRAGMA synchronous = OFF;", nullptr, nullptr, nullptr), db);
  return db;
}

// The way raw SQLite stores a list: one transaction, one prepared insert.
void RawInsertOn(sqlite3* db, const std::string& examId, const std::vector<StudentData>& list) {
  Check(sqlite3_exec(db, "begin transaction;", nullptr, nullptr, nullptr), db);
  sqlite3_stmt* st = nullptr;
  Check(sqlite3_prepare_v2(db,
                           "insert into student_record (exam_id, exam_num, uid, uname, real_name, "
                           "class_name, paper_name, ip, conn_status, student_status, student_flag, "
                           "handle_status, tran_status, progress, seat_no, upload_num, exam_type) "
                           "values(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?);",
                           -1, &st, nullptr),
        db);
  for (const StudentData& s : list) {
    sqlite3_bind_text(st, 1, examId.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(st, 2, 1);
    sqlite3_bind_int(st, 3, std::atoi(s.uidStr.c_str()));
    sqlite3_bind_text(st, 4, s.unameStr.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 5, s.realNameStr.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 6, s.classNameStr.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 7, s.paperStr.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 8, s.ipStr.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(st, 9, s.connSt);
    sqlite3_bind_int(st, 10, s.stuSt);
    sqlite3_bind_int(st, 11, s.flagSt);
    sqlite3_bind_int(st, 12, s.handleSt);
    sqlite3_bind_int(st, 13, s.tranSt);
    sqlite3_bind_text(st, 14, s.progressStr.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(st, 15, s.seatNo);
    sqlite3_bind_int(st, 16, s.uploadNum);
    sqlite3_bind_int(st, 17, s.examtype);
    Check(sqlite3_step(st), db);
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  Check(sqlite3_exec(db, "commit transaction;", nullptr, nullptr, nullptr), db);
}

void RawInsert(const fs::path& file, const std::string& examId, const std::vector<StudentData>& list) {
  sqlite3* db = RawOpen(file);
  RawInsertOn(db, examId, list);
  sqlite3_close(db);
}

// The write before the timed one, the same on both sides: a list of one
// student of another exam.
const char kWarmUpExam[] = "998";

// A program folder whose database holds `exams` earlier exams; made by the
// console's own open (tables, upgrade) and filled the raw way.
fs::path PreparedFolder(int exams) {
  fs::path folder = MakeTempFolder();
  {
    CDatabase db;
    if (!db.Open(folder.string())) std::abort();
    db.Close();
  }
  const fs::path file = CDatabase::DatabasePath(folder.string());
  for (int exam = 1; exam <= exams; ++exam)
    RawInsert(file, std::to_string(exam), StudentList(kEarlierExamSize, 100000));
  return folder;
}

fs::path CopyOf(const fs::path& folder) {
  fs::path copy = MakeTempFolder();
  fs::copy(folder, copy, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  return copy;
}

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Args: students, earlier exams.
void BM_InsertStudentList(benchmark::State& state) {
  const int students = static_cast<int>(state.range(0));
  const int exams = static_cast<int>(state.range(1));
  const std::vector<StudentData> list = StudentList(students, 100000);
  const fs::path prepared = PreparedFolder(exams);
  double console = 0, raw = 0;
  for (auto _ : state) {
    const fs::path ours = CopyOf(prepared);
    const fs::path theirs = CopyOf(prepared);

    CDatabase db;
    if (!db.Open(ours.string()) || !db.InsertStudentRecords(kWarmUpExam, 1, StudentList(1, 1)))
      state.SkipWithError("cannot open the database");
    auto start = Clock::now();
    if (!db.InsertStudentRecords("999", 1, list)) state.SkipWithError("the insert failed");
    const double ourSeconds = Seconds(start);
    db.Close();

    sqlite3* rawDb = RawOpen(CDatabase::DatabasePath(theirs.string()));
    RawInsertOn(rawDb, kWarmUpExam, StudentList(1, 1));
    start = Clock::now();
    RawInsertOn(rawDb, "999", list);
    const double rawSeconds = Seconds(start);
    sqlite3_close(rawDb);

    state.SetIterationTime(ourSeconds);
    console += ourSeconds;
    raw += rawSeconds;
    fs::remove_all(ours);
    fs::remove_all(theirs);
  }
  fs::remove_all(prepared);
  const double n = static_cast<double>(state.iterations());
  state.counters["console_ms"] = console / n * 1e3;
  state.counters["raw_ms"] = raw / n * 1e3;
  state.counters["ratio"] = console / raw;
  state.counters["console_us_per_student"] = console / n / students * 1e6;
}
BENCHMARK(BM_InsertStudentList)
    ->ArgNames({"students", "earlier_exams"})
    ->Args({250, 0})
    ->Args({500, 0})
    ->Args({1000, 0})
    ->Args({2000, 0})
    ->Args({1000, 20})
    ->Args({1000, 50})
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The same list a second time: only its first student is looked up.
void BM_InsertStudentListAlreadyStored(benchmark::State& state) {
  const std::vector<StudentData> list = StudentList(static_cast<int>(state.range(0)), 100000);
  const fs::path folder = MakeTempFolder();
  CDatabase db;
  if (!db.Open(folder.string()) || !db.InsertStudentRecords("7", 1, list))
    state.SkipWithError("cannot prepare the database");
  for (auto _ : state) benchmark::DoNotOptimize(db.InsertStudentRecords("7", 1, list));
  state.SetItemsProcessed(state.iterations() * state.range(0));
  db.Close();
  fs::remove_all(folder);
}
BENCHMARK(BM_InsertStudentListAlreadyStored)->Arg(1000)->Unit(benchmark::kMillisecond);

// Args: journal setting (0 rollback + OFF, 1 WAL + NORMAL, 2 WAL + FULL).
void BM_StudentUpdatePerStatement(benchmark::State& state) {
  static const char* const kSettings[][2] = {
      {"PRAGMA journal_mode = DELETE;", "PRAGMA synchronous = OFF;"},
      {"PRAGMA journal_mode = WAL;", "PRAGMA synchronous = NORMAL;"},
      {"PRAGMA journal_mode = WAL;", "PRAGMA synchronous = FULL;"},
  };
  const auto& setting = kSettings[state.range(0)];
  constexpr int kStudents = 1000;
  constexpr int kUpdates = 2000;
  const fs::path folder = PreparedFolder(0);
  const fs::path file = CDatabase::DatabasePath(folder.string());
  RawInsert(file, "7", StudentList(kStudents, 1));
  sqlite3* db = nullptr;
  Check(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr), db);
  Check(sqlite3_exec(db, setting[0], nullptr, nullptr, nullptr), db);
  Check(sqlite3_exec(db, setting[1], nullptr, nullptr, nullptr), db);
  sqlite3_stmt* st = nullptr;
  Check(sqlite3_prepare_v2(db,
                           "update student_record set student_status = ?, progress = ? "
                           "where exam_id = 7 and uid = ?;",
                           -1, &st, nullptr),
        db);
  int round = 0;
  double seconds = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    for (int i = 0; i < kUpdates; ++i) {
      sqlite3_bind_int(st, 1, (round + i) % 6);
      sqlite3_bind_text(st, 2, std::to_string(round + i).c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(st, 3, 1 + i % kStudents);
      Check(sqlite3_step(st), db);
      sqlite3_reset(st);
    }
    seconds += Seconds(start);
    ++round;
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  fs::remove_all(folder);
  state.counters["us_per_update"] = seconds / (static_cast<double>(state.iterations()) * kUpdates) * 1e6;
}
BENCHMARK(BM_StudentUpdatePerStatement)
    ->ArgName("journal")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

// The console's own student update, on the journal it sets.
void BM_ConsoleStudentUpdate(benchmark::State& state) {
  constexpr int kStudents = 1000;
  const std::vector<StudentData> list = StudentList(kStudents, 1);
  const fs::path folder = MakeTempFolder();
  CDatabase db;
  if (!db.Open(folder.string()) || !db.InsertStudentRecords("7", 1, list))
    state.SkipWithError("cannot prepare the database");
  int i = 0;
  for (auto _ : state) {
    StudentData s = list[static_cast<size_t>(i % kStudents)];
    s.stuSt = i % 6;
    s.progressStr = std::to_string(i);
    benchmark::DoNotOptimize(db.UpdateStudentRecord("7", 1, s));
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
  db.Close();
  fs::remove_all(folder);
}
BENCHMARK(BM_ConsoleStudentUpdate)->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // The database logs a line per batch; keep the figures readable.
  FLAGS_minloglevel = google::GLOG_WARNING;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
