// A fresh console database in a temporary program folder, a second plain
// connection to the same file for looking at what was stored, and a glog
// sink that keeps the log lines of the test.
#pragma once

#include <glog/logging.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "teacher/database/database.h"
#include "teacher/database/sqlitedb.h"
#include "tests/support/tempdir.h"

class LogCapture : public google::LogSink {
 public:
  LogCapture() { google::AddLogSink(this); }
  ~LogCapture() override { google::RemoveLogSink(this); }

  void send(google::LogSeverity, const char*, const char*, int, const google::LogMessageTime&, const char* message,
            size_t length) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.emplace_back(message, length);
  }

  int Count(const std::string& text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    int n = 0;
    for (const std::string& line : m_lines)
      if (line.find(text) != std::string::npos) ++n;
    return n;
  }

  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
  }

  void Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.clear();
  }

 private:
  std::mutex m_mutex;
  std::vector<std::string> m_lines;
};

class TempFolder : public testsupport::TempDir {
 public:
  const std::string& Path() const { return path(); }
};

class DbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db.Open(folder.Path()));
    side.Open(CDatabase::DatabasePath(folder.Path()));
  }

  // One integer from the side connection.
  int Scalar(const std::string& sql) {
    CSqliteStatement q = side.Compile(sql);
    return q.Step() ? q.GetInt(0) : -1;
  }

  std::string Text(const std::string& sql) {
    CSqliteStatement q = side.Compile(sql);
    return q.Step() ? q.GetText(0) : std::string("<no row>");
  }

  // Makes every insert into `table` whose column `column` holds `value`
  // fail, to break a batch in the middle.
  void FailInsertsWhere(const std::string& table, const std::string& column, const std::string& value) {
    side.Exec("create trigger fail_" + table + " before insert on " + table + " when new." + column + " = '" + value +
              "' begin select raise(abort, 'refused by test'); end;");
  }

  TempFolder folder;
  CDatabase db;
  CSqliteDb side;
};

inline StudentData MakeStudent(int uid, const std::string& uname, int stuSt = 0) {
  StudentData s;
  s.uidStr = std::to_string(uid);
  s.unameStr = uname;
  s.realNameStr = "name " + uname;
  s.classNameStr = "class 1";
  s.paperStr = "paper A";
  s.ipStr = "-";
  s.progressStr = "-";
  s.stuSt = stuSt;
  return s;
}
