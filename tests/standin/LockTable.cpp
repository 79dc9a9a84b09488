#include "tests/standin/LockTable.h"

#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>

namespace standin {
namespace {

const char* const kSchema = R"sql(
PRAGMA journal_mode=WAL;
PRAGMA synchronous=OFF;
CREATE TABLE IF NOT EXISTS locks (pid INTEGER, conn INTEGER, kind INTEGER, name TEXT, row INTEGER);
CREATE UNIQUE INDEX IF NOT EXISTS locks_entry ON locks (pid, conn, kind, name, row);
CREATE INDEX IF NOT EXISTS locks_name ON locks (name);
CREATE TABLE IF NOT EXISTS waits (pid INTEGER, conn INTEGER, on_pid INTEGER, on_conn INTEGER, since INTEGER);
)sql";

struct Statement {
  Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &s, nullptr); }
  ~Statement() { sqlite3_finalize(s); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  Statement& Bind(int i, long long v) { sqlite3_bind_int64(s, i, v); return *this; }
  Statement& Bind(int i, const std::string& v) {
    sqlite3_bind_text(s, i, v.c_str(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  bool Step() { return sqlite3_step(s) == SQLITE_ROW; }
  void Done() {
    while (Step()) {
    }
    sqlite3_reset(s);
  }
  long long Int(int c) const { return sqlite3_column_int64(s, c); }
  std::string Text(int c) const {
    const unsigned char* t = sqlite3_column_text(s, c);
    return t ? reinterpret_cast<const char*>(t) : "";
  }
  sqlite3_stmt* s = nullptr;
};

}  // namespace

LockTable::LockTable(const std::string& database) : pid_(static_cast<long>(::getpid())) {
  const std::string path = database + ".locks";
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    throw std::runtime_error("cannot open the lock table " + path);
  }
  sqlite3_busy_timeout(db_, 5000);
  sqlite3_exec(db_, kSchema, nullptr, nullptr, nullptr);
  // A process of the same id that died left its entries behind.
  Statement(db_, "DELETE FROM locks WHERE pid = ?").Bind(1, pid_).Done();
  Statement(db_, "DELETE FROM waits WHERE pid = ?").Bind(1, pid_).Done();
}

LockTable& LockTable::For(const std::string& database) {
  static std::map<std::string, std::unique_ptr<LockTable>> tables;
  std::unique_ptr<LockTable>& t = tables[database];
  if (!t) t = std::make_unique<LockTable>(database);
  return *t;
}

LockTable::~LockTable() {
  Statement(db_, "DELETE FROM locks WHERE pid = ?").Bind(1, pid_).Done();
  Statement(db_, "DELETE FROM waits WHERE pid = ?").Bind(1, pid_).Done();
  sqlite3_close_v2(db_);
}

void LockTable::Publish(int connection, const std::vector<LockEntry>& entries) {
  if (entries.empty()) return;
  sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  {
    Statement insert(db_, "INSERT OR IGNORE INTO locks (pid, conn, kind, name, row) VALUES (?, ?, ?, ?, ?)");
    for (const LockEntry& e : entries) {
      insert.Bind(1, pid_).Bind(2, connection).Bind(3, static_cast<long long>(e.kind)).Bind(4, e.name).Bind(5, e.row);
      insert.Done();
    }
  }
  sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
}

void LockTable::EndTransaction(int connection) {
  Statement(db_, "DELETE FROM locks WHERE pid = ? AND conn = ? AND kind != ?")
      .Bind(1, pid_)
      .Bind(2, connection)
      .Bind(3, static_cast<long long>(LockEntry::Kind::AppLock))
      .Done();
}

void LockTable::ReleaseAppLock(int connection, const std::string& resource) {
  Statement(db_, "DELETE FROM locks WHERE pid = ? AND conn = ? AND kind = ? AND name = ?")
      .Bind(1, pid_)
      .Bind(2, connection)
      .Bind(3, static_cast<long long>(LockEntry::Kind::AppLock))
      .Bind(4, resource)
      .Done();
}

void LockTable::EndSession(int connection) {
  Statement(db_, "DELETE FROM locks WHERE pid = ? AND conn = ?").Bind(1, pid_).Bind(2, connection).Done();
  DoneWaiting(connection);
}

bool LockTable::Alive(long pid) {
  if (pid == pid_) return true;
  if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM) return true;
  // The kernel released what the dead process held; so does the table.
  Statement(db_, "DELETE FROM locks WHERE pid = ?").Bind(1, pid).Done();
  Statement(db_, "DELETE FROM waits WHERE pid = ? OR on_pid = ?").Bind(1, pid).Bind(2, pid).Done();
  return false;
}

std::vector<LockEntry> LockTable::OthersOn(const std::vector<std::string>& names) {
  std::vector<LockEntry> out;
  std::set<long> dead;
  Statement query(db_,
                  "SELECT pid, conn, kind, name, row FROM locks WHERE pid != ? AND (kind = ? OR name IN "
                  "(SELECT value FROM json_each(?)))");
  std::string list = "[";
  for (const std::string& n : names) {
    std::string quoted = "\"";
    for (char c : n) {
      if (c == '"' || c == '\\') quoted += '\\';
      quoted += c;
    }
    list += (list.size() > 1 ? "," : "") + quoted + "\"";
  }
  list += "]";
  query.Bind(1, pid_).Bind(2, static_cast<long long>(LockEntry::Kind::Writer)).Bind(3, list);
  while (query.Step()) {
    LockEntry e;
    e.owner = {static_cast<long>(query.Int(0)), static_cast<int>(query.Int(1))};
    e.kind = static_cast<LockEntry::Kind>(query.Int(2));
    e.name = query.Text(3);
    e.row = query.Int(4);
    out.push_back(e);
  }
  sqlite3_reset(query.s);
  std::vector<LockEntry> alive;
  std::map<long, bool> seen;
  for (const LockEntry& e : out) {
    auto it = seen.find(e.owner.pid);
    if (it == seen.end()) it = seen.emplace(e.owner.pid, Alive(e.owner.pid)).first;
    if (it->second) alive.push_back(e);
  }
  return alive;
}

std::optional<LockOwner> LockTable::OtherChangingDefinitions() {
  std::vector<LockOwner> owners;
  Statement query(db_, "SELECT DISTINCT pid, conn FROM locks WHERE pid != ? AND kind = ?");
  query.Bind(1, pid_).Bind(2, static_cast<long long>(LockEntry::Kind::Definition));
  while (query.Step()) owners.push_back({static_cast<long>(query.Int(0)), static_cast<int>(query.Int(1))});
  sqlite3_reset(query.s);
  for (const LockOwner& o : owners)
    if (Alive(o.pid)) return o;
  return std::nullopt;
}

void LockTable::Waiting(int connection, const std::vector<LockOwner>& holders, long long since_ms) {
  sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  Statement(db_, "DELETE FROM waits WHERE pid = ? AND conn = ?").Bind(1, pid_).Bind(2, connection).Done();
  {
    Statement insert(db_, "INSERT INTO waits (pid, conn, on_pid, on_conn, since) VALUES (?, ?, ?, ?, ?)");
    for (const LockOwner& h : holders) {
      insert.Bind(1, pid_).Bind(2, connection).Bind(3, h.pid).Bind(4, h.connection).Bind(5, since_ms);
      insert.Done();
    }
  }
  sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
}

void LockTable::DoneWaiting(int connection) {
  Statement(db_, "DELETE FROM waits WHERE pid = ? AND conn = ?").Bind(1, pid_).Bind(2, connection).Done();
}

bool LockTable::DeadlockVictim(int connection) {
  struct Node {
    std::vector<LockOwner> on;
    long long since = 0;
  };
  auto key = [](const LockOwner& o) { return std::make_pair(o.pid, o.connection); };
  std::map<std::pair<long, int>, Node> graph;
  {
    Statement query(db_, "SELECT pid, conn, on_pid, on_conn, since FROM waits");
    while (query.Step()) {
      Node& n = graph[{static_cast<long>(query.Int(0)), static_cast<int>(query.Int(1))}];
      n.on.push_back({static_cast<long>(query.Int(2)), static_cast<int>(query.Int(3))});
      n.since = query.Int(4);
    }
    sqlite3_reset(query.s);
  }
  const LockOwner me{pid_, connection};
  if (!graph.count(key(me))) return false;
  // A path of waits from this session back to it.
  std::vector<LockOwner> path;
  std::set<std::pair<long, int>> visited;
  std::function<bool(const LockOwner&)> reaches_me = [&](const LockOwner& from) -> bool {
    auto it = graph.find(key(from));
    if (it == graph.end() || !visited.insert(key(from)).second) return false;
    for (const LockOwner& next : it->second.on) {
      if (next == me) return true;
      if (!Alive(next.pid)) continue;
      path.push_back(next);
      if (reaches_me(next)) return true;
      path.pop_back();
    }
    return false;
  };
  if (!reaches_me(me)) return false;
  // The session of the cycle that began waiting last gives way.
  LockOwner last = me;
  long long latest = graph[key(me)].since;
  for (const LockOwner& o : path) {
    const long long since = graph[key(o)].since;
    if (since > latest || (since == latest && key(o) > key(last))) {
      latest = since;
      last = o;
    }
  }
  return last == me;
}

}  // namespace standin
