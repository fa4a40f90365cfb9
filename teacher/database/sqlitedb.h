// A small object wrapper over SQLite: one connection, queries whose columns
// are read by name, compiled statements with bound parameters, transactions,
// and one error type that carries SQLite's code and message.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

// Every failure of the wrapper: SQLite's result code and its message text.
class CSqliteError : public std::runtime_error {
 public:
  CSqliteError(int code, const std::string& message);

  int Code() const { return m_code; }
  const std::string& Message() const { return m_message; }

 private:
  int m_code;
  std::string m_message;
};

// A compiled statement. Parameters are numbered from 1. Step() walks the
// result rows; the column accessors read the current row by column name.
class CSqliteStatement {
 public:
  CSqliteStatement(sqlite3* db, sqlite3_stmt* stmt);
  ~CSqliteStatement();
  CSqliteStatement(CSqliteStatement&& other) noexcept;
  CSqliteStatement& operator=(CSqliteStatement&& other) noexcept;
  CSqliteStatement(const CSqliteStatement&) = delete;
  CSqliteStatement& operator=(const CSqliteStatement&) = delete;

  CSqliteStatement& Bind(int pos, int value);
  CSqliteStatement& Bind(int pos, int64_t value);
  CSqliteStatement& Bind(int pos, const std::string& value);
  CSqliteStatement& Bind(int pos, const char* value);
  CSqliteStatement& BindNull(int pos);

  // Moves to the next row; false when there is none left.
  bool Step();
  // Runs the statement to its end and returns the number of changed rows.
  int Execute();
  // Makes the statement ready to run again; bindings are cleared.
  void Reset();

  int ColumnCount() const;
  // Index of a result column by its name; an unknown name is an error.
  int ColumnIndex(const std::string& name) const;
  bool IsNull(const std::string& name) const;
  // NULL reads as 0 and as an empty text.
  int GetInt(const std::string& name) const;
  int64_t GetInt64(const std::string& name) const;
  std::string GetText(const std::string& name) const;
  int GetInt(int index) const;
  std::string GetText(int index) const;

 private:
  void Check(int rc) const;
  void CheckRow() const;

  sqlite3* m_db = nullptr;
  sqlite3_stmt* m_stmt = nullptr;
  bool m_hasRow = false;
  mutable std::map<std::string, int> m_columns;
};

// One connection to one database file.
class CSqliteDb {
 public:
  CSqliteDb() = default;
  ~CSqliteDb();
  CSqliteDb(const CSqliteDb&) = delete;
  CSqliteDb& operator=(const CSqliteDb&) = delete;

  // Opens (creating when missing) in SQLite's serialized threading mode.
  void Open(const std::string& path);
  void Close();
  bool IsOpen() const { return m_db != nullptr; }
  // Opened, but SQLite could only open the file for reading.
  bool IsReadOnly() const;
  // Whether closing the last connection folds the write-ahead journal into
  // the file (SQLite's default) or leaves the journal as it is.
  void SetCheckpointOnClose(bool on);

  void SetBusyTimeout(int ms);
  // Runs one or more statements that return no rows; returns the number
  // of rows changed by the last one.
  int Exec(const std::string& sql);
  CSqliteStatement Compile(const std::string& sql);
  bool InTransaction() const;
  int64_t LastInsertRowId() const;

 private:
  sqlite3* Handle() const;

  sqlite3* m_db = nullptr;
};

// Begins a transaction; unless Commit() was called, the destructor rolls it
// back, so an error anywhere inside leaves nothing behind.
class CSqliteTransaction {
 public:
  explicit CSqliteTransaction(CSqliteDb& db);
  ~CSqliteTransaction();
  CSqliteTransaction(const CSqliteTransaction&) = delete;
  CSqliteTransaction& operator=(const CSqliteTransaction&) = delete;

  void Commit();

 private:
  CSqliteDb& m_db;
  bool m_done = false;
};
