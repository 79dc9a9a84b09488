// The locks that the sessions of one process hold, as the sessions of other
// processes on the scenario see them: a SQLite file of its own beside the
// database (<database>.locks), written as a session's open transaction takes
// locks and cleared when it ends. Another process's session reads it to know
// whether a statement would wait, for whom, and whether the waits close a
// cycle. The sessions of one process see each other directly (Session.cpp);
// this file is only for the others.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

struct sqlite3;

namespace standin {

// A session of some process: the process and its connection number.
struct LockOwner {
  long pid = 0;
  int connection = 0;
  bool operator==(const LockOwner&) const = default;
};

// What an open transaction holds on one table, or a session on an
// application lock resource.
struct LockEntry {
  enum class Kind { Writer, Definition, Row, NewRow, AllRows, AppLock };
  LockOwner owner;
  Kind kind = Kind::Row;
  std::string name;      // table (lower case) or application lock resource
  long long row = 0;     // Row, NewRow: the rowid
};

class LockTable {
 public:
  // Opens (or creates) the file beside `database`. Entries that an earlier
  // process of the same id left behind are removed.
  explicit LockTable(const std::string& database);
  // The one table of this process for `database`.
  static LockTable& For(const std::string& database);
  ~LockTable();
  LockTable(const LockTable&) = delete;
  LockTable& operator=(const LockTable&) = delete;

  // This process's session `connection` takes these locks.
  void Publish(int connection, const std::vector<LockEntry>& entries);
  // Its transaction ended: every entry but its application locks goes.
  void EndTransaction(int connection);
  void ReleaseAppLock(int connection, const std::string& resource);
  // It closed or was lost: everything it held goes.
  void EndSession(int connection);

  // The entries of live sessions of other processes on these tables (and on
  // no table, for the writer), or on an application lock resource.
  std::vector<LockEntry> OthersOn(const std::vector<std::string>& names);
  // A live session of another process that holds changed definitions.
  std::optional<LockOwner> OtherChangingDefinitions();

  // While session `connection` waits for `holders`, since `since_ms`.
  void Waiting(int connection, const std::vector<LockOwner>& holders, long long since_ms);
  void DoneWaiting(int connection);
  // Whether the waits of live sessions close a cycle through `connection`
  // that it is to end: of the cycle's sessions, it is the one that began
  // waiting last (so exactly one of them gives way).
  bool DeadlockVictim(int connection);

 private:
  bool Alive(long pid);
  sqlite3* db_ = nullptr;
  long pid_;
};

}  // namespace standin
