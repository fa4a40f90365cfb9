// Another program's connection that holds the console's database file: in
// rollback-journal form with an exclusive lock and a write under way, so that
// every other connection's reads wait and then fail as busy. The console's
// own connection must be closed while it takes the file.
#pragma once

#include <string>

#include "teacher/database/sqlitedb.h"

class FileHolder {
 public:
  explicit FileHolder(const std::string& path) {
    m_db.Open(path);
    m_db.Exec("PRAGMA journal_mode = DELETE;");
    m_db.Exec("PRAGMA locking_mode = EXCLUSIVE;");
    m_db.Exec("begin exclusive;");
    m_db.Exec("insert into user_record (user_id) values (1);");
  }
  ~FileHolder() { Release(); }
  FileHolder(const FileHolder&) = delete;
  FileHolder& operator=(const FileHolder&) = delete;

  void Release() {
    if (!m_db.IsOpen()) return;
    m_db.Exec("rollback;");
    m_db.Close();
  }

 private:
  CSqliteDb m_db;
};
