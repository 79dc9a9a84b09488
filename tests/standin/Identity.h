// Identity values as SQL Server hands them out: a value is used once a row
// reaches the insert and is never given back, whether the statement fails or
// its transaction is rolled back. SQLite's own sequence table rolls back with
// the transaction, so the counters live in a file of their own beside the data
// file (<database>.identity), shared by every connection and process of the
// scenario and written outside their transactions. Each table with an identity
// column has a generation in the data file (the table "standin$identity"): a
// table made or truncated anew gets a new one, so its counter starts at the
// seed again, and a rollback brings back the old one with its counter.
#pragma once

#include <map>
#include <optional>
#include <string>

struct sqlite3;

namespace standin {

// The counters file of a data file.
std::string IdentityCountersPath(const std::string& database);

// The generations table of the data file (made with the database).
extern const char* const kIdentityGenerations;

// The counters file as one process uses it: one connection per data file,
// which takes the file's write lock around each insert into a table with an
// identity column, so that no two sessions of any process hand out a value
// at the same time.
class IdentityCounters {
 public:
  explicit IdentityCounters(const std::string& database);
  ~IdentityCounters();
  IdentityCounters(const IdentityCounters&) = delete;
  IdentityCounters& operator=(const IdentityCounters&) = delete;

  // Takes the write lock (waiting up to 10 seconds for another process).
  bool Lock(std::string* error);
  // Writes what was set since Lock and gives the lock up.
  void Unlock();
  // The last value used under `generation`, if any was.
  std::optional<long long> Get(const std::string& generation) const;
  void Set(const std::string& generation, long long value);

 private:
  sqlite3* db_ = nullptr;
  std::string path_;
};

// This process's counters of the data file `database`.
IdentityCounters& CountersOf(const std::string& database);

// A table's generation as `db` sees it (inside its transaction): the one the
// generations table holds, or, for a table made before there was one, a
// generation of its name.
std::string IdentityGeneration(sqlite3* db, const std::string& table);

// The last value a table's rows have taken as `db` sees them (SQLite's
// sequence and the highest key), 0 for none.
long long IdentityFromData(sqlite3* db, const std::string& table);

// The last identity value each table with an identity column has used, by
// table name, as the committed data file and its counters file hold them (0
// for a table that has used none): what the next insert of each numbers from.
std::map<std::string, long long> CurrentIdentities(const std::string& database);

}  // namespace standin
