// The vocabulary in which release steps are written: progress lines, statements
// with their failure class, batches, transaction resumption, ObjectID
// reservation and existence checks. A failing statement ends the step through
// the failure ending that its class calls for; the ending has then reported
// and cleaned up, and the step unwinds with StepEnded carrying the exit code.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "migrate/MigrationRun.h"

// Thrown by the vocabulary once a failure ending has run; caught by the
// driver's step frame, which returns `code` as the run's exit code.
struct StepEnded {
  int code;
};

class StepContext {
 public:
  explicit StepContext(MigrationRun& run) : run_(run) {}

  MigrationRun& run() { return run_; }
  UpdateSession& session() { return run_.session; }

  // Progress lines: console (when verbose) and log, console only, log only.
  void Progress(std::u16string_view line);
  void ConsoleOnly(std::u16string_view line);
  void LogOnly(std::u16string_view line);

  // A fatal statement: a failure ends the run through FailUpdate (exit 4).
  void Exec(std::u16string_view statement);
  // A group: its progress line, then its fatal statements in order.
  void Group(std::u16string_view line, std::initializer_list<std::u16string_view> statements);
  // A statement whose outcome is not looked at; true when it succeeded.
  bool ExecIgnoringResult(std::u16string_view statement);
  // A statement (or batch) for which one native error counts as done: the
  // statement is tolerated only when every failure in it had that error. Any
  // other failure is fatal. True when it ran without failure, false when a
  // failure was tolerated.
  bool ExecTolerating(std::int32_t native_error, std::u16string_view statement);
  // Begins a new transaction if the server ended the open one (exit 4 when
  // that begin fails).
  void Resume();
  // "select @@TRANCOUNT" to the debugger trace.
  void TraceTranCount();
  // The first column of the first row as text; a failure is fatal.
  std::u16string QueryValue(std::u16string_view statement);

  // n new consecutive ObjectIDs; returns the first. Ends the run with 99 or 2
  // when the highest ObjectID cannot be read.
  std::int32_t ReserveObjectIDs(int n);
  // Whether the SELECT on the shared query object returns a row.
  bool Exists(std::u16string_view select);

 private:
  [[noreturn]] void Fail();
  MigrationRun& run_;
};
