// The Session's lock waits, as SQL Server's locking READ COMMITTED (the
// default, READ_COMMITTED_SNAPSHOT off) makes a statement wait: a read waits
// for the rows and definitions that another open transaction changed, a write
// for SQLite's one write lock (stricter than SQL Server's row locks). A
// statement that would wait for another session of this process fails at once:
// the program is single-threaded, so the other session could never end its
// transaction while this one waits. One that would wait for a session of
// another process waits up to its LOCK_TIMEOUT (1222), goes on when the other
// transaction ends, and gives way with 1205 when the waits close a cycle.
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <regex>
#include <thread>

#include "tests/standin/ServerErrors.h"
#include "tests/standin/Session.h"
#include "tests/standin/Text.h"

namespace standin {
namespace {

// SQL Server escalates a statement's row locks on a table to a lock of the
// whole table at about 5000 locks; the stand-in keeps at most that many rows
// of one table per transaction and then holds all of them.
constexpr std::size_t kEscalation = 5000;

constexpr auto kPoll = std::chrono::milliseconds(10);

long long WallMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

long long MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

std::string Name(const LockOwner& o) {
  return "connection " + std::to_string(o.connection) + " of process " + std::to_string(o.pid);
}

}  // namespace

long long Session::ScaledTimeout(long long timeout_ms) const {
  if (timeout_ms < 0) return -1;
  return std::llround(static_cast<double>(timeout_ms) * state_.scenario.lock_timeout_scale);
}

Session::Blocker Session::SameProcessBlocker(const Run& mine, const TableAccess& access,
                                             const std::string& sqlite_text, const std::vector<Value>& params) {
  auto blocker = [&](const Session* other, const std::string& what) {
    Blocker b;
    b.found = true;
    b.same_process = true;
    b.holder = {static_cast<long>(::getpid()), other->number_};
    b.what = what;
    return b;
  };
  // A read of a table whose definition another transaction changed waits
  // (its schema lock); a read of a table with rows it changed waits unless it
  // is a lookup by key that meets none of them; and any read that would see
  // something else inside that transaction waits, which is how a read of the
  // catalogue meets a table it created.
  for (Session* other : state_.sessions) {
    if (other == this || !other->HasOpenWrites()) continue;
    for (const std::string& table : access.read) {
      if (other->changed_.definitions.count(table) > 0) return blocker(other, "the definition of " + table);
      if (other->changed_.rows.count(table) == 0) continue;
      if (access.read.size() == 1 && IsKeyLookup(db_, sqlite_text, table)) {
        // The rows the lookup meets, whole: a changed one waits.
        const std::string whole = WholeRows(sqlite_text);
        const Run before = Evaluate(db_, whole, params, false);
        const Run after = Evaluate(other->db_, whole, params, false);
        if (before.ok != after.ok || before.rows.rows != after.rows.rows) return blocker(other, "a row of " + table);
        continue;
      }
      return blocker(other, "rows of " + table);
    }
    const Run theirs = Evaluate(other->db_, sqlite_text, params, false);
    if (!theirs.readonly) continue;
    const bool same = mine.ok == theirs.ok && mine.has_rows == theirs.has_rows && mine.rows == theirs.rows &&
                      (mine.ok || mine.message == theirs.message);
    if (!same) return blocker(other, "what its open transaction changed");
  }
  return {};
}

Session::Blocker Session::OtherProcessBlocker(const Run& mine, const TableAccess& access,
                                              const std::string& sqlite_text, const std::vector<Value>& params) {
  auto blocker = [](const LockOwner& owner, const std::string& what) {
    Blocker b;
    b.found = true;
    b.holder = owner;
    b.what = what;
    return b;
  };
  std::vector<std::string> names(access.read.begin(), access.read.end());
  // A table that another transaction created is not there yet for this
  // statement's SQLite, but SQL Server's statement would wait for it.
  std::string missing;
  std::smatch m;
  if (!mine.ok && std::regex_search(mine.message, m, std::regex("^no such table: (?:main\\.)?(.*)$"))) {
    missing = Lower(m[1].str());
    names.push_back(missing);
  }
  if (access.catalogue) {
    if (std::optional<LockOwner> o = locks().OtherChangingDefinitions()) return blocker(*o, "the catalogue");
  }
  if (names.empty()) return {};
  const std::vector<LockEntry> entries = locks().OthersOn(names);
  for (const std::string& table : names) {
    std::vector<const LockEntry*> on;
    for (const LockEntry& e : entries)
      if (e.kind != LockEntry::Kind::Writer && e.name == table) on.push_back(&e);
    if (on.empty()) continue;
    for (const LockEntry* e : on) {
      if (e->kind == LockEntry::Kind::Definition) return blocker(e->owner, "the definition of " + table);
      if (e->kind == LockEntry::Kind::AllRows) return blocker(e->owner, "rows of " + table);
    }
    if (table == missing) continue;
    if (access.read.size() != 1 || !IsKeyLookup(db_, sqlite_text, table)) return blocker(on[0]->owner, "rows of " + table);
    // A lookup by key waits for the changed rows it meets, and for a new row
    // of the key it asks for.
    std::set<long long> met;
    const Run ids = Evaluate(db_, RowIds(sqlite_text), params, false);
    for (const auto& row : ids.rows.rows)
      if (!row.empty() && row[0].kind == Value::Kind::Int) met.insert(row[0].i);
    const std::optional<long long> tested = TestedRowid(db_, sqlite_text, table, params);
    if (tested) met.insert(*tested);
    for (const LockEntry* e : on) {
      if (met.count(e->row)) return blocker(e->owner, "a row of " + table);
      // a key that is not the rowid: the new row may be the one asked for
      if (e->kind == LockEntry::Kind::NewRow && !tested) return blocker(e->owner, "a new row of " + table);
    }
  }
  return {};
}

Session::WaitEnd Session::WaitWhile(const std::function<std::vector<LockOwner>()>& holders, long long timeout_ms,
                                    LockOwner* last_holder, long long* waited_ms) {
  const auto start = std::chrono::steady_clock::now();
  const long long since = WallMs();
  const long long limit = ScaledTimeout(timeout_ms);
  std::vector<LockOwner> published;
  WaitEnd end = WaitEnd::Released;
  for (;;) {
    const std::vector<LockOwner> now = holders();
    *waited_ms = MsSince(start);
    if (now.empty()) break;
    *last_holder = now.front();
    if (limit >= 0 && *waited_ms >= limit) {
      end = WaitEnd::TimedOut;
      break;
    }
    if (now != published) {
      locks().Waiting(number_, now, since);
      published = now;
    }
    if (locks().DeadlockVictim(number_)) {
      end = WaitEnd::Victim;
      break;
    }
    if (*waited_ms >= state_.scenario.max_lock_wait_ms) {
      end = WaitEnd::Capped;
      break;
    }
    std::this_thread::sleep_for(kPoll);
  }
  if (!published.empty()) locks().DoneWaiting(number_);
  return end;
}

Outcome Session::Blocked(const Blocker& b, WaitEnd end, long long waited_ms, const std::string& tsql) {
  Outcome o;
  o.kind = Outcome::Kind::Error;
  const std::string connection = std::to_string(b.holder.connection);
  if (b.same_process) {
    if (lock_timeout_ == 0) {
      // SQL Server does not wait at all: 1222 as soon as the lock is met.
      o.error = LockTimeout();
      o.note = "lock-conflict with connection " + connection;
      return o;
    }
    o.error = DriverError("HY000", "lock wait within one process: connection " + std::to_string(number_) +
                                       " would wait for connection " + connection + " of the same process (" + b.what +
                                       "), which cannot end its transaction while the program waits; SQL Server " +
                                       (lock_timeout_ < 0 ? std::string("would wait for ever")
                                                          : "would wait " + std::to_string(lock_timeout_) + " ms") +
                                       ": " + tsql);
    o.note = "lock-fault with connection " + connection;
    state_.transcript->Write(number_, "lock-fault",
                             "kind=same-process holder=" + connection + " what=" + Transcript::Quote(b.what) +
                                 " text=" + Transcript::Quote(tsql));
    return o;
  }
  const std::string holder = b.holder.pid != 0 ? Name(b.holder) : "another process";
  switch (end) {
    case WaitEnd::Released:
      break;
    case WaitEnd::TimedOut:
      o.error = LockTimeout();
      o.note = "lock-timeout after " + std::to_string(waited_ms) + " ms waiting for " + holder;
      break;
    case WaitEnd::Victim:
      o.error = ServerError("40001", 1205, "Transaction (Process ID " + std::to_string(number_) +
                                               ") was deadlocked on lock resources with another process and has been "
                                               "chosen as the deadlock victim. Rerun the transaction.");
      o.note = "deadlock victim waiting for " + holder;
      break;
    case WaitEnd::Capped:
      o.error = DriverError("HY000", "lock wait beyond max-lock-wait (" +
                                         std::to_string(state_.scenario.max_lock_wait_ms) + " ms): connection " +
                                         std::to_string(number_) + " of process " + std::to_string(::getpid()) +
                                         " waited for " + holder + " (" + b.what + "): " + tsql);
      o.note = "lock-fault with " + holder;
      state_.transcript->Write(number_, "lock-fault",
                               "kind=max-lock-wait holder=" + connection + " holder-pid=" +
                                   std::to_string(b.holder.pid) + " waited=" + std::to_string(waited_ms) +
                                   " what=" + Transcript::Quote(b.what) + " text=" + Transcript::Quote(tsql));
      break;
  }
  return o;
}

void Session::PublishLocks() {
  if (db_ == nullptr || sqlite3_get_autocommit(db_) != 0) {
    changed_rows_.clear();
    return;
  }
  std::vector<LockEntry> entries;
  if (!published_writer_ && HasOpenWrites()) {
    entries.push_back({{}, LockEntry::Kind::Writer, "", 0});
    published_writer_ = true;
  }
  for (const std::string& d : changed_.definitions)
    if (published_definitions_.insert(d).second) entries.push_back({{}, LockEntry::Kind::Definition, d, 0});
  for (const auto& [table, rowid, inserted] : changed_rows_) {
    std::size_t& n = published_rows_[table];
    if (n > kEscalation) continue;
    if (++n > kEscalation) {
      entries.push_back({{}, LockEntry::Kind::AllRows, table, 0});
      continue;
    }
    entries.push_back({{}, inserted ? LockEntry::Kind::NewRow : LockEntry::Kind::Row, table, rowid});
  }
  changed_rows_.clear();
  locks().Publish(number_, entries);
}

void Session::TransactionEnded() {
  changed_rows_.clear();
  if (!published_writer_ && published_definitions_.empty() && published_rows_.empty()) return;
  locks().EndTransaction(number_);
  published_writer_ = false;
  published_definitions_.clear();
  published_rows_.clear();
}

int Session::OnBusy(int count) {
  // SQLite has one writer: another session of this process holds it.
  for (Session* other : state_.sessions) {
    if (other == this || !other->HasOpenWrites()) continue;
    busy_.blocker = {true, true, {static_cast<long>(::getpid()), other->number_},
                     "SQLite's one write lock, which its open transaction holds"};
    return 0;
  }
  // A session of another process holds it (or writes for a moment).
  if (count == 0 || !busy_.waiting) {
    busy_.waiting = true;
    busy_.since = std::chrono::steady_clock::now();
    busy_.since_wall_ms = WallMs();
  }
  std::vector<LockOwner> holders;
  for (const LockEntry& e : locks().OthersOn({}))
    if (e.kind == LockEntry::Kind::Writer) holders.push_back(e.owner);
  busy_.blocker = {true, false, holders.empty() ? LockOwner{} : holders.front(),
                   "SQLite's one write lock, which its open transaction holds"};
  busy_.waited_ms = MsSince(busy_.since);
  const long long limit = ScaledTimeout(lock_timeout_);
  if (limit >= 0 && busy_.waited_ms >= limit) {
    busy_.end = WaitEnd::TimedOut;
    return 0;
  }
  if (!holders.empty()) {
    locks().Waiting(number_, holders, busy_.since_wall_ms);
    if (locks().DeadlockVictim(number_)) {
      busy_.end = WaitEnd::Victim;
      return 0;
    }
  }
  if (busy_.waited_ms >= state_.scenario.max_lock_wait_ms) {
    busy_.end = WaitEnd::Capped;
    return 0;
  }
  std::this_thread::sleep_for(kPoll);
  return 1;
}

}  // namespace standin
