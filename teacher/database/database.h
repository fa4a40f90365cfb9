// The console's local database: exams, the students of each exam, answer
// packages, the seat plan, exams opened for review and the teachers who
// signed in, in <program folder>/database/vudaze.db.
//
// One connection serves every thread. Each operation holds the object's
// lock for its whole length, so a batch insert's transaction never takes in
// statements of other threads. Every value reaches SQLite as a bound
// parameter. Operations either catch a database error (log it, return
// false or an empty result) or let the CSqliteError pass to the caller, as
// each one is documented below.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <string>
#include <utility>
#include <vector>

#include "base/threadsafety.h"
#include "teacher/foundation/dbrecords.h"
#include "teacher/database/sqlitedb.h"

// One answer of a student that the console does not have (see
// teacher/network/missinganswers.h): kept per session until settled.
struct AnswerGapData {
  std::string examIdStr;  // not read back
  std::string examNoStr;
  int32_t uid = 0;
  int32_t kind = 0;
  std::string name;
};

// A session that history.ini says is over though its exam's record may not
// say so (the database took no writes then): the session's exam number, and
// the state and session number its exam's record has after it.
struct SessionOverNote {
  std::string examNo;
  int32_t status = 0;
  int32_t examNum = 0;
};

// What the console could not write and still owes, by kind of record.
struct OwedRecords {
  size_t exams = 0;     // exam records: a session's start, end or reset
  size_t students = 0;  // students: rows of a roster, states, package counts
  size_t uploads = 0;   // answer packages: rows and "uploaded" marks
  size_t Total() const { return exams + students + uploads; }
};

// What keeps the console from its database, told apart by SQLite's result
// codes. Only kDamaged moves a file aside; every other one leaves it where it
// is, for it passes once the disk has room or the other program lets go.
enum class DbTrouble {
  kNone,
  kDiskFull,    // no room on the disk of the console's data
  kIoError,     // the disk failed a read or a write
  kCannotOpen,  // the file or its journal cannot be opened now
  kReadOnly,    // the file or its folder takes no writes
  kHeld,        // another program holds the file
  kDamaged,     // not a database, or it fails its check
  kOther        // any other database error
};

// The trouble a database error stands for.
DbTrouble TroubleOf(const CSqliteError& e);

// What the teacher is told of a trouble: that the console cannot open or
// cannot write its data, and why.
std::string DbTroubleText(DbTrouble trouble);

// What became of a seat a machine claims.
enum class SeatStore {
  kStored,     // in the working table and the plan
  kTaken,      // the number is another machine's
  kNotWritten  // the number is free, but the database took no writes
};

class CDatabase {
 public:
  // The process-wide object; it closes the file at process exit.
  static CDatabase* GetInstance();

  CDatabase();
  ~CDatabase();
  CDatabase(const CDatabase&) = delete;
  CDatabase& operator=(const CDatabase&) = delete;

  // <programFolder>/database/vudaze.db
  static std::string DatabasePath(const std::string& programFolder);

  // Creates the folder, opens the file, checks it, creates and upgrades the
  // tables and removes duplicate student rows. A file that is not a
  // database or fails its check is moved aside (with its journal files, kept
  // beside it under a dated name, SetAsidePath()) and a new one is made. A
  // file held by another program stays and opens. Any other trouble (a full
  // disk, an I/O error, a file that cannot be opened now) leaves the file
  // untouched and the database closed: false, OpenTrouble() says why. False
  // too when the folder cannot be made; operations on a closed database fail
  // with a database error.
  bool Open(const std::string& programFolder) EXCLUDES(m_lock);
  // Folds the write-ahead journal into the file and closes it.
  void Close() EXCLUDES(m_lock);
  bool IsOpen() const EXCLUDES(m_lock);
  // Where the last Open moved a damaged file; empty when it moved none.
  std::string SetAsidePath() const EXCLUDES(m_lock);
  // The database error that made the last Open move the file aside or fail;
  // empty when the file opened well.
  std::string OpenProblem() const EXCLUDES(m_lock);
  // What kept the last Open from the file; kNone when it opened well, kHeld
  // when it opened a file another program holds (its writes are then owed
  // from the start, and its reads fail without the long wait).
  DbTrouble OpenTrouble() const EXCLUDES(m_lock);
  // The newest file an earlier start moved aside, when this Open found no
  // database of its own (none, or an empty file) beside it and so began a
  // new one: what the console held before is in that file, not in this one.
  std::string EarlierSetAsidePath() const EXCLUDES(m_lock);

  // --- writes that fail ---
  // Why the console's writes fail now; kNone once one went through.
  DbTrouble WriteTrouble() const EXCLUDES(m_lock);
  // How long a statement waits now for a file another program holds
  // (kBusyTimeoutMs, or kHeldBusyTimeoutMs while writes fail for a held
  // file); 0 when closed.
  int BusyTimeoutMs() EXCLUDES(m_lock);
  // Called once when writes begin to fail, and again only after one went
  // through in between; on the thread that wrote, with the database's lock
  // held, so it only passes the word on (posts a message). A file held at
  // Open is told by the caller of Open, not here.
  void SetWriteTroubleListener(std::function<void(DbTrouble)> listener) EXCLUDES(m_lock);
  // The records whose writes failed are owed: exam records, the students of
  // a roster, a reset of their connections, student states and package
  // counts, upload rows and marks. They are written before the next write
  // and by WriteOwed, and a later write of the same exam, student or package
  // takes their place. An exam's record owed is what reads of it return, and
  // so are the students' rows owed (a roster's, a state, a count) what the
  // reads of a student's row and of an exam's students return; the upload
  // rows and marks owed are in the reads of an exam's upload rows, its counts
  // and its sessions' figures.
  // The sessions of the exam with an upload row owed.
  std::set<int32_t> OwedUploadSessions(const std::string& examIdStr) const EXCLUDES(m_lock);
  // Number of records still owed.
  size_t OwedCount() const EXCLUDES(m_lock);
  // The records still owed, by kind.
  OwedRecords Owed() const EXCLUDES(m_lock);
  // The exam records still owed.
  std::vector<ExamData> OwedExamRecords() const EXCLUDES(m_lock);
  // Writes what is owed; true when nothing is owed afterwards.
  bool WriteOwed() EXCLUDES(m_lock);
  // Writes what is owed and a change of its own that it takes back, to learn
  // whether the file takes writes now; false (and the trouble noted, but not
  // passed to the listener: the caller tells it) when it does not.
  bool ProbeWrite() EXCLUDES(m_lock);

  // How long one statement waits for a file another program holds before it
  // fails with a database error. Every thread waits on one connection, the
  // window's and the network's too, so this stays short.
  static constexpr int kBusyTimeoutMs = 3000;
  // The wait while writes fail for a held file: each write then fails at
  // once and is owed, rather than stalling the window for the whole bound.
  static constexpr int kHeldBusyTimeoutMs = 100;

  // Creating statements of the tables; errors pass to the caller. A file
  // made before a table existed gains it here.
  void CreateTables() EXCLUDES(m_lock);
  // The look-up indexes beside the tables, made when missing; false after a
  // database error (the tables work without them, only slower).
  bool CreateIndexes() EXCLUDES(m_lock);
  // Adds the columns that older files lack; false after a database error.
  bool UpgradeTables() EXCLUDES(m_lock);

  // --- exams (errors pass unless noted) ---
  bool InsertExamRecord(const ExamData& exam) EXCLUDES(m_lock);  // caught
  ExamData GetExamRecord(const std::string& examIdStr) EXCLUDES(m_lock);
  std::vector<ExamData> GetExamRecords(const std::string& idList) EXCLUDES(m_lock);  // ids joined by ","
  bool GetExamType(const std::string& examIdStr, int32_t& examType) EXCLUDES(m_lock);
  bool UpdateExamRecord(const ExamData& exam) EXCLUDES(m_lock);  // caught
  // With the exam id and session number saved in history.ini: sets
  // curExamNum to the saved number and, when that exam is under way
  // (exam_status 3), copies its record into runningExam. False when no
  // exam id was saved or the exam is not under way. A record under way
  // whose session history.ini says is over (`over`) is no interrupted exam:
  // its record is given the state after that session (owed when the file
  // takes no writes) and the result is false.
  bool CheckRunningExam(const std::string& savedExamIdStr, int32_t savedExamNum, int32_t& curExamNum,
                        ExamData& runningExam, const SessionOverNote& over = {}) EXCLUDES(m_lock);

  // --- students ---
  // Inserts in one transaction every student not yet stored for the exam;
  // true when all are stored afterwards, false (nothing inserted) on an
  // error. Caught.
  bool InsertStudentRecords(const std::string& examIdStr, int32_t examNum, const std::vector<StudentData>& students)
      EXCLUDES(m_lock);
  StudentData GetStudentRecord(const std::string& examIdStr, const std::string& uidStr) EXCLUDES(m_lock);  // caught
  // As GetStudentRecord, but a database error passes to the caller, for
  // callers that must tell a failed read from a student without a row.
  StudentData ReadStudentRecord(const std::string& examIdStr, const std::string& uidStr) EXCLUDES(m_lock);
  std::vector<StudentData> GetStudentRecords(const std::string& examIdStr,
                                             bool unfinishedOnly) EXCLUDES(m_lock);  // caught
  // Writes the student's state; upload_num only ever grows here, as the
  // file channel alone counts the packages (a copy of the row read before a
  // package arrived must not take the count back).
  bool UpdateStudentRecord(const std::string& examIdStr, int32_t examNum,
                           const StudentData& student) EXCLUDES(m_lock);  // caught
  // Counts one answer package received from the student, in one statement,
  // so that packages that arrive at once are all counted, and notes the
  // session number. The row as it is then, with what is owed for it (the
  // count too, when its write failed); an empty record (empty uidStr) when
  // the student has no row. Caught.
  StudentData CountStudentUpload(const std::string& examIdStr, int32_t examNum, const std::string& uidStr)
      EXCLUDES(m_lock);
  bool UpdateExcpStudentRecord(const std::string& examIdStr, const StudentData& student) EXCLUDES(m_lock);  // caught
  bool UpdateStudentConnStatus(const std::string& examIdStr) EXCLUDES(m_lock);                              // caught
  int32_t GetStudentCount(const std::string& examIdStr) EXCLUDES(m_lock);
  int32_t GetStudentCountByStatus(const std::string& examIdStr) EXCLUDES(m_lock);
  int32_t GetStudentCountByExamNum(const std::string& examIdStr, int32_t curExamNum) EXCLUDES(m_lock);
  int32_t GetStudentCountByExamNumStatus(const std::string& examIdStr, int32_t curExamNum) EXCLUDES(m_lock);
  std::string GetPaperName(const std::string& examIdStr) EXCLUDES(m_lock);

  // --- upload records ---
  // True only when this call inserted the row. Caught.
  bool AddUploadRecordExplain(const UploadData& upload) EXCLUDES(m_lock);
  // True also when the row was there already. Caught.
  bool InsertUploadReocrd(const UploadData& upload) EXCLUDES(m_lock);
  std::vector<UploadData> GetUploadRecords(const std::string& examIdStr, bool notUploadedOnly) EXCLUDES(m_lock);
  // The student's package of that exam number has a row marked uploaded.
  // Errors pass.
  bool IsUploadRecordDone(const std::string& examIdStr, const std::string& examNoStr, int32_t uid,
                          const std::string& fileName) EXCLUDES(m_lock);
  UploadCount GetUploadCount(const std::string& examIdStr) EXCLUDES(m_lock);  // (finished, total)
  std::vector<UploadRecord> GetUploadStats(const std::string& examIdStr) EXCLUDES(m_lock);
  bool UpdateUploadRecord(const UploadData& upload) EXCLUDES(m_lock);             // caught
  bool UpdateAllStuLocalUploadRecord(const UploadData& upload) EXCLUDES(m_lock);  // caught
  bool UpdateUploadRecordByExamIdNo(const std::string& examIdStr, const std::string& examNoStr,
                                    const std::string& examNumStr) EXCLUDES(m_lock);  // caught
  bool DeleteAllStuLocalUploadRecord(const UploadData& upload) EXCLUDES(m_lock);      // caught

  // --- seats (errors pass unless noted) ---
  bool GetSeatCountBySeatNo(int32_t seatNo) EXCLUDES(m_lock);
  bool GetSeatSourceCountBySeatNo(int32_t seatNo) EXCLUDES(m_lock);
  bool InsertSeatReocrd(const SeatData& seat) EXCLUDES(m_lock);        // insert caught
  bool InsertSeatRecordSource(const SeatData& seat) EXCLUDES(m_lock);  // insert caught
  // InsertSeatReocrd and, when it stored the seat, InsertSeatRecordSource,
  // telling a number taken from a write that failed. The tests of the number
  // are not caught.
  SeatStore StoreNewSeat(const SeatData& seat) EXCLUDES(m_lock);
  // Seat number of a machine in the working table, 0 when unknown; on the
  // process-wide object.
  static int32_t GetSeatNoByMac(const std::string& macStr);
  int32_t SeatNoByMac(const std::string& macStr) EXCLUDES(m_lock);
  int32_t GetPaperNoBySeatNo(int32_t seatNo) EXCLUDES(m_lock);
  int32_t GetSeatRecordCount() EXCLUDES(m_lock);
  std::vector<SeatData> GetSeatRecords() EXCLUDES(m_lock);
  std::vector<SeatData> GetSeatRecordsOrdered() EXCLUDES(m_lock);
  bool UpdateSeatNo(const std::string& macStr, int32_t seatNo) EXCLUDES(m_lock);        // update caught
  bool UpdateSeatNoSource(const std::string& macStr, int32_t seatNo) EXCLUDES(m_lock);  // update caught
  bool UpdatePaperNo(int32_t seatNo, int32_t paperNo) EXCLUDES(m_lock);                 // caught
  void DeleteSeatRecord(int32_t seatNo) EXCLUDES(m_lock);
  void DeleteSeatRecordSource(int32_t seatNo) EXCLUDES(m_lock);
  // Renumbers the machine of macStr in both seat tables at once: false, and
  // neither table changed, when the number is taken in either table or a
  // database error occurs. Caught.
  bool RenumberSeat(const std::string& macStr, int32_t seatNo) EXCLUDES(m_lock);
  // Deletes the seat from both tables at once; false (nothing deleted) on a
  // database error. Caught.
  bool DeleteSeat(int32_t seatNo) EXCLUDES(m_lock);
  // Deals paper numbers 0..3 over the seat plan in row order.
  void ResetSeatRecordSource() EXCLUDES(m_lock);
  // Copies the seat plan over the working table, matching by MAC address.
  void UpdateSource() EXCLUDES(m_lock);
  void UpdateSourceBySeatNo(int32_t seatNo) EXCLUDES(m_lock);

  // --- review ---
  bool InsertConsultRecord(const ConsultData& consult) EXCLUDES(m_lock);        // caught
  ConsultData GetConsultRecord(const std::string& examIdStr) EXCLUDES(m_lock);  // caught
  bool InsertConsulStudentRecords(const std::string& examIdStr,
                                  const std::vector<ConsultStudentData>& students) EXCLUDES(m_lock);  // caught
  ConsultStudentData GetConsultStudentRecord(const std::string& examIdStr,
                                             const std::string& uidStr) EXCLUDES(m_lock);  // caught
  // As GetConsultStudentRecord; a database error passes to the caller.
  ConsultStudentData ReadConsultStudentRecord(const std::string& examIdStr, const std::string& uidStr) EXCLUDES(m_lock);
  // mode 0 all, 1 connected only, 2 not connected only; count grows by
  // the number of rows.
  std::vector<ConsultStudentData> GetConsultStudentRecords(const std::string& examIdStr, int32_t mode, int32_t& count)
      EXCLUDES(m_lock);
  int32_t GetConsultStudentCount(const std::string& examIdStr) EXCLUDES(m_lock);
  bool UpdateConsultStudentRecord(const std::string& examIdStr,
                                  const ConsultStudentData& student) EXCLUDES(m_lock);  // caught

  // --- answers the console does not have, per session ---
  // True when the gap is stored (also when it was already). Caught.
  bool AddAnswerGap(const AnswerGapData& gap) EXCLUDES(m_lock);
  // True when the gap is no longer stored. Caught.
  bool RemoveAnswerGap(const AnswerGapData& gap) EXCLUDES(m_lock);
  // The session's gaps; errors pass to the caller.
  std::vector<AnswerGapData> ReadAnswerGaps(const std::string& examNoStr) EXCLUDES(m_lock);

  // --- teachers who signed in (at most 10, newest first) ---
  bool InsertUserRecords(const UserData& user) EXCLUDES(m_lock);  // insert caught
  std::vector<UserData> GetUserRecords() EXCLUDES(m_lock);
  int32_t GetUserRecordCount() EXCLUDES(m_lock);
  void DeleteUserRecord(int32_t userId) EXCLUDES(m_lock);

 private:
  // The workers below run with m_lock held: a public operation that needs
  // another one's work calls its worker, never the public entry, since the
  // lock is not reentrant.
  void CreateTablesLocked() REQUIRES(m_lock);
  bool CreateIndexesLocked() REQUIRES(m_lock);
  bool UpgradeTablesLocked() REQUIRES(m_lock);
  void RemoveDuplicateStudents() REQUIRES(m_lock);
  // Opens the file and checks it; the database error that makes it unusable,
  // or nothing when it is ready for the tables.
  std::optional<CSqliteError> OpenAndCheck(const std::string& path) REQUIRES(m_lock);
  void PrepareTables() REQUIRES(m_lock);
  std::vector<SeatData> ReadSeats(CSqliteStatement& query) REQUIRES(m_lock);
  void CopySeatsToWorkingTable(const std::vector<SeatData>& plan) REQUIRES(m_lock);

  // The trouble of the last failed statement, then what a write's outcome
  // makes of the write trouble: told once when writes begin to fail.
  DbTrouble LastFailure() const REQUIRES(m_lock);
  bool NoteWrite(bool written) REQUIRES(m_lock);
  // Owes a record whose write failed; a record written drops the one owed.
  // A write that met a trouble that does not pass is not owed, unless
  // `always` (a write that went through but found no row of a roster owed).
  bool Owing() const REQUIRES(m_lock);
  void OweUpload(const UploadData& upload) REQUIRES(m_lock);
  void OweStudent(const std::string& examIdStr, int32_t examNum, const StudentData& student, bool always = false,
                  bool detached = false) REQUIRES(m_lock);
  void OweUploadCount(const std::string& examIdStr, int32_t examNum, const std::string& uidStr, bool always = false)
      REQUIRES(m_lock);
  void OweExam(const ExamData& exam) REQUIRES(m_lock);
  void OweRoster(const std::string& examIdStr, int32_t examNum, const std::vector<StudentData>& students)
      REQUIRES(m_lock);
  void OweConnReset(const std::string& examIdStr) REQUIRES(m_lock);
  // True when the student is in a roster owed: his row is not there yet, so
  // a write of it finds nothing to change.
  bool InOwedRoster(const std::string& examIdStr, const std::string& uidStr) const REQUIRES(m_lock);
  // The exam's record as last written; the owed one when there is one.
  ExamData ExamRecordLocked(const std::string& examIdStr) REQUIRES(m_lock);
  // A student's row as last written: the file's row (empty when it has none)
  // with the records owed for him laid over, as writing them would leave it.
  StudentData WithOwed(const std::string& examIdStr, const std::string& uidStr, StudentData row) const REQUIRES(m_lock);
  // Something is owed for the exam's students.
  bool StudentsOwed(const std::string& examIdStr) const REQUIRES(m_lock);
  // The exam's rows read from the file with what is owed laid over, the
  // roster's students without a row yet added, in the order of the read.
  std::vector<StudentData> RowsWithOwed(const std::string& examIdStr, std::vector<StudentData> rows,
                                        bool unfinishedOnly) const REQUIRES(m_lock);
  // The exam's upload rows as the file holds them with the rows and marks
  // owed laid over, in session order; errors pass.
  std::vector<UploadData> UploadRowsWithOwed(const std::string& examIdStr) REQUIRES(m_lock);
  bool UpdateExamRecordLocked(const ExamData& exam) REQUIRES(m_lock);
  // Writes what is owed before a write of its own; false when it failed.
  bool WriteOwedLocked() REQUIRES(m_lock);

  // A student's row owed: the session and state of its last failed write
  // (detached: the row leaves its session, as a given-up session's do), and
  // the packages counted meanwhile.
  struct OwedStudent {
    std::optional<std::pair<int32_t, StudentData>> state;
    bool detached = false;
    int32_t countedSession = 0;
    int counted = 0;
  };
  // Students of an exam whose rows were not inserted, with their session.
  struct OwedRoster {
    int32_t examNum = 0;
    std::vector<StudentData> students;
  };
  using StudentKey = std::pair<std::string, std::string>;  // exam id, uid
  using UploadKey = std::tuple<int32_t, int32_t, int32_t, std::string, std::string>;

  mutable Mutex m_lock;
  CSqliteDb m_db GUARDED_BY(m_lock);
  std::string m_folder GUARDED_BY(m_lock);
  std::string m_setAsidePath GUARDED_BY(m_lock);
  std::string m_openProblem GUARDED_BY(m_lock);
  DbTrouble m_openTrouble GUARDED_BY(m_lock) = DbTrouble::kNone;
  std::string m_earlierSetAside GUARDED_BY(m_lock);
  DbTrouble m_writeTrouble GUARDED_BY(m_lock) = DbTrouble::kNone;
  std::function<void(DbTrouble)> m_writeTroubleListener GUARDED_BY(m_lock);
  bool m_tellTrouble GUARDED_BY(m_lock) = true;
  std::map<UploadKey, UploadData> m_owedUploads GUARDED_BY(m_lock);
  std::map<StudentKey, OwedStudent> m_owedStudents GUARDED_BY(m_lock);
  std::map<int32_t, ExamData> m_owedExams GUARDED_BY(m_lock);
  std::map<std::string, OwedRoster> m_owedRosters GUARDED_BY(m_lock);
  std::set<std::string> m_owedConnResets GUARDED_BY(m_lock);
  // The write trouble was told at Open (a held file) and is not told again.
  bool m_troubleTold GUARDED_BY(m_lock) = false;
};

// What the teacher is told when a read he asked for failed.
inline constexpr const char* kDatabaseRetryText = "本地数据库暂时无法读取，请稍后重试";

// Logs a read that failed: "<what> failed, database error: <message>".
void LogReadError(const char* what, const CSqliteError& e);

// Runs a read of the database for a caller that goes on without it: a
// database error is logged and gives no value, so that a failed read is never
// taken for an empty answer.
template <typename Read>
auto TryRead(const char* what, Read read) -> std::optional<decltype(read())> {
  try {
    return read();
  } catch (const CSqliteError& e) {
    LogReadError(what, e);
    return std::nullopt;
  }
}
