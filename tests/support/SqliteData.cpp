#include "tests/support/SqliteData.h"

#include <sqlite3.h>

#include <stdexcept>

#include "tests/standin/Types.h"

namespace testing_support {

SqliteData::SqliteData(const std::string& path) {
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    throw std::runtime_error("cannot open " + path + ": " + msg);
  }
  sqlite3_busy_timeout(db_, 2000);
  // the stand-in's columns and triggers name its collations and functions
  standin::RegisterServerFunctions(db_);
}

SqliteData::~SqliteData() { sqlite3_close(db_); }

std::vector<SqliteData::Row> SqliteData::Query(const std::string& sql) const {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
    throw std::runtime_error(sql + ": " + sqlite3_errmsg(db_));
  }
  std::vector<Row> rows;
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    Row row;
    for (int c = 0; c < sqlite3_column_count(s); ++c) {
      if (sqlite3_column_type(s, c) == SQLITE_NULL) {
        row.push_back(std::nullopt);
      } else {
        const char* t = reinterpret_cast<const char*>(sqlite3_column_text(s, c));
        row.push_back(std::string(t, static_cast<std::size_t>(sqlite3_column_bytes(s, c))));
      }
    }
    rows.push_back(std::move(row));
  }
  std::string err = rc == SQLITE_DONE ? "" : sqlite3_errmsg(db_);
  sqlite3_finalize(s);
  if (!err.empty()) throw std::runtime_error(sql + ": " + err);
  return rows;
}

std::string SqliteData::Value(const std::string& sql) const {
  auto rows = Query(sql);
  if (rows.empty() || rows[0].empty()) return "";
  return rows[0][0] ? *rows[0][0] : "NULL";
}

void SqliteData::Exec(const std::string& sql) const {
  char* err = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : "error";
    sqlite3_free(err);
    throw std::runtime_error(sql + ": " + msg);
  }
}

bool SqliteData::HasTable(const std::string& name) const {
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db_, "select 1 from sqlite_master where type='table' and name=? collate nocase", -1, &s, nullptr);
  sqlite3_bind_text(s, 1, name.c_str(), -1, SQLITE_TRANSIENT);
  bool found = sqlite3_step(s) == SQLITE_ROW;
  sqlite3_finalize(s);
  return found;
}

}  // namespace testing_support
