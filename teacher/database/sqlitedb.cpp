/*
 * Opens SQLite connections, compiles and runs statements on them, and turns SQLite failures into
 * thrown CSqliteError objects. CSqliteDb owns the connection; Compile() hands out a statement that
 * owns its sqlite3_stmt but only borrows the connection pointer. A statement is bound, stepped and
 * read row by row, and needs Reset() before it is bound again. CSqliteTransaction brackets such
 * work with begin and commit, or a rollback from its destructor, and keeps a reference to the
 * CSqliteDb, which must outlive it.
 */
#include "teacher/database/sqlitedb.h"

#include <sqlite3.h>

#include <utility>

namespace {

// The connection's message describes its most recent failure, so it is used only when that
// failure's code matches rc; otherwise the generic text for the code is returned.
std::string ErrorText(sqlite3* db, int rc) {
  if (db != nullptr && sqlite3_errcode(db) == rc) return sqlite3_errmsg(db);
  return sqlite3_errstr(rc);
}

}  // namespace

CSqliteError::CSqliteError(int code, const std::string& message)
    : std::runtime_error(message), m_code(code), m_message(message) {}

// ---------------------------------------------------------------------------

CSqliteStatement::CSqliteStatement(sqlite3* db, sqlite3_stmt* stmt) : m_db(db), m_stmt(stmt) {}

CSqliteStatement::~CSqliteStatement() { sqlite3_finalize(m_stmt); }

// The source is left with null handles, so its destructor finalizes nothing and the statement
// keeps exactly one owner.
CSqliteStatement::CSqliteStatement(CSqliteStatement&& other) noexcept
    : m_db(std::exchange(other.m_db, nullptr)),
      m_stmt(std::exchange(other.m_stmt, nullptr)),
      m_hasRow(std::exchange(other.m_hasRow, false)),
      m_columns(std::move(other.m_columns)) {}

CSqliteStatement& CSqliteStatement::operator=(CSqliteStatement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(m_stmt);
    m_db = std::exchange(other.m_db, nullptr);
    m_stmt = std::exchange(other.m_stmt, nullptr);
    m_hasRow = std::exchange(other.m_hasRow, false);
    m_columns = std::move(other.m_columns);
  }
  return *this;
}

void CSqliteStatement::Check(int rc) const {
  if (rc != SQLITE_OK) throw CSqliteError(rc, ErrorText(m_db, rc));
}

CSqliteStatement& CSqliteStatement::Bind(int pos, int value) {
  Check(sqlite3_bind_int(m_stmt, pos, value));
  return *this;
}

CSqliteStatement& CSqliteStatement::Bind(int pos, int64_t value) {
  Check(sqlite3_bind_int64(m_stmt, pos, value));
  return *this;
}

CSqliteStatement& CSqliteStatement::Bind(int pos, const std::string& value) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, which the const char* overload
  // relies on: its temporary string is gone once it returns.
  Check(sqlite3_bind_text(m_stmt, pos, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT));
  return *this;
}

CSqliteStatement& CSqliteStatement::Bind(int pos, const char* value) { return Bind(pos, std::string(value)); }

CSqliteStatement& CSqliteStatement::BindNull(int pos) {
  Check(sqlite3_bind_null(m_stmt, pos));
  return *this;
}

bool CSqliteStatement::Step() {
  int rc = sqlite3_step(m_stmt);
  if (rc == SQLITE_ROW) {
    m_hasRow = true;
    return true;
  }
  m_hasRow = false;
  if (rc == SQLITE_DONE) return false;
  // The statement's own error comes with the connection's message; reset
  // returns the same code and keeps the statement usable.
  std::string message = ErrorText(m_db, rc);
  sqlite3_reset(m_stmt);
  throw CSqliteError(rc, message);
}

int CSqliteStatement::Execute() {
  while (Step()) {
  }
  return sqlite3_changes(m_db);
}

void CSqliteStatement::Reset() {
  // Once reset, the statement has no row to read, so the accessors throw until Step() finds one
  // again.
  m_hasRow = false;
  sqlite3_reset(m_stmt);
  sqlite3_clear_bindings(m_stmt);
}

int CSqliteStatement::ColumnCount() const { return sqlite3_column_count(m_stmt); }

int CSqliteStatement::ColumnIndex(const std::string& name) const {
  // The name map is built on the first lookup and reused. With duplicate names emplace keeps the
  // leftmost: for "select 1 as a, 2 as a", "a" gives index 0.
  if (m_columns.empty()) {
    int n = sqlite3_column_count(m_stmt);
    for (int i = 0; i < n; ++i) {
      const char* columnName = sqlite3_column_name(m_stmt, i);
      if (columnName != nullptr) m_columns.emplace(columnName, i);
    }
  }
  auto it = m_columns.find(name);
  if (it == m_columns.end()) throw CSqliteError(SQLITE_RANGE, "no such column: " + name);
  return it->second;
}

void CSqliteStatement::CheckRow() const {
  if (!m_hasRow) throw CSqliteError(SQLITE_MISUSE, "no current row");
}

bool CSqliteStatement::IsNull(const std::string& name) const {
  CheckRow();
  return sqlite3_column_type(m_stmt, ColumnIndex(name)) == SQLITE_NULL;
}

int CSqliteStatement::GetInt(const std::string& name) const { return GetInt(ColumnIndex(name)); }

int64_t CSqliteStatement::GetInt64(const std::string& name) const {
  CheckRow();
  return sqlite3_column_int64(m_stmt, ColumnIndex(name));
}

std::string CSqliteStatement::GetText(const std::string& name) const { return GetText(ColumnIndex(name)); }

int CSqliteStatement::GetInt(int index) const {
  CheckRow();
  return sqlite3_column_int(m_stmt, index);
}

std::string CSqliteStatement::GetText(int index) const {
  CheckRow();
  // The text must be fetched before its size, since this call may convert the value to UTF-8 and
  // the byte count has to describe the converted form.
  const unsigned char* text = sqlite3_column_text(m_stmt, index);
  if (text == nullptr) return std::string();
  return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(m_stmt, index)));
}

// ---------------------------------------------------------------------------

CSqliteDb::~CSqliteDb() { Close(); }

void CSqliteDb::Open(const std::string& path) {
  Close();
  sqlite3* db = nullptr;
  // Errors carry SQLite's extended codes, so that callers can tell a full
  // disk from a file another program holds or one that is damaged.
  int rc = sqlite3_open_v2(path.c_str(), &db,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_EXRESCODE,
                           nullptr);
  if (rc != SQLITE_OK) {
    std::string message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    // SQLite usually hands back a connection even when opening fails, and it must be closed; the
    // message is copied first because closing frees it.
    sqlite3_close(db);
    throw CSqliteError(rc, message);
  }
  m_db = db;
}

void CSqliteDb::Close() {
  if (m_db != nullptr) {
    // The v2 close lets statements outlive this object: SQLite keeps the connection alive until
    // the last of them is finalized.
    sqlite3_close_v2(m_db);
    m_db = nullptr;
  }
}

sqlite3* CSqliteDb::Handle() const {
  if (m_db == nullptr) throw CSqliteError(SQLITE_MISUSE, "database not open");
  return m_db;
}

void CSqliteDb::SetBusyTimeout(int ms) { sqlite3_busy_timeout(Handle(), ms); }

int CSqliteDb::Exec(const std::string& sql) {
  sqlite3* db = Handle();
  char* error = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  if (rc != SQLITE_OK) {
    std::string message = error != nullptr ? error : sqlite3_errstr(rc);
    sqlite3_free(error);
    throw CSqliteError(rc, message);
  }
  return sqlite3_changes(db);
}

CSqliteStatement CSqliteDb::Compile(const std::string& sql) {
  sqlite3* db = Handle();
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = sqlite3_errmsg(db);
    sqlite3_finalize(stmt);
    throw CSqliteError(rc, message);
  }
  // Text holding only blanks or comments compiles without error but yields no statement.
  if (stmt == nullptr) throw CSqliteError(SQLITE_MISUSE, "empty statement");
  return CSqliteStatement(db, stmt);
}

bool CSqliteDb::IsReadOnly() const { return m_db != nullptr && sqlite3_db_readonly(m_db, "main") == 1; }

void CSqliteDb::SetCheckpointOnClose(bool on) {
  // The SQLite option is a negative, it disables the checkpoint, so the flag is inverted: on =
  // true passes 0.
  sqlite3_db_config(Handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, on ? 0 : 1, nullptr);
}

bool CSqliteDb::InTransaction() const { return m_db != nullptr && sqlite3_get_autocommit(m_db) == 0; }

int64_t CSqliteDb::LastInsertRowId() const { return sqlite3_last_insert_rowid(Handle()); }

// ---------------------------------------------------------------------------

CSqliteTransaction::CSqliteTransaction(CSqliteDb& db) : m_db(db) { m_db.Exec("begin transaction;"); }

CSqliteTransaction::~CSqliteTransaction() {
  // SQLite ends the transaction itself after some errors, and another rollback would then fail.
  // m_done keeps a later transaction on the same connection from being rolled back here.
  if (m_done || !m_db.InTransaction()) return;
  try {
    m_db.Exec("rollback transaction;");
  } catch (const CSqliteError&) {
    // Nothing more can be done; SQLite has already ended it or will on close.
  }
}

void CSqliteTransaction::Commit() {
  m_db.Exec("commit transaction;");
  // Set only after the commit succeeds; if Exec() throws, the destructor still rolls back whatever
  // is open.
  m_done = true;
}
