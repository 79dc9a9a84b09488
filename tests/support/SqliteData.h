// Reads the stand-in's SQLite database directly (after or beside a run), so
// tests can check the data a run left behind.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace testing_support {

class SqliteData {
 public:
  explicit SqliteData(const std::string& path);  // throws when the file cannot be opened
  ~SqliteData();
  SqliteData(const SqliteData&) = delete;
  SqliteData& operator=(const SqliteData&) = delete;

  using Row = std::vector<std::optional<std::string>>;  // nullopt is NULL
  // Runs one SQLite statement; throws std::runtime_error with SQLite's message.
  std::vector<Row> Query(const std::string& sql) const;
  // First column of the first row as text; "NULL" for NULL, "" for no row.
  std::string Value(const std::string& sql) const;
  void Exec(const std::string& sql) const;
  bool HasTable(const std::string& name) const;

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace testing_support
