// The vocabulary in which release steps are written: progress lines, statements
// with their failure class, batches, transaction resumption, ObjectID
// reservation and existence checks. A failing statement ends the step through
// the failure ending that its class calls for; the ending has then reported
// and cleaned up, and the step unwinds with StepEnded carrying the exit code.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "run/MigrationRun.h"
#include "migrate/ReleaseChain.h"
#include "platform/StatementJournal.h"

// The SQL Server native errors that some statements tolerate.
inline constexpr std::int32_t kIndexExists = 1913;   // an index of that name exists on the table
inline constexpr std::int32_t kColumnExists = 2705;  // a column of that name exists in the table
inline constexpr std::int32_t kObjectExists = 2714;  // an object of that name exists in the database

// One row of ServerParameters, added with its explicit ID.
struct ServerParameterRow {
  int id;
  std::u16string_view description;
  std::u16string_view value;
};

// Thrown by the vocabulary once a failure ending has run; caught by the
// driver's step frame, which returns `code` as the run's exit code.
struct StepEnded {
  int code;
};

class StepContext {
 public:
  StepContext(MigrationRun& run, const ReleaseStep& step) : run_(run), step_(step) {}

  MigrationRun& run() { return run_; }
  // The release record the step leaves in row 24, and the statement that writes it.
  std::u16string_view Record() const { return step_.record; }
  std::u16string RecordStatement() const;
  UpdateSession& session() { return run_.session; }

  // Progress lines: console (when verbose) and log, console only, log only.
  void Progress(std::u16string_view line);
  void ConsoleOnly(std::u16string_view line);
  void LogOnly(std::u16string_view line);

  // A fatal statement: a failure ends the run through FailUpdate (exit 4).
  void Exec(std::u16string_view statement);
  // A group: its progress line, then its fatal statements in order.
  void Group(std::u16string_view line, std::initializer_list<std::u16string_view> statements);
  // A statement whose outcome is not looked at; true when it succeeded. After
  // a failure the upgrade's transaction must still be open (see
  // CheckTransaction). `shown` names the statement in that ending instead of
  // its text (for statements that carry a secret).
  bool ExecIgnoringResult(std::u16string_view statement, std::u16string_view shown = {});
  // The same for a statement that carries a secret: the statement journal
  // shows its marked parts as "<hidden>", and `shown` names it in the ending.
  bool ExecIgnoringResult(const plat::MarkedText& statement, std::u16string_view shown);
  // A statement (or batch) for which one native error counts as done: the
  // statement is tolerated only when every failure in it had that error. Any
  // other failure is fatal. True when it ran without failure, false when a
  // failure was tolerated.
  bool ExecTolerating(std::int32_t native_error, std::u16string_view statement);
  // Where the server may have ended the transaction. While the driver holds
  // the upgrade's transaction, a transaction the server ended cannot be begun
  // again as if nothing happened (its work is undone): the run ends (exit 4).
  // Outside it (autocommit work), a transaction is begun when none is open
  // (exit 4 when that begin fails). True when a transaction was begun here.
  bool Resume();
  // After a failure that does not end the step: while the driver holds the
  // upgrade's transaction, "select @@TRANCOUNT" must answer above 0, or the
  // run ends naming the statement that failed (exit 4).
  void CheckTransaction();
  // Ends the run through FailUpdate with the session's last diagnostic.
  [[noreturn]] void Fail();
  // "select @@TRANCOUNT" to the debugger trace.
  void TraceTranCount();
  // The first column of the first row as text; a failure is fatal.
  std::u16string QueryValue(std::u16string_view statement);
  // The same, cut like QueryValue, with the outcome left to the caller; `value`
  // is untouched when no row came back.
  bool QueryValueIgnoringResult(std::u16string_view statement, std::u16string& value);
  // The first column of the first row as text, however long, read on the
  // session's connection inside its transaction; false when the query failed
  // (`value` is then empty). NULL and no row give the empty text.
  bool QueryWholeValue(std::u16string_view statement, std::u16string& value);

  // Rows of ServerParameters with their explicit IDs, one fatal statement each:
  // identity insert on, the insert, identity insert off.
  void InsertServerParameters(std::initializer_list<ServerParameterRow> rows);

  // A walk over the rows of a server cursor named i_cursor: `count` gives the
  // number of rows n (fatal), `declare` declares i_cursor and it is opened
  // (both fatal); then n times "fetch next from i_cursor" gives the row's first
  // column as text (outcome not looked at; the empty text when nothing came
  // back) and `row` is called with it; then the cursor is closed and
  // deallocated, results ignored.
  void WalkCursor(std::u16string_view count, std::u16string_view declare,
                  const std::function<void(const std::u16string&)>& row);

  // n new consecutive ObjectIDs; returns the first. Ends the run with 99 or 2
  // when the highest ObjectID cannot be read.
  std::int32_t ReserveObjectIDs(int n);
  // Whether the SELECT on the shared query object returns a row.
  bool Exists(std::u16string_view select);

 private:
  // Every statement goes through here: the last one is what a transaction
  // ended by the server is reported after.
  std::int16_t Send(std::u16string_view statement, std::u16string_view shown = {},
                    std::span<const plat::HiddenPart> hidden = {});
  std::int16_t SendQuery(std::u16string_view statement, std::u16string& value);
  // Before anything is sent: an interrupted upgrade ends here, with the
  // statement in flight finished and nothing further sent.
  void StopIfInterrupted();

  MigrationRun& run_;
  const ReleaseStep& step_;
  std::u16string last_statement_;
  bool verified_ = false;  // the transaction was found open since the last statement
};
