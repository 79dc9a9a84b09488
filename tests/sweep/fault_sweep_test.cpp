// Faults at every statement of a whole upgrade from 1.0.0.0: for each
// statement the built quillet sends, a run in which the stand-in fails that
// statement, and one in which it drops the connection there (a commit also
// lands before the connection drops), ends as the row of
// tests/sweep/fault-outcomes.txt says: its class, exit code and dbVersion; a
// run that ends early leaves a database from which a plain re-run finishes
// with the schema and rows of an upgrade that never failed; a run that goes on
// lacks what the row lists.
//
// The CI part fails every statement of steps 9, 23 and 24 and of the finish,
// drops the connection at their begins and commits, and fails a stride
// through the rest; QUILLET_FAULT_SWEEP_PART=all runs every row
// (scripts/fault-sweep). QUILLET_FAULT_SWEEP_RECORD=<file> writes the rows as
// the runs end instead, for a person to review against the table;
// QUILLET_FAULT_SWEEP_ROWS=<regex> then records only the rows whose
// "connection index fault | step" it finds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>

#include "migrate/ReleaseChain.h"
#include "migrate/UpgradeScript.h"
#include "platform/Text.h"
#include "tests/support/Installation.h"
#include "tests/support/OdbcClient.h"
#include "tests/sweep/FaultSweep.h"
#include "tests/sweep/ProductState.h"

using namespace fault_sweep;
using namespace testing_support;

namespace {

const std::string kTable = std::string(QUILLET_SOURCE_DIR) + "/tests/sweep/fault-outcomes.txt";
constexpr int kCiStride = 200;

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

bool WholeSweep() { return Env("QUILLET_FAULT_SWEEP_PART") == "all"; }

// The upgrade without faults, run once per test process, or read from the
// folder QUILLET_FAULT_SWEEP_CACHE where FaultSweep.DISABLED_Prepare left it.
Sweep& TheSweep() {
  static std::unique_ptr<Sweep> sweep = std::make_unique<Sweep>(Env("QUILLET_FAULT_SWEEP_CACHE"));
  return *sweep;
}

std::vector<Row> TableRows() {
  try {
    return ReadTable(kTable);
  } catch (const std::exception&) {
    return {};  // reported by TheTableCoversEveryStatement
  }
}

std::vector<Row> SelectedRows() {
  std::vector<Row> out;
  for (const Row& r : TableRows())
    if (WholeSweep() || InCiPart(r, kCiStride)) out.push_back(r);
  return out;
}

std::vector<Fault> FaultsFor(const SentStatement& s) {
  std::vector<Fault> faults = {Fault::Error, Fault::Lost};
  if (s.call == "commit transaction") faults.push_back(Fault::LostAfter);
  return faults;
}

class FaultAt : public ::testing::TestWithParam<Row> {};

}  // namespace

// Each row of the table names a statement as the upgrade sends it now (its
// connection, place, step and text), and the table holds a row for every fault
// of every statement in the CI part: a change of the statements needs new,
// reviewed rows. Rows of the rest are added as scripts/fault-sweep --record
// writes them and they are reviewed.
TEST(FaultSweep, TheTableNamesTheStatementsAsSentAndCoversTheCiPart) {
  if (!Env("QUILLET_FAULT_SWEEP_RECORD").empty()) GTEST_SKIP() << "recording";
  const std::vector<Row> rows = ReadTable(kTable);
  std::set<std::string> listed;
  for (const Row& r : rows) {
    const SentStatement* s = TheSweep().Find(r.connection, r.index);
    if (s == nullptr) {
      ADD_FAILURE() << "the upgrade sends no statement " << r.Key();
      continue;
    }
    EXPECT_EQ(r.step + " | " + r.statement, s->step + " | " + s->Label()) << r.Key();
    EXPECT_TRUE(listed.insert(r.Key()).second) << "listed twice: " << r.Key();
  }
  for (const SentStatement& s : TheSweep().statements()) {
    for (Fault f : FaultsFor(s)) {
      Row r;
      r.connection = s.connection;
      r.index = s.index;
      r.fault = f;
      r.step = s.step;
      r.statement = s.Label();
      if (InCiPart(r, kCiStride)) {
        EXPECT_TRUE(listed.count(r.Key())) << "no row for " << r.Key() << " " << s.Label();
      }
    }
  }
}

// The release the upgrade's script has recorded in dbVersion when each of
// `statements` is sent (for a commit: before it), walking the script from
// `start` alongside the update session's begins and commits, which must fall
// where the script has them.
static std::map<std::pair<int, int>, std::string> RecordedAt(const std::vector<SentStatement>& statements,
                                                             const std::string& start, std::size_t first = 0) {
  using Kind = ScriptAction::Kind;
  const UpgradeScript script = BuildUpgradeScript(ProductReleaseChain(), plat::FromUtf8(start));
  std::map<std::pair<int, int>, std::string> recorded_at;
  std::string recorded = start;
  std::size_t next = 0;  // the script's next action
  bool resumed = first == 0;
  for (std::size_t i = first; i < statements.size(); ++i) {
    const SentStatement& s = statements[i];
    const bool marker = (s.connection == 2 || s.connection == 3) &&
                        (s.call == "begin transaction" || s.call == "commit transaction");
    if (!resumed) {
      // A run from a later start: its script is joined at its first commit.
      while (next < script.actions.size() && script.actions[next].kind != Kind::Commit) ++next;
      resumed = true;
    }
    if (!marker) {
      recorded_at[{s.connection, s.index}] = recorded;
      continue;
    }
    const std::string before = recorded;
    while (next < script.actions.size() && script.actions[next].kind != Kind::Begin &&
           script.actions[next].kind != Kind::Commit && script.actions[next].kind != Kind::FinalCommit)
      ++next;
    if (next == script.actions.size()) {
      ADD_FAILURE() << "the run sends " << s.call << " past the script's end at " << s.connection << " " << s.index;
      return recorded_at;
    }
    const ScriptAction& a = script.actions[next++];
    EXPECT_EQ(s.call, a.kind == Kind::Begin ? "begin transaction" : "commit transaction")
        << "at " << s.connection << " " << s.index << " (step " << s.step << ")";
    // What the script writes right after a commit (for the reconnecting
    // step, after the disconnection).
    for (; next < script.actions.size(); ++next) {
      const ScriptAction& b = script.actions[next];
      if (b.kind == Kind::RecordRelease) recorded = plat::ToUtf8(b.release);
      else if (b.kind != Kind::Disconnect) break;
    }
    // A failed commit leaves what was recorded before it.
    recorded_at[{s.connection, s.index}] = s.call == "commit transaction" ? before : recorded;
  }
  for (; next < script.actions.size(); ++next) {
    const Kind k = script.actions[next].kind;
    EXPECT_TRUE(k != Kind::Begin && k != Kind::Commit && k != Kind::FinalCommit)
        << "the script has a begin or commit the run did not send";
  }
  return recorded_at;
}

// The run, the table and the upgrade's script agree: the update session sends
// its begins and commits where the script has them, and every row in which
// the update session's statement fails and the run ends with 4 leaves
// dbVersion at the release the script has recorded by then (the last
// commit's). Rows from step 23's commit on run from 3.6.1.1 (see Sweep::Run),
// so their releases come from the script of a run from there.
TEST(FaultSweep, TheRunAndTheTableFollowTheUpgradeScript) {
  const std::vector<SentStatement>& statements = TheSweep().statements();
  std::map<std::pair<int, int>, std::string> recorded_at = RecordedAt(statements, "1.0.0.0");
  std::size_t step23_commit = 0;
  while (step23_commit < statements.size() &&
         !(statements[step23_commit].connection != 1 && statements[step23_commit].step == "3.7.0.1" &&
           statements[step23_commit].call == "commit transaction"))
    ++step23_commit;
  ASSERT_LT(step23_commit, statements.size()) << "the upgrade sent no commit in step 23";
  for (const auto& [key, release] : RecordedAt(statements, "3.6.1.1", step23_commit)) recorded_at[key] = release;
  for (const Row& r : TableRows()) {
    if (r.fault != Fault::Error || r.klass != "fatal" || r.exit_code != 4 || r.connection == 1) continue;
    const auto it = recorded_at.find({r.connection, r.index});
    if (it == recorded_at.end()) continue;  // reported by the test of the table's statements
    EXPECT_EQ(r.registry, it->second) << "row " << r.Key() << " (" << r.statement << ")";
  }
}

TEST_P(FaultAt, EndsAsTheTableSays) {
  const Row& row = GetParam();
  Sweep& sweep = TheSweep();
  const SentStatement* statement = sweep.Find(row.connection, row.index);
  ASSERT_NE(statement, nullptr) << "the upgrade sends no statement " << row.index << " on connection "
                                << row.connection;
  const Observed o = sweep.Run(*statement, row.fault, true);
  EXPECT_EQ(FormatRow(row), FormatRow(o.row));
  for (const std::string& problem : o.problems) ADD_FAILURE() << problem;
}

INSTANTIATE_TEST_SUITE_P(Upgrade, FaultAt, ::testing::ValuesIn(SelectedRows()),
                         [](const ::testing::TestParamInfo<Row>& param_info) {
                           return "c" + std::to_string(param_info.param.connection) + "_" +
                                  std::to_string(param_info.param.index) + "_" +
                                  (param_info.param.fault == Fault::Error  ? "error"
                                   : param_info.param.fault == Fault::Lost ? "lost"
                                                                     : "lost_after");
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(FaultAt);

// The comparison of a finished database with the upgrade's without faults:
// rows that took other identity values (SQL Server gives back none that a
// rolled-back segment used) are matched by their other columns, a foreign key
// and a known referring column without one are read through that matching,
// and what really differs still shows.
TEST(FaultSweepComparison, RenumberedRowsAreMatchedAndTheirReferencesFollow) {
  auto finished = [](const std::vector<std::string>& statements) {
    Installation install;
    install.scenario()
        .Setup("create table TicketBoxViews (TicketBoxViewID int identity(1,1) primary key, AgentId int not null)")
        .Setup("create table Folders (FolderID int identity(1,1) primary key, ParentID int not null, "
               "Name varchar(20) not null, constraint FK_Folders_TicketBoxViews foreign key (ParentID) "
               "references TicketBoxViews(TicketBoxViewID))")
        .Setup("create table TicketFieldViews (TicketFieldViewID int identity(1,1) primary key, "
               "TicketBoxViewID int not null)");
    OdbcClient c;
    EXPECT_TRUE(c.Connect(install.ConnectionString()).ok());
    for (const std::string& statement : statements) EXPECT_TRUE(c.Exec(statement).ok()) << statement;
    c.Disconnect();
    return ReadProduct(install.database_path());
  };
  const std::string lost = "begin transaction insert into TicketBoxViews (AgentId) values (7) rollback transaction";
  const std::string views =
      "insert into TicketBoxViews (AgentId) values (1) insert into TicketBoxViews (AgentId) values (2)";
  const ProductData expected =
      finished({views, "insert into Folders (ParentID, Name) values (2, 'Inbox')",
                "insert into TicketFieldViews (TicketBoxViewID) values (2)"});
  struct Case {
    const char* name;
    std::vector<std::string> statements;
    const char* difference;
    const char* renumbered;
  };
  const Case cases[] = {
      {"the same", {views, "insert into Folders (ParentID, Name) values (2, 'Inbox')",
                    "insert into TicketFieldViews (TicketBoxViewID) values (2)"}, "-", "-"},
      {"numbered after a lost value, the references with them",
       {lost, views, "insert into Folders (ParentID, Name) values (3, 'Inbox')",
        "insert into TicketFieldViews (TicketBoxViewID) values (3)"},
       "-", "TicketBoxViews"},
      {"a folder under the other agent's view",
       {lost, views, "insert into Folders (ParentID, Name) values (2, 'Inbox')",
        "insert into TicketFieldViews (TicketBoxViewID) values (3)"},
       "rows Folders -1 +1", "TicketBoxViews"},
      {"a view left out",
       {"insert into TicketBoxViews (AgentId) values (2)", "insert into Folders (ParentID, Name) values (1, 'Inbox')",
        "insert into TicketFieldViews (TicketBoxViewID) values (1)"},
       "rows TicketBoxViews -1", "TicketBoxViews"},
      {"the same numbers on other rows",
       {"insert into TicketBoxViews (AgentId) values (2) insert into TicketBoxViews (AgentId) values (1)",
        "insert into Folders (ParentID, Name) values (1, 'Inbox')",
        "insert into TicketFieldViews (TicketBoxViewID) values (1)"},
       "-", "TicketBoxViews"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Comparison compared = Compare(expected, finished(c.statements));
    EXPECT_EQ(c.difference, compared.difference);
    EXPECT_EQ(c.renumbered, compared.renumbered);
  }
}

// Runs the upgrade without faults and the cut-off run of step 23 once, for the
// shards that QUILLET_FAULT_SWEEP_CACHE then points to (CTest runs it first).
TEST(FaultSweep, DISABLED_Prepare) {
  const std::string cache = Env("QUILLET_FAULT_SWEEP_CACHE");
  ASSERT_FALSE(cache.empty()) << "QUILLET_FAULT_SWEEP_CACHE names no folder";
  const Sweep sweep(cache, true);
  std::cout << "upgrade without faults: " << sweep.baseline_seconds() << " s, " << sweep.statements().size()
            << " statements\n";
}

// Writes the rows as the runs end, every statement with each fault (the
// shard QUILLET_FAULT_SWEEP_SHARD=i/n of them), for review, and what else went
// wrong into the file's name with ".problems" added.
TEST(FaultSweep, Record) {
  const std::string path = Env("QUILLET_FAULT_SWEEP_RECORD");
  if (path.empty()) GTEST_SKIP() << "QUILLET_FAULT_SWEEP_RECORD names no file";
  int shard = 0, shards = 1;
  if (const std::string s = Env("QUILLET_FAULT_SWEEP_SHARD"); !s.empty()) {
    shard = std::stoi(s.substr(0, s.find('/')));
    shards = std::stoi(s.substr(s.find('/') + 1));
  }
  const std::regex selected(Env("QUILLET_FAULT_SWEEP_ROWS"));
  Sweep& sweep = TheSweep();
  std::ofstream out(path, std::ios::trunc);
  std::ofstream problems(path + ".problems", std::ios::trunc);
  int n = 0;
  for (const SentStatement& s : sweep.statements()) {
    for (Fault f : FaultsFor(s)) {
      Row probe;
      probe.connection = s.connection;
      probe.step = s.step;
      probe.index = s.index;
      probe.fault = f;
      probe.statement = s.Label();
      if (!WholeSweep() && !InCiPart(probe, kCiStride)) continue;
      if (!std::regex_search(probe.Key() + " | " + probe.step, selected)) continue;
      if (n++ % shards != shard) continue;
      const Observed o = sweep.Run(s, f, true);
      out << FormatRow(o.row) << std::endl;
      for (const std::string& p : o.problems) problems << o.row.Key() << ": " << p << std::endl;
    }
  }
}
