#include "standins/web/school.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "standins/web/seed.h"

namespace standin {

std::string Row::Get(const std::string& column) const {
  auto it = values.find(column);
  return it == values.end() ? "" : it->second;
}

long long Row::Int(const std::string& column) const { return std::atoll(Get(column).c_str()); }

SchoolDb::~SchoolDb() {
  if (db_) sqlite3_close(db_);
}

bool SchoolDb::Create(const std::string& path, const std::string& extra_sql, std::string* error) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::remove(path.c_str());
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    *error = "cannot open " + path;
    return false;
  }
  for (const std::string& sql : {std::string(SeedSql()), extra_sql}) {
    if (sql.empty()) continue;
    char* message = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
      *error = std::string("seed failed: ") + (message ? message : "?");
      sqlite3_free(message);
      return false;
    }
  }
  return true;
}

std::vector<Row> SchoolDb::Query(const std::string& sql, const std::vector<std::string>& params) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Row> rows;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    fprintf(stderr, "web_standin: bad query %s: %s\n", sql.c_str(), sqlite3_errmsg(db_));
    return rows;
  }
  for (size_t i = 0; i < params.size(); ++i) {
    sqlite3_bind_text(stmt, static_cast<int>(i + 1), params[i].c_str(), static_cast<int>(params[i].size()),
                      SQLITE_TRANSIENT);
  }
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    Row row;
    for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
      std::string name = sqlite3_column_name(stmt, c);
      if (sqlite3_column_type(stmt, c) == SQLITE_NULL) {
        row.nulls.insert(name);
        row.values[name] = "";
      } else {
        const unsigned char* text = sqlite3_column_text(stmt, c);
        row.values[name] = std::string(reinterpret_cast<const char*>(text), sqlite3_column_bytes(stmt, c));
      }
    }
    rows.push_back(std::move(row));
  }
  sqlite3_finalize(stmt);
  return rows;
}

bool SchoolDb::Run(const std::string& sql, const std::vector<std::string>& params) {
  std::lock_guard<std::mutex> lock(mutex_);
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) return false;
  for (size_t i = 0; i < params.size(); ++i) {
    sqlite3_bind_text(stmt, static_cast<int>(i + 1), params[i].c_str(), static_cast<int>(params[i].size()),
                      SQLITE_TRANSIENT);
  }
  int rc = sqlite3_step(stmt);
  sqlite3_finalize(stmt);
  return rc == SQLITE_DONE;
}

}  // namespace standin
