// The seeded school in a small SQLite file, and the queries the web calls
// make of it.
#pragma once

#include <sqlite3.h>

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace standin {

struct Row {
  std::map<std::string, std::string> values;
  std::set<std::string> nulls;

  std::string Get(const std::string& column) const;
  long long Int(const std::string& column) const;
  bool IsNull(const std::string& column) const { return nulls.count(column) != 0; }
};

class SchoolDb {
 public:
  SchoolDb() = default;
  ~SchoolDb();
  SchoolDb(const SchoolDb&) = delete;
  SchoolDb& operator=(const SchoolDb&) = delete;

  // Creates path afresh (an old file is removed) and runs the seed; then the
  // extra SQL when not empty. False with error set on failure.
  bool Create(const std::string& path, const std::string& extra_sql, std::string* error);

  // Runs one statement with text parameters bound to ?1, ?2, ...; the rows.
  std::vector<Row> Query(const std::string& sql, const std::vector<std::string>& params = {});
  // Runs one statement that returns no rows; false on error.
  bool Run(const std::string& sql, const std::vector<std::string>& params = {});

 private:
  std::mutex mutex_;
  sqlite3* db_ = nullptr;
};

}  // namespace standin
