// What a statement touches, for the lock check: the tables it reads, the
// tables whose rows or definition it changes (as SQLite's authorizer reports
// them while the statement is prepared), and whether a read is a lookup by
// key, which SQL Server answers beside another transaction's changed rows of
// the table without waiting, as long as it meets none of them.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/standin/Values.h"

struct sqlite3;

namespace standin {

struct TableAccess {
  std::set<std::string> read;         // lower-case table names
  std::set<std::string> rows;         // INSERT, UPDATE, DELETE
  std::set<std::string> definitions;  // CREATE, ALTER, DROP of the table or its indexes
  bool catalogue = false;             // reads SQLite's schema (the catalogue views)
  void clear() {
    read.clear();
    rows.clear();
    definitions.clear();
    catalogue = false;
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

// The same SELECT asking for the rowids of the rows it meets.
std::string RowIds(const std::string& sqlite_text);

// For a lookup by key of a table whose key is its rowid (an identity): the
// key it asks for, which is the rowid of the row it meets or would meet once
// another transaction's insert of it commits. Nothing otherwise.
std::optional<long long> TestedRowid(sqlite3* db, const std::string& sqlite_text, const std::string& table,
                                     const std::vector<Value>& params);

}  // namespace standin
