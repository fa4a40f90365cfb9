/*
 * Keeps the console's exam, student, upload, seat, review and sign-in records in one SQLite file
 * and goes on working while that file takes no writes. Open checks the file, moves a damaged one
 * aside and makes a new one, but leaves a full, held or unreadable one where it is. Exam, roster,
 * student state and upload writes first try to store what is owed, then run their own statement,
 * and on a passing failure put their record into the owed collections in memory. Many reads lay
 * those owed records over the rows of the file, so callers see what was last asked to be stored.
 * The error code of a failed write travels in a thread-local variable from the catch to the code
 * that decides whether the record is owed and the teacher told, so that decision has to follow on
 * the same thread before another error is logged. The methods ending in Locked expect m_lock to be
 * held already.
 */
#include "teacher/database/database.h"

#include <glog/logging.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <system_error>

#include "protocol/examstate.h"

namespace {

// seat_no and upload_num are not created here: UpgradeTablesLocked adds them, to a new file as
// well as to an older one. They therefore stand after exam_type, and a statement that fills a
// whole row has to name its columns instead of relying on their order.
const char* const kCreateStudentRecord =
    "create table if not exists student_record ("
    "id integer primary key autoincrement,"
    "exam_id integer,"
    "exam_num integer,"
    "uid integer,"
    "uname varchar(255),"
    "real_name varchar(255),"
    "class_name varchar(255),"
    "paper_name varchar(255),"
    "ip varchar(255),"
    "conn_status integer,"
    "student_status integer,"
    "student_flag integer,"
    "handle_status integer,"
    "tran_status integer,"
    "progress varchar(255),"
    "exam_type integer"
    ");";

// No constraint keeps exam_id unique; InsertExamRow adds a row on each call. exam_type stands
// last, which is also where UpgradeTablesLocked puts it in an older file, so the positional insert
// fits both.
const char* const kCreateExamRecord =
    "create table if not exists exam_record ("
    "id integer primary key autoincrement,"
    "exam_id integer,"
    "exam_num integer,"
    "exam_no varchar(255),"
    "exam_status integer,"
    "is_download integer,"
    "finish_num integer,"
    "total_num integer,"
    "exam_type integer"
    ");";

// status is 0 while a package is pending and 1 once it is uploaded. Nothing in the table forbids
// duplicates: the code counts matching rows with CountUploads before it inserts.
const char* const kCreateUploadRecord =
    "create table if not exists upload_record ("
    "id integer primary key autoincrement,"
    "exam_id integer,"
    "exam_num integer,"
    "exam_no varchar(255),"
    "uid integer,"
    "file_name varchar(255),"
    "upload_dir varchar(255),"
    "upload_type integer,"
    "status integer"
    ");";

// The working table, from which seat and paper numbers are looked up. Seat numbers are kept unique
// by a look-up before each insert or renumbering, not by the table.
const char* const kCreateSeatRecord =
    "create table if not exists seat_record ("
    "id integer primary key autoincrement,"
    "seat_no integer,"
    "paper_no integer,"
    "ip_addr varchar(255),"
    "mac_addr varchar(255)"
    ");";

// The seat plan, with the same columns as the working table so that ReadSeats can read both.
// UpdateSource carries its rows over to the working table by MAC address.
const char* const kCreateSeatRecordSource =
    "create table if not exists seat_record_source ("
    "id integer primary key autoincrement,"
    "seat_no integer,"
    "paper_no integer,"
    "ip_addr varchar(255),"
    "mac_addr varchar(255)"
    ");";

// InsertConsultRecord fills this table by position, so a change in the order of the columns has to
// be made there too.
const char* const kCreateConsultRecord =
    "create table if not exists consult_record ("
    "id integer primary key autoincrement,"
    "exam_id integer,"
    "exam_name varchar(255),"
    "paper_name varchar(255),"
    "is_download integer"
    ");";

// InsertConsulStudentRecords fills this table by position: NULL for id, then nine values in this
// order.
const char* const kCreateConsultStudentRecord =
    "create table if not exists consult_student_record ("
    "id integer primary key autoincrement,"
    "exam_id integer,"
    "uid integer,"
    "class_id integer,"
    "uname varchar(255),"
    "real_name varchar(255),"
    "class_name varchar(255),"
    "paper_name varchar(255),"
    "ip varchar(255),"
    "conn_status integer"
    ");";

// Finds a student of an exam without reading the whole table: the batch
// insert looks up every student of its list, the file channel one student
// per received package.
const char* const kCreateStudentIndex =
    "create index if not exists student_record_exam_uid on student_record (exam_id, uid);";

// Rows come in the order of signing in; InsertUserRecords drops the first one when the table is
// full. ProbeWrite uses the table too, for a row it inserts and deletes within one transaction.
const char* const kCreateUserRecord =
    "create table if not exists user_record ("
    "id integer primary key autoincrement,"
    "user_id integer,"
    "uname varchar(255),"
    "real_name varchar(255),"
    "picture varchar(255)"
    ");";

// Answers of a student that the console does not have, per session (see
// teacher/network/missinganswers.h).
const char* const kCreateAnswerGapRecord =
    "create table if not exists answer_gap_record ("
    "id integer primary key autoincrement,"
    "exam_id integer,"
    "exam_no varchar(255),"
    "uid integer,"
    "kind integer,"
    "name varchar(255)"
    ");";

// A student of a finished answer sheet has this test-progress value.
const int kFinishedAnswering = 5;
// InsertUserRecords compares the row count with this value for equality before it inserts, so the
// table stays at ten rows as long as rows are added one at a time through that method.
const int kMaxUsers = 10;

// Decimal prefix of a text, 0 when it does not start with a number.
int32_t ToInt(const std::string& text) { return static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10)); }

// Cuts a list at its commas and trims blanks and tabs from each piece. "1, 2,,3" gives "1", "2",
// "" and "3", and an empty list gives one empty piece, so the result holds at least one id and
// GetExamRecords never builds an empty "in ()".
std::vector<std::string> SplitIds(const std::string& idList) {
  std::vector<std::string> ids;
  std::string::size_type start = 0;
  while (true) {
    std::string::size_type comma = idList.find(',', start);
    // Without a further comma the piece runs to the end of the list.
    std::string id = idList.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    const char* blanks = " \t";
    std::string::size_type first = id.find_first_not_of(blanks);
    std::string::size_type last = id.find_last_not_of(blanks);
    // A piece of nothing but blanks stays in the list as an empty text, which keeps the number of
    // pieces equal to the number of commas plus one.
    ids.push_back(first == std::string::npos ? std::string() : id.substr(first, last - first + 1));
    // The last piece has been stored by now; going on would start again at position 0, since npos
    // + 1 wraps around.
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return ids;
}

// A count of 3 gives "?,?,?". The ids themselves are bound to these marks and never become part of
// the SQL text.
std::string Placeholders(size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) text += i == 0 ? "?" : ",?";
  return text;
}

// Reads by column name, so it does not matter that files differ in where the later columns stand.
// uidStr comes from std::to_string and is never empty for a row that was read; WithOwed and
// CountStudentUpload take an empty uidStr as the sign that there was no row.
StudentData ReadStudent(const CSqliteStatement& row) {
  StudentData s;
  s.examNumStr = std::to_string(row.GetInt("exam_num"));
  s.uidStr = std::to_string(row.GetInt("uid"));
  s.unameStr = row.GetText("uname");
  s.realNameStr = row.GetText("real_name");
  s.classNameStr = row.GetText("class_name");
  s.paperStr = row.GetText("paper_name");
  s.ipStr = row.GetText("ip");
  s.connSt = row.GetInt("conn_status");
  s.stuSt = row.GetInt("student_status");
  s.flagSt = row.GetInt("student_flag");
  s.handleSt = row.GetInt("handle_status");
  s.tranSt = row.GetInt("tran_status");
  s.progressStr = row.GetText("progress");
  s.seatNo = row.GetInt("seat_no");
  s.uploadNum = row.GetInt("upload_num");
  s.examtype = row.GetInt("exam_type");
  return s;
}

// The state's columns as a write of the state leaves them (the package
// count aside: each write decides its own).
void CopyStateColumns(StudentData& row, const StudentData& s) {
  // These columns have to match what the student updates write. A state column added to the SQL
  // but not here would read differently while the state is owed than after it is stored.
  row.ipStr = s.ipStr;
  row.connSt = s.connSt;
  row.stuSt = s.stuSt;
  row.flagSt = s.flagSt;
  row.handleSt = s.handleSt;
  row.tranSt = s.tranSt;
  row.progressStr = s.progressStr;
  row.seatNo = s.seatNo;
  row.examtype = s.examtype;
}

// A roster's student as his row reads once it is inserted: the columns
// only, nothing the exam room keeps beside them.
StudentData RosterRow(int32_t examNum, const StudentData& s) {
  // Has to give what ReadStudent would give after BindNewStudent stored the same student, because
  // WithOwed shows this row in place of one the file does not hold yet.
  StudentData row;
  row.examNumStr = std::to_string(examNum);
  // The insert stores the number, so the text takes the same way through it: "007" becomes "7", as
  // it would be read back from the file.
  row.uidStr = std::to_string(ToInt(s.uidStr));
  row.unameStr = s.unameStr;
  row.realNameStr = s.realNameStr;
  row.classNameStr = s.classNameStr;
  row.paperStr = s.paperStr;
  CopyStateColumns(row, s);
  row.uploadNum = s.uploadNum;
  return row;
}

// What a write of the student's state makes of his row (WriteStudentState,
// or WriteDetachedState when the row leaves its session).
void LayStateOver(StudentData& row, int32_t examNum, const StudentData& s, bool detached) {
  // A detached row has its exam_num emptied in the file; here it is shown as session 0.
  row.examNumStr = std::to_string(detached ? 0 : examNum);
  CopyStateColumns(row, s);
  // Mirrors the two update statements. With 3 packages in the row and 2 in the state, an attached
  // row keeps 3, while a detached one takes the 2 as given.
  row.uploadNum = detached ? s.uploadNum : std::max(row.uploadNum, s.uploadNum);
  // The statement for a detached row does not set paper_name, so the row keeps the name it had.
  if (!detached) row.paperStr = s.paperStr;
}

// is_download is written as 1 or 0, and any other non-zero value would read as true as well.
ExamData ReadExam(const CSqliteStatement& row) {
  ExamData e;
  e.exam_id = row.GetInt("exam_id");
  e.exam_num = row.GetInt("exam_num");
  e.exam_no = row.GetText("exam_no");
  e.exam_status = row.GetInt("exam_status");
  e.is_download = row.GetInt("is_download") != 0;
  e.finish_num = row.GetInt("finish_num");
  e.total_num = row.GetInt("total_num");
  e.exam_type = row.GetInt("exam_type");
  return e;
}

// Rows read here and rows held in m_owedUploads have the same type, so UploadRowsWithOwed can mix
// them in one list.
UploadData ReadUpload(const CSqliteStatement& row) {
  UploadData u;
  u.exam_id = row.GetInt("exam_id");
  u.exam_num = row.GetInt("exam_num");
  u.exam_no = row.GetText("exam_no");
  u.uid = row.GetInt("uid");
  u.file_name = row.GetText("file_name");
  u.upload_dir = row.GetText("upload_dir");
  u.upload_type = row.GetInt("upload_type");
  u.status = row.GetInt("status");
  return u;
}

// exam_id is left at 0: the callers know the exam they asked for.
ConsultData ReadConsult(const CSqliteStatement& row) {
  ConsultData c;
  c.exam_name = row.GetText("exam_name");
  c.paper_name = row.GetText("paper_name");
  c.is_download = row.GetInt("is_download");
  return c;
}

// The class id is stored but not read back: classId keeps the value a new ConsultStudentData has.
ConsultStudentData ReadConsultStudent(const CSqliteStatement& row) {
  ConsultStudentData s;
  s.uid = row.GetInt("uid");
  s.unameStr = row.GetText("uname");
  s.realNameStr = row.GetText("real_name");
  s.classNameStr = row.GetText("class_name");
  s.paperStr = row.GetText("paper_name");
  s.ipStr = row.GetText("ip");
  s.connSt = row.GetInt("conn_status");
  return s;
}

// Log text for the record at which a batch insert stopped; InsertMissing builds it only after an
// error.
std::string DumpStudent(const std::string& examIdStr, int32_t examNum, const StudentData& s) {
  std::ostringstream out;
  out << "[examIdStr: " << examIdStr << "] "
      << "[examNum: " << examNum << "] "
      << "[uidStr: " << s.uidStr << "]"
      << "[unameStr: " << s.unameStr << "] "
      << "[realNameStr: " << s.realNameStr << "]"
      << "[classNameStr: " << s.classNameStr << "] "
      << "[paperStr: " << s.paperStr << "] "
      << "[ipStr: " << s.ipStr << "] "
      << "[connSt: " << s.connSt << "] "
      << "[stuSt: " << s.stuSt << "] "
      << "[handleSt: " << s.handleSt << "] "
      << "[tranSt: " << s.tranSt << " ]"
      << "[progressStr: " << s.progressStr << "] "
      << "[seatNo: " << s.seatNo << "] "
      << "[uploadNum: " << s.uploadNum << "] "
      << "[examtype: " << s.examtype << "] ";
  return out.str();
}

// The review counterpart of DumpStudent, also used only when a batch insert fails.
std::string DumpConsultStudent(const std::string& examIdStr, const ConsultStudentData& s) {
  std::ostringstream out;
  out << "[examIdStr: " << examIdStr << "] "
      << "[uid: " << s.uid << "]"
      << "[unameStr: " << s.unameStr << "] "
      << "[realNameStr: " << s.realNameStr << "]"
      << "[classNameStr: " << s.classNameStr << "] "
      << "[paperStr: " << s.paperStr << "] "
      << "[ipStr: " << s.ipStr << "] "
      << "[connSt: " << s.connSt << "] ";
  return out.str();
}

// The columns that hold a student's state in the exam room, ip to
// upload_num, bound in table order from position `first` on.
void BindStudentState(CSqliteStatement& st, int first, const StudentData& s) {
  // Nine values take the positions first to first + 8. The updates start at 2 and go on at 11; the
  // insert starts at 8 and goes on at 17. A value added here shifts the numbers of each caller.
  st.Bind(first, s.ipStr)
      .Bind(first + 1, s.connSt)
      .Bind(first + 2, s.stuSt)
      .Bind(first + 3, s.flagSt)
      .Bind(first + 4, s.handleSt)
      .Bind(first + 5, s.tranSt)
      .Bind(first + 6, s.progressStr)
      .Bind(first + 7, s.seatNo)
      .Bind(first + 8, s.uploadNum);
}

// The log text of a student's state that the updates of a student write.
std::string StudentStateText(const std::string& examIdStr, const StudentData& s) {
  std::ostringstream out;
  out << " item.ipStr:" << s.ipStr << " item.connSt: " << s.connSt << " item.stuSt: " << s.stuSt
      << " item.handleSt: " << s.handleSt << " item.tranSt: " << s.tranSt << " item.progressStr: " << s.progressStr
      << " examIdStr: " << examIdStr << " item.uidStr: " << s.uidStr << " item.uploadNum: " << s.uploadNum;
  return out.str();
}

// Binds values to positions 1, 2, ... in order.
template <typename... Values>
CSqliteStatement& BindAll(CSqliteStatement& st, const Values&... values) {
  // The position is raised before each bind, and the comma fold runs from left to right, so the
  // first value goes to position 1, where SQLite starts counting.
  int pos = 0;
  (st.Bind(++pos, values), ...);
  return st;
}

// A compiled statement with values bound to positions 1, 2, ... in order.
template <typename... Values>
CSqliteStatement Query(CSqliteDb& db, const std::string& sql, const Values&... values) {
  // An id bound as text still matches an integer column: SQLite applies the column's numeric
  // affinity to the text before it compares, so "12" finds 12.
  CSqliteStatement st = db.Compile(sql);
  BindAll(st, values...);
  return st;
}

// Compiles, binds and runs a statement that returns no rows.
template <typename... Values>
void Execute(CSqliteDb& db, const std::string& sql, const Values&... values) {
  Query(db, sql, values...).Execute();
}

// Every row of a query, each read by `read`.
template <typename Read>
auto ReadAll(CSqliteStatement query, Read read) {
  // The element type is whatever the reader returns, so one loop serves each record type. An error
  // while stepping passes to the caller and the rows read so far are dropped.
  std::vector<decltype(read(query))> records;
  while (query.Step()) records.push_back(read(query));
  return records;
}

// What `read` makes of the last row of a query; `none` when there is no row.
template <typename Read, typename Record>
Record ReadLast(CSqliteStatement query, Read read, Record none) {
  // When several rows match, each overwrites the one before and the last wins. That is how
  // duplicates in tables without a unique key are resolved on reading.
  Record last = std::move(none);
  while (query.Step()) last = read(query);
  return last;
}

// The result cannot tell a missing row from a row that holds the value of none.
int32_t LastInt(CSqliteStatement query, const char* column, int32_t none) {
  auto read = [column](const CSqliteStatement& row) { return row.GetInt(column); };
  return ReadLast(std::move(query), read, none);
}

// A "select count(*) as num ..." with its values bound.
template <typename... Values>
int32_t Count(CSqliteDb& db, const std::string& sql, const Values&... values) {
  // The SQL has to name its count "num", since the value is read by that name.
  return LastInt(Query(db, sql, values...), "num", 0);
}

// How an operation writes a database error to the log; each one keeps the
// wording it has always had.
enum class ErrorLine {
  Msg,        // "<operation> error! error msg: <message>"
  Message,    // "<operation> error! error message: <message>"
  TwoLines,   // "<operation> error", then "error message: <message>"
  MsgCapital  // "<operation> Error! error msg：<message>"
};

// The result code of the last database error logged on this thread: the
// operations catch their errors, and the one that wrote learns from this why
// its write failed.
thread_local int tLastFailure = SQLITE_OK;

// Each write whose failure may be owed has to be caught through here: LastFailure learns the cause
// from the code stored now. Success does not clear the code, so it has a meaning only right after
// a failure.
void LogError(const char* operation, ErrorLine form, const CSqliteError& e) {
  tLastFailure = e.Code();
  switch (form) {
    case ErrorLine::Msg:
      LOG(INFO) << operation << " error! error msg: " << e.Message();
      break;
    case ErrorLine::Message:
      LOG(INFO) << operation << " error! error message: " << e.Message();
      break;
    case ErrorLine::TwoLines:
      LOG(INFO) << operation << " error";
      LOG(INFO) << "error message: " << e.Message();
      break;
    case ErrorLine::MsgCapital:
      LOG(INFO) << operation << " Error! error msg：" << e.Message();
      break;
  }
}

// The result of work; after a database error, the error line and fallback.
template <typename Result, typename Work>
Result Caught(CSqliteDb& db, const char* operation, ErrorLine form, Result fallback, Work work) {
  // Only CSqliteError is turned into the fallback; any other exception passes on to the caller.
  try {
    return work(db);
  } catch (const CSqliteError& e) {
    LogError(operation, form, e);
    return fallback;
  }
}

// As Caught, with work between the lines "<operation> begin" and
// "<operation> end".
template <typename Result, typename Work>
Result CaughtTraced(CSqliteDb& db, const char* operation, ErrorLine form, Result fallback, Work work) {
  // When work throws, the "end" line is skipped and the error line stands in its place, so "begin"
  // without "end" in the log marks a failed operation.
  return Caught(db, operation, form, std::move(fallback), [&](CSqliteDb& db) -> Result {
    LOG(INFO) << operation << " begin";
    Result result = work(db);
    LOG(INFO) << operation << " end";
    return result;
  });
}

// Runs one statement: true and "<operation> success", or the error line and
// false.
template <typename... Values>
bool ExecuteCaught(CSqliteDb& db, const char* operation, ErrorLine form, const std::string& sql,
                   const Values&... values) {
  // Success means that SQLite ran the statement, not that a row changed: an update or delete that
  // matches nothing returns true too.
  return Caught(db, operation, form, false, [&](CSqliteDb& db) {
    Execute(db, sql, values...);
    LOG(INFO) << operation << " success";
    return true;
  });
}

// The statement of a student update, between the lines it has always
// logged.
template <typename BindValues>
void ExecuteDml(CSqliteDb& db, const std::string& sql, BindValues bindValues) {
  CSqliteStatement st = db.Compile(sql);
  LOG(INFO) << "compileStatement end";
  bindValues(st);
  LOG(INFO) << "execDML begin";
  st.Execute();
  LOG(INFO) << "execDML end";
}

// Inserts in one transaction each record of an exam that `existsSql` (exam
// id and uid bound) does not find. On a database error nothing is inserted
// and the error is logged with the record being stored, if one was reached.
template <typename Record, typename UidOf, typename BindRecord, typename Dump>
bool InsertMissing(CSqliteDb& db, const char* operation, const std::string& examIdStr,
                   const std::vector<Record>& records, const char* existsSql, const char* insertSql, UidOf uidOf,
                   BindRecord bindRecord, Dump dump) {
  // Remembers the record in hand so that the catch block, outside the loop, can log it.
  const Record* current = nullptr;
  try {
    // Opened before the first look-up, so the checks and the inserts form one unit. Leaving the
    // block without Commit undoes the rows inserted so far.
    CSqliteTransaction tx(db);
    CSqliteStatement exists = db.Compile(existsSql);
    CSqliteStatement insert = db.Compile(insertSql);
    for (const Record& r : records) {
      current = &r;
      exists.Bind(1, examIdStr).Bind(2, uidOf(r));
      // The look-up runs in the same transaction and sees the rows just inserted, so a student
      // listed twice is stored once.
      const bool stored = exists.Step() && exists.GetInt("uid") > 0;
      // SQLite refuses to bind new values to a statement that has been stepped and not reset, so
      // both statements are reset before the next record uses them.
      exists.Reset();
      if (stored) continue;
      bindRecord(insert, r);
      insert.Execute();
      insert.Reset();
    }
    // All records have been stored by now; if Commit fails, the last of them is not to be logged
    // as the culprit.
    current = nullptr;
    tx.Commit();
    LOG(INFO) << operation << " success";
    return true;
  } catch (const CSqliteError& e) {
    LogError(operation, ErrorLine::TwoLines, e);
    LOG(INFO) << "student item:";
    LOG(INFO) << (current != nullptr ? dump(*current) : "");
    return false;
  }
}

// Both seat tables log their inserts as "InsertSeatReocrd".
bool InsertSeat(CSqliteDb& db, const char* sql, const SeatData& seat) {
  // The SQL passed in has to take seat number, paper number, IP address and MAC address in this
  // order.
  return ExecuteCaught(db, "InsertSeatReocrd", ErrorLine::TwoLines, sql, seat.seat_no, seat.paper_no, seat.ip_addr,
                       seat.mac_addr);
}

// Defines when two upload rows are the same package: equal exam, session, student and exam number,
// and a file name that differs at most in the case of ASCII letters. UploadKey with Lowered is the
// same rule for the owed rows, and the two have to stay alike.
int32_t CountUploads(CSqliteDb& db, const UploadData& u) {
  return Count(db,
               "select count(*) as num from upload_record where exam_id = ? and exam_num = ? "
               "and uid = ? and exam_no = ? and file_name = ? collate nocase;",
               u.exam_id, u.exam_num, u.uid, u.exam_no, u.file_name);
}

bool SeatNoTaken(CSqliteDb& db, int32_t seatNo) {
  return Count(db, "select count(*) as num from seat_record where seat_no = ?;", seatNo) > 0;
}

bool SourceSeatNoTaken(CSqliteDb& db, int32_t seatNo) {
  return Count(db, "select count(*) as num from seat_record_source where seat_no = ?;", seatNo) > 0;
}

// Does not look for an existing row; callers check with CountUploads first.
void InsertUploadRow(CSqliteDb& db, const UploadData& u) {
  Execute(db, "insert into upload_record values(NULL,?,?,?,?,?,?,?,?);", u.exam_id, u.exam_num, u.exam_no, u.uid,
          u.file_name, u.upload_dir, u.upload_type, u.status);
}

// Setting the mark again on a row that already has it leaves the row as it was, so an owed mark
// may be written more than once.
void MarkUploaded(CSqliteDb& db, const UploadData& u) {
  Execute(db,
          "update upload_record set status = 1 where exam_id = ? and exam_num = ? "
          "and uid = ? and file_name = ?;",
          u.exam_id, u.exam_num, u.uid, u.file_name);
}

// Returns true both for a row inserted now and for one that was there before. A caller that has to
// know which it was counts first, as AddUploadRecordExplain does.
bool InsertUpload(CSqliteDb& db, const UploadData& u) {
  return Caught(db, "InsertUploadReocrd", ErrorLine::TwoLines, false, [&](CSqliteDb& db) {
    if (CountUploads(db, u) > 0) {
      LOG(INFO) << "InsertUploadReocrd return, uid=" << u.uid << ", exam_num=" << u.exam_num
                << ", exam_id=" << u.exam_id << ", exam_no=" << u.exam_no << ", uploadDir=" << u.upload_dir;
      return true;
    }
    InsertUploadRow(db, u);
    LOG(INFO) << "InsertUploadReocrd success";
    return true;
  });
}

// The state of a student as the exam room last had it; upload_num only
// grows.
void WriteStudentState(CSqliteDb& db, const std::string& examIdStr, int32_t examNum, const StudentData& s) {
  // With 5 packages stored and 3 in the state, the maximum keeps 5, so a state older than the
  // count does not lower it. ifnull is needed because upload_num is null in rows older than the
  // column, and SQLite's max of null and a number is null. A student without a row changes nothing
  // and raises no error, which is why UpdateStudentRecord asks InOwedRoster afterwards.
  ExecuteDml(db,
             "update student_record set exam_num = ?,ip = ?,conn_status = ?,student_status = ?,"
             "student_flag = ?,handle_status = ?,tran_status = ?,progress = ?,seat_no = ?,"
             "upload_num = max(ifnull(upload_num, 0), ?),paper_name = ?,exam_type = ? "
             "where exam_id = ? and uid = ?;",
             [&](CSqliteStatement& st) {
               st.Bind(1, examNum);
               // Takes positions 2 to 10, from ip to upload_num.
               BindStudentState(st, 2, s);
               st.Bind(11, s.paperStr).Bind(12, s.examtype).Bind(13, ToInt(examIdStr)).Bind(14, ToInt(s.uidStr));
             });
}

// The addition happens inside SQL, so no earlier read of the count is needed. Without ifnull a
// null count would stay null however much is added. A student without a row is passed over
// silently.
void AddToUploadCount(CSqliteDb& db, const std::string& examIdStr, int32_t examNum, const std::string& uidStr,
                      int count) {
  Execute(db,
          "update student_record set exam_num = ?, upload_num = ifnull(upload_num, 0) + ? "
          "where exam_id = ? and uid = ?;",
          examNum, count, ToInt(examIdStr), ToInt(uidStr));
}

// A student's row leaves its session: exam_num is emptied.
void WriteDetachedState(CSqliteDb& db, const std::string& examIdStr, const StudentData& s) {
  // Unlike WriteStudentState this sets upload_num to the given value, lower or not, and leaves
  // paper_name alone. For that reason the exam type stands at position 11 here and at 12 there.
  ExecuteDml(db,
             "update student_record set exam_num = ?,ip = ?,conn_status = ?,student_status = ?,"
             "student_flag = ?,handle_status = ?,tran_status = ?,progress = ?,seat_no = ?,"
             "upload_num = ?,exam_type = ? where exam_id = ? and uid = ?;",
             [&](CSqliteStatement& st) {
               // SQLite keeps an empty text as text even in an integer column, so the row equals
               // no session number and drops out of the counts made by exam_num.
               st.Bind(1, std::string());
               BindStudentState(st, 2, s);
               st.Bind(11, s.examtype).Bind(12, ToInt(examIdStr)).Bind(13, ToInt(s.uidStr));
             });
}

void ResetConnections(CSqliteDb& db, const std::string& examIdStr) {
  Execute(db, "update student_record set conn_status = ? where exam_id = ?;", 0, ToInt(examIdStr));
}

// Updates each row with this exam_id. When there is none the statement still succeeds without
// writing anything; WriteOwedExam therefore counts first.
void WriteExamRow(CSqliteDb& db, const ExamData& exam) {
  CSqliteStatement st = db.Compile(
      "update exam_record set exam_num = ?,exam_no = ?,exam_status = ?,is_download = ?,"
      "finish_num = ?,total_num = ?, exam_type = ?where exam_id = ? ;");
  // Bound in the order of the marks, which puts exam_id last, after the columns being set.
  BindAll(st, exam.exam_num, exam.exam_no, exam.exam_status, exam.is_download ? 1 : 0, exam.finish_num,
          exam.total_num, exam.exam_type, exam.exam_id);
  LOG(INFO) << "exec DML begin";
  st.Execute();
  LOG(INFO) << "exec DML end";
}

// Filled by position: NULL lets SQLite choose the id, and the eight values follow the order of the
// table's columns.
void InsertExamRow(CSqliteDb& db, const ExamData& exam) {
  Execute(db, "insert into exam_record values(NULL,?,?,?,?,?,?,?,?);", exam.exam_id, exam.exam_num, exam.exam_no,
          exam.exam_status, exam.is_download ? 1 : 0, exam.finish_num, exam.total_num, exam.exam_type);
}

// An exam's record owed, whether its insert or a later update failed: the
// row is made when it is not there.
void WriteOwedExam(CSqliteDb& db, const ExamData& exam) {
  // The update alone would report success on a table without the row and the record would be lost,
  // so the row is looked for first.
  if (Count(db, "select count(*) as num from exam_record where exam_id = ?;", exam.exam_id) > 0)
    WriteExamRow(db, exam);
  else
    InsertExamRow(db, exam);
}

// Both conditions are the columns of the student_record_exam_uid index, so the look-up for each
// student of a roster does not read the whole table.
const char* const kStudentExistsSql = "select uid from student_record where exam_id = ? and uid = ? limit 1;";
// The columns are named because seat_no and upload_num stand at the end of the table but in the
// middle of this list.
const char* const kInsertStudentSql =
    "insert into student_record (exam_id, exam_num, uid, uname, real_name, class_name, "
    "paper_name, ip, conn_status, student_status, student_flag, handle_status, "
    "tran_status, progress, seat_no, upload_num, exam_type) "
    "values(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?);";

// Seven values go to positions 1 to 7, the state to 8 to 16 and the exam type to 17, matching the
// seventeen columns of kInsertStudentSql.
void BindNewStudent(CSqliteStatement& insert, const std::string& examIdStr, int32_t examNum, const StudentData& s) {
  BindAll(insert, examIdStr, examNum, ToInt(s.uidStr), s.unameStr, s.realNameStr, s.classNameStr, s.paperStr);
  BindStudentState(insert, 8, s);
  insert.Bind(17, s.examtype);
}

// Inserts the students of a roster not yet stored; errors pass.
void InsertRosterRows(CSqliteDb& db, const std::string& examIdStr, int32_t examNum,
                      const std::vector<StudentData>& students) {
  // Follows the same rule as InsertMissing but opens no transaction and catches nothing:
  // WriteOwedLocked runs it inside its own transaction, where an error has to undo the other owed
  // records as well.
  CSqliteStatement exists = db.Compile(kStudentExistsSql);
  CSqliteStatement insert = db.Compile(kInsertStudentSql);
  for (const StudentData& s : students) {
    exists.Bind(1, examIdStr).Bind(2, ToInt(s.uidStr));
    const bool stored = exists.Step() && exists.GetInt("uid") > 0;
    exists.Reset();
    if (stored) continue;
    BindNewStudent(insert, examIdStr, examNum, s);
    insert.Execute();
    insert.Reset();
  }
}

// Changes ASCII letters only, because SQLite's nocase does the same. A locale-aware version would
// make the owed keys disagree with CountUploads, and it could alter bytes of names in UTF-8.
std::string Lowered(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// One record per exam number of the rows, in the order of the exam numbers:
// its session, its students, its packages uploaded and all its packages.
std::vector<UploadRecord> UploadStatsOf(const std::vector<UploadData>& rows) {
  // Three rows of one exam number, from students 7, 7 and 9 with status 1, 0 and 1, give stu_num
  // 2, upload_num 2 and upload_total 3. The map orders exam numbers as text, so "10" comes before
  // "9".
  std::map<std::string, UploadRecord> byExamNo;
  std::map<std::string, std::set<int32_t>> students;
  for (const UploadData& u : rows) {
    // The flag is true only for the first row of an exam number. That row gives the session, which
    // is the lowest one because UploadRowsWithOwed sorts by exam_num.
    auto [at, first] = byExamNo.try_emplace(u.exam_no);
    UploadRecord& r = at->second;
    if (first) {
      r.exam_id = u.exam_id;
      r.exam_num = u.exam_num;
      r.exam_no = u.exam_no;
    }
    // Adding the status counts the uploaded packages only as long as status is 0 or 1.
    r.upload_num += u.status;
    ++r.upload_total;
    // A set, so a student with several packages counts once.
    students[u.exam_no].insert(u.uid);
  }
  std::vector<UploadRecord> stats;
  for (auto& [examNo, r] : byExamNo) {
    r.stu_num = static_cast<int32_t>(students[examNo].size());
    stats.push_back(r);
  }
  return stats;
}
// The creating statement of a table, as SQLite keeps it.
std::string TableSql(CSqliteDb& db, const char* name) {
  // Returns an empty text when the table does not exist. SQLite rewrites this text when a column
  // is added, so it shows the upgraded table at the next start.
  CSqliteStatement q = db.Compile("select sql from sqlite_master where type = 'table' and name = ?");
  q.Bind(1, name);
  std::string sql;
  while (q.Step()) sql = q.GetText("sql");
  return sql;
}

// Runs alter when the creating statement tableSql lacks column.
void AddMissingColumn(CSqliteDb& db, const std::string& tableSql, const char* column, const char* alter,
                      const char* done) {
  // A plain search in the creating statement, table name included. The name of a new column must
  // therefore not occur inside any name already there, or the column would be taken as present and
  // not added.
  if (tableSql.find(column) != std::string::npos) return;
  db.Exec(alter);
  LOG(INFO) << done;
}

int32_t UserCount(CSqliteDb& db) { return Count(db, "select count(*) as num from user_record;"); }

// A database error unless SQLite's quick check finds the file sound.
void CheckIntegrity(CSqliteDb& db) {
  // quick_check answers with the single row "ok", or with one row for each problem. The first row
  // is kept for the message. No row at all leaves the verdict empty and counts as damage too.
  CSqliteStatement check = db.Compile("PRAGMA quick_check;");
  std::string verdict;
  while (check.Step()) {
    if (verdict.empty()) verdict = check.GetText(0);
  }
  // SQLITE_CORRUPT makes TroubleOf answer kDamaged, the one trouble for which Open moves the file
  // aside.
  if (verdict != "ok") throw CSqliteError(SQLITE_CORRUPT, "quick_check: " + verdict);
}

// A journal in a file of its own beside the database, synchronised at its
// checkpoints: a committed change survives a crash of the console, and a
// power cut loses at most the last changes, never the file. What it costs is
// measured in tests/bench/teacher/database_bench.cpp.
void UseJournal(CSqliteDb& db) {
  {
    CSqliteStatement mode = db.Compile("PRAGMA journal_mode = WAL;");
    if (mode.Step() && mode.GetText(0) != "wal") LOG(ERROR) << "database journal stays " << mode.GetText(0);
  }
  db.Exec("PRAGMA synchronous = NORMAL;");
}

// Another program in a write transaction on the journal lets reads through
// and fails every write: the write lock is taken and let go at once, with a
// short wait, so that such a holder is found at start (a busy error).
void TakeWriteLockOnce(CSqliteDb& db) {
  // The long wait would delay the start for its whole length when another program holds the file.
  db.SetBusyTimeout(CDatabase::kHeldBusyTimeoutMs);
  try {
    // A plain BEGIN takes no lock until the first write; IMMEDIATE asks for the write lock now, so
    // a holder shows at once as a busy error.
    db.Exec("BEGIN IMMEDIATE;");
    db.Exec("ROLLBACK;");
  } catch (const CSqliteError&) {
    // The normal wait is put back on the failing path as well. Open then chooses the short one
    // itself when it finds the file held.
    db.SetBusyTimeout(CDatabase::kBusyTimeoutMs);
    throw;
  }
  db.SetBusyTimeout(CDatabase::kBusyTimeoutMs);
}

// A name beside the file that no earlier file took: <file>.damaged-<when>.
std::string FreeAsideName(const std::string& path) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  const std::string base = path + ".damaged-" + stamp;
  std::string aside = base;
  std::error_code ec;
  // The name is also refused when only a journal of that name exists, since a moved database would
  // otherwise be paired with a foreign journal. If the plain stamped name is taken, "-2" is added,
  // then "-3" and so on.
  for (int n = 2; std::filesystem::exists(aside, ec) || std::filesystem::exists(aside + "-wal", ec); ++n)
    aside = base + "-" + std::to_string(n);
  return aside;
}

// Moves the file, with the journal files SQLite keeps beside it under the
// same name, out of the way; where it went, or empty when it could not be
// moved (or was not there).
std::string SetAside(const std::string& path) {
  // The caller has to close the database first, so that the file is not renamed under an open
  // connection.
  const std::string aside = FreeAsideName(path);
  std::error_code ec;
  std::filesystem::rename(path, aside, ec);
  // The database goes first. If it cannot be moved the journals stay too, and the set at the old
  // path remains complete.
  if (ec) {
    LOG(ERROR) << "database cannot be moved aside to " << aside << ": " << ec.message();
    return std::string();
  }
  // SQLite finds a journal by the name of its database. Moved along under the new name, the
  // journal still belongs to the old file, and the new database at the old path does not meet it.
  for (const char* journal : {"-wal", "-shm", "-journal"}) {
    if (!std::filesystem::exists(path + journal, ec)) continue;
    std::filesystem::rename(path + journal, aside + journal, ec);
    if (ec) LOG(ERROR) << "database journal " << path + journal << " cannot be moved aside: " << ec.message();
  }
  return aside;
}

// The newest file an earlier start moved aside from path, empty when none.
std::string NewestSetAside(const std::string& path) {
  // Newest is judged by the time of the last write to the file, not by the stamp in its name.
  const std::filesystem::path file(path);
  const std::string prefix = file.filename().string() + ".damaged-";
  std::string newest;
  std::filesystem::file_time_type newestTime;
  std::error_code ec;
  // A folder that cannot be read sets ec and gives no entries, so the result is empty instead of
  // an exception.
  for (const auto& entry : std::filesystem::directory_iterator(file.parent_path(), ec)) {
    const std::string name = entry.path().filename().string();
    // Searching backwards from position 0 can match only at the start, which makes this a test for
    // the prefix.
    if (name.rfind(prefix, 0) != 0) continue;
    // Journals moved along with a database carry its name plus an ending; they are skipped so that
    // the path returned is the database itself.
    const bool journal = name.ends_with("-wal") || name.ends_with("-shm") || name.ends_with("-journal");
    if (journal) continue;
    const auto when = entry.last_write_time(ec);
    if (newest.empty() || when > newestTime) {
      newest = entry.path().string();
      newestTime = when;
    }
  }
  return newest;
}

// No database of the console's own yet: no file, or an empty one.
bool NoDatabaseYet(const std::string& path) {
  // SQLite takes a file of zero length as a new, empty database, hence the size test. A folder at
  // this path is not a regular file and counts as something being there.
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return true;
  return std::filesystem::is_regular_file(path, ec) && std::filesystem::file_size(path, ec) == 0;
}

// A disk that failed a write with less than this free is taken for full.
constexpr std::uintmax_t kFullDiskRoom = 256 * 1024;

// When the free space cannot be read the answer is false, so the trouble stays what SQLite said it
// was.
bool DiskFull(const std::string& folder) {
  std::error_code ec;
  const std::filesystem::space_info room = std::filesystem::space(folder, ec);
  return !ec && room.available < kFullDiskRoom;
}

// The troubles that pass once the disk has room or the file is let go: a
// record whose write failed for one of them is owed.
bool Passing(DbTrouble trouble) {
  // A damaged file or an error of another kind is not among them: a record that failed for such a
  // cause is reported as not written and is not kept for later.
  switch (trouble) {
    case DbTrouble::kDiskFull:
    case DbTrouble::kIoError:
    case DbTrouble::kCannotOpen:
    case DbTrouble::kReadOnly:
    case DbTrouble::kHeld:
      return true;
    default:
      return false;
  }
}

}  // namespace

// The low byte is the primary result code; SQLite puts the detail above it. A failed write to disk
// has the code 778, and 778 & 0xff is 10, which is SQLITE_IOERR, so the detailed codes need no
// cases of their own.
DbTrouble TroubleOf(const CSqliteError& e) {
  switch (e.Code() & 0xff) {
    case SQLITE_OK:
      return DbTrouble::kNone;
    case SQLITE_FULL:
      return DbTrouble::kDiskFull;
    case SQLITE_IOERR:
      return DbTrouble::kIoError;
    case SQLITE_CANTOPEN:
      return DbTrouble::kCannotOpen;
    case SQLITE_READONLY:
    case SQLITE_PERM:
      return DbTrouble::kReadOnly;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return DbTrouble::kHeld;
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
      return DbTrouble::kDamaged;
    default:
      return DbTrouble::kOther;
  }
}

// The sentence shown to the teacher. No trouble gives an empty text, and an error outside the
// known kinds gets the general sentence at the end.
std::string DbTroubleText(DbTrouble trouble) {
  switch (trouble) {
    case DbTrouble::kNone:
      return "";
    case DbTrouble::kDiskFull:
      return "监考机数据所在磁盘已满，本地数据库无法写入。请清理磁盘空间";
    case DbTrouble::kIoError:
      return "监考机数据所在磁盘读写出错，本地数据库无法写入。请检查磁盘";
    case DbTrouble::kCannotOpen:
      return "本地数据库文件暂时无法打开。请检查数据文件夹";
    case DbTrouble::kReadOnly:
      return "本地数据库文件只能读取，无法写入。请检查数据文件夹的权限";
    case DbTrouble::kHeld:
      return "本地数据库正被其他程序占用，暂时无法写入。请关闭占用它的程序";
    case DbTrouble::kDamaged:
      return "本地数据库文件已损坏，无法写入";
    case DbTrouble::kOther:
      break;
  }
  return "本地数据库暂时无法写入";
}

void LogReadError(const char* what, const CSqliteError& e) {
  LOG(ERROR) << what << " failed, database error: " << e.Message();
}

// The object is made at the first call; C++ guarantees that threads calling at the same moment get
// one fully built object.
CDatabase* CDatabase::GetInstance() {
  static CDatabase instance;
  return &instance;
}

CDatabase::CDatabase() = default;

// Does not go through Close, so records still owed get their last attempt only when Close was
// called before.
CDatabase::~CDatabase() = default;

std::string CDatabase::DatabasePath(const std::string& programFolder) { return programFolder + "/database/vudaze.db"; }

// True means the object can be used: the file is ready, a new one stands in place of a damaged
// one, or another program holds it and writes are owed until it lets go. False leaves the
// connection closed. Owed records from before are not cleared and are tried again by the next
// write.
bool CDatabase::Open(const std::string& programFolder) {
  MutexLock lock(m_lock);
  // Reopening starts from a clean slate: the connection and the findings of an earlier Open are
  // dropped first, so the getters speak of this start only.
  m_db.Close();
  m_setAsidePath.clear();
  m_openProblem.clear();
  m_openTrouble = DbTrouble::kNone;
  m_earlierSetAside.clear();
  m_writeTrouble = DbTrouble::kNone;
  m_troubleTold = false;

  const std::string folder = programFolder + "/database";
  // Kept for LastFailure, which measures the free space of this folder after a failed write.
  m_folder = folder;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  // The folder itself is tested rather than the error code, because what counts is that a folder
  // is there now, whoever made it.
  if (!std::filesystem::is_directory(folder, ec)) {
    LOG(ERROR) << "database folder cannot be created: " << folder;
    m_openProblem = "the folder cannot be created: " + folder;
    return false;
  }

  const std::string path = DatabasePath(programFolder);
  // Has to be asked before OpenAndCheck, which creates the file.
  if (NoDatabaseYet(path)) {
    m_earlierSetAside = NewestSetAside(path);
    if (!m_earlierSetAside.empty())
      LOG(ERROR) << "no database beside the one an earlier start moved aside: " << m_earlierSetAside;
  }
  // When it returns a problem the connection may still be open; each branch below decides whether
  // to keep or close it.
  std::optional<CSqliteError> problem = OpenAndCheck(path);
  DbTrouble trouble = problem ? TroubleOf(*problem) : DbTrouble::kNone;
  // A folder or other thing in the file's place is no database.
  std::error_code kind;
  if (problem && std::filesystem::exists(path, kind) && !std::filesystem::is_regular_file(path, kind))
    trouble = DbTrouble::kDamaged;
  // SQLite may report an I/O error where the disk has simply run out of room; the teacher is then
  // told about the space and not about a broken disk.
  if (trouble == DbTrouble::kIoError && DiskFull(folder)) trouble = DbTrouble::kDiskFull;
  if (trouble == DbTrouble::kHeld) {
    // Another program holds the file: it is not damaged, so it stays where it
    // is; operations fail cleanly until that program lets it go.
    LOG(ERROR) << "database busy at start, kept as it is: " << problem->Message();
    // OpenAndCheck switches this off during the integrity check and may have stopped there, so it
    // is switched on again for a connection that stays in use.
    m_db.SetCheckpointOnClose(true);
    // Its writes are owed from the first, and the caller tells the teacher.
    m_openTrouble = DbTrouble::kHeld;
    // Setting the trouble now lets NoteWrite recognise the recovery later and restore the long
    // wait. m_troubleTold keeps SetWriteTroubleListener from telling the teacher a second time
    // what Open's caller tells.
    m_writeTrouble = DbTrouble::kHeld;
    m_troubleTold = true;
    m_db.SetBusyTimeout(kHeldBusyTimeoutMs);
    return true;
  }
  if (problem && trouble != DbTrouble::kDamaged) {
    // A full disk, a failing disk, a file that cannot be opened now: the file
    // is sound as far as anyone knows, and stays untouched for the next try.
    m_db.Close();
    m_openProblem = problem->Message();
    m_openTrouble = trouble;
    LOG(ERROR) << "database cannot be opened now, kept as it is (code " << problem->Code()
               << "): " << problem->Message();
    return false;
  }
  // Only a damaged file gets here; the other troubles have returned above.
  if (problem) {
    m_db.Close();
    m_openProblem = problem->Message();
    m_openTrouble = trouble;
    LOG(ERROR) << "database cannot be used: " << problem->Message();
    m_setAsidePath = SetAside(path);
    // The damaged file is still in the way, so no new one can be made at this path.
    if (m_setAsidePath.empty()) return false;
    LOG(ERROR) << "database moved aside to " << m_setAsidePath << "; a new one is made";
    // One more attempt, now on an empty path. If it fails as well, m_openProblem and m_openTrouble
    // still describe the first file, whose failure started this.
    problem = OpenAndCheck(path);
    if (problem) {
      m_db.Close();
      LOG(ERROR) << "a new database cannot be made either: " << problem->Message();
      return false;
    }
  }
  PrepareTables();
  return true;
}

// Returns the error instead of throwing it, so that Open can choose between keeping the file,
// leaving it and moving it aside. The order matters: the file is tested for write access and
// soundness before tables are created in it, and the write lock is tried last, once the journal
// mode is set.
std::optional<CSqliteError> CDatabase::OpenAndCheck(const std::string& path) {
  try {
    m_db.Open(path);
    m_db.SetBusyTimeout(kBusyTimeoutMs);
    // A file that fails its check is moved aside with its journal as it was,
    // not folded into it.
    m_db.SetCheckpointOnClose(false);
    // SQLite opens a write-protected file for reading without an error. Raised here, the condition
    // is classed as kReadOnly and the file is left alone instead of failing at the first write.
    if (m_db.IsReadOnly()) throw CSqliteError(SQLITE_READONLY, "the file cannot be written");
    CheckIntegrity(m_db);
    m_db.SetCheckpointOnClose(true);
    CreateTablesLocked();
    UseJournal(m_db);
    TakeWriteLockOnce(m_db);
  } catch (const CSqliteError& e) {
    return e;
  }
  return std::nullopt;
}

// Nothing in here stops the start: the index and column steps log their errors and return false,
// which is ignored, and the clean-up is caught.
void CDatabase::PrepareTables() {
  CreateIndexesLocked();
  UpgradeTablesLocked();
  try {
    RemoveDuplicateStudents();
  } catch (const CSqliteError& e) {
    // The tables are usable; duplicates are tried again at the next start.
    LOG(ERROR) << "database clean-up failed: " << e.Message();
  }
}

std::string CDatabase::SetAsidePath() const {
  MutexLock lock(m_lock);
  return m_setAsidePath;
}

std::string CDatabase::OpenProblem() const {
  MutexLock lock(m_lock);
  return m_openProblem;
}

DbTrouble CDatabase::OpenTrouble() const {
  MutexLock lock(m_lock);
  return m_openTrouble;
}

// Set only when Open found no database of its own but a file moved aside by an earlier start, so
// the caller can point the teacher to the older data.
std::string CDatabase::EarlierSetAsidePath() const {
  MutexLock lock(m_lock);
  return m_earlierSetAside;
}

// Gives the owed records one last attempt while the connection is open. Whatever still cannot be
// written is logged by number, and it stays in memory, so another Open on the same object could
// still store it.
void CDatabase::Close() {
  MutexLock lock(m_lock);
  if (Owing()) WriteOwedLocked();
  if (Owing()) {
    LOG(ERROR) << "database closed with records it could not write: " << m_owedExams.size() << " exam records, "
               << m_owedRosters.size() << " rosters, " << m_owedStudents.size() << " student rows, "
               << m_owedUploads.size() << " upload rows";
  }
  m_db.Close();
}

// ---------------------------------------------------------------------------
// Writes that fail

DbTrouble CDatabase::LastFailure() const {
  // Has to be called on the thread whose write failed, before that thread logs another database
  // error, because tLastFailure holds the latest code only.
  DbTrouble trouble = TroubleOf(CSqliteError(tLastFailure, ""));
  if (trouble == DbTrouble::kIoError && !m_folder.empty() && DiskFull(m_folder)) trouble = DbTrouble::kDiskFull;
  return trouble;
}

// Returns its argument, so an operation can end with it. It has to be called after the owed
// collections are up to date: a success ends the trouble only when Owing is false.
bool CDatabase::NoteWrite(bool written) {
  if (written) {
    // Recovered only once nothing is owed: a write that slips through
    // between failing ones is no end of the trouble.
    if (m_writeTrouble != DbTrouble::kNone && !Owing()) {
      LOG(INFO) << "database takes writes again";
      // Only a held file shortened the wait, so only then is the long one put back.
      if (m_writeTrouble == DbTrouble::kHeld && m_db.IsOpen()) m_db.SetBusyTimeout(kBusyTimeoutMs);
      m_writeTrouble = DbTrouble::kNone;
      m_troubleTold = false;
    }
    return true;
  }
  const DbTrouble trouble = LastFailure();
  // One trouble is reported once: while it lasts, further failures change nothing here, not even
  // when their cause differs. Errors outside the known kinds are left to the log line of their
  // operation.
  if (trouble == DbTrouble::kNone || trouble == DbTrouble::kOther || m_writeTrouble != DbTrouble::kNone) return false;
  m_writeTrouble = trouble;
  LOG(ERROR) << "database cannot be written: " << DbTroubleText(trouble);
  // While another program holds the file, each write fails at once and is
  // owed, instead of holding every thread for the whole wait.
  if (trouble == DbTrouble::kHeld && m_db.IsOpen()) m_db.SetBusyTimeout(kHeldBusyTimeoutMs);
  // Runs on the writing thread with m_lock held, so other threads' operations wait until the
  // listener returns. ProbeWrite clears m_tellTrouble to keep it quiet.
  if (m_writeTroubleListener && m_tellTrouble) m_writeTroubleListener(trouble);
  return false;
}

DbTrouble CDatabase::WriteTrouble() const {
  MutexLock lock(m_lock);
  return m_writeTrouble;
}

// Asks SQLite for the wait in force instead of repeating a constant, so it shows which of the two
// waits applies; 0 when the database is closed.
int CDatabase::BusyTimeoutMs() {
  MutexLock lock(m_lock);
  if (!m_db.IsOpen()) return 0;
  CSqliteStatement q = m_db.Compile("PRAGMA busy_timeout;");
  return q.Step() ? q.GetInt(0) : 0;
}

void CDatabase::SetWriteTroubleListener(std::function<void(DbTrouble)> listener) {
  MutexLock lock(m_lock);
  m_writeTroubleListener = std::move(listener);
  // A trouble that began before anyone listened is told now, unless its
  // Open's caller told it.
  if (m_writeTroubleListener && m_writeTrouble != DbTrouble::kNone && !m_troubleTold)
    m_writeTroubleListener(m_writeTrouble);
}

// A new kind of owed record has to be added here, in WriteOwedLocked and in its clearing. Left out
// here, NoteWrite would declare the trouble over while such a record still waits.
bool CDatabase::Owing() const {
  return !m_owedUploads.empty() || !m_owedStudents.empty() || !m_owedExams.empty() || !m_owedRosters.empty() ||
         !m_owedConnResets.empty();
}

// The Owe methods are called straight after the failed write, because whether a record is kept
// depends on the cause that LastFailure reads.
void CDatabase::OweUpload(const UploadData& u) {
  if (!Passing(LastFailure())) return;
  const UploadKey key{u.exam_id, u.exam_num, u.uid, u.exam_no, Lowered(u.file_name)};
  // A package already owed keeps its first row. UpdateUploadRecord changes the status in that row
  // directly, so a second copy is not needed.
  if (m_owedUploads.emplace(key, u).second)
    LOG(ERROR) << "upload row owed: uid=" << u.uid << ", fileName=" << u.file_name;
}

// always is set when the write succeeded but met no row because the roster is itself owed; there
// is no failure to judge then. With detached the session number is not used.
void CDatabase::OweStudent(const std::string& examIdStr, int32_t examNum, const StudentData& s, bool always,
                           bool detached) {
  if (!always && !Passing(LastFailure())) return;
  // One entry for each exam and student: a newer state replaces the older, while packages counted
  // in the same entry stay.
  OwedStudent& owed = m_owedStudents[{examIdStr, s.uidStr}];
  owed.state = std::make_pair(examNum, s);
  owed.detached = detached;
  LOG(ERROR) << "student row owed: examId=" << examIdStr << ", uid=" << s.uidStr;
}

// Failed counts add up: two packages whose count could not be written are stored later as one
// addition of 2, under the session of the latest.
void CDatabase::OweUploadCount(const std::string& examIdStr, int32_t examNum, const std::string& uidStr,
                               bool always) {
  if (!always && !Passing(LastFailure())) return;
  OwedStudent& owed = m_owedStudents[{examIdStr, uidStr}];
  owed.countedSession = examNum;
  ++owed.counted;
  LOG(ERROR) << "package count owed: examId=" << examIdStr << ", uid=" << uidStr << ", packages=" << owed.counted;
}

void CDatabase::OweExam(const ExamData& exam) {
  if (!Passing(LastFailure())) return;
  // Keyed by the exam, so only the newest record is owed and a later status replaces an earlier
  // one.
  m_owedExams[exam.exam_id] = exam;
  LOG(ERROR) << "exam record owed: examId=" << exam.exam_id << ", status=" << exam.exam_status
             << ", examNum=" << exam.exam_num << ", examNo=" << exam.exam_no;
}

void CDatabase::OweRoster(const std::string& examIdStr, int32_t examNum, const std::vector<StudentData>& students) {
  if (!Passing(LastFailure())) return;
  // Rosters of the same exam are merged into one entry, which takes the session number of the
  // latest.
  OwedRoster& roster = m_owedRosters[examIdStr];
  roster.examNum = examNum;
  for (const StudentData& s : students) {
    // Also catches a student listed twice in the same call, since the ones just added are part of
    // the roster being searched.
    if (!InOwedRoster(examIdStr, s.uidStr)) roster.students.push_back(s);
  }
  LOG(ERROR) << "roster owed: examId=" << examIdStr << ", students=" << roster.students.size();
}

void CDatabase::OweConnReset(const std::string& examIdStr) {
  if (!Passing(LastFailure())) return;
  // A set, so repeated resets of one exam are owed once.
  m_owedConnResets.insert(examIdStr);
  // The states owed are older than the reset, and are written after it.
  for (auto& [key, owed] : m_owedStudents) {
    if (key.first == examIdStr && owed.state) owed.state->second.connSt = 0;
  }
  LOG(ERROR) << "connection reset owed: examId=" << examIdStr;
}

// Compares the ids as numbers, the way the table stores them, so "007" and "7" are the same
// student.
bool CDatabase::InOwedRoster(const std::string& examIdStr, const std::string& uidStr) const {
  auto roster = m_owedRosters.find(examIdStr);
  if (roster == m_owedRosters.end()) return false;
  const auto& students = roster->second.students;
  return std::any_of(students.begin(), students.end(),
                     [&](const StudentData& s) { return ToInt(s.uidStr) == ToInt(uidStr); });
}

// A session's own records first: its exam's record, then the rows of its
// roster, which the states and counts owed then find.
bool CDatabase::WriteOwedLocked() {
  // Tried before other writes so that older records reach the file first. Those callers ignore the
  // result and go on with their own statement, which then succeeds or is owed by itself.
  if (!Owing()) return true;
  try {
    // One transaction for all of it: after an error nothing is stored and the collections stay
    // full, so the next attempt starts again from the same records.
    CSqliteTransaction tx(m_db);
    for (const auto& [id, exam] : m_owedExams) WriteOwedExam(m_db, exam);
    for (const auto& [examId, roster] : m_owedRosters) InsertRosterRows(m_db, examId, roster.examNum, roster.students);
    for (const std::string& examId : m_owedConnResets) ResetConnections(m_db, examId);
    for (const auto& [key, u] : m_owedUploads) {
      // The package may have a row in the file by now, so it is looked for first. An existing row
      // is then only marked, if the owed one was uploaded.
      if (CountUploads(m_db, u) == 0) InsertUploadRow(m_db, u);
      if (u.status == 1) MarkUploaded(m_db, u);
    }
    // The state goes before the count because one takes a maximum and the other adds. With 3
    // packages stored, 4 in the state and 2 counted, the row becomes 4 and then 6; the other way
    // round it would end at 5. WithOwed follows the same order.
    for (const auto& [key, owed] : m_owedStudents) {
      if (owed.state && owed.detached) WriteDetachedState(m_db, key.first, owed.state->second);
      if (owed.state && !owed.detached) WriteStudentState(m_db, key.first, owed.state->first, owed.state->second);
      if (owed.counted > 0) AddToUploadCount(m_db, key.first, owed.countedSession, key.second, owed.counted);
    }
    tx.Commit();
  } catch (const CSqliteError& e) {
    LogError("WriteOwed", ErrorLine::Msg, e);
    return NoteWrite(false);
  }
  LOG(INFO) << "owed records written: " << m_owedExams.size() << " exam records, " << m_owedRosters.size()
            << " rosters, " << m_owedConnResets.size() << " connection resets, " << m_owedUploads.size()
            << " upload rows, " << m_owedStudents.size() << " student rows";
  // Cleared only after the commit, and before NoteWrite, which asks Owing whether the trouble is
  // over.
  m_owedExams.clear();
  m_owedRosters.clear();
  m_owedConnResets.clear();
  m_owedUploads.clear();
  m_owedStudents.clear();
  return NoteWrite(true);
}

bool CDatabase::WriteOwed() {
  MutexLock lock(m_lock);
  return WriteOwedLocked();
}

// Tells which sessions of an exam have upload rows that so far exist only in memory.
std::set<int32_t> CDatabase::OwedUploadSessions(const std::string& examIdStr) const {
  MutexLock lock(m_lock);
  std::set<int32_t> sessions;
  for (const auto& [key, u] : m_owedUploads)
    if (u.exam_id == ToInt(examIdStr)) sessions.insert(u.exam_num);
  return sessions;
}

size_t CDatabase::OwedCount() const { return Owed().Total(); }

OwedRecords CDatabase::Owed() const {
  MutexLock lock(m_lock);
  OwedRecords owed;
  owed.exams = m_owedExams.size();
  owed.uploads = m_owedUploads.size();
  // A student may owe a state and stand in an owed roster too; the set counts him once. A roster
  // of 30 with states owed for two of its students, plus one connection reset, gives 31.
  std::set<StudentKey> students;
  for (const auto& [key, student] : m_owedStudents) students.insert(key);
  for (const auto& [examId, roster] : m_owedRosters) {
    for (const StudentData& s : roster.students) students.insert({examId, s.uidStr});
  }
  // A reset of an exam's connections is one record of its students.
  owed.students = students.size() + m_owedConnResets.size();
  return owed;
}

std::vector<ExamData> CDatabase::OwedExamRecords() const {
  MutexLock lock(m_lock);
  std::vector<ExamData> exams;
  for (const auto& [id, exam] : m_owedExams) exams.push_back(exam);
  return exams;
}

// Tests whether the file takes writes and stores the owed records on the way. A trouble found here
// is recorded but not told to the listener, because the caller reports it.
bool CDatabase::ProbeWrite() {
  MutexLock lock(m_lock);
  m_tellTrouble = false;
  const bool caughtUp = WriteOwedLocked();
  m_tellTrouble = true;
  // The attempt to store the owed records was itself a write, so its failure already answers the
  // question.
  if (!caughtUp) return false;
  // A row written and taken back in one transaction: its pages are written
  // all the same, which a change to the same value would not do.
  const bool written = Caught(m_db, "ProbeWrite", ErrorLine::Msg, false, [](CSqliteDb& db) {
    // Insert and delete are committed together, so no other reader ever sees the probe row and it
    // takes no place among the signed-in teachers.
    CSqliteTransaction tx(db);
    db.Exec("insert into user_record (user_id, uname) values (0, 'write probe');");
    Execute(db, "delete from user_record where id = ?;", db.LastInsertRowId());
    tx.Commit();
    return true;
  });
  // The caller tells the teacher what it could not do, and why.
  m_tellTrouble = false;
  // The result is recorded like that of any write: a success can end the trouble, a failure can
  // begin one.
  NoteWrite(written);
  m_tellTrouble = true;
  return written;
}

bool CDatabase::IsOpen() const {
  MutexLock lock(m_lock);
  return m_db.IsOpen();
}

void CDatabase::CreateTables() {
  MutexLock lock(m_lock);
  CreateTablesLocked();
}

// "if not exists" leaves existing tables as they are, even when they lack newer columns; those are
// the business of UpgradeTablesLocked.
void CDatabase::CreateTablesLocked() {
  for (const char* sql :
       {kCreateStudentRecord, kCreateExamRecord, kCreateUploadRecord, kCreateSeatRecord, kCreateSeatRecordSource,
        kCreateConsultRecord, kCreateConsultStudentRecord, kCreateUserRecord, kCreateAnswerGapRecord})
    m_db.Exec(sql);
}

bool CDatabase::CreateIndexes() {
  MutexLock lock(m_lock);
  return CreateIndexesLocked();
}

bool CDatabase::CreateIndexesLocked() {
  try {
    m_db.Exec(kCreateStudentIndex);
  } catch (const CSqliteError& e) {
    LOG(ERROR) << "database index cannot be made: " << e.Message();
    return false;
  }
  return true;
}

bool CDatabase::UpgradeTables() {
  MutexLock lock(m_lock);
  return UpgradeTablesLocked();
}

// Each column is tested on its own, so a start that stopped half-way keeps the columns it added,
// and the next one adds the rest.
bool CDatabase::UpgradeTablesLocked() {
  try {
    const std::string student = TableSql(m_db, "student_record");
    AddMissingColumn(m_db, student, "seat_no", "alter table student_record add seat_no integer",
                     "DB add seat_no success");
    AddMissingColumn(m_db, student, "upload_num", "alter table student_record add upload_num integer",
                     "DB add upload_num success");
    AddMissingColumn(m_db, student, "exam_type", "alter table student_record add exam_type integer",
                     "DB add student_record::exam_type success");
    const std::string exam = TableSql(m_db, "exam_record");
    AddMissingColumn(m_db, exam, "exam_type", "alter table exam_record add exam_type integer",
                     "DB add exam_record::exam_type success");
  } catch (const CSqliteError& e) {
    LOG(INFO) << "DB add error!error msg: " << e.Message();
    return false;
  }
  return true;
}

// For every exam that holds a student more than once, one row per student
// survives: the row that SQLite's grouping by uid returns.
void CDatabase::RemoveDuplicateStudents() {
  std::vector<int32_t> examIds;
  {
    // Looks only for exams with a repeated student. Usually there are none and the start goes on
    // without a write. The block ends this reading statement before the transaction begins.
    CSqliteStatement q = m_db.Compile(
        "select distinct exam_id from (select exam_id, uid, count(*) as num from "
        "student_record group by exam_id, uid having num >1) t;");
    while (q.Step()) examIds.push_back(q.GetInt("exam_id"));
  }
  if (examIds.empty()) return;

  // One transaction for all exams: an error half-way brings the deleted rows back and the whole
  // clean-up is repeated at the next start.
  CSqliteTransaction tx(m_db);
  for (int32_t examId : examIds) {
    struct Keep {
      int64_t id;
      bool uidNull;
      int64_t uid;
    };
    std::vector<Keep> keep;
    // Grouping gives one row for each student, and its id marks the row to keep. Rows 1 and 2 for
    // student 7 and row 3 for student 8 give, say, the ids 1 and 3; the deletes below then remove
    // row 2 only.
    CSqliteStatement q = m_db.Compile("select id, exam_id, uid from student_record where exam_id = ? group by uid;");
    q.Bind(1, examId);
    while (q.Step()) keep.push_back({q.GetInt64("id"), q.IsNull("uid"), q.GetInt64("uid")});

    // "uid is ?" matches null with null, which "=" never does; rows without a uid would otherwise
    // keep their duplicates.
    CSqliteStatement del = m_db.Compile("delete from student_record where exam_id = ? and uid is ? and id <> ?;");
    for (const Keep& k : keep) {
      del.Bind(1, examId);
      if (k.uidNull)
        del.BindNull(2);
      else
        del.Bind(2, k.uid);
      del.Bind(3, k.id);
      del.Execute();
      del.Reset();
    }
  }
  tx.Commit();
}

// ---------------------------------------------------------------------------
// Exams

bool CDatabase::InsertExamRecord(const ExamData& exam) {
  // The shape shared by the writes that can be owed: try what is owed, run the own statement, take
  // the owed record away or add one, then let NoteWrite judge the state of the file.
  MutexLock lock(m_lock);
  WriteOwedLocked();
  const bool written = CaughtTraced(m_db, "InsertExamRecord", ErrorLine::Msg, false, [&](CSqliteDb& db) {
    InsertExamRow(db, exam);
    return true;
  });
  // An owed record of this exam is older than the row just inserted and would overwrite it at the
  // next attempt, so it is dropped.
  if (written)
    m_owedExams.erase(exam.exam_id);
  else
    OweExam(exam);
  return NoteWrite(written);
}

ExamData CDatabase::GetExamRecord(const std::string& examIdStr) {
  if (examIdStr.empty()) return ExamData();
  MutexLock lock(m_lock);
  return ExamRecordLocked(examIdStr);
}

ExamData CDatabase::ExamRecordLocked(const std::string& examIdStr) {
  // The owed record is newer than the row and wins. The text is compared back because ToInt reads
  // only the leading digits: "12x" would otherwise find exam 12.
  if (auto owed = m_owedExams.find(ToInt(examIdStr));
      owed != m_owedExams.end() && std::to_string(owed->first) == examIdStr)
    return owed->second;
  return ReadLast(Query(m_db, "select * from exam_record where exam_id = ? limit 1;", examIdStr), ReadExam, ExamData());
}

std::vector<ExamData> CDatabase::GetExamRecords(const std::string& idList) {
  MutexLock lock(m_lock);
  const std::vector<std::string> ids = SplitIds(idList);
  CSqliteStatement q = m_db.Compile("select * from exam_record where exam_id in (" + Placeholders(ids.size()) + ");");
  // SQLite counts positions from 1, the vector from 0.
  for (size_t i = 0; i < ids.size(); ++i) q.Bind(static_cast<int>(i + 1), ids[i]);
  std::vector<ExamData> records = ReadAll(std::move(q), ReadExam);
  // The records owed are the exams' own, rows or not.
  for (const std::string& id : ids) {
    // An owed record replaces the row of its exam or is added when there is none. With "5,5" the
    // second pass finds the record added by the first and does not add another.
    auto owed = m_owedExams.find(ToInt(id));
    if (owed == m_owedExams.end() || std::to_string(owed->first) != id) continue;
    auto row = std::find_if(records.begin(), records.end(),
                            [&](const ExamData& r) { return r.exam_id == owed->first; });
    if (row != records.end())
      *row = owed->second;
    else
      records.push_back(owed->second);
  }
  return records;
}

// True means only that the query ran: when the exam has no row, examType keeps the value the
// caller put in.
bool CDatabase::GetExamType(const std::string& examIdStr, int32_t& examType) {
  if (examIdStr.empty()) return false;
  MutexLock lock(m_lock);
  CSqliteStatement q = m_db.Compile("select exam_type from exam_record where exam_id = ?;");
  q.Bind(1, examIdStr);
  while (q.Step()) examType = q.GetInt("exam_type");
  return true;
}

bool CDatabase::UpdateExamRecord(const ExamData& exam) {
  MutexLock lock(m_lock);
  return UpdateExamRecordLocked(exam);
}

// The part without the lock, for CheckRunningExam, which already holds it. An update that finds no
// row counts as written here, which is why an owed record is replaced and not removed.
bool CDatabase::UpdateExamRecordLocked(const ExamData& exam) {
  WriteOwedLocked();
  const bool written = Caught(m_db, "UpdateExamRecord", ErrorLine::Msg, false, [&](CSqliteDb& db) {
    WriteExamRow(db, exam);
    return true;
  });
  if (!written) {
    OweExam(exam);
  } else if (auto owed = m_owedExams.find(exam.exam_id); owed != m_owedExams.end()) {
    // The record owed is still to be written (its row may not be there to
    // take this one): it is this record now.
    owed->second = exam;
  }
  return NoteWrite(written);
}

bool CDatabase::CheckRunningExam(const std::string& savedExamIdStr, int32_t savedExamNum, int32_t& curExamNum,
                                 ExamData& runningExam, const SessionOverNote& over) {
  if (savedExamIdStr.empty()) return false;
  // Set before the exam is looked up, so the caller gets the saved session number even when the
  // answer is false.
  curExamNum = savedExamNum;
  MutexLock lock(m_lock);
  ExamData exam = ExamRecordLocked(savedExamIdStr);
  if (ExamStateOf(exam.exam_status) != ExamState::kStarted) return false;
  // The note says that this session ended although its record still reads as started. Without this
  // check a restart would resume a finished session. The exam number has to match, because the
  // same exam may meanwhile run another session.
  if (!over.examNo.empty() && exam.exam_no == over.examNo) {
    LOG(ERROR) << "session " << exam.exam_no << " of exam " << exam.exam_id
               << " is over though its record was not written: written now, status " << over.status;
    exam.exam_status = over.status;
    exam.exam_num = over.examNum;
    // The result is not needed: when the write fails for a passing cause the record is owed, and
    // the exam counts as over either way.
    UpdateExamRecordLocked(exam);
    return false;
  }
  runningExam = exam;
  return true;
}

// ---------------------------------------------------------------------------
// Students

bool CDatabase::InsertStudentRecords(const std::string& examIdStr, int32_t examNum,
                                     const std::vector<StudentData>& students) {
  if (students.empty()) return false;
  MutexLock lock(m_lock);
  WriteOwedLocked();
  const bool written = InsertMissing(
      m_db, "InsertStudentRecords", examIdStr, students, kStudentExistsSql, kInsertStudentSql,
      [](const StudentData& s) { return ToInt(s.uidStr); },
      [&](CSqliteStatement& insert, const StudentData& s) { BindNewStudent(insert, examIdStr, examNum, s); },
      [&](const StudentData& s) { return DumpStudent(examIdStr, examNum, s); });
  // The whole roster is owed, including students stored earlier; InsertRosterRows passes over
  // those that already have a row.
  if (!written) OweRoster(examIdStr, examNum, students);
  return NoteWrite(written);
}

StudentData CDatabase::GetStudentRecord(const std::string& examIdStr, const std::string& uidStr) {
  MutexLock lock(m_lock);
  // The optional separates a failed read from a student without a row. A failure gives an empty
  // record, while a student without a row may still be found in the owed roster by WithOwed.
  std::optional<StudentData> read =
      CaughtTraced(m_db, "GetStudentRecord", ErrorLine::Msg, std::optional<StudentData>(), [&](CSqliteDb& db) {
        return std::optional<StudentData>(
            ReadLast(Query(db, "select * from student_record where exam_id = ? and uid = ? ;", examIdStr, uidStr),
                     ReadStudent, StudentData()));
      });
  return read ? WithOwed(examIdStr, uidStr, std::move(*read)) : StudentData();
}

// As GetStudentRecord, but a database error passes to the caller, who can thus tell it from an
// unknown student.
StudentData CDatabase::ReadStudentRecord(const std::string& examIdStr, const std::string& uidStr) {
  MutexLock lock(m_lock);
  return WithOwed(
      examIdStr, uidStr,
      ReadLast(Query(m_db, "select * from student_record where exam_id = ? and uid = ? ;", examIdStr, uidStr),
               ReadStudent, StudentData()));
}

// When this is false GetStudentRecords can leave filter and order to SQL alone.
bool CDatabase::StudentsOwed(const std::string& examIdStr) const {
  if (m_owedRosters.count(examIdStr) > 0 || m_owedConnResets.count(examIdStr) > 0) return true;
  return std::any_of(m_owedStudents.begin(), m_owedStudents.end(),
                     [&](const auto& owed) { return owed.first.first == examIdStr; });
}

// In the order WriteOwed writes them: the roster's row, the reset of the
// connections, the state, the packages counted.
StudentData CDatabase::WithOwed(const std::string& examIdStr, const std::string& uidStr, StudentData row) const {
  const int32_t uid = ToInt(uidStr);
  // Without a row only an owed roster can supply the student. Otherwise the empty record is
  // returned and an owed state is ignored, just as its update would change no row.
  if (row.uidStr.empty()) {
    auto roster = m_owedRosters.find(examIdStr);
    if (roster == m_owedRosters.end()) return row;
    auto s = std::find_if(roster->second.students.begin(), roster->second.students.end(),
                          [&](const StudentData& s) { return ToInt(s.uidStr) == uid; });
    if (s == roster->second.students.end()) return row;
    row = RosterRow(roster->second.examNum, *s);
  }
  if (m_owedConnResets.count(examIdStr) > 0) row.connSt = 0;
  for (const auto& [key, owed] : m_owedStudents) {
    // The key holds the uid as the caller wrote it, so it is compared as a number; for that the
    // entries are walked through instead of looked up.
    if (key.first != examIdStr || ToInt(key.second) != uid) continue;
    if (owed.state) LayStateOver(row, owed.state->first, owed.state->second, owed.detached);
    if (owed.counted > 0) {
      row.examNumStr = std::to_string(owed.countedSession);
      row.uploadNum += owed.counted;
    }
  }
  return row;
}

std::vector<StudentData> CDatabase::GetStudentRecords(const std::string& examIdStr, bool unfinishedOnly) {
  MutexLock lock(m_lock);
  std::string sql = "select * from student_record where exam_id = ?";
  // With records owed the filter is the rows' as they are owed, not as the
  // file holds them.
  const bool owed = StudentsOwed(examIdStr);
  // A student stored as unfinished may be finished in his owed state, or the reverse, so with
  // records owed all rows are fetched and RowsWithOwed filters them.
  if (unfinishedOnly && !owed) sql += " and student_status < ? ";
  sql += " order by uname asc;";
  std::optional<std::vector<StudentData>> rows = CaughtTraced(
      m_db, "GetStudentRecords", ErrorLine::MsgCapital, std::optional<std::vector<StudentData>>(), [&](CSqliteDb& db) {
        CSqliteStatement q = db.Compile(sql);
        q.Bind(1, examIdStr);
        if (unfinishedOnly && !owed) q.Bind(2, kFinishedAnswering);
        return std::optional<std::vector<StudentData>>(ReadAll(std::move(q), ReadStudent));
      });
  if (!rows) return {};
  if (!owed) return std::move(*rows);
  return RowsWithOwed(examIdStr, std::move(*rows), unfinishedOnly);
}

std::vector<StudentData> CDatabase::RowsWithOwed(const std::string& examIdStr, std::vector<StudentData> rows,
                                                 bool unfinishedOnly) const {
  std::set<int32_t> stored;
  for (StudentData& row : rows) {
    // Copied first, because the row is moved away in the same call that needs its uid.
    const std::string uid = row.uidStr;
    stored.insert(ToInt(uid));
    row = WithOwed(examIdStr, uid, std::move(row));
  }
  if (auto roster = m_owedRosters.find(examIdStr); roster != m_owedRosters.end()) {
    for (const StudentData& s : roster->second.students) {
      // insert reports true only for a uid not seen before, so a roster student who has a row, or
      // who stands in the roster twice, is not added again.
      if (stored.insert(ToInt(s.uidStr)).second) rows.push_back(WithOwed(examIdStr, s.uidStr, StudentData()));
    }
  }
  if (unfinishedOnly) {
    // The reverse of the SQL filter: it goes by the status with the owed state laid over.
    std::erase_if(rows, [](const StudentData& row) { return row.stuSt >= kFinishedAnswering; });
  }
  // Needed because owed students were appended at the end. The comparison is by bytes, as in
  // SQLite's default order, so the list is sorted the same way with and without owed records.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const StudentData& a, const StudentData& b) { return a.unameStr < b.unameStr; });
  return rows;
}

bool CDatabase::UpdateStudentRecord(const std::string& examIdStr, int32_t examNum, const StudentData& s) {
  // An id that is not a positive number is refused at once and is not owed.
  if (ToInt(s.uidStr) <= 0) return false;
  MutexLock lock(m_lock);
  WriteOwedLocked();
  const bool written = Caught(m_db, "UpdateStudentRecord", ErrorLine::Message, false, [&](CSqliteDb& db) {
    LOG(INFO) << "UpdateStudentRecord examNum: " << examNum << StudentStateText(examIdStr, s);
    WriteStudentState(db, examIdStr, examNum, s);
    return true;
  });
  if (written && InOwedRoster(examIdStr, s.uidStr)) {
    // No row took it yet: it waits for the roster's.
    OweStudent(examIdStr, examNum, s, true);
  } else if (written) {
    // The state owed from before is older than this one.
    auto owed = m_owedStudents.find({examIdStr, s.uidStr});
    // Only the state is dropped; packages still owed to the count stay in the entry, which is
    // removed when nothing is left in it.
    if (owed != m_owedStudents.end()) owed->second.state.reset();
    if (owed != m_owedStudents.end() && owed->second.counted == 0) m_owedStudents.erase(owed);
  } else {
    OweStudent(examIdStr, examNum, s);
  }
  return NoteWrite(written);
}

// Adds one package to the student's count and returns the row as it stands afterwards, with owed
// parts laid over. An empty record means an invalid uid, a failed read or an unknown student.
StudentData CDatabase::CountStudentUpload(const std::string& examIdStr, int32_t examNum, const std::string& uidStr) {
  if (ToInt(uidStr) <= 0) return StudentData();
  MutexLock lock(m_lock);
  WriteOwedLocked();
  const bool counted = Caught(m_db, "CountStudentUpload", ErrorLine::Msg, false, [&](CSqliteDb& db) {
    AddToUploadCount(db, examIdStr, examNum, uidStr, 1);
    return true;
  });
  // When the update ran but the student waits in an owed roster, no row took the package, so it is
  // owed without asking for a failure.
  if (!counted || InOwedRoster(examIdStr, uidStr)) OweUploadCount(examIdStr, examNum, uidStr, counted);
  // Before the read below, because an error there would replace the code from which NoteWrite
  // learns why the count failed.
  NoteWrite(counted);
  // A disk that takes no writes still reads: the row is read with the count
  // owed laid over.
  std::optional<StudentData> read =
      Caught(m_db, "CountStudentUpload", ErrorLine::Msg, std::optional<StudentData>(), [&](CSqliteDb& db) {
        return std::optional<StudentData>(ReadLast(
            Query(db, "select * from student_record where exam_id = ? and uid = ? ;", ToInt(examIdStr), ToInt(uidStr)),
            ReadStudent, StudentData()));
      });
  const StudentData row = read ? WithOwed(examIdStr, uidStr, std::move(*read)) : StudentData();
  if (!row.uidStr.empty()) LOG(INFO) << "UpdateStudentRecord examNum: " << examNum << StudentStateText(examIdStr, row);
  return row;
}

// exam_num is emptied: the row no longer belongs to a session.
bool CDatabase::UpdateExcpStudentRecord(const std::string& examIdStr, const StudentData& s) {
  if (ToInt(s.uidStr) <= 0) return false;
  MutexLock lock(m_lock);
  WriteOwedLocked();
  const bool written = Caught(m_db, "UpdateExcpStudentRecord", ErrorLine::Message, false, [&](CSqliteDb& db) {
    LOG(INFO) << StudentStateText(examIdStr, s) << " item.examtype: " << s.examtype;
    WriteDetachedState(db, examIdStr, s);
    return true;
  });
  // The session is given as 0 since a detached state does not use it. When the update ran but met
  // no row, the state is owed all the same and waits for the roster.
  if (!written || InOwedRoster(examIdStr, s.uidStr)) OweStudent(examIdStr, 0, s, written, true);
  return NoteWrite(written);
}

bool CDatabase::UpdateStudentConnStatus(const std::string& examIdStr) {
  MutexLock lock(m_lock);
  WriteOwedLocked();
  const bool written = Caught(m_db, "UpdateStudentConnStatus", ErrorLine::Msg, false, [&](CSqliteDb& db) {
    ResetConnections(db, examIdStr);
    return true;
  });
  // Owed as a reset of the whole exam, not student by student, since the update itself covers all
  // of its rows in one statement.
  if (!written) OweConnReset(examIdStr);
  return NoteWrite(written);
}

int32_t CDatabase::GetStudentCount(const std::string& examIdStr) {
  MutexLock lock(m_lock);
  return Count(m_db, "select count(*) as num from student_record where exam_id = ?;", examIdStr);
}

int32_t CDatabase::GetStudentCountByStatus(const std::string& examIdStr) {
  MutexLock lock(m_lock);
  // Counts the students whose status is exactly kFinishedAnswering.
  return Count(m_db,
               "select count(*) as num from student_record where exam_id = ? and "
               "student_status = ?;",
               examIdStr, kFinishedAnswering);
}

int32_t CDatabase::GetStudentCountByExamNum(const std::string& examIdStr, int32_t curExamNum) {
  MutexLock lock(m_lock);
  return Count(m_db, "select count(*) as num from student_record where exam_id = ? and exam_num = ? ;", examIdStr,
               curExamNum);
}

int32_t CDatabase::GetStudentCountByExamNumStatus(const std::string& examIdStr, int32_t curExamNum) {
  MutexLock lock(m_lock);
  return Count(m_db,
               "select count(*) as num from student_record where exam_id = ? and exam_num = ? "
               "and student_status = ?;",
               examIdStr, curExamNum, kFinishedAnswering);
}

std::string CDatabase::GetPaperName(const std::string& examIdStr) {
  MutexLock lock(m_lock);
  // All students of the exam are read and the last row's paper name is returned; an exam without
  // students gives an empty text.
  auto read = [](const CSqliteStatement& row) { return row.GetText("paper_name"); };
  return ReadLast(Query(m_db, "select paper_name from student_record where exam_id = ?;", examIdStr), read,
                  std::string());
}

// ---------------------------------------------------------------------------
// Upload records

// The file name is compared whole, ignoring the case of ASCII letters; it is
// never a pattern, since students' file names may hold "_" or "%".
bool CDatabase::AddUploadRecordExplain(const UploadData& u) {
  MutexLock lock(m_lock);
  WriteOwedLocked();
  // Two outcomes below return false: the row exists already, or the write failed. Starting from
  // SQLITE_OK lets the code tell them apart, since only a logged error changes the value.
  tLastFailure = SQLITE_OK;
  const bool inserted = Caught(m_db, "AddUploadRecordExplain", ErrorLine::Msg, false, [&](CSqliteDb& db) {
    VLOG(1) << "AddUploadRecordExplain::begin uId=" << u.uid << ", exam_num=" << u.exam_num
            << ", filename=" << u.file_name;
    // Counted here although InsertUpload counts too: InsertUpload answers true for an existing
    // row, and this method has to answer false.
    const int32_t num = CountUploads(db, u);
    if (num > 0) {
      VLOG(1) << "AddUploadRecordExplain::nNum=" << num << ", uId=" << u.uid << ", exam_num=" << u.exam_num;
      return false;
    }
    bool result = InsertUpload(db, u);
    VLOG(1) << "AddUploadRecordExplain::InsertUploadReocrd bRet=" << (result ? 1 : 0) << ", uId=" << u.uid
            << ", exam_num=" << u.exam_num;
    return result;
  });
  if (inserted) return NoteWrite(true);
  if (tLastFailure == SQLITE_OK) return false;  // the row was there already
  OweUpload(u);
  NoteWrite(false);
  return false;
}

bool CDatabase::InsertUploadReocrd(const UploadData& u) {
  MutexLock lock(m_lock);
  WriteOwedLocked();
  const bool stored = InsertUpload(m_db, u);
  // A row that was there already counts as stored, so only a failed write leads here.
  if (!stored) OweUpload(u);
  return NoteWrite(stored);
}

std::vector<UploadData> CDatabase::GetUploadRecords(const std::string& examIdStr, bool notUploadedOnly) {
  MutexLock lock(m_lock);
  std::vector<UploadData> rows = UploadRowsWithOwed(examIdStr);
  // Filtered after the owed rows are laid over and not in SQL, because a row pending in the file
  // may be owed as uploaded.
  if (notUploadedOnly) std::erase_if(rows, [](const UploadData& u) { return u.status != 0; });
  return rows;
}

// The file's rows first, in the order of their session, each with the mark
// owed for it; then the rows owed that the file lacks, in their session's
// place. A mark is never taken back: a row owed as pending leaves a row the
// file holds as uploaded as it is.
std::vector<UploadData> CDatabase::UploadRowsWithOwed(const std::string& examIdStr) {
  CSqliteStatement q = m_db.Compile(
      "select * from upload_record where exam_id = ? order by exam_num asc, id asc;");
  q.Bind(1, examIdStr);
  std::vector<UploadData> rows = ReadAll(std::move(q), ReadUpload);
  const int32_t examId = ToInt(examIdStr);
  for (const auto& entry : m_owedUploads) {
    // Named, not bound: a lambda cannot capture a structured binding in
    // every compiler the build takes.
    const UploadKey& key = entry.first;
    const UploadData& owed = entry.second;
    if (owed.exam_id != examId) continue;
    auto stored = std::find_if(rows.begin(), rows.end(), [&](const UploadData& row) {
      // The key is built exactly as in OweUpload, with the file name lowered; otherwise a stored
      // row would not be recognised and would be listed twice.
      return UploadKey{row.exam_id, row.exam_num, row.uid, row.exam_no, Lowered(row.file_name)} == key;
    });
    if (stored == rows.end())
      rows.push_back(owed);
    else
      stored->status = std::max(stored->status, owed.status);
  }
  // A stable sort keeps the stored rows in the order of their id and puts the owed rows of the
  // same session after them.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const UploadData& a, const UploadData& b) { return a.exam_num < b.exam_num; });
  return rows;
}

bool CDatabase::IsUploadRecordDone(const std::string& examIdStr, const std::string& examNoStr, int32_t uid,
                                   const std::string& fileName) {
  // The session is not part of the question: a package uploaded under this exam number in any
  // session of the exam counts as done.
  MutexLock lock(m_lock);
  // A mark whose write failed is owed, and holds all the same.
  for (const auto& [key, row] : m_owedUploads) {
    if (row.status == 1 && row.exam_id == ToInt(examIdStr) && row.exam_no == examNoStr && row.uid == uid &&
        Lowered(row.file_name) == Lowered(fileName)) {
      return true;
    }
  }
  return Count(m_db,
               "select count(*) as num from upload_record where exam_id = ? and exam_no = ? and uid = ? and "
               "file_name = ? collate nocase and status = 1;",
               ToInt(examIdStr), examNoStr, uid, fileName) > 0;
}

UploadCount CDatabase::GetUploadCount(const std::string& examIdStr) {
  if (examIdStr.empty()) return {0, 0};
  MutexLock lock(m_lock);
  UploadCount count{0, 0};
  // Goes through the rows with the owed ones laid over, so a package counts as uploaded even while
  // its mark waits to be written. first is the number uploaded, second the number of all packages.
  for (const UploadData& u : UploadRowsWithOwed(examIdStr)) {
    if (u.status == 1) ++count.first;
    ++count.second;
  }
  return count;
}

std::vector<UploadRecord> CDatabase::GetUploadStats(const std::string& examIdStr) {
  MutexLock lock(m_lock);
  return UploadStatsOf(UploadRowsWithOwed(examIdStr));
}

bool CDatabase::UpdateUploadRecord(const UploadData& u) {
  if (u.uid <= 0) return false;
  MutexLock lock(m_lock);
  WriteOwedLocked();
  // A package whose row is owed is marked in the row owed, so that the row
  // is written as uploaded.
  bool owed = false;
  for (auto& [key, row] : m_owedUploads) {
    if (row.exam_id == u.exam_id && row.exam_num == u.exam_num && row.uid == u.uid &&
        Lowered(row.file_name) == Lowered(u.file_name)) {
      row.status = 1;
      owed = true;
    }
  }
  // Run even when an owed row was marked just now, because the file may hold rows of this package
  // too.
  const bool written = ExecuteCaught(m_db, "UpdateUploadRecord", ErrorLine::Msg,
                                     "update upload_record set status = 1 where exam_id = ? and exam_num = ? "
                                     "and uid = ? and file_name = ?;",
                                     u.exam_id, u.exam_num, u.uid, u.file_name);
  // With an owed row marked, the mark is already kept and nothing more has to be owed. Otherwise a
  // copy with status 1 is; WriteOwedLocked inserts it or marks the row that is there.
  if (!written && !owed) {
    UploadData marked = u;
    marked.status = 1;
    OweUpload(marked);
  }
  return NoteWrite(written);
}

// Marks all packages of one student under one exam number, whatever their file names. A failure is
// only logged and returned, not owed.
bool CDatabase::UpdateAllStuLocalUploadRecord(const UploadData& u) {
  MutexLock lock(m_lock);
  return ExecuteCaught(m_db, "UpdateAllStuLocalUploadRecord", ErrorLine::Msg,
                       "update upload_record set status = 1 where exam_id = ? and exam_num = ? "
                       "and uid = ? and exam_no = ?;",
                       u.exam_id, u.exam_num, u.uid, u.exam_no);
}

bool CDatabase::UpdateUploadRecordByExamIdNo(const std::string& examIdStr, const std::string& examNoStr,
                                             const std::string& examNumStr) {
  MutexLock lock(m_lock);
  // Marks the pending packages of a whole session at once; "status = 0" leaves rows already
  // uploaded untouched.
  return ExecuteCaught(m_db, "UpdateUploadRecordByExamIdNo", ErrorLine::Msg,
                       "update upload_record set status = 1 where status = 0 and exam_id = ? "
                       "and exam_num = ? and exam_no = ? ;",
                       ToInt(examIdStr), ToInt(examNumStr), examNoStr);
}

bool CDatabase::DeleteAllStuLocalUploadRecord(const UploadData& u) {
  MutexLock lock(m_lock);
  return Caught(m_db, "DeleteAllStuLocalUploadRecord", ErrorLine::Msg, false, [&](CSqliteDb& db) {
    Execute(db,
            "delete from upload_record where exam_id = ? and exam_num = ? and uid = ? and "
            "exam_no = ?;",
            u.exam_id, u.exam_num, u.uid, u.exam_no);
    LOG(INFO) << "DeleteAllStuLocalUploadRecord success，uid = " << u.uid << ", examNum = " << u.exam_num
              << ", examNo = " << u.exam_no;
    return true;
  });
}

// ---------------------------------------------------------------------------
// Answers the console does not have

bool CDatabase::AddAnswerGap(const AnswerGapData& g) {
  MutexLock lock(m_lock);
  return Caught(m_db, "AddAnswerGap", ErrorLine::Msg, false, [&](CSqliteDb& db) {
    // Exam number, student, kind and name identify a gap; exam_id is stored but not compared. A
    // gap already recorded is left alone, and the answer is true as well.
    const int32_t held = Count(db,
                               "select count(*) as num from answer_gap_record where exam_no = ? and uid = ? and "
                               "kind = ? and name = ?;",
                               g.examNoStr, g.uid, g.kind, g.name);
    if (held == 0) {
      Execute(db, "insert into answer_gap_record (exam_id, exam_no, uid, kind, name) values (?,?,?,?,?);",
              ToInt(g.examIdStr), g.examNoStr, g.uid, g.kind, g.name);
    }
    return true;
  });
}

// True also when no such gap was recorded, so it may be called for an answer that was never
// missing.
bool CDatabase::RemoveAnswerGap(const AnswerGapData& g) {
  MutexLock lock(m_lock);
  return Caught(m_db, "RemoveAnswerGap", ErrorLine::Msg, false, [&](CSqliteDb& db) {
    Execute(db, "delete from answer_gap_record where exam_no = ? and uid = ? and kind = ? and name = ?;", g.examNoStr,
            g.uid, g.kind, g.name);
    return true;
  });
}

std::vector<AnswerGapData> CDatabase::ReadAnswerGaps(const std::string& examNoStr) {
  MutexLock lock(m_lock);
  auto read = [&examNoStr](const CSqliteStatement& row) {
    // The exam id is left empty in the result; the exam number is the one the caller asked for.
    // Ordering by id lists the gaps as they were recorded.
    return AnswerGapData{"", examNoStr, row.GetInt("uid"), row.GetInt("kind"), row.GetText("name")};
  };
  return ReadAll(Query(m_db, "select uid, kind, name from answer_gap_record where exam_no = ? order by id;", examNoStr),
                 read);
}

// ---------------------------------------------------------------------------
// Seats

bool CDatabase::GetSeatCountBySeatNo(int32_t seatNo) {
  MutexLock lock(m_lock);
  return SeatNoTaken(m_db, seatNo);
}

bool CDatabase::GetSeatSourceCountBySeatNo(int32_t seatNo) {
  MutexLock lock(m_lock);
  return SourceSeatNoTaken(m_db, seatNo);
}

bool CDatabase::InsertSeatReocrd(const SeatData& seat) {
  MutexLock lock(m_lock);
  // False can mean that the number is taken or that the insert failed; StoreNewSeat tells the two
  // apart.
  return !SeatNoTaken(m_db, seat.seat_no) && InsertSeat(m_db, "insert into seat_record values(NULL,?,?,?,?);", seat);
}

bool CDatabase::InsertSeatRecordSource(const SeatData& seat) {
  MutexLock lock(m_lock);
  return !SourceSeatNoTaken(m_db, seat.seat_no) &&
         InsertSeat(m_db, "insert into seat_record_source values(NULL,?,?,?,?);", seat);
}

// The working table comes first, then the plan, each with its own check. The first step that does
// not go through decides the answer.
SeatStore CDatabase::StoreNewSeat(const SeatData& seat) {
  MutexLock lock(m_lock);
  if (SeatNoTaken(m_db, seat.seat_no)) return SeatStore::kTaken;
  if (!InsertSeat(m_db, "insert into seat_record values(NULL,?,?,?,?);", seat)) return SeatStore::kNotWritten;
  if (SourceSeatNoTaken(m_db, seat.seat_no)) return SeatStore::kTaken;
  if (!InsertSeat(m_db, "insert into seat_record_source values(NULL,?,?,?,?);", seat)) return SeatStore::kNotWritten;
  return SeatStore::kStored;
}

int32_t CDatabase::GetSeatNoByMac(const std::string& macStr) { return GetInstance()->SeatNoByMac(macStr); }

int32_t CDatabase::SeatNoByMac(const std::string& macStr) {
  MutexLock lock(m_lock);
  return LastInt(Query(m_db, "select seat_no from seat_record where mac_addr = ?;", macStr), "seat_no", 0);
}

int32_t CDatabase::GetPaperNoBySeatNo(int32_t seatNo) {
  MutexLock lock(m_lock);
  // 0 stands for an unknown seat and is a paper number as well, since ResetSeatRecordSource deals
  // 0 to 3.
  return LastInt(Query(m_db, "select paper_no from seat_record where seat_no = ?;", seatNo), "paper_no", 0);
}

int32_t CDatabase::GetSeatRecordCount() {
  MutexLock lock(m_lock);
  CSqliteStatement q = m_db.Compile("select * from seat_record");
  int32_t rows = 0;
  while (q.Step()) ++rows;
  return rows;
}

// Reads by column name and steps to the end of the query, for either seat table.
std::vector<SeatData> CDatabase::ReadSeats(CSqliteStatement& query) {
  std::vector<SeatData> seats;
  while (query.Step()) {
    SeatData seat;
    seat.seat_no = query.GetInt("seat_no");
    seat.paper_no = query.GetInt("paper_no");
    seat.ip_addr = query.GetText("ip_addr");
    seat.mac_addr = query.GetText("mac_addr");
    seats.push_back(seat);
  }
  return seats;
}

std::vector<SeatData> CDatabase::GetSeatRecords() {
  MutexLock lock(m_lock);
  CSqliteStatement q = m_db.Compile("select * from seat_record;");
  return ReadSeats(q);
}

std::vector<SeatData> CDatabase::GetSeatRecordsOrdered() {
  MutexLock lock(m_lock);
  CSqliteStatement q = m_db.Compile("select * from seat_record order by seat_no asc;");
  return ReadSeats(q);
}

// Both seat tables log their renumbering as "UpdateSeatNo".
bool CDatabase::UpdateSeatNo(const std::string& macStr, int32_t seatNo) {
  MutexLock lock(m_lock);
  // The check and the update run under one lock, so no other thread of the console can take the
  // number in between. A MAC address without a row changes nothing and still gives true.
  return !SeatNoTaken(m_db, seatNo) &&
         ExecuteCaught(m_db, "UpdateSeatNo", ErrorLine::TwoLines,
                       "update seat_record set seat_no = ? where mac_addr = ?;", seatNo, macStr);
}

bool CDatabase::UpdateSeatNoSource(const std::string& macStr, int32_t seatNo) {
  MutexLock lock(m_lock);
  return !SourceSeatNoTaken(m_db, seatNo) &&
         ExecuteCaught(m_db, "UpdateSeatNo", ErrorLine::TwoLines,
                       "update seat_record_source set seat_no = ? where mac_addr = ?;", seatNo, macStr);
}

bool CDatabase::UpdatePaperNo(int32_t seatNo, int32_t paperNo) {
  MutexLock lock(m_lock);
  // Changes the working table only; a later UpdateSource overwrites the number with the one in the
  // plan.
  return ExecuteCaught(m_db, "UpdatePaperNo", ErrorLine::TwoLines,
                       "update seat_record set paper_no = ? where seat_no = ?;", paperNo, seatNo);
}

void CDatabase::DeleteSeatRecord(int32_t seatNo) {
  MutexLock lock(m_lock);
  Execute(m_db, "delete from seat_record where seat_no = ? ;", seatNo);
}

void CDatabase::DeleteSeatRecordSource(int32_t seatNo) {
  MutexLock lock(m_lock);
  Execute(m_db, "delete from seat_record_source where seat_no = ? ;", seatNo);
}

bool CDatabase::RenumberSeat(const std::string& macStr, int32_t seatNo) {
  MutexLock lock(m_lock);
  return Caught(m_db, "RenumberSeat", ErrorLine::TwoLines, false, [&](CSqliteDb& db) {
    // Both tables are checked before anything changes. A machine's own present number counts as
    // taken too, so renumbering it to the same number gives false. No error line is logged here,
    // since nothing failed.
    if (SeatNoTaken(db, seatNo) || SourceSeatNoTaken(db, seatNo)) return false;
    // Both updates are committed together, so an error in the second undoes the first and the
    // tables keep the same number.
    CSqliteTransaction tx(db);
    for (const char* sql : {"update seat_record set seat_no = ? where mac_addr = ?;",
                            "update seat_record_source set seat_no = ? where mac_addr = ?;"})
      Execute(db, sql, seatNo, macStr);
    tx.Commit();
    LOG(INFO) << "RenumberSeat success";
    return true;
  });
}

bool CDatabase::DeleteSeat(int32_t seatNo) {
  MutexLock lock(m_lock);
  return Caught(m_db, "DeleteSeat", ErrorLine::TwoLines, false, [&](CSqliteDb& db) {
    // Without the transaction an error between the two deletes could leave the seat in the plan
    // but not in the working table. A seat found in neither table still gives true.
    CSqliteTransaction tx(db);
    for (const char* sql :
         {"delete from seat_record where seat_no = ? ;", "delete from seat_record_source where seat_no = ? ;"})
      Execute(db, sql, seatNo);
    tx.Commit();
    return true;
  });
}

// A row that cannot be changed is logged and passed over; the others are
// still changed.
void CDatabase::ResetSeatRecordSource() {
  MutexLock lock(m_lock);
  CSqliteStatement q = m_db.Compile("select * from seat_record_source;");
  // The rows are read completely before the first update, so the updates cannot disturb the walk
  // through the table.
  const std::vector<SeatData> plan = ReadSeats(q);
  int i = 0;
  for (const SeatData& seat : plan) {
    Caught(m_db, "ResetSeatRecordSource", ErrorLine::TwoLines, false, [&](CSqliteDb& db) {
      // Five seats in the plan get the papers 0, 1, 2, 3 and 0. The counter also advances after a
      // failed row, so the other seats keep the numbers they would have had.
      Execute(db, "update seat_record_source set paper_no = ? where mac_addr = ?;", i % 4, seat.mac_addr);
      LOG(INFO) << "UpdateSource success";
      return true;
    });
    ++i;
  }
}

// Only updates: a machine of the plan that the working table does not know is passed over, not
// added. Each row is its own statement, so a failed one is logged and the rest are still copied.
void CDatabase::CopySeatsToWorkingTable(const std::vector<SeatData>& plan) {
  for (const SeatData& seat : plan)
    ExecuteCaught(m_db, "UpdateSource", ErrorLine::TwoLines,
                  "update seat_record set seat_no = ? ,paper_no = ? ,ip_addr = ? where "
                  "mac_addr = ?;",
                  seat.seat_no, seat.paper_no, seat.ip_addr, seat.mac_addr);
}

void CDatabase::UpdateSource() {
  MutexLock lock(m_lock);
  CSqliteStatement q = m_db.Compile("select * from seat_record_source;");
  CopySeatsToWorkingTable(ReadSeats(q));
}

void CDatabase::UpdateSourceBySeatNo(int32_t seatNo) {
  MutexLock lock(m_lock);
  CSqliteStatement q = m_db.Compile("select * from seat_record_source where seat_no = ?;");
  q.Bind(1, seatNo);
  CopySeatsToWorkingTable(ReadSeats(q));
}

// ---------------------------------------------------------------------------
// Review

bool CDatabase::InsertConsultRecord(const ConsultData& c) {
  MutexLock lock(m_lock);
  return CaughtTraced(m_db, "InsertConsultRecord", ErrorLine::Msg, false, [&](CSqliteDb& db) {
    Execute(db, "insert into consult_record values(NULL,?,?,?,?);", c.exam_id, c.exam_name, c.paper_name,
            c.is_download);
    return true;
  });
}

ConsultData CDatabase::GetConsultRecord(const std::string& examIdStr) {
  MutexLock lock(m_lock);
  // A failed read and an unknown exam both give an empty ConsultData; the error line in the log is
  // what tells them apart.
  return CaughtTraced(m_db, "GetConsultRecord", ErrorLine::Msg, ConsultData(), [&](CSqliteDb& db) {
    return ReadLast(Query(db, "select * from consult_record where exam_id = ? ;", examIdStr), ReadConsult,
                    ConsultData());
  });
}

bool CDatabase::InsertConsulStudentRecords(const std::string& examIdStr,
                                           const std::vector<ConsultStudentData>& students) {
  // An empty list is answered with false, although nothing failed.
  if (students.empty()) return false;
  MutexLock lock(m_lock);
  return InsertMissing(
      m_db, "InsertConsulStudentRecords", examIdStr, students,
      "select uid from consult_student_record where exam_id = ? and uid = ? limit 1;",
      "insert into consult_student_record values(NULL,?,?,?,?,?,?,?,?,?);",
      [](const ConsultStudentData& s) { return s.uid; },
      [&](CSqliteStatement& insert, const ConsultStudentData& s) {
        BindAll(insert, examIdStr, s.uid, s.classId, s.unameStr, s.realNameStr, s.classNameStr, s.paperStr, s.ipStr,
                s.connSt);
      },
      [&](const ConsultStudentData& s) { return DumpConsultStudent(examIdStr, s); });
}

ConsultStudentData CDatabase::GetConsultStudentRecord(const std::string& examIdStr, const std::string& uidStr) {
  MutexLock lock(m_lock);
  return CaughtTraced(m_db, "GetConsultStudentRecord", ErrorLine::Msg, ConsultStudentData(), [&](CSqliteDb& db) {
    return ReadLast(Query(db,
                          "select * from consult_student_record where exam_id = ? and "
                          "uid = ? ;",
                          examIdStr, uidStr),
                    ReadConsultStudent, ConsultStudentData());
  });
}

// As GetConsultStudentRecord, but a database error passes to the caller instead of looking like an
// unknown student.
ConsultStudentData CDatabase::ReadConsultStudentRecord(const std::string& examIdStr, const std::string& uidStr) {
  MutexLock lock(m_lock);
  return ReadLast(
      Query(m_db, "select * from consult_student_record where exam_id = ? and uid = ? ;", examIdStr, uidStr),
      ReadConsultStudent, ConsultStudentData());
}

std::vector<ConsultStudentData> CDatabase::GetConsultStudentRecords(const std::string& examIdStr, int32_t mode,
                                                                    int32_t& count) {
  std::string filter;
  // An unknown mode is raised as a database error before the lock is taken, so the caller handles
  // it in the same place as a failing query.
  if (mode == 1 || mode == 2)
    filter = " and conn_status = ?";
  else if (mode != 0)
    throw CSqliteError(SQLITE_MISUSE, "unknown filter mode " + std::to_string(mode));
  MutexLock lock(m_lock);
  CSqliteStatement q =
      m_db.Compile("select * from consult_student_record where exam_id = ?" + filter + " order by uname asc;");
  q.Bind(1, examIdStr);
  // Mode 1 asks for conn_status 1 and mode 2 for 0. Mode 0 has no second mark in the SQL, so
  // binding one would be an error.
  if (!filter.empty()) q.Bind(2, mode == 1 ? 1 : 0);
  std::vector<ConsultStudentData> students;
  while (q.Step()) {
    students.push_back(ReadConsultStudent(q));
    // Added to whatever the caller passed in, so a caller that wants the number of rows starts
    // from 0.
    ++count;
  }
  LOG(INFO) << "GetConsultStudentRecord end";
  return students;
}

int32_t CDatabase::GetConsultStudentCount(const std::string& examIdStr) {
  MutexLock lock(m_lock);
  return Count(m_db, "select count(*) as num from consult_student_record where exam_id = ?;", examIdStr);
}

bool CDatabase::UpdateConsultStudentRecord(const std::string& examIdStr, const ConsultStudentData& s) {
  // Refused before the lock is taken; only the connection status and the IP address of an existing
  // row are changed below.
  if (s.uid <= 0) return false;
  MutexLock lock(m_lock);
  return Caught(m_db, "UpdateConsultStudentRecord", ErrorLine::Message, false, [&](CSqliteDb& db) {
    LOG(INFO) << " item.ipStr:" << s.ipStr << " examIdStr: " << examIdStr << " item.uid: " << s.uid;
    ExecuteDml(db, "update consult_student_record set conn_status = ?,ip = ?where exam_id = ? and uid = ?;",
               [&](CSqliteStatement& st) { BindAll(st, s.connSt, s.ipStr, ToInt(examIdStr), s.uid); });
    return true;
  });
}

// ---------------------------------------------------------------------------
// Teachers who signed in

bool CDatabase::InsertUserRecords(const UserData& user) {
  MutexLock lock(m_lock);
  // With ten rows stored, the first one is deleted before the new one goes in, which makes ten
  // again. This delete stands outside the caught part, so its error passes to the caller.
  if (UserCount(m_db) == kMaxUsers)
    m_db.Exec(
        "delete from user_record where rowid in (select rowid from user_record limit 1 "
        "offset 0);");
  return CaughtTraced(m_db, "InsertUserRecords", ErrorLine::Msg, false, [&](CSqliteDb& db) {
    Execute(db, "insert into user_record values(NULL,?,?,?,?);", ToInt(user.user_id), user.uname, user.real_name,
            user.picture);
    return true;
  });
}

std::vector<UserData> CDatabase::GetUserRecords() {
  MutexLock lock(m_lock);
  CSqliteStatement q = m_db.Compile("select * from user_record;");
  std::vector<UserData> users;
  while (q.Step())
    users.insert(users.begin(), UserData(std::to_string(q.GetInt("user_id")), q.GetText("uname"),
                                         q.GetText("real_name"), q.GetText("picture")));
  return users;
}

int32_t CDatabase::GetUserRecordCount() {
  MutexLock lock(m_lock);
  return UserCount(m_db);
}

void CDatabase::DeleteUserRecord(int32_t userId) {
  MutexLock lock(m_lock);
  // Deletes each row with this user id, so a teacher stored more than once disappears completely.
  Execute(m_db, "delete from user_record where user_id = ? ;", userId);
}
