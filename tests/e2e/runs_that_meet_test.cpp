// Runs that meet on one installation, and runs cut off at a commit: the run
// lock decides which run works, the records read under it (dbVersion,
// dbVersionPending, ServerParameters row 24) decide where it starts, and what
// a cut left behind is repaired from them by a plain re-run.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "tests/support/Installation.h"
#include "tests/support/Process.h"
#include "tests/support/SchemaCatalogue.h"
#include "tests/support/WholeChain.h"

using namespace testing_support;

namespace {

constexpr int kRunSeconds = 400;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string Record(const Installation& install) {
  return install.data()->Value("select DataValue from ServerParameters where ServerParameterID = 24");
}

std::string DbVersion(const std::string& registry) {
  const std::string key = "\"dbVersion\"=\"";
  const auto at = registry.find(key);
  if (at == std::string::npos) return "";
  const auto begin = at + key.size();
  return registry.substr(begin, registry.find('"', begin) - begin);
}

// The installed program as one more process on the installation, in a
// working folder of its own (its own quillet.log) and with its own statement
// journal, so that what this run sent can be told from the others'.
struct SideRun {
  ProcessResult result;
  std::string journal;
};

SideRun RunBeside(const Installation& install, const std::string& name,
                  std::function<void(int, const std::string&)> watch = nullptr) {
  const std::string folder = install.Path(name);
  mkdir(folder.c_str(), 0700);
  ProcessOptions opt;
  opt.working_dir = folder;
  opt.env = install.Environment();
  opt.env["TESSALY_SQL_JOURNAL"] = folder + "/journal.txt";
  opt.unset_env = {"TESSALY_DEBUG_TRACE"};
  opt.timeout_seconds = kRunSeconds;
  opt.while_running = std::move(watch);
  SideRun run;
  run.result = RunProcess(QUILLET_BINARY, {}, opt);
  run.journal = FileExists(folder + "/journal.txt") ? ReadFile(folder + "/journal.txt") : "";
  return run;
}

// The installation as the chain's steps up to `release` left it; the files
// are written once, so that runs side by side only read them.
void Prepare(Installation& install, const std::string& release) {
  PrepareWholeChain(install);
  BringWholeChainToCached(install, release);
  install.WriteFiles();
  install.KeepRegistryFile();
}

void ExpectFinishedUpgrade(const Installation& install) {
  const std::string registry = ReadFile(install.Path("registry.reg"));
  EXPECT_EQ("6.5.0.1", DbVersion(registry)) << registry;
  EXPECT_FALSE(Has(registry, "dbVersionPending")) << registry;
  EXPECT_EQ("6.5.0.1", Record(install));
  EXPECT_EQ(std::vector<std::string>{},
            CompareSchema(ExpectedSchema(kWholeChain), ReadStandinSchema(install.database_path())));
}

// Four upgrades started at once on one installation: one does the work, the
// others stop at the lock (4) or find it done (100); the same every round.
class UpgradesAtOnce : public ::testing::TestWithParam<const char*> {};

TEST_P(UpgradesAtOnce, OneRunUpgradesAndTheOthersChangeNothing) {
  Installation prepared;
  Prepare(prepared, GetParam());
  if (HasFatalFailure()) return;
  const std::string database = ReadFile(prepared.database_path());
  const std::string registry = ReadFile(prepared.Path("registry.reg"));
  for (int round = 0; round < 3; ++round) {
    WriteFile(prepared.database_path(), database);
    WriteFile(prepared.Path("registry.reg"), registry);
    std::vector<std::future<SideRun>> runs;
    for (int i = 0; i < 4; ++i) {
      const std::string name = "round" + std::to_string(round) + "-run" + std::to_string(i);
      runs.push_back(std::async(std::launch::async, [&prepared, name] { return RunBeside(prepared, name); }));
    }
    int upgraded = 0;
    for (auto& run : runs) {
      const SideRun r = run.get();
      const int code = r.result.exit_code;
      EXPECT_TRUE(code == 0 || code == 4 || code == 100) << code << r.result.out << r.result.err;
      upgraded += code == 0;
      // A run that did not upgrade sent nothing of the chain.
      if (code != 0) {
        EXPECT_FALSE(Has(r.journal, "begin transaction")) << r.journal;
      }
      if (code == 4) {
        EXPECT_TRUE(Has(r.result.out, "Another quillet run is using this database")) << r.result.out;
      }
    }
    EXPECT_EQ(upgraded, 1) << "round " << round;
    ExpectFinishedUpgrade(prepared);
  }
}

INSTANTIATE_TEST_SUITE_P(Starts, UpgradesAtOnce, ::testing::Values("6.1.0.2", "3.6.1.1"),
                         [](const auto& point) { return std::string(point.param).erase(1, 1).erase(2, 1).erase(3, 1); });

// A second upgrade whose first connection attempts fail, started while the
// first is paused at its commit of 3.8.0.0: it gets through only when the
// first holds its lock (4) or has finished (100), and never sends a
// statement of the chain from what it read before.
struct MeetCase {
  const char* name;
  bool release_first_at_once;  // the first goes on while the second retries
};

class SecondUpgrade : public ::testing::TestWithParam<MeetCase> {};

TEST_P(SecondUpgrade, NeverWorksFromAStaleState) {
  Installation install;
  PrepareWholeChain(install);
  BringWholeChainToCached(install, "3.6.1.1");
  if (HasFatalFailure()) return;
  const std::string paused = install.Path("paused"), go = install.Path("go");
  // Every process's first two connection attempts fail, as a network blip would.
  install.scenario().FailConnect("1-2", "08001", 17, "SQL Server does not exist or access denied.");
  install.scenario().Event("match = exact \"commit transaction\"\ncall = 2\naction = pause\nnotify = " +
                           ScenarioQuote(paused) + "\nuntil = " + ScenarioQuote(go));
  install.WriteFiles();
  install.KeepRegistryFile();
  std::future<SideRun> second;
  bool started = false;
  const bool at_once = GetParam().release_first_at_once;
  const SideRun first = RunBeside(install, "first", [&](int, const std::string&) {
    if (!started) {
      if (!FileExists(paused)) return;
      started = true;
      second = std::async(std::launch::async, [&install] { return RunBeside(install, "second"); });
      if (at_once) WriteFile(go, "");
      return;
    }
    // Otherwise the first waits at its commit until the second has ended.
    if (!FileExists(go) && second.wait_for(std::chrono::seconds(0)) == std::future_status::ready) WriteFile(go, "");
  });
  ASSERT_TRUE(started);
  const SideRun x = second.get();
  EXPECT_EQ(0, first.result.exit_code) << first.result.out << first.result.err;
  if (at_once) {
    EXPECT_TRUE(x.result.exit_code == 4 || x.result.exit_code == 100) << x.result.out << x.result.err;
  } else {
    EXPECT_EQ(4, x.result.exit_code) << x.result.out << x.result.err;
    EXPECT_FALSE(Has(x.journal, "ServerParameters")) << x.journal;  // decided nothing from row 24
  }
  EXPECT_FALSE(Has(x.journal, "begin transaction")) << x.journal;
  ExpectFinishedUpgrade(install);
}

INSTANTIATE_TEST_SUITE_P(Timings, SecondUpgrade,
                         ::testing::Values(MeetCase{"WhileTheFirstHoldsTheLock", false},
                                           MeetCase{"WhileTheFirstFinishes", true}),
                         [](const auto& point) { return std::string(point.param.name); });

// Runs cut off at a commit, each followed by a plain re-run.
class CutRun : public ::testing::Test {
 protected:
  void ReRun(const std::string& says) {
    install.scenario() = StandinScenario();
    install.WhileRunning(nullptr);
    install.KeepRegistryFile();
    const RunResult again = install.Run({}, "", kRunSeconds);
    EXPECT_EQ(0, again.exit_code) << again.console << again.errors;
    if (!says.empty()) {
      EXPECT_TRUE(Has(again.console, says)) << again.console;
      EXPECT_TRUE(Has(again.log, says)) << again.log;
      EXPECT_TRUE(Has(again.errors, "quillet: " + says)) << again.errors;
    }
    EXPECT_FALSE(Has(again.console, "set dbVersion to")) << again.console;  // no advice left to follow
    ExpectFinishedUpgrade(install);
  }

  Installation install;
};

// SIGKILL as the final commit is sent: dbVersion already says 6.5.0.1, the
// commit did not land; dbVersionPending tells the next run.
TEST_F(CutRun, AKillAtTheFinalCommitIsRepairedByThePlainReRun) {
  Prepare(install, "6.1.0.2");
  install.KeepRegistryFile();
  install.scenario().Event("match = exact \"commit transaction\"\ncall = 1\naction = signal KILL");
  const RunResult r = install.Run({}, "", kRunSeconds);
  EXPECT_EQ(128 + SIGKILL, r.exit_code);
  EXPECT_EQ("6.5.0.1", DbVersion(r.registry));
  EXPECT_TRUE(Has(r.registry, "\"dbVersionPending\"=\"6.1.0.2\"")) << r.registry;
  EXPECT_EQ("6.1.0.2", Record(install));
  // The plan tells what the upgrade would do, and changes nothing.
  const RunResult plan = install.Run({"-n"}, "", kRunSeconds);
  EXPECT_EQ(0, plan.exit_code) << plan.console << plan.errors;
  EXPECT_TRUE(Has(plan.console, "The upgrade would set dbVersion back to 6.1.0.2")) << plan.console;
  EXPECT_EQ("6.5.0.1", DbVersion(plan.registry));
  ReRun("The final commit of an earlier upgrade did not land: dbVersion says 6.5.0.1, but the database records "
        "release 6.1.0.2");
}

// Two interrupts at the final commit: the first is told that the commit will
// finish; the second ends the process.
TEST_F(CutRun, TwoInterruptsAtTheFinalCommitLeaveWhatTheReRunNeeds) {
  Prepare(install, "6.1.0.2");
  install.scenario().Event("match = exact \"commit transaction\"\ncall = 1\naction = signal INT");
  install.scenario().Event("match = exact \"commit transaction\"\ncall = 1\naction = signal INT");
  const RunResult r = install.Run({}, "", kRunSeconds);
  EXPECT_EQ(128 + SIGINT, r.exit_code) << r.console << r.errors;
  EXPECT_TRUE(Has(r.errors, "quillet: interrupt received: the upgrade is being committed and will finish.\n"))
      << r.errors;
  EXPECT_FALSE(Has(r.errors, "Interrupt again")) << r.errors;
  ReRun("");
}

// A kill after a commit inside the chain and before the registry write after
// it (at the run lock's check that precedes the write): row 24 is ahead of
// dbVersion, and the re-run raises dbVersion and goes on without advice.
struct CommitCut {
  const char* name;
  const char* from;
  int check;            // which run-lock check the kill comes at
  const char* record;   // row 24 afterwards
};

class KilledAfterACommit : public CutRun, public ::testing::WithParamInterface<CommitCut> {};

TEST_P(KilledAfterACommit, TheReRunRaisesDbVersionFromTheDatabase) {
  const CommitCut& c = GetParam();
  Prepare(install, c.from);
  install.scenario().Event("match = prefix \"SELECT APPLOCK_MODE(\"\ncall = " + std::to_string(c.check) +
                           "\naction = signal KILL");
  const RunResult r = install.Run({}, "", kRunSeconds);
  EXPECT_EQ(128 + SIGKILL, r.exit_code);
  EXPECT_EQ(c.from, DbVersion(r.registry));
  EXPECT_EQ(c.record, Record(install));
  ReRun(std::string("The database records release ") + c.record + " (ServerParameters row 24), later than dbVersion " +
        c.from + ": an earlier run committed work that the registry missed.");
}

INSTANTIATE_TEST_SUITE_P(
    Commits, KilledAfterACommit,
    // Checks: before a commit, and before the write after one that moves
    // dbVersion. From 3.6.1.0 step 23 commits what step 22 did (3.6.1.1); from
    // 3.6.1.1 its commit moves nothing, and step 24 commits 3.7.0.1's work.
    ::testing::Values(CommitCut{"Step23", "3.6.1.0", 2, "3.6.1.1"}, CommitCut{"Step24", "3.6.1.1", 3, "3.7.0.1"}),
    [](const auto& point) { return std::string(point.param.name); });

// The shared connection, which holds the run lock, is lost between two
// commits: the run finds the lock gone at its check before the next commit,
// keeps nothing since the last one, and the re-run finishes.
TEST_F(CutRun, ARunThatLosesItsLockBetweenTwoCommitsKeepsNothingSince) {
  Prepare(install, "3.6.1.1");
  // Check 1 precedes step 23's commit, check 2 step 24's.
  install.scenario().Rule("match = prefix \"SELECT APPLOCK_MODE(\"\ncall = 2\nanswer = lost-connection");
  const RunResult r = install.Run({}, "", kRunSeconds);
  EXPECT_EQ(4, r.exit_code) << r.console << r.errors;
  EXPECT_TRUE(Has(r.console, "The run lock was lost; nothing since the last commit was kept. Run quillet again."))
      << r.console;
  EXPECT_TRUE(Has(r.errors, "quillet: The run lock was lost")) << r.errors;
  EXPECT_EQ("3.6.1.1", DbVersion(r.registry));
  EXPECT_EQ("3.6.1.1", Record(install));  // 3.7.0.1's record was in the open transaction
  const std::vector<std::string> texts = install.transcript().Texts();
  EXPECT_EQ("rollback transaction", texts.back());
  ReRun("");
}

// Records that disagree in a way no cut explains: nothing is sent, both are
// named with the value to set.
struct Disagreement {
  const char* name;
  const char* from;       // the release the database is brought to
  const char* db_version; // what dbVersion says instead
};

class RecordsDisagree : public ::testing::TestWithParam<Disagreement> {};

TEST_P(RecordsDisagree, TheRunEndsWithFourBeforeSendingAnything) {
  const Disagreement& c = GetParam();
  Installation install;
  Prepare(install, c.from);
  install.registry().SetString("dbVersion", c.db_version);
  install.KeepRegistryFile();
  WriteFile(install.Path("registry.reg"), install.registry().Text());
  install.SetEnvironment("TESSALY_SQL_JOURNAL", install.Path("journal.txt"));
  const RunResult r = install.Run({}, "", kRunSeconds);
  EXPECT_EQ(4, r.exit_code) << r.console << r.errors;
  const std::string says = std::string("The database records release ") + c.from +
                           " (ServerParameters row 24), but dbVersion says " + c.db_version + ". Nothing was sent.";
  EXPECT_TRUE(Has(r.console, says)) << r.console;
  EXPECT_TRUE(Has(r.errors, "quillet: " + says)) << r.errors;
  EXPECT_TRUE(Has(r.console, std::string("set dbVersion to ") + c.from)) << r.console;
  EXPECT_EQ(c.db_version, DbVersion(r.registry));
  // Only the run lock and the read of the records reached the server.
  EXPECT_FALSE(Has(ReadFile(install.Path("journal.txt")), "begin transaction"));
  EXPECT_EQ(c.from, Record(install));
}

INSTANTIATE_TEST_SUITE_P(Cases, RecordsDisagree,
                         ::testing::Values(Disagreement{"MistypedOffTheChain", "3.7.0.1", "3.7.0.2"},
                                           Disagreement{"RestoredFromAnOlderBackup", "3.6.1.1", "4.0.0.0"}),
                         [](const auto& point) { return std::string(point.param.name); });

}  // namespace
