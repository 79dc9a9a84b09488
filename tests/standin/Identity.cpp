#include "tests/standin/Identity.h"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>
#include <random>

#include "tests/standin/ServerErrors.h"
#include "tests/standin/Session.h"
#include "tests/standin/Text.h"
#include "tests/standin/Translate.h"
#include "tests/standin/Types.h"

namespace standin {
namespace {

// A statement with text parameters bound, run to its end; its first value
// when it has one.
std::optional<long long> StepInt(sqlite3* db, const std::string& sql, const std::vector<std::string>& texts,
                                 bool* ok = nullptr) {
  sqlite3_stmt* s = nullptr;
  std::optional<long long> value;
  bool done = sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK;
  for (std::size_t i = 0; done && i < texts.size(); ++i)
    sqlite3_bind_text(s, static_cast<int>(i) + 1, texts[i].c_str(), -1, SQLITE_TRANSIENT);
  if (done) {
    int rc = sqlite3_step(s);
    if (rc == SQLITE_ROW && sqlite3_column_type(s, 0) != SQLITE_NULL) value = sqlite3_column_int64(s, 0);
    while (rc == SQLITE_ROW) rc = sqlite3_step(s);
    done = rc == SQLITE_DONE;
  }
  sqlite3_finalize(s);
  if (ok) *ok = done;
  return value;
}

std::string NewGeneration() {
  static std::mt19937_64 random(std::random_device{}() ^
                                static_cast<unsigned long long>(
                                    std::chrono::steady_clock::now().time_since_epoch().count()) ^
                                (static_cast<unsigned long long>(::getpid()) << 32));
  static const char* hex = "0123456789abcdef";
  std::string g;
  for (int half = 0; half < 2; ++half) {
    unsigned long long v = random();
    for (int i = 0; i < 16; ++i, v >>= 4) g += hex[v & 15];
  }
  return g;
}

// Each row that reaches the insert of the session's statement counts.
void Reached(sqlite3_context* ctx, int, sqlite3_value**) {
  ++*static_cast<long long*>(sqlite3_user_data(ctx));
  sqlite3_result_null(ctx);
}

constexpr const char* kUseTrigger = "standin$identity$use";

}  // namespace

const char* const kIdentityGenerations = R"sql(
CREATE TABLE IF NOT EXISTS main."standin$identity" (table_name PRIMARY KEY COLLATE NOCASE, generation NOT NULL);
)sql";

std::string IdentityCountersPath(const std::string& database) { return database + ".identity"; }

IdentityCounters::IdentityCounters(const std::string& database) : path_(IdentityCountersPath(database)) {}

IdentityCounters::~IdentityCounters() {
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

bool IdentityCounters::Lock(std::string* error) {
  if (db_ == nullptr) {
    if (sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
      *error = "cannot open " + path_ + ": " + (db_ ? sqlite3_errmsg(db_) : "out of memory");
      sqlite3_close_v2(db_);
      db_ = nullptr;
      return false;
    }
    sqlite3_busy_timeout(db_, 10000);
    // A test machine's crash may lose the last counters; a process's end does not.
    sqlite3_exec(db_, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
  }
  if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK ||
      sqlite3_exec(db_,
                   "CREATE TABLE IF NOT EXISTS counters (generation TEXT PRIMARY KEY, value INTEGER NOT NULL)",
                   nullptr, nullptr, nullptr) != SQLITE_OK) {
    *error = path_ + ": " + sqlite3_errmsg(db_);
    if (sqlite3_get_autocommit(db_) == 0) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
  }
  return true;
}

void IdentityCounters::Unlock() {
  if (db_ != nullptr && sqlite3_get_autocommit(db_) == 0) sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
}

std::optional<long long> IdentityCounters::Get(const std::string& generation) const {
  return StepInt(db_, "SELECT value FROM counters WHERE generation = ?", {generation});
}

void IdentityCounters::Set(const std::string& generation, long long value) {
  StepInt(db_, "INSERT OR REPLACE INTO counters (generation, value) VALUES (?, " + std::to_string(value) + ")",
          {generation});
}

IdentityCounters& CountersOf(const std::string& database) {
  static std::map<std::string, std::unique_ptr<IdentityCounters>> all;
  std::unique_ptr<IdentityCounters>& counters = all[database];
  if (!counters) counters = std::make_unique<IdentityCounters>(database);
  return *counters;
}

std::string IdentityGeneration(sqlite3* db, const std::string& table) {
  sqlite3_stmt* s = nullptr;
  std::string generation = "name:" + Lower(table);
  if (sqlite3_prepare_v2(db, "SELECT generation FROM main.\"standin$identity\" WHERE table_name = ?", -1, &s,
                         nullptr) == SQLITE_OK) {
    sqlite3_bind_text(s, 1, table.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(s) == SQLITE_ROW) generation = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
  }
  sqlite3_finalize(s);
  return generation;
}

long long IdentityFromData(sqlite3* db, const std::string& table) {
  const std::optional<long long> seq =
      StepInt(db, "SELECT max(seq) FROM main.sqlite_sequence WHERE name = ? COLLATE NOCASE", {table});
  const std::optional<long long> key = StepInt(db, "SELECT max(rowid) FROM main." + QuoteName(table), {});
  return std::max(seq.value_or(0), key.value_or(0));
}

std::map<std::string, long long> CurrentIdentities(const std::string& database) {
  std::map<std::string, long long> out;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close_v2(db);
    return out;
  }
  sqlite3_busy_timeout(db, 2000);
  RegisterServerFunctions(db);
  sqlite3* counters = nullptr;
  if (sqlite3_open_v2(IdentityCountersPath(database).c_str(), &counters, SQLITE_OPEN_READONLY, nullptr) !=
      SQLITE_OK) {
    sqlite3_close_v2(counters);
    counters = nullptr;
  } else {
    sqlite3_busy_timeout(counters, 2000);
  }
  std::vector<std::string> tables;
  {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT name FROM main.sqlite_master WHERE type = 'table' AND lower(sql) LIKE "
                       "'%autoincrement%' AND name NOT LIKE 'standin$%'",
                       -1, &s, nullptr);
    while (sqlite3_step(s) == SQLITE_ROW) tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
    sqlite3_finalize(s);
  }
  for (const std::string& table : tables) {
    long long value = IdentityFromData(db, table);
    if (counters != nullptr) {
      const std::optional<long long> kept =
          StepInt(counters, "SELECT value FROM counters WHERE generation = ?", {IdentityGeneration(db, table)});
      value = std::max(value, kept.value_or(0));
    }
    out[table] = value;
  }
  sqlite3_close_v2(counters);
  sqlite3_close_v2(db);
  return out;
}

// --- the session's side -----------------------------------------------------

void Session::RegisterIdentityFunction() {
  sqlite3_create_function(db_, "standin_identity_reached", 0, SQLITE_UTF8, &identity_reached_, Reached, nullptr,
                          nullptr);
}

// Before an insert into `table` (its name as created): takes the counters'
// lock, sets SQLite's sequence to the last value the table has used, whatever
// the transactions that used it became, and counts the rows that reach the
// insert. A failure here is the insert's.
std::optional<Outcome> Session::BeginIdentityUse(const std::string& table, bool explicit_values) {
  auto failed = [](Diagnostic d) {
    Outcome e;
    e.kind = Outcome::Kind::Error;
    e.error = std::move(d);
    return e;
  };
  IdentityCounters& counters = CountersOf(state_.scenario.database);
  std::string why;
  if (!counters.Lock(&why)) return failed(DriverError("HY000", "identity counters: " + why));
  IdentityUse use;
  use.table = table;
  use.generation = IdentityGeneration(db_, table);
  use.before = std::max(counters.Get(use.generation).value_or(0), IdentityFromData(db_, table));
  use.explicit_values = explicit_values;
  // SQLite numbers from its sequence row (or the highest key, when that is higher).
  bool ok = false;
  const std::optional<long long> seq = StepInt(db_, "SELECT seq FROM main.sqlite_sequence WHERE name = ?", {table}, &ok);
  if (ok && seq != use.before && use.before > 0) {
    const std::string set = seq ? "UPDATE main.sqlite_sequence SET seq = " + std::to_string(use.before) + " WHERE name = ?"
                                : "INSERT INTO main.sqlite_sequence (name, seq) VALUES (?, " +
                                      std::to_string(use.before) + ")";
    StepInt(db_, set, {table}, &ok);
  }
  const std::string trigger = std::string("CREATE TEMP TRIGGER ") + QuoteName(kUseTrigger) +
                              " BEFORE INSERT ON main." + QuoteName(table) +
                              " BEGIN SELECT standin_identity_reached(); END";
  if (!ok || sqlite3_exec(db_, trigger.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    Outcome e = failed(FromSqlite(sqlite3_extended_errcode(db_), sqlite3_errmsg(db_), "insert into " + table));
    counters.Unlock();
    return e;
  }
  identity_reached_ = 0;
  use.active = true;
  identity_use_ = use;
  return std::nullopt;
}

// After the insert: a value is used by every row that reached it, and a value
// given explicitly above the counter raises it; neither is given back.
void Session::EndIdentityUse(bool succeeded) {
  if (!identity_use_.active) return;
  IdentityUse use = identity_use_;
  identity_use_ = IdentityUse{};
  const std::string drop = std::string("DROP TRIGGER IF EXISTS temp.") + QuoteName(kUseTrigger);
  sqlite3_exec(db_, drop.c_str(), nullptr, nullptr, nullptr);
  long long last = use.before;
  if (succeeded) {
    last = std::max(last, IdentityFromData(db_, use.table));
  } else if (!use.explicit_values && identity_reached_ > 0) {
    last += identity_reached_;
    // @@IDENTITY does not go back to what it was when the insert fails.
    last_identity_ = last;
  }
  IdentityCounters& counters = CountersOf(state_.scenario.database);
  if (counters.Get(use.generation) != last) counters.Set(use.generation, last);
  counters.Unlock();
}

// A table made or truncated anew: a new generation, whose counter starts at
// the seed; the old one comes back if the transaction is rolled back.
void Session::NewIdentityGeneration(const std::string& table) {
  sqlite3_exec(db_, kIdentityGenerations, nullptr, nullptr, nullptr);
  StepInt(db_, "INSERT OR REPLACE INTO main.\"standin$identity\" (table_name, generation) VALUES (?, ?)",
          {table, NewGeneration()});
}

// sp_rename of a table: its counter goes with it.
void Session::RenameIdentityGeneration(const std::string& from, const std::string& to) {
  StepInt(db_, "DELETE FROM main.\"standin$identity\" WHERE table_name = ?", {to});
  StepInt(db_, "UPDATE main.\"standin$identity\" SET table_name = ? WHERE table_name = ?", {to, from});
}

// CREATE TABLE of a table with an identity column, once it ran.
void Session::NoteCreatedTable(const std::string& tsql) {
  const std::vector<Token> t = Lex(tsql);
  if (t.size() < 3 || t[0].value != "create" || t[1].value != "table") return;
  std::size_t n = 2;
  if (n + 2 < t.size() && t[n + 1].value == ".") n += 2;  // dbo.t
  const std::optional<std::string> table = TableName(t[n].kind == Token::Kind::Name ? t[n].value : t[n].text);
  std::vector<std::string> others;
  if (table && IdentityColumn(*table, &others)) NewIdentityGeneration(*table);
}

}  // namespace standin
