#include "tests/standin/Session.h"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tests/standin/CodePages.h"
#include "tests/standin/Constraints.h"
#include "tests/standin/Identity.h"
#include "tests/standin/Overflow.h"
#include "tests/standin/ScalarSubqueries.h"
#include "tests/standin/ServerErrors.h"
#include "tests/standin/Text.h"
#include "tests/standin/Translate.h"
#include "tests/standin/Types.h"
#include "tests/standin/Wide.h"

namespace standin {
namespace {

// The catalogue SQL Server keeps, as each connection's own views over SQLite's
// schema: information_schema.tables and .columns, and sys.identity_columns
// (sysobjects, the indexes and the views of constraints are in Constraints.cpp).
// Names compare without case, as under SQL Server's default collation. Types
// are the declared ones (the translation keeps them, (max) as (-1)); an
// identity column is SQLite's INTEGER key and shows as int. A column's
// collation is kept by its rule (standin_ci_as, _ci_ai, _bin) and shown by
// name: the database's for the case-insensitive, accent-sensitive rule.
// Object ids are the rows of sqlite_master.
const char* const kCatalogue = R"sql(
CREATE TEMP VIEW IF NOT EXISTS "information_schema.tables" AS
  SELECT 'standin' AS TABLE_CATALOG, 'dbo' AS TABLE_SCHEMA, name COLLATE NOCASE AS TABLE_NAME,
         (CASE type WHEN 'table' THEN 'BASE TABLE' ELSE 'VIEW' END) COLLATE NOCASE AS TABLE_TYPE
  FROM main.sqlite_master
  WHERE type IN ('table', 'view') AND name NOT LIKE 'sqlite\_%' ESCAPE '\' AND name NOT LIKE 'standin$%';
CREATE TEMP VIEW IF NOT EXISTS "information_schema.columns" AS
  SELECT 'standin' AS TABLE_CATALOG, 'dbo' AS TABLE_SCHEMA, table_name COLLATE NOCASE AS TABLE_NAME,
         column_name COLLATE NOCASE AS COLUMN_NAME, ordinal AS ORDINAL_POSITION,
         (CASE WHEN dflt IS NULL THEN NULL
               WHEN instr(dflt, 'strftime(''%Y-%m-%d %H:%M:%f'',''now'',''localtime'')') > 0 THEN '(getdate())'
               WHEN dflt NOT GLOB '*[^0-9.+-]*' THEN '((' || dflt || '))'
               ELSE '(' || dflt || ')' END) AS COLUMN_DEFAULT,
         (CASE WHEN not_null OR pk THEN 'NO' ELSE 'YES' END) COLLATE NOCASE AS IS_NULLABLE,
         (CASE base WHEN 'integer' THEN 'int' ELSE base END) COLLATE NOCASE AS DATA_TYPE,
         (CASE WHEN base IN ('char', 'varchar', 'nchar', 'nvarchar', 'binary', 'varbinary') THEN ifnull(size, 1)
               WHEN base IN ('text', 'image') THEN 2147483647
               WHEN base = 'ntext' THEN 1073741823
               WHEN base = 'xml' THEN -1 END) AS CHARACTER_MAXIMUM_LENGTH,
         (CASE WHEN base IN ('decimal', 'numeric') THEN ifnull(size, 18)
               WHEN base IN ('int', 'integer') THEN 10 WHEN base = 'bigint' THEN 19 WHEN base = 'smallint' THEN 5
               WHEN base = 'tinyint' THEN 3 WHEN base = 'float' THEN 53 WHEN base = 'real' THEN 24
               WHEN base = 'money' THEN 19 WHEN base = 'smallmoney' THEN 10 END) AS NUMERIC_PRECISION,
         (CASE WHEN base IN ('decimal', 'numeric') THEN ifnull(scale, 0)
               WHEN base IN ('int', 'integer', 'bigint', 'smallint', 'tinyint') THEN 0
               WHEN base IN ('money', 'smallmoney') THEN 4 END) AS NUMERIC_SCALE,
         standin_column_meta(table_name, column_name, 'collation') COLLATE NOCASE AS COLLATION_NAME
  FROM (SELECT m.name AS table_name, p.name AS column_name, p.cid + 1 AS ordinal, p.dflt_value AS dflt,
               p."notnull" AS not_null, p.pk AS pk,
               lower(trim(CASE WHEN instr(p.type, '(') > 0 THEN substr(p.type, 1, instr(p.type, '(') - 1)
                               ELSE p.type END)) AS base,
               (CASE WHEN instr(p.type, '(') > 0 THEN CAST(trim(substr(p.type, instr(p.type, '(') + 1)) AS INTEGER)
                     END) AS size,
               (CASE WHEN instr(p.type, ',') > 0 THEN CAST(trim(substr(p.type, instr(p.type, ',') + 1)) AS INTEGER)
                     END) AS scale
        FROM main.sqlite_master m JOIN pragma_table_info(m.name) p
        WHERE m.type IN ('table', 'view') AND m.name NOT LIKE 'sqlite\_%' ESCAPE '\' AND m.name NOT LIKE 'standin$%');
CREATE TEMP VIEW IF NOT EXISTS "sys.identity_columns" AS
  SELECT m.rowid AS object_id, p.name COLLATE NOCASE AS name, p.cid + 1 AS column_id, 1 AS seed_value,
         1 AS increment_value
  FROM main.sqlite_master m JOIN pragma_table_info(m.name) p
  WHERE m.type = 'table' AND m.name NOT LIKE 'sqlite\_%' ESCAPE '\' AND m.name NOT LIKE 'standin$%'
        AND standin_column_meta(m.name, p.name, 'identity') = 1;
)sql";

// DB_NAME(), DATABASEPROPERTYEX(db, 'Collation') and COLLATIONPROPERTY(name,
// 'CodePage') as SQL Server answers them for the scenario's database (named
// "standin", as the catalogue calls it); other properties and names are NULL.
void DbName(sqlite3_context* ctx, int, sqlite3_value**) { sqlite3_result_text(ctx, "standin", -1, SQLITE_STATIC); }

std::string LowerText(sqlite3_value* v) {
  const unsigned char* t = sqlite3_value_text(v);
  return Lower(t ? reinterpret_cast<const char*>(t) : "");
}

void DatabaseProperty(sqlite3_context* ctx, int, sqlite3_value** args) {
  const auto* collation = static_cast<const std::string*>(sqlite3_user_data(ctx));
  if (sqlite3_value_type(args[0]) == SQLITE_NULL || LowerText(args[0]) != "standin" ||
      LowerText(args[1]) != "collation") {
    sqlite3_result_null(ctx);
    return;
  }
  sqlite3_result_text(ctx, collation->c_str(), -1, SQLITE_TRANSIENT);
}

void CollationProperty(sqlite3_context* ctx, int, sqlite3_value** args) {
  const unsigned char* name = sqlite3_value_text(args[0]);
  const int code_page = name ? CollationCodePage(reinterpret_cast<const char*>(name)) : 0;
  if (code_page == 0 || LowerText(args[1]) != "codepage") {
    sqlite3_result_null(ctx);
    return;
  }
  sqlite3_result_int(ctx, code_page);
}

// standin_column_meta(table, column, what): 'collation' is the name of a
// character column's collation (NULL for other types), 'identity' 1 for the
// identity column (SQLite's AUTOINCREMENT key), else 0.
void ColumnMeta(sqlite3_context* ctx, int, sqlite3_value** args) {
  const auto* database_collation = static_cast<const std::string*>(sqlite3_user_data(ctx));
  const unsigned char* table = sqlite3_value_text(args[0]);
  const unsigned char* column = sqlite3_value_text(args[1]);
  const std::string what = LowerText(args[2]);
  const char* type = nullptr;
  const char* collation = nullptr;
  int not_null = 0, primary = 0, autoincrement = 0;
  if (table == nullptr || column == nullptr ||
      sqlite3_table_column_metadata(sqlite3_context_db_handle(ctx), "main", reinterpret_cast<const char*>(table),
                                    reinterpret_cast<const char*>(column), &type, &collation, &not_null, &primary,
                                    &autoincrement) != SQLITE_OK) {
    sqlite3_result_null(ctx);
    return;
  }
  if (what == "identity") {
    sqlite3_result_int(ctx, autoincrement != 0 ? 1 : 0);
    return;
  }
  std::string base = Lower(type ? type : "");
  base = base.substr(0, base.find('('));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  if (what != "collation" || !IsCharacterType(base)) {
    sqlite3_result_null(ctx);
    return;
  }
  const std::string rule = Lower(collation ? collation : "");
  std::string name = *database_collation;
  if (rule == "standin_ci_ai") name = "SQL_Latin1_General_CP1_CI_AI";
  if (rule == "standin_bin") name = "Latin1_General_BIN";
  sqlite3_result_text(ctx, name.c_str(), -1, SQLITE_TRANSIENT);
}

// FULLTEXTSERVICEPROPERTY('IsFullTextInstalled') is 0: the stand-in has no
// full-text search. Other properties are NULL.
void FullTextServiceProperty(sqlite3_context* ctx, int, sqlite3_value** args) {
  if (LowerText(args[0]) == "isfulltextinstalled") {
    sqlite3_result_int(ctx, 0);
  } else {
    sqlite3_result_null(ctx);
  }
}

// The ODBC type of a result column, from its declared type or its first value
// that is not NULL.
Column DescribeColumn(const char* name, const char* decltype_text, const std::vector<std::vector<Value>>& rows,
                      std::size_t index) {
  Column c;
  c.name = name ? name : "";
  std::string d = Lower(decltype_text ? decltype_text : "");
  auto has = [&](const char* w) { return d.find(w) != std::string::npos; };
  if (d.empty()) {
    Value::Kind k = Value::Kind::Null;
    for (const auto& row : rows) {
      if (row[index].kind != Value::Kind::Null) { k = row[index].kind; break; }
    }
    if (k == Value::Kind::Int) { c.sql_type = 4; c.size = 10; }
    else if (k == Value::Kind::Real) { c.sql_type = 8; c.size = 15; }
    else if (k == Value::Kind::Blob) { c.sql_type = -4; c.size = 2147483647; }
    else { c.sql_type = -9; c.size = 4000; }
  } else if (has("bigint")) { c.sql_type = -5; c.size = 19; }
  else if (has("smallint")) { c.sql_type = 5; c.size = 5; }
  else if (has("tinyint")) { c.sql_type = -6; c.size = 3; }
  else if (has("bit")) { c.sql_type = -7; c.size = 1; }
  else if (has("int")) { c.sql_type = 4; c.size = 10; }
  else if (has("datetime")) { c.sql_type = 93; c.size = 23; }
  else if (has("ntext")) { c.sql_type = -10; c.size = 1073741823; }
  else if (has("text")) { c.sql_type = -1; c.size = 2147483647; }
  else if (has("image") || has("binary") || has("blob")) { c.sql_type = -4; c.size = 2147483647; }
  else if (has("float") || has("real") || has("double") || has("numeric") || has("decimal") || has("money")) {
    c.sql_type = 8; c.size = 15;
  } else if (has("nchar") || has("nvarchar")) { c.sql_type = -9; c.size = 4000; }
  else { c.sql_type = 12; c.size = 8000; }
  return c;
}

std::vector<std::unique_ptr<ScenarioState>>& AllStates() {
  static std::vector<std::unique_ptr<ScenarioState>> states;
  return states;
}

}  // namespace

ScenarioState& AcquireScenario(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read scenario " + path);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string content = ss.str();
  auto& states = AllStates();
  for (auto it = states.rbegin(); it != states.rend(); ++it) {
    if ((*it)->scenario.path == path) {
      if ((*it)->content == content) return **it;
      break;
    }
  }
  // Earlier states of the same file stay alive for the sessions that use them.
  auto st = std::make_unique<ScenarioState>();
  st->scenario = ParseScenario(content, path);
  st->content = content;
  st->rules = std::make_unique<RuleEngine>(st->scenario.rules);
  st->events = std::make_unique<EventEngine>(st->scenario.events);
  st->transcript = std::make_unique<Transcript>(st->scenario.transcript);
  st->transcript->Write(0, "process", "pid=" + std::to_string(::getpid()) + " scenario=" + Transcript::Quote(path));
  states.push_back(std::move(st));
  return *states.back();
}

Session::Session(ScenarioState& state, int number) : state_(state), number_(number) {
  state_.sessions.push_back(this);
}

Session::~Session() {
  // The session ends: SQL Server releases the locks it owns.
  ReleaseAppLocks();
  if (db_ != nullptr) locks().EndSession(number_);
  auto& v = state_.sessions;
  v.erase(std::remove(v.begin(), v.end(), this), v.end());
  if (db_ != nullptr) {
    // A transaction still open at disconnect is rolled back, as the server does.
    sqlite3_close_v2(db_);
  }
}

bool Session::HasOpenWrites() const {
  return db_ != nullptr && sqlite3_txn_state(db_, "main") == SQLITE_TXN_WRITE;
}

bool Session::Exec(const char* sql) {
  const bool ok = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
  // The open transaction's changes and locks end with it.
  if (sqlite3_get_autocommit(db_) != 0) {
    changed_.clear();
    TransactionEnded();
  }
  return ok;
}

namespace {

// The collations that column definitions name: without regard to case, and
// with trailing blanks ignored, as SQL Server compares with `=`. (Accents are
// compared as they are: the _AI form folds no accents here.)
int CompareCaseInsensitive(void*, int a_len, const void* a_data, int b_len, const void* b_data) {
  const auto* a = static_cast<const unsigned char*>(a_data);
  const auto* b = static_cast<const unsigned char*>(b_data);
  while (a_len > 0 && a[a_len - 1] == ' ') --a_len;
  while (b_len > 0 && b[b_len - 1] == ' ') --b_len;
  for (int i = 0; i < a_len && i < b_len; ++i) {
    const int x = std::tolower(a[i]), y = std::tolower(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a_len == b_len ? 0 : (a_len < b_len ? -1 : 1);
}

void RegisterCollations(sqlite3* db) {
  for (const char* name : {"SQL_Latin1_General_CP1_CI_AS", "SQL_Latin1_General_CP1_CI_AI"}) {
    sqlite3_create_collation(db, name, SQLITE_UTF8, nullptr, CompareCaseInsensitive);
  }
}

}  // namespace

bool Session::Open(Diagnostic* error) {
  if (sqlite3_open_v2(state_.scenario.database.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                      nullptr) != SQLITE_OK) {
    *error = DriverError("08001", "cannot open database " + state_.scenario.database + ": " +
                                      (db_ ? sqlite3_errmsg(db_) : "out of memory"));
    return false;
  }
  sqlite3_extended_result_codes(db_, 1);
  RegisterServerFunctions(db_, state_.scenario.compatibility_level);
  sqlite3_create_function(db_, "db_name", 0, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, DbName, nullptr, nullptr);
  sqlite3_create_function(db_, "databasepropertyex", 2, SQLITE_UTF8, &state_.scenario.collation, DatabaseProperty,
                          nullptr, nullptr);
  sqlite3_create_function(db_, "standin_column_meta", 3, SQLITE_UTF8, &state_.scenario.collation, ColumnMeta,
                          nullptr, nullptr);
  sqlite3_create_function(db_, "fulltextserviceproperty", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                          FullTextServiceProperty, nullptr, nullptr);
  sqlite3_create_function(db_, "collationproperty", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                          CollationProperty, nullptr, nullptr);
  RegisterCollations(db_);
  WatchTableAccess(db_, &watching_);
  // "x" is a name, never a string, as under QUOTED_IDENTIFIER ON
  sqlite3_db_config(db_, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
  sqlite3_db_config(db_, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
  if (!Exec(kCatalogue) || !Exec(kConstraintViews)) {
    *error = DriverError("08001", std::string("cannot create the catalogue views: ") + sqlite3_errmsg(db_));
    return false;
  }
  RegisterFunctions();
  RegisterIdentityFunction();
  // A write waits for SQLite's one write lock as SQL Server's would for a
  // lock (LockWaits.cpp); the rows it changes are noted for the lock table.
  sqlite3_busy_handler(
      db_, [](void* self, int count) -> int { return static_cast<Session*>(self)->OnBusy(count); }, this);
  sqlite3_update_hook(
      db_,
      [](void* self, int op, const char* database, const char* table, sqlite3_int64 rowid) {
        if (database == nullptr || std::string(database) != "main" || table == nullptr) return;
        const std::string name = Lower(table);
        if (name.rfind("sqlite_", 0) == 0 || name.rfind("standin$", 0) == 0) return;
        static_cast<Session*>(self)->changed_rows_.emplace_back(name, rowid, op == SQLITE_INSERT);
      },
      this);
  RegisterAppLockFunctions();
  auto user_version = [this]() {
    sqlite3_stmt* s = nullptr;
    int version = -1;
    if (sqlite3_prepare_v2(db_, "PRAGMA user_version", -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW) {
      version = sqlite3_column_int(s, 0);
    }
    sqlite3_finalize(s);
    return version;
  };
  // The database is set up once, by the first connection of the scenario.
  if (user_version() == 1) return true;
  Exec("PRAGMA journal_mode=WAL");
  if (!Exec("BEGIN IMMEDIATE")) {
    *error = DriverError("08001", std::string("cannot lock database: ") + sqlite3_errmsg(db_));
    return false;
  }
  if (user_version() == 0) {
    if (!Exec(kConstraintTable) || !Exec(kIdentityGenerations)) {
      *error = DriverError("08001", std::string("cannot create the constraint catalogue: ") + sqlite3_errmsg(db_));
      Exec("ROLLBACK");
      return false;
    }
    in_setup_ = true;
    std::vector<std::string> statements = SplitBatch(state_.scenario.setup);
    std::size_t at = 0;
    for (std::size_t i = 0; i < statements.size(); ++i) {
      Outcome o = RunStatement(statements[i], {}, &at, false);
      SyncColumnTriggers();
      if (o.kind == Outcome::Kind::Error) {
        in_setup_ = false;
        Exec("ROLLBACK");
        *error = DriverError("08001", "scenario set-up failed at statement " + std::to_string(i + 1) + " (" +
                                          statements[i] + "): " + o.error.message);
        trancount_ = 0;
        return false;
      }
    }
    Exec("PRAGMA user_version=1");
    in_setup_ = false;
  }
  Exec("COMMIT");
  identity_insert_.clear();
  last_identity_.reset();
  return true;
}

std::vector<Outcome> Session::Execute(const std::string& text, const std::vector<Value>& params,
                                     bool parameterised) {
  const std::string identity_insert_before = identity_insert_;
  const long long lock_timeout_before = lock_timeout_;
  std::vector<Outcome> out = ExecuteBatch(text, params);
  // sp_executesql restores the SET options of its caller when it returns.
  if (parameterised) {
    identity_insert_ = identity_insert_before;
    lock_timeout_ = lock_timeout_before;
  }
  return out;
}

std::vector<Outcome> Session::ExecuteBatch(const std::string& text, const std::vector<Value>& params) {
  std::vector<Outcome> out;
  if (lost_) {
    Outcome o;
    o.kind = Outcome::Kind::Error;
    o.error = DriverError("08S01", "Communication link failure");
    out.push_back(o);
    return out;
  }
  std::vector<std::string> statements = SplitBatch(text);
  if (statements.empty()) {
    out.emplace_back();
    return out;
  }
  // Variables exist for the batch; a batch that does not compile runs none
  // of its statements.
  variables_.clear();
  SyncColumnTriggers();
  if (std::optional<Outcome> failed = Compile(statements)) {
    failed->trancount = trancount_;
    out.push_back(*failed);
    return out;
  }
  std::size_t at = 0;
  for (const std::string& s : statements) {
    Outcome o = RunStatement(s, params, &at, true);
    SyncColumnTriggers();
    // A conversion that fails ends the batch and its transaction, and so
    // does being chosen as a deadlock's victim.
    const bool conversion = o.kind == Outcome::Kind::Error && (o.error.native == 245 || o.error.native == 241 ||
                                                               o.error.native == 1205);
    if (conversion) Rollback();
    o.trancount = trancount_;
    out.push_back(o);
    // Compile errors (of a statement compiled when it runs) and errors that
    // end the transaction end the batch.
    const int n = o.error.native;
    bool ends = o.lost_connection || conversion ||
                (o.kind == Outcome::Kind::Error && (n == 102 || n == 156 || n == 207 || n == 208 || n == 137 ||
                                                   o.note.find("ends-transaction") != std::string::npos));
    if (ends) break;
  }
  // A lost connection ends the session on the server, and its locks with it.
  if (lost_) ReleaseAppLocks();
  return out;
}

void Session::Rollback() {
  if (db_ != nullptr && sqlite3_get_autocommit(db_) == 0) Exec("ROLLBACK");
  trancount_ = 0;
}

void Session::RefreshSnapshot() {
  // READ COMMITTED: a transaction that has not written yet sees what others
  // committed since its last statement.
  if (trancount_ > 0 && sqlite3_txn_state(db_, "main") == SQLITE_TXN_READ) {
    Exec("COMMIT");
    Exec("BEGIN");
  }
}

Outcome Session::RunStatement(const std::string& text, const std::vector<Value>& params, std::size_t* param_at,
                              bool use_rules) {
  const std::size_t first = *param_at;
  const std::size_t n = static_cast<std::size_t>(CountParams(text));
  std::vector<Value> mine;
  for (std::size_t i = 0; i < n; ++i) {
    mine.push_back(first + i < params.size() ? params[first + i] : Value::Null());
  }
  *param_at += n;

  if (use_rules) {
    state_.events->Fire(text, number_, *state_.transcript);
    if (const Rule* r = state_.rules->Match(text, number_)) return AnswerByRule(*r, text, params, first);
  }

  const Statement st = Classify(text);
  if (!autocommit_ && trancount_ == 0 && st.kind != Statement::Kind::CommitTran &&
      st.kind != Statement::Kind::RollbackTran) {
    Exec("BEGIN");
    trancount_ = 1;
  }
  RefreshSnapshot();
  SyncColumnTriggers();
  switch (st.kind) {
    case Statement::Kind::BeginTran: return RunBeginTran(text);
    case Statement::Kind::CommitTran: return RunCommitTran(text);
    case Statement::Kind::RollbackTran: return RunRollbackTran();
    case Statement::Kind::IdentityInsert: return RunIdentityInsert(st);
    case Statement::Kind::SetOption: return RunSetOption(text);
    case Statement::Kind::AppLock: return RunAppLock(st);
    case Statement::Kind::DeclareVariable:
    case Statement::Kind::SetVariable:
    case Statement::Kind::ExecuteText: return RunVariableStatement(st, mine);
    case Statement::Kind::DeclareCursor: return RunDeclareCursor(st);
    case Statement::Kind::OpenCursor:
    case Statement::Kind::FetchCursor:
    case Statement::Kind::CloseCursor:
    case Statement::Kind::DeallocateCursor: return RunCursorStatement(st, mine);
    case Statement::Kind::Rename:
    case Statement::Kind::Help:
    case Statement::Kind::Truncate:
    case Statement::Kind::AddConstraint:
    case Statement::Kind::DropConstraint:
    case Statement::Kind::AlterColumn: return RunDefinitionStatement(st);
    case Statement::Kind::IfColumn: return RunIfColumn(st, text, mine);
    case Statement::Kind::IfExists: return RunIfExists(st, mine);
    case Statement::Kind::Sql: return RunSqlStatement(text, mine);
  }
  return Outcome{};
}

// A rule's answer in place of the server's. The statement's parameters start
// at `first` of `params`.
Outcome Session::AnswerByRule(const Rule& r, const std::string& text, const std::vector<Value>& params,
                              std::size_t first) {
  Outcome o;
  if (r.answer.kind == Answer::Kind::LostConnection && r.answer.runs_first) {
    // The server carried the statement out; only its answer is lost.
    std::size_t at = first;
    const Outcome ran = RunStatement(text, params, &at, false);
    o.note = "rule line " + std::to_string(r.line) + " runs-first rc=" +
             (ran.kind == Outcome::Kind::Error ? "error" : "ok");
    o.kind = Outcome::Kind::Error;
    o.error = r.answer.error;
    o.lost_connection = true;
    lost_ = true;
    Rollback();
    return o;
  }
  o.note = "rule line " + std::to_string(r.line);
  if (Classify(text).kind == Statement::Kind::DeclareVariable) {
    // A declaration holds for the rest of the batch whatever is answered
    // for it: the server made it when it compiled the batch.
    std::size_t at = first;
    RunStatement(text, params, &at, false);
  }
  switch (r.answer.kind) {
    case Answer::Kind::Error:
      o.kind = Outcome::Kind::Error;
      o.error = r.answer.error;
      if (r.answer.ends_transaction) {
        Rollback();
        o.note += " ends-transaction";
      }
      break;
    case Answer::Kind::Rows:
      o.kind = Outcome::Kind::Rows;
      o.rows = r.answer.rows;
      break;
    case Answer::Kind::Count:
      o.kind = Outcome::Kind::Count;
      o.count = r.answer.count;
      break;
    case Answer::Kind::NoData:
      o.kind = Outcome::Kind::NoData;
      break;
    case Answer::Kind::LostConnection:
      o.kind = Outcome::Kind::Error;
      o.error = r.answer.error;
      o.lost_connection = true;
      lost_ = true;
      Rollback();
      break;
    case Answer::Kind::Success:
      break;
  }
  return o;
}

Outcome Session::RunBeginTran(const std::string& text) {
  if (trancount_ == 0 && !Exec("BEGIN")) return Failed(FromSqlite(sqlite3_extended_errcode(db_), sqlite3_errmsg(db_), text));
  ++trancount_;
  return Outcome{};
}

Outcome Session::RunCommitTran(const std::string& text) {
  if (trancount_ == 0) {
    return Failed(ServerError("25000", 3902, "The COMMIT TRANSACTION request has no corresponding BEGIN TRANSACTION."));
  }
  if (trancount_ == 1 && !Exec("COMMIT")) return Failed(FromSqlite(sqlite3_extended_errcode(db_), sqlite3_errmsg(db_), text));
  --trancount_;
  return Outcome{};
}

Outcome Session::RunRollbackTran() {
  if (trancount_ == 0) {
    return Failed(ServerError("25000", 3903, "The ROLLBACK TRANSACTION request has no corresponding BEGIN TRANSACTION."));
  }
  Rollback();
  return Outcome{};
}

Outcome Session::RunIdentityInsert(const Statement& st) {
  // SET IDENTITY_INSERT names a table that is not there: 1088, not 208.
  if (!TableName(st.name)) {
    return Failed(ServerError("42S02", 1088, "Cannot find the object \"" + st.name +
                                                 "\" because it does not exist or you do not have permissions."));
  }
  std::vector<std::string> others;
  if (!IdentityColumn(st.name, &others)) {
    return Failed(ServerError("42000", 8106, "Table '" + st.name +
                                                 "' does not have the identity property. Cannot perform SET operation."));
  }
  const std::string table = Lower(st.name);
  if (st.on) {
    if (!identity_insert_.empty() && identity_insert_ != table) {
      return Failed(ServerError("42000", 8107, "IDENTITY_INSERT is already ON for table 'standin.dbo." + identity_insert_ +
                                                   "'. Cannot perform SET operation for table '" + st.name + "'."));
    }
    identity_insert_ = table;
  } else if (identity_insert_ == table) {
    identity_insert_.clear();
  }
  return Outcome{};
}

Outcome Session::RunDeclareCursor(const Statement& st) {
  if (cursors_.count(st.name)) {
    return Failed(ServerError("42000", 16915, "A cursor with the name '" + st.name + "' already exists."));
  }
  cursors_[st.name].select = st.select;
  return Outcome{};
}

// OPEN, FETCH NEXT, CLOSE and DEALLOCATE of a declared cursor.
Outcome Session::RunCursorStatement(const Statement& st, const std::vector<Value>& params) {
  auto it = cursors_.find(st.name);
  if (it == cursors_.end()) {
    return Failed(ServerError("34000", 16916, "A cursor with the name '" + st.name + "' does not exist."));
  }
  Cursor& c = it->second;
  Outcome o;
  if (st.kind == Statement::Kind::OpenCursor) {
    if (c.open) return Failed(ServerError("24000", 16905, "The cursor is already open."));
    Outcome q = Query(c.select, Translate(c.select), params, true);
    if (q.kind == Outcome::Kind::Error) return q;
    c.rows = q.rows;
    c.next = 0;
    c.open = true;
    return o;
  }
  if (st.kind == Statement::Kind::DeallocateCursor) {
    cursors_.erase(it);
    return o;
  }
  if (!c.open) return Failed(ServerError("24000", 16917, "Cursor is not open."));
  if (st.kind == Statement::Kind::CloseCursor) {
    c.open = false;
    return o;
  }
  o.kind = Outcome::Kind::Rows;
  o.rows.columns = c.rows.columns;
  if (c.next < c.rows.rows.size()) {
    o.rows.rows.push_back(c.rows.rows[c.next++]);
    fetch_status_ = 0;
  } else {
    fetch_status_ = -1;
  }
  return o;
}

// A definition the server carries out itself, and the lock it leaves on the
// table: a change of the table's definition, which SQL Server locks against
// every reader.
Outcome Session::RunDefinitionStatement(const Statement& st) {
  Outcome done = RunServerDefinition(st);
  if (done.kind != Outcome::Kind::Error && st.kind != Statement::Kind::Help && sqlite3_get_autocommit(db_) == 0) {
    changed_.definitions.insert(Lower(st.name));
    if (st.kind == Statement::Kind::Rename) changed_.definitions.insert(Lower(st.target));
  }
  PublishLocks();
  return done;
}

// IF COL_LENGTH('table', 'column') IS [NOT] NULL BEGIN ... END.
Outcome Session::RunIfColumn(const Statement& st, const std::string& text, const std::vector<Value>& params) {
  // COL_LENGTH is NULL for a missing column, and for a missing table.
  const std::string probe = "select count(*) from pragma_table_info(" + SqlLiteral(st.name) +
                            ") where name = " + SqlLiteral(st.target) + " collate nocase";
  Outcome o = Query(text, probe, {}, true);
  if (o.kind == Outcome::Kind::Error) return o;
  const bool exists = !o.rows.rows.empty() && o.rows.rows[0][0].kind == Value::Kind::Int && o.rows.rows[0][0].i > 0;
  o = Outcome{};
  if (exists != st.not_null) return o;
  std::size_t at = 0;
  for (const std::string& inner : SplitBatch(st.select)) {
    o = RunStatement(inner, params, &at, false);
    if (o.kind == Outcome::Kind::Error) return o;
  }
  return o;
}

// Everything else runs on SQLite, after the checks where SQL Server names a
// missing object otherwise than SQLite would.
Outcome Session::RunSqlStatement(const std::string& text, const std::vector<Value>& params) {
  const bool checked = !(state_.scenario.schema_only && !in_setup_);
  const std::vector<Token> t = Lex(text);
  auto word = [](const Token& k, const char* w) { return k.kind == Token::Kind::Word && k.value == w; };
  // The missing table of an ALTER TABLE: 4902, where SQLite's "no such
  // table" would give 208.
  if (t.size() > 3 && word(t[0], "alter") && word(t[1], "table") && checked) {
    std::size_t at = 2;
    if (at + 2 < t.size() && t[at + 1].value == ".") at += 2;  // dbo.t
    const std::string table = t[at].kind == Token::Kind::Word ? t[at].text : t[at].value;
    if (!TableName(table)) {
      return Failed(ServerError("42S02", 4902, "Cannot find the object \"" + table +
                                                   "\" because it does not exist or you do not have permissions."));
    }
  }
  // DROP TABLE or DROP VIEW of one that does not exist: 3701, which ends
  // only the statement (SQLite's "no such table" would be 208).
  if (t.size() >= 3 && word(t[0], "drop") && (word(t[1], "table") || word(t[1], "view")) && !word(t[2], "if") &&
      checked) {
    std::size_t at = 2;
    std::string written;
    if (at + 2 < t.size() && t[at + 1].value == ".") {
      written = (t[at].kind == Token::Kind::Name ? t[at].value : t[at].text) + ".";
      at += 2;
    }
    const std::string name = t[at].kind == Token::Kind::Name ? t[at].value : t[at].text;
    const bool one = at + 1 == t.size() || (at + 2 == t.size() && t[at + 1].value == ";");
    const std::string kind = t[1].value;
    const bool exists = CountWhere("select count(*) from sqlite_master where type = '" + kind + "' and name = " +
                                   SqlLiteral(name) + " collate nocase") > 0;
    if (one && !exists) {
      return Failed(ServerError("42S02", 3701, "Cannot drop the " + kind + " '" + written + name +
                                                   "', because it does not exist or you do not have permission."));
    }
  }
  return RunSql(text, params);
}

std::optional<std::string> Session::TableName(const std::string& name) const {
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db_, "select name from sqlite_master where type='table' and name=? collate nocase", -1, &s,
                     nullptr);
  sqlite3_bind_text(s, 1, name.c_str(), -1, SQLITE_TRANSIENT);
  std::optional<std::string> real;
  if (sqlite3_step(s) == SQLITE_ROW) real = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
  sqlite3_finalize(s);
  return real;
}

std::vector<std::string> Session::ColumnsOf(const std::string& table) const {
  std::vector<std::string> columns;
  sqlite3_stmt* s = nullptr;
  const std::string pragma = "PRAGMA table_info(" + QuoteName(table) + ")";
  sqlite3_prepare_v2(db_, pragma.c_str(), -1, &s, nullptr);
  while (sqlite3_step(s) == SQLITE_ROW) columns.push_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 1)));
  sqlite3_finalize(s);
  return columns;
}

long long Session::CountWhere(const std::string& sql) const {
  sqlite3_stmt* s = nullptr;
  long long n = 0;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW) {
    n = sqlite3_column_int64(s, 0);
  }
  sqlite3_finalize(s);
  return n;
}

// Schema changes that SQLite cannot express or names differently, carried out
// with SQL Server's checks and errors; the constraints and column changes are
// kept in the constraint catalogue and SQLite's schema (SessionSchema.cpp).
Outcome Session::RunServerDefinition(const Statement& st) {
  Outcome o;
  auto sqlite_error = [&](const std::string& what) {
    return Failed(FromSqlite(sqlite3_extended_errcode(db_), sqlite3_errmsg(db_), what));
  };
  auto not_found = [&](const std::string& name) {
    return Failed(ServerError("42S02", 4902, "Cannot find the object \"" + name +
                                                "\" because it does not exist or you do not have permissions."));
  };
  if (state_.scenario.schema_only && st.kind != Statement::Kind::Help) {
    o.note = "schema-only";
    return o;
  }
  const std::optional<std::string> table = TableName(st.name);
  switch (st.kind) {
    case Statement::Kind::Help: {
      if (!table) {
        return Failed(ServerError("42000", 15009, "The object '" + st.name +
                                                     "' does not exist in database 'standin' or is invalid for this "
                                                     "operation."));
      }
      o.kind = Outcome::Kind::Rows;
      o.rows.columns = {{"Name", -9, 128}, {"Owner", -9, 128}, {"Type", -9, 31}};
      o.rows.rows.push_back({Value::Text(*table), Value::Text("dbo"), Value::Text("user table")});
      return o;
    }
    case Statement::Kind::Rename: {
      if (!st.constraint_type.empty() && Lower(st.constraint_type) != "object") return RenameObject(st);
      if (!table) {
        return Failed(ServerError("42000", 15248, "Either the parameter @objname is ambiguous or the claimed "
                                                 "@objtype (object) is wrong."));
      }
      if (TableName(st.target)) {
        return Failed(ServerError("42000", 15335, "Error: The new name '" + st.target +
                                                     "' is already in use as a object name and would cause a "
                                                     "duplicate that is not permitted."));
      }
      // The indexes keep their names within the renamed table.
      std::vector<std::pair<std::string, std::string>> indexes;  // name, sql
      {
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db_, "select name from sqlite_master where type='index' and tbl_name=? and sql is not null",
                           -1, &s, nullptr);
        sqlite3_bind_text(s, 1, table->c_str(), -1, SQLITE_TRANSIENT);
        while (sqlite3_step(s) == SQLITE_ROW) indexes.push_back({reinterpret_cast<const char*>(sqlite3_column_text(s, 0)), ""});
        sqlite3_finalize(s);
      }
      const std::string rename = "ALTER TABLE " + QuoteName(*table) + " RENAME TO " + QuoteName(st.target);
      if (!Exec(rename.c_str())) return sqlite_error(rename);
      const std::string prefix = Lower(*table) + ".";
      for (auto& [index, sql] : indexes) {
        if (Lower(index).rfind(prefix, 0) != 0) continue;
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db_, "select sql from sqlite_master where type='index' and name=?", -1, &s, nullptr);
        sqlite3_bind_text(s, 1, index.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(s) == SQLITE_ROW) sql = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
        sqlite3_finalize(s);
        const std::string old_name = QuoteName(index);
        const std::string new_name = QuoteName(SqliteIndexName(st.target, index.substr(prefix.size())));
        const std::size_t at = sql.find(old_name);
        if (at == std::string::npos) continue;
        sql.replace(at, old_name.size(), new_name);
        const std::string drop = "DROP INDEX " + old_name;
        if (!Exec(drop.c_str()) || !Exec(sql.c_str())) return sqlite_error(sql);
      }
      // Its constraints and the foreign keys that point at it follow it (the
      // triggers that enforce them SQLite renames itself).
      if (!RenameTableInCatalogue(db_, *table, st.target)) return sqlite_error("rename in the constraint catalogue");
      RenameIdentityGeneration(*table, st.target);
      o.infos.push_back(ServerError("01000", 15477, "Caution: Changing any part of an object name could break "
                                                    "scripts and stored procedures."));
      return o;
    }
    case Statement::Kind::Truncate: {
      if (!table) return not_found(st.name);
      for (const Constraint& c : LoadConstraints(db_)) {
        if (c.kind == "F" && SameName(c.ref_table, *table)) {
          return Failed(ServerError("42000", 4712, "Cannot truncate table '" + st.name +
                                                      "' because it is being referenced by a FOREIGN KEY constraint."));
        }
      }
      const std::string del = "DELETE FROM " + QuoteName(*table);
      if (!Exec(del.c_str())) return sqlite_error(del);
      // The identity starts again from its seed.
      if (CountWhere("select count(*) from sqlite_master where name='sqlite_sequence'") > 0) {
        const std::string reset_sql = "DELETE FROM sqlite_sequence WHERE name = " + SqlLiteral(*table) + " COLLATE NOCASE";
        if (!Exec(reset_sql.c_str())) return sqlite_error(reset_sql);
      }
      std::vector<std::string> others;
      if (IdentityColumn(*table, &others)) NewIdentityGeneration(*table);
      return o;
    }
    case Statement::Kind::DropConstraint:
      if (!table) return not_found(st.name);
      return DropConstraintFrom(st, *table);
    case Statement::Kind::AddConstraint: {
      if (!table) return not_found(st.name);
      if (st.parts.empty()) return AddConstraintTo(st, *table);
      // Several constraints in one statement: all of them or none.
      Exec("SAVEPOINT standin_constraints");
      for (const Statement& part : st.parts) {
        Outcome done = AddConstraintTo(part, *table);
        if (done.kind == Outcome::Kind::Error) {
          Exec("ROLLBACK TO standin_constraints");
          Exec("RELEASE standin_constraints");
          return done;
        }
      }
      Exec("RELEASE standin_constraints");
      return o;
    }
    case Statement::Kind::AlterColumn:
      if (!table) return not_found(st.name);
      return AlterColumnOf(st, *table);
    default:
      return o;
  }
}

// A character literal without N is varchar: SQL Server holds it in the code
// page of the database's collation from the moment it reads the batch.
std::string Session::InCodePage(const std::string& tsql) const {
  const bool ascii = std::all_of(tsql.begin(), tsql.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) return tsql;
  const int code_page = CollationCodePage(state_.scenario.collation);
  std::string out;
  std::size_t done = 0;
  for (const Token& k : Lex(tsql)) {
    if (k.kind != Token::Kind::String || k.text.empty() || k.text[0] != '\'') continue;
    const std::optional<std::string> kept = ThroughCodePage(code_page, k.value);
    if (!kept || *kept == k.value) continue;  // a code page the stand-in does not hold fails where it is stored
    out += tsql.substr(done, k.begin - done) + SqlLiteral(*kept);
    done = k.end;
  }
  return out + tsql.substr(done);
}

std::string Session::Translate(const std::string& tsql) const {
  ServerVariables vars;
  vars.trancount = std::to_string(trancount_);
  vars.identity = last_identity_ ? std::to_string(*last_identity_) : "NULL";
  vars.fetch_status = std::to_string(fetch_status_);
  vars.rowcount = std::to_string(rowcount_);
  for (const auto& [name, v] : variables_) {
    switch (v.value.kind) {
      case Value::Kind::Null: vars.batch[name] = "NULL"; break;
      case Value::Kind::Int: vars.batch[name] = std::to_string(v.value.i); break;
      case Value::Kind::Real: vars.batch[name] = v.value.AsText(); break;
      case Value::Kind::Text: vars.batch[name] = SqlLiteral(v.value.s); break;
      case Value::Kind::Blob: {
        static const char* hex = "0123456789ABCDEF";
        std::string x = "X'";
        for (unsigned char c : v.value.s) { x += hex[c >> 4]; x += hex[c & 15]; }
        vars.batch[name] = x + "'";
        break;
      }
    }
  }
  return CheckScalarSubqueries(SubstituteVariables(ToSqlite(InCodePage(tsql)), vars));
}

std::optional<std::string> Session::IdentityColumn(const std::string& table, std::vector<std::string>* others) const {
  sqlite3_stmt* s = nullptr;
  std::string sql;
  sqlite3_prepare_v2(db_, "select name, sql from sqlite_master where type='table' and name=? collate nocase", -1, &s,
                     nullptr);
  sqlite3_bind_text(s, 1, table.c_str(), -1, SQLITE_TRANSIENT);
  std::string real_name;
  if (sqlite3_step(s) == SQLITE_ROW) {
    real_name = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    const unsigned char* t = sqlite3_column_text(s, 1);
    sql = t ? reinterpret_cast<const char*>(t) : "";
  }
  sqlite3_finalize(s);
  if (Lower(sql).find("autoincrement") == std::string::npos) return std::nullopt;
  std::optional<std::string> identity;
  std::string pragma = "PRAGMA table_info(" + QuoteName(real_name) + ")";
  sqlite3_prepare_v2(db_, pragma.c_str(), -1, &s, nullptr);
  while (sqlite3_step(s) == SQLITE_ROW) {
    std::string col = reinterpret_cast<const char*>(sqlite3_column_text(s, 1));
    if (sqlite3_column_int(s, 5) == 1) identity = col;
    else others->push_back(col);
  }
  sqlite3_finalize(s);
  return identity;
}

Outcome Session::RunSql(const std::string& tsql, const std::vector<Value>& params) {
  Statement st = Classify(tsql);
  Outcome o;
  if (state_.scenario.schema_only && st.definition && !in_setup_) {
    o.note = "schema-only";
    return o;
  }
  // SQLite cannot drop or change a column that a trigger names: the table's
  // column triggers go first, and are made again once the statement has run.
  if (st.definition) DropColumnTriggersFor(tsql);
  std::string text = tsql;
  bool identity_table = false;
  bool explicit_identity = false;  // the insert gives the identity values (IDENTITY_INSERT ON)
  if (!st.insert_table.empty()) {
    std::vector<std::string> others;
    std::optional<std::string> id = IdentityColumn(st.insert_table, &others);
    if (id) {
      identity_table = true;
      bool on = Lower(st.insert_table) == identity_insert_;
      explicit_identity = on;
      bool explicit_id = std::find(st.insert_columns.begin(), st.insert_columns.end(), Lower(*id)) != st.insert_columns.end();
      Outcome e;
      e.kind = Outcome::Kind::Error;
      if (on && !st.insert_has_columns) {
        e.error = ServerError("23000", 8101, "An explicit value for the identity column in table '" + st.insert_table +
                                                 "' can only be specified when a column list is used and IDENTITY_INSERT is ON.");
        return e;
      }
      if (on && st.insert_has_columns && !explicit_id) {
        e.error = ServerError("23000", 545, "Explicit value must be specified for identity column in table '" +
                                                st.insert_table +
                                                "' either when IDENTITY_INSERT is set to ON or when a replication "
                                                "user is inserting into a NOT FOR REPLICATION identity column.");
        return e;
      }
      if (!on && explicit_id) {
        e.error = ServerError("23000", 544, "Cannot insert explicit value for identity column in table '" +
                                                st.insert_table + "' when IDENTITY_INSERT is set to OFF.");
        return e;
      }
      if (!st.insert_has_columns) {
        // INSERT INTO t VALUES (...) fills the columns other than the identity.
        std::vector<Token> t = Lex(text);
        for (const Token& k : t) {
          bool is_table = (k.kind == Token::Kind::Name ? k.value : k.text) == st.insert_table;
          if (is_table) {
            std::string cols = " (";
            for (std::size_t i = 0; i < others.size(); ++i) cols += (i ? "," : "") + QuoteName(others[i]);
            text.insert(k.end, cols + ")");
            break;
          }
        }
      }
    }
  }
  if (auto overflow = TinyintLiteralOverflow(db_, tsql)) {
    Outcome e;
    e.kind = Outcome::Kind::Error;
    e.error = std::move(*overflow);
    return e;
  }
  const bool catalogued = st.definition && CataloguedDefinition(tsql);
  if (catalogued) {
    if (std::optional<Outcome> refused = BeforeDefinition(tsql)) return *refused;
    Exec("SAVEPOINT standin_definition");
  }
  if (identity_table) {
    if (std::optional<Outcome> failed = BeginIdentityUse(*TableName(st.insert_table), explicit_identity)) return *failed;
  }
  o = Query(tsql, Translate(text), params, true);
  if (catalogued) o = FinishDefinition(tsql, std::move(o));
  EndIdentityUse(o.kind != Outcome::Kind::Error);
  if (o.kind == Outcome::Kind::Error) return o;
  if (st.definition) NoteCreatedTable(tsql);
  if (identity_table) last_identity_ = sqlite3_last_insert_rowid(db_);
  if (o.kind == Outcome::Kind::Rows) {
    rowcount_ = static_cast<long long>(o.rows.rows.size());
  } else if (st.searched_change || !st.insert_table.empty()) {
    o.searched_change = st.searched_change;
    rowcount_ = o.count;
  } else {
    o.count = -1;
    rowcount_ = 0;
  }
  return o;
}

Session::Run Session::Evaluate(sqlite3* db, const std::string& sql, const std::vector<Value>& params,
                               bool step_writes) const {
  Run run;
  const char* p = sql.c_str();
  const char* end = p + sql.size();
  std::size_t next_param = 0;
  while (p < end) {
    sqlite3_stmt* s = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(db, p, static_cast<int>(end - p), &s, &tail) != SQLITE_OK) {
      run.ok = false;
      run.code = sqlite3_extended_errcode(db);
      run.message = sqlite3_errmsg(db);
      return run;
    }
    p = tail;
    if (s == nullptr) continue;
    if (!sqlite3_stmt_readonly(s)) {
      run.readonly = false;
      if (!step_writes) {
        sqlite3_finalize(s);
        return run;
      }
    }
    int np = sqlite3_bind_parameter_count(s);
    for (int k = 1; k <= np; ++k) {
      const Value v = next_param < params.size() ? params[next_param] : Value::Null();
      ++next_param;
      switch (v.kind) {
        case Value::Kind::Null: sqlite3_bind_null(s, k); break;
        case Value::Kind::Int: sqlite3_bind_int64(s, k, v.i); break;
        case Value::Kind::Real: sqlite3_bind_double(s, k, v.d); break;
        case Value::Kind::Text: sqlite3_bind_text(s, k, v.s.data(), static_cast<int>(v.s.size()), SQLITE_TRANSIENT); break;
        case Value::Kind::Blob: sqlite3_bind_blob(s, k, v.s.data(), static_cast<int>(v.s.size()), SQLITE_TRANSIENT); break;
      }
    }
    int cols = sqlite3_column_count(s);
    int before = sqlite3_total_changes(db);
    ResultSet rs;
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
      std::vector<Value> row;
      for (int c = 0; c < cols; ++c) {
        switch (sqlite3_column_type(s, c)) {
          case SQLITE_INTEGER: row.push_back(Value::Int(sqlite3_column_int64(s, c))); break;
          case SQLITE_FLOAT: row.push_back(Value::Real(sqlite3_column_double(s, c))); break;
          case SQLITE_TEXT:
            row.push_back(Value::Text(std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, c)),
                                                  static_cast<std::size_t>(sqlite3_column_bytes(s, c)))));
            break;
          case SQLITE_BLOB: {
            const char* b = static_cast<const char*>(sqlite3_column_blob(s, c));
            row.push_back(Value::Blob(std::string(b ? b : "", static_cast<std::size_t>(sqlite3_column_bytes(s, c)))));
            break;
          }
          default: row.push_back(Value::Null());
        }
      }
      rs.rows.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) {
      run.ok = false;
      run.code = sqlite3_extended_errcode(db);
      run.message = sqlite3_errmsg(db);
      sqlite3_finalize(s);
      return run;
    }
    if (cols > 0) {
      for (int c = 0; c < cols; ++c) {
        rs.columns.push_back(DescribeColumn(sqlite3_column_name(s, c), sqlite3_column_decltype(s, c), rs.rows,
                                            static_cast<std::size_t>(c)));
      }
      run.rows = std::move(rs);
      run.has_rows = true;
    } else {
      // An INSERT, UPDATE or DELETE counts its own rows, not those of the
      // column triggers it fires.
      const std::string head = Lower(std::string(sqlite3_sql(s)).substr(0, 12));
      const bool dml = head.find("insert") != std::string::npos || head.find("update") != std::string::npos ||
                       head.find("delete") != std::string::npos;
      run.changes += dml ? sqlite3_changes(db) : sqlite3_total_changes(db) - before;
    }
    sqlite3_finalize(s);
  }
  return run;
}

Outcome Session::Query(const std::string& tsql, const std::string& sqlite_text, const std::vector<Value>& params,
                       bool lock_check) {
  std::string waited;  // the note of a wait that ended when the other transaction did
  bool read_ended = false;
  for (;;) {
    TableAccess access;
    busy_ = {};
    watching_ = &access;
    Run mine = Evaluate(db_, sqlite_text, params, true);
    watching_ = nullptr;
    if (!mine.readonly && sqlite3_get_autocommit(db_) == 0) {
      changed_.rows.insert(access.rows.begin(), access.rows.end());
      changed_.definitions.insert(access.definitions.begin(), access.definitions.end());
    }
    PublishLocks();
    if (busy_.waiting) locks().DoneWaiting(number_);
    if (!mine.ok && (mine.code & 0xFF) == SQLITE_BUSY && !busy_.blocker.found && !read_ended &&
        sqlite3_txn_state(db_, "main") == SQLITE_TXN_READ) {
      // SQLite calls no busy handler when a transaction that holds a read
      // wants to write: that read ends (nothing was written in it, and every
      // statement reads afresh) and the statement runs again, waiting.
      Exec("COMMIT");
      Exec("BEGIN");
      read_ended = true;
      continue;
    }
    if (!mine.ok && (mine.code & 0xFF) == SQLITE_BUSY && busy_.blocker.found) {
      return Blocked(busy_.blocker, busy_.end, busy_.waited_ms, tsql);
    }
    if (busy_.waiting && busy_.blocker.found) {
      waited = "waited " + std::to_string(busy_.waited_ms) + " ms for " +
               (busy_.blocker.holder.pid != 0 ? "connection " + std::to_string(busy_.blocker.holder.connection) +
                                                    " of process " + std::to_string(busy_.blocker.holder.pid)
                                              : std::string("another process"));
    }
    Outcome o;
    // APPLOCK_MODE and APPLOCK_TEST read the lock manager, not a table: they
    // never wait, and on another connection they would answer for it instead.
    if (access.read.empty() && (sqlite_text.find("APPLOCK_") != std::string::npos ||
                                sqlite_text.find("applock_") != std::string::npos))
      lock_check = false;
    if (lock_check && mine.readonly) {
      const Blocker here = SameProcessBlocker(mine, access, sqlite_text, params);
      if (here.found) return Blocked(here, WaitEnd::TimedOut, 0, tsql);
      Blocker there = OtherProcessBlocker(mine, access, sqlite_text, params);
      if (there.found) {
        LockOwner holder = there.holder;
        long long waited_ms = 0;
        const WaitEnd end = WaitWhile(
            [&]() -> std::vector<LockOwner> {
              const Blocker still = OtherProcessBlocker(mine, access, sqlite_text, params);
              if (!still.found) return {};
              there = still;
              return {still.holder};
            },
            lock_timeout_, &holder, &waited_ms);
        if (end != WaitEnd::Released) return Blocked(there, end, waited_ms, tsql);
        // The other transaction ended: the read runs again on what is committed now.
        waited = "waited " + std::to_string(waited_ms) + " ms for connection " + std::to_string(holder.connection) +
                 " of process " + std::to_string(holder.pid);
        RefreshSnapshot();
        continue;
      }
    }
    o.note = waited;
    if (!mine.ok) {
      o.kind = Outcome::Kind::Error;
      o.error = FromSqlite(mine.code, mine.message, tsql);
      RefineConstraintError(mine.message, o);
      return o;
    }
    if (mine.has_rows) {
      o.kind = Outcome::Kind::Rows;
      o.rows = std::move(mine.rows);
    } else {
      o.count = mine.changes;
    }
    return o;
  }
}

Diagnostic Session::EndTran(bool commit, bool* ok, bool call, std::string* note) {
  *ok = true;
  if (lost_) {
    *ok = false;
    return DriverError("08S01", "Communication link failure");
  }
  if (const Rule* r = call ? state_.rules->MatchEndTran(commit, number_) : nullptr) {
    // A scripted fault of the call: the commit fails (the transaction stays
    // open, or is rolled back with ends-transaction), or the connection is
    // lost at it (after the commit landed, with runs-first).
    if (note) *note = "rule line " + std::to_string(r->line);
    if (r->answer.kind == Answer::Kind::LostConnection) {
      if (r->answer.runs_first && trancount_ > 0) {
        const bool landed = !commit || Exec("COMMIT");
        if (note) *note += std::string(" runs-first rc=") + (landed ? "ok" : "error");
      }
      lost_ = true;
      Rollback();
      ReleaseAppLocks();
    } else if (r->answer.ends_transaction) {
      Rollback();
      if (note) *note += " ends-transaction";
    }
    *ok = false;
    return r->answer.error;
  }
  if (trancount_ > 0) {
    if (commit && !Exec("COMMIT")) {
      *ok = false;
      return FromSqlite(sqlite3_extended_errcode(db_), sqlite3_errmsg(db_), "commit");
    }
    Rollback();
  }
  return {};
}

}  // namespace standin
