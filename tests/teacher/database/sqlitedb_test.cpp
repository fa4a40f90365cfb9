#include <sqlite3.h>

#include <gtest/gtest.h>

#include "teacher/database/sqlitedb.h"
#include "tests/teacher/database/db_fixture.h"

namespace {

class DbSqlite : public ::testing::Test {
 protected:
  void SetUp() override {
    db.Open(folder.Path() + "/t.db");
    db.Exec("create table t (id integer primary key, n integer unique, s text);");
  }

  int Rows() {
    CSqliteStatement q = db.Compile("select count(*) as num from t;");
    q.Step();
    return q.GetInt("num");
  }

  TempFolder folder;
  CSqliteDb db;
};

TEST_F(DbSqlite, ErrorsCarrySqliteCodeAndMessage) {
  struct Case {
    const char* sql;
    int code;
    const char* inMessage;
  };
  db.Exec("insert into t (n) values (1);");
  const Case cases[] = {
      {"selec nonsense", SQLITE_ERROR, "syntax error"},
      {"select * from missing_table;", SQLITE_ERROR, "no such table"},
      {"insert into t (n) values (1);", SQLITE_CONSTRAINT, "UNIQUE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    try {
      CSqliteStatement st = db.Compile(c.sql);
      st.Execute();
      FAIL() << "no error";
    } catch (const CSqliteError& e) {
      EXPECT_EQ(e.Code() & 0xff, c.code);
      EXPECT_NE(e.Message().find(c.inMessage), std::string::npos) << e.Message();
    }
  }
}

TEST_F(DbSqlite, ColumnsReadByNameWithNullAsZeroAndEmpty) {
  // Texts are kept byte for byte, including GBK bytes and a NUL.
  const std::string bytes(
      "\xc0\xee\xcb\xc4"
      "a\0b",
      7);
  CSqliteStatement ins = db.Compile("insert into t (n, s) values (?, ?);");
  ins.Bind(1, 42).Bind(2, bytes).Execute();
  ins.Reset();
  ins.BindNull(1).BindNull(2).Execute();

  CSqliteStatement q = db.Compile("select n, s from t order by id;");
  ASSERT_TRUE(q.Step());
  EXPECT_EQ(q.GetInt("n"), 42);
  EXPECT_EQ(q.GetText("s"), bytes);
  EXPECT_FALSE(q.IsNull("s"));
  ASSERT_TRUE(q.Step());
  EXPECT_TRUE(q.IsNull("n"));
  EXPECT_EQ(q.GetInt("n"), 0);
  EXPECT_EQ(q.GetText("s"), "");
  EXPECT_THROW(q.GetInt("no_such_column"), CSqliteError);
  EXPECT_FALSE(q.Step());
  EXPECT_THROW(q.GetInt("n"), CSqliteError);  // past the last row
}

TEST_F(DbSqlite, ResetClearsBindingsForTheNextRun) {
  CSqliteStatement ins = db.Compile("insert into t (n, s) values (?, ?);");
  ins.Bind(1, 1).Bind(2, "first").Execute();
  ins.Reset();
  ins.Bind(1, 2).Execute();
  CSqliteStatement q = db.Compile("select s from t where n = 2;");
  ASSERT_TRUE(q.Step());
  EXPECT_TRUE(q.IsNull("s"));
}

TEST_F(DbSqlite, TransactionRollsBackUnlessCommitted) {
  try {
    CSqliteTransaction tx(db);
    db.Exec("insert into t (n) values (1);");
    EXPECT_TRUE(db.InTransaction());
    db.Exec("insert into t (n) values (1);");  // unique violation
    tx.Commit();
  } catch (const CSqliteError&) {
  }
  EXPECT_FALSE(db.InTransaction());
  EXPECT_EQ(Rows(), 0);

  {
    CSqliteTransaction tx(db);
    db.Exec("insert into t (n) values (2);");
    tx.Commit();
  }
  EXPECT_EQ(Rows(), 1);
}

TEST(DbSqliteClosed, EveryCallOnAClosedConnectionIsAnError) {
  CSqliteDb db;
  EXPECT_FALSE(db.IsOpen());
  EXPECT_THROW(db.Exec("select 1;"), CSqliteError);
  EXPECT_THROW(db.Compile("select 1;"), CSqliteError);
  EXPECT_THROW(db.Open("/nonexistent-folder/x/y.db"), CSqliteError);
  EXPECT_FALSE(db.IsOpen());
}

}  // namespace
