// The fault sweep over a whole upgrade from 1.0.0.0: one run of the built
// quillet per statement that the upgrade sends, in which the stand-in fails
// that statement (or drops the connection there), then, where the run ended
// early, a plain re-run without faults. What each run must end with is the
// checked-in table tests/sweep/fault-outcomes.txt; this file holds the
// machinery that runs a case and tells what happened.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace fault_sweep {

// How the stand-in answers the chosen statement.
enum class Fault {
  Error,      // a server error (the connection stays)
  Lost,       // the connection is lost; the statement is not carried out
  LostAfter,  // the statement is carried out (a commit commits), then the connection is lost
};
const char* FaultName(Fault fault);
std::optional<Fault> ParseFault(const std::string& name);

// One statement that the stand-in counts: the index-th statement (from 1) that
// connection `connection` of the quillet process sent, a batch counting each
// of its statements.
struct SentStatement {
  int connection = 0;
  int index = 0;
  std::string call;       // the text of the call that carried it
  int part = 1;           // its place in that call's batch
  int parts = 1;          // the statements of that call
  std::string step;       // the release whose step sent it ("finish" after the last record)
  std::string Label() const;  // the call's text (shortened), with "[part/parts]" for a batch
};

// A row of the table: the statement, the fault, and how the run must end.
struct Row {
  int connection = 0;
  int index = 0;
  Fault fault = Fault::Error;
  std::string step;       // SentStatement::step
  std::string klass;      // fatal, shared, ignored
  int exit_code = 0;
  std::string registry;   // dbVersion after the faulted run
  std::string missing;    // what the finished run lacks against a run without faults ("-" for nothing)
  std::string renumbered;  // the tables whose rows the finished run numbered otherwise ("-" for none)
  std::string statement;  // SentStatement::Label(), to keep the table and the program in step
  std::string Key() const;  // "connection index fault"
};

std::vector<Row> ReadTable(const std::string& path);
std::string FormatRow(const Row& row);
std::string TableHeader();

// The outcome of one case, as the test compares it with its row.
struct Observed {
  Row row;                     // klass, exit_code, registry, missing filled from what happened
  std::vector<std::string> problems;  // everything that is wrong beyond the row's fields
};

// The upgrade without faults, run once: the statements it sends and the schema
// and rows it ends with.
class Sweep {
 public:
  // Sets up the start database, runs the upgrade once and prepares the start
  // at 3.6.1.1 (see Run). With a `cache` folder, what that found is kept there
  // and later Sweeps read it instead (unless `rebuild`).
  explicit Sweep(const std::string& cache = "", bool rebuild = false);
  ~Sweep();
  Sweep(const Sweep&) = delete;
  Sweep& operator=(const Sweep&) = delete;

  const std::vector<SentStatement>& statements() const { return statements_; }
  const SentStatement* Find(int connection, int index) const;
  // The statement's case, run from 1.0.0.0; with `resume`, a statement the
  // upgrade sends after the commit of step 23 is reached from the database
  // that a run cut off right after that commit leaves (dbVersion 3.6.1.1),
  // which sends the same statements from there and costs less than half.
  Observed Run(const SentStatement& statement, Fault fault, bool resume = false);
  // Seconds the upgrade without faults took.
  double baseline_seconds() const { return baseline_seconds_; }

 private:
  void Compute();
  void Save(const std::string& cache) const;
  void Load(const std::string& cache);

  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::vector<SentStatement> statements_;
  double baseline_seconds_ = 0;
};

// Which rows the CI part runs: every statement of steps 9 (1.0.17.0), 23
// (3.7.0.1) and 24 (3.8.0.0) and of the finish with each fault, and every
// `stride`-th statement of each connection failing and losing the connection.
bool InCiPart(const Row& row, int stride);

}  // namespace fault_sweep
