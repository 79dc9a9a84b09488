// What a statement touches, for the lock check: the tables it reads, the
// tables whose rows or definition it changes (as SQLite's authorizer reports
// them while the statement is prepared), and whether a read is a lookup by
// key, which SQL Server answers beside another transaction's changed rows of
// the table without waiting, as long as it meets none of them.
#pragma once

#include <set>
#include <string>

struct sqlite3;

namespace standin {

struct TableAccess {
  std::set<std::string> read;         // lower-case table names
  std::set<std::string> rows;         // INSERT, UPDATE, DELETE
  std::set<std::string> definitions;  // CREATE, ALTER, DROP of the table or its indexes
  void clear() {
    read.clear();
    rows.clear();
    definitions.clear();
  }
};

// Installs the authorizer on `db`: while `*target` is set, what statements
// prepared on `db` touch is added to it. The database's own tables
// (sqlite_*), the catalogue views and table-valued functions are left out.
void WatchTableAccess(sqlite3* db, TableAccess** target);

// True when `sqlite_text` is a SELECT of the one table `table` whose WHERE is
// only equality tests, joined by AND, of columns with a literal or a
// parameter, and tests every column of the table's primary key.
bool IsKeyLookup(sqlite3* db, const std::string& sqlite_text, const std::string& table);

// The same SELECT asking for whole rows ("select * from ..."), so that a
// lookup by key compares every column of the rows it meets; empty when the
// text has no FROM.
std::string WholeRows(const std::string& sqlite_text);

}  // namespace standin
