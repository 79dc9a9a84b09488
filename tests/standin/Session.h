// The stand-in server: one Session per connected ODBC connection, each with its
// own SQLite connection to the scenario's database file. A Session runs a batch
// statement by statement: rules first, then the statements the server handles
// itself, then SQL translated for SQLite, waiting for the other sessions' open
// transactions as SQL Server's locks make it wait (LockWaits.cpp).
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "tests/standin/Events.h"
#include "tests/standin/LockScope.h"
#include "tests/standin/LockTable.h"
#include "tests/standin/Rules.h"
#include "tests/standin/Scenario.h"
#include "tests/standin/Transcript.h"
#include "tests/standin/Values.h"

struct sqlite3;

namespace standin {

class Session;
struct Constraint;
struct ColumnEdit;
struct Statement;

// Everything this process knows about one scenario file.
struct ScenarioState {
  Scenario scenario;
  std::string content;
  std::unique_ptr<RuleEngine> rules;
  std::unique_ptr<EventEngine> events;
  std::unique_ptr<Transcript> transcript;
  long attempts = 0;          // connection attempts so far
  int next_connection = 1;    // number of the next connection
  std::vector<Session*> sessions;
  std::string watched;        // the watched file's content as last noted
  bool watched_noted = false;
};

// The state of the scenario file at `path`, loaded (or reloaded when the file
// changed). Throws std::runtime_error when the file cannot be read or parsed.
ScenarioState& AcquireScenario(const std::string& path);

class Session {
 public:
  Session(ScenarioState& state, int number);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Opens the SQLite connection and runs the scenario's set-up when the
  // database is new. False with `error` filled on failure.
  bool Open(Diagnostic* error);

  // Runs a batch; one outcome per statement (a failing statement that ends the
  // batch is the last). A batch sent with parameters bound runs as SQL Server's
  // driver sends it, inside sp_executesql: the IDENTITY_INSERT setting it
  // makes lasts until the batch ends.
  std::vector<Outcome> Execute(const std::string& text, const std::vector<Value>& params,
                               bool parameterised = false);

  // SQLEndTran (`call`), or the commit of switching autocommit on; `note`
  // says what a rule did to the call.
  Diagnostic EndTran(bool commit, bool* ok, bool call = true, std::string* note = nullptr);
  void SetAutocommit(bool on) { autocommit_ = on; }

  int number() const { return number_; }
  int trancount() const { return trancount_; }
  bool lost() const { return lost_; }
  bool HasOpenWrites() const;

 private:
  std::vector<Outcome> ExecuteBatch(const std::string& text, const std::vector<Value>& params);

  struct Cursor {
    std::string select;
    bool open = false;
    ResultSet rows;
    std::size_t next = 0;
  };
  struct Run {
    bool ok = true;
    bool readonly = true;
    ResultSet rows;
    bool has_rows = false;
    long long changes = 0;
    int code = 0;
    std::string message;
  };

  Outcome RunStatement(const std::string& text, const std::vector<Value>& params, std::size_t* param_at,
                       bool use_rules);
  // One handler per kind of statement (Classify); RunStatement picks it.
  Outcome AnswerByRule(const Rule& r, const std::string& text, const std::vector<Value>& params, std::size_t first);
  Outcome RunBeginTran(const std::string& text);
  Outcome RunCommitTran(const std::string& text);
  Outcome RunRollbackTran();
  Outcome RunIdentityInsert(const Statement& st);
  Outcome RunDeclareCursor(const Statement& st);
  Outcome RunCursorStatement(const Statement& st, const std::vector<Value>& params);
  Outcome RunDefinitionStatement(const Statement& st);
  Outcome RunIfColumn(const Statement& st, const std::string& text, const std::vector<Value>& params);
  Outcome RunSqlStatement(const std::string& text, const std::vector<Value>& params);
  Outcome RunSql(const std::string& tsql, const std::vector<Value>& params);
  Outcome Query(const std::string& tsql, const std::string& sqlite_text, const std::vector<Value>& params,
                bool lock_check);
  Run Evaluate(sqlite3* db, const std::string& sql, const std::vector<Value>& params, bool step_writes) const;
  std::optional<std::string> IdentityColumn(const std::string& table, std::vector<std::string>* others) const;
  // The schema changes and procedures the server carries out itself.
  Outcome RunServerDefinition(const struct Statement& st);
  // The table's name as created, when it exists (names compare without case).
  std::optional<std::string> TableName(const std::string& name) const;
  std::vector<std::string> ColumnsOf(const std::string& table) const;
  long long CountWhere(const std::string& sql) const;
  void RefreshSnapshot();

  // The constraint catalogue (SessionSchema.cpp). A definition that declares
  // or removes constraints (CREATE TABLE, ALTER TABLE ... ADD, DROP TABLE)
  // runs inside a savepoint: BeforeDefinition refuses it before it runs,
  // FinishDefinition keeps what it declared or undoes it all.
  struct IndexInfo {
    std::string name;  // SQLite's name ("table.index"); empty for the rowid key
    std::vector<std::string> columns;
    bool unique = false;
    bool own = true;  // made by CREATE INDEX (or a key added later), not by SQLite for a key
  };
  void RegisterFunctions();
  bool CataloguedDefinition(const std::string& tsql) const;
  std::optional<Outcome> BeforeDefinition(const std::string& tsql);
  Outcome FinishDefinition(const std::string& tsql, Outcome ran);
  std::optional<Outcome> AddColumnsOneByOne(const std::string& tsql);
  std::optional<Outcome> RegisterConstraint(Constraint c, bool existing_rows, bool set_default);
  Outcome AddConstraintTo(const Statement& st, const std::string& table);
  Outcome DropConstraintFrom(const Statement& st, const std::string& table);
  Outcome AlterColumnOf(const Statement& st, const std::string& table);
  Outcome RenameObject(const Statement& st);
  Outcome RunIfExists(const Statement& st, const std::vector<Value>& params);
  void RefineConstraintError(const std::string& sqlite_message, Outcome& o) const;
  std::vector<IndexInfo> IndexesOf(const std::string& table) const;
  std::optional<std::string> IndexName(const std::string& table, const std::string& index) const;
  std::string TableSql(const std::string& table) const;
  bool EditColumn(const std::string& table, const std::string& column, const ColumnEdit& edit, std::string* error);
  bool Exec(const char* sql);
  void Rollback();
  std::string Translate(const std::string& tsql) const;
  std::string InCodePage(const std::string& tsql) const;

  // Batch.cpp: a batch is compiled before any of it runs (syntax, the columns
  // of the tables that exist, the variables declared); batch variables; the
  // triggers that give each table's columns their types.
  std::optional<Outcome> Compile(const std::vector<std::string>& statements);
  std::optional<Diagnostic> CompileStatement(const std::string& text, std::vector<std::string>& declared);
  std::optional<Diagnostic> CheckPlusOperands(const std::string& text);
  Outcome RunVariableStatement(const struct Statement& st, const std::vector<Value>& params);
  Outcome RunNestedBatch(const std::string& text);
  Outcome RunSetOption(const std::string& text);
  // AppLocks.cpp: sp_getapplock and sp_releaseapplock owned by the session,
  // and the functions APPLOCK_MODE and APPLOCK_TEST.
  Outcome RunAppLock(const struct Statement& st);
  void ReleaseAppLocks();
  // APPLOCK_MODE and APPLOCK_TEST as SQL functions of this session.
  void RegisterAppLockFunctions();
  // Whether another session of this process holds `resource` against `exclusive`.
  const Session* AppLockHolderHere(const std::string& resource, bool exclusive) const;

  // LockWaits.cpp: the waits of SQL Server's locking READ COMMITTED. A
  // statement that would wait for another session of this process fails at
  // once (the program is single-threaded, so that wait would never end): 1222
  // under LOCK_TIMEOUT 0, else a failure of the test. One that would wait for
  // a session of another process waits for it as SQL Server does.
  struct Blocker {
    bool found = false;
    bool same_process = false;
    LockOwner holder;  // the other session (pid, connection number)
    std::string what;  // what it holds that the statement needs
  };
  enum class WaitEnd { Released, TimedOut, Capped, Victim };
  Blocker SameProcessBlocker(const Run& mine, const TableAccess& access, const std::string& sqlite_text,
                             const std::vector<Value>& params);
  Blocker OtherProcessBlocker(const Run& mine, const TableAccess& access, const std::string& sqlite_text,
                              const std::vector<Value>& params);
  // Waits while `holders` names sessions of other processes, up to
  // `timeout_ms` (the session's LOCK_TIMEOUT when negative is none; scaled by
  // the scenario) and the scenario's max-lock-wait.
  WaitEnd WaitWhile(const std::function<std::vector<LockOwner>()>& holders, long long timeout_ms,
                    LockOwner* last_holder, long long* waited_ms);
  // The statement's outcome when it met a lock it could not have.
  Outcome Blocked(const Blocker& b, WaitEnd end, long long waited_ms, const std::string& tsql);
  long long ScaledTimeout(long long timeout_ms) const;
  // The locks the open transaction took, for other processes to see.
  void PublishLocks();
  void TransactionEnded();
  LockTable& locks() const { return LockTable::For(state_.scenario.database); }
  int OnBusy(int count);
  long long lock_timeout_ = -1;  // SET LOCK_TIMEOUT, in milliseconds; -1 waits for ever
  // The rows the statement being run changed (the update hook): table, rowid, inserted.
  std::vector<std::tuple<std::string, long long, bool>> changed_rows_;
  std::map<std::string, std::size_t> published_rows_;  // per table, how many rows went to the lock table
  std::set<std::string> published_definitions_;
  bool published_writer_ = false;
  // What the SQLite busy handler met while the statement wrote.
  struct BusyWait {
    bool waiting = false;
    std::chrono::steady_clock::time_point since;
    long long since_wall_ms = 0;
    Blocker blocker;
    WaitEnd end = WaitEnd::Released;
    long long waited_ms = 0;
  } busy_;
  struct HeldAppLock {
    int fd = -1;
    int count = 0;
    bool exclusive = true;
  };
  std::map<std::string, HeldAppLock> app_locks_;  // by resource
  void SyncColumnTriggers();
  void DropColumnTriggersFor(const std::string& alter_table);
  // Identity.cpp: the identity values an insert uses, kept outside the
  // transaction (see Identity.h), and a table's generation when it is made,
  // truncated or renamed.
  struct IdentityUse {
    bool active = false;
    std::string table;       // as created
    std::string generation;
    long long before = 0;    // the last value used before the statement
    bool explicit_values = false;
  };
  void RegisterIdentityFunction();
  std::optional<Outcome> BeginIdentityUse(const std::string& table, bool explicit_values);
  void EndIdentityUse(bool succeeded);
  void NewIdentityGeneration(const std::string& table);
  void RenameIdentityGeneration(const std::string& from, const std::string& to);
  void NoteCreatedTable(const std::string& tsql);
  IdentityUse identity_use_;
  long long identity_reached_ = 0;  // rows that reached the insert of identity_use_
  struct BatchVariable {
    std::string type;
    Value value;
  };

  ScenarioState& state_;
  std::map<std::string, BatchVariable> variables_;  // the batch's variables (@name, lower case)
  int schema_version_ = -1;                          // of the schema the triggers were made for
  int number_;
  sqlite3* db_ = nullptr;
  int trancount_ = 0;
  bool autocommit_ = true;
  bool lost_ = false;
  bool in_setup_ = false;  // running the scenario's set-up: no rules, no schema-only
  std::string identity_insert_;  // table with IDENTITY_INSERT ON (lower case), or empty
  std::optional<long long> last_identity_;
  int fetch_status_ = 0;
  long long rowcount_ = 0;
  std::map<std::string, Cursor> cursors_;
  // For the lock waits: what the statement being prepared touches (while
  // set), and what the open transaction has changed so far.
  TableAccess* watching_ = nullptr;
  TableAccess changed_;
};

}  // namespace standin
