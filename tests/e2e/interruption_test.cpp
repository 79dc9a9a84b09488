// An upgrade that the operator interrupts (Ctrl-C, a termination request) or
// that is killed outright: the statement in flight finishes, nothing further is
// sent, the open segment is rolled back, and a plain re-run finishes the job.
// The stand-in raises the signal in the program's process while the chosen
// statement is in flight, or pauses there for the test to send one.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <vector>

#include "tests/support/Installation.h"
#include "tests/support/WholeChain.h"

using namespace testing_support;

namespace {

// A whole upgrade on the stand-in takes about a minute on a loaded machine.
constexpr int kWholeRunSeconds = 280;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

constexpr const char* kFirstNotice = "quillet: interrupt received: the upgrade stops after the statement in flight";

// The statements sent after the first one that starts with `statement`, on any connection.
std::vector<std::string> SentAfter(const TranscriptLog& transcript, const std::string& statement) {
  const std::vector<std::string> texts = transcript.Texts();
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (texts[i].rfind(statement, 0) == 0) return {texts.begin() + static_cast<long>(i) + 1, texts.end()};
  }
  ADD_FAILURE() << "not sent: " << statement;
  return {};
}

class Interruption : public ::testing::Test {
 protected:
  void SetUp() override { PrepareWholeChain(install_); }

  // An event of the stand-in at the first statement that starts with `statement`.
  void At(const std::string& statement, const std::string& action) {
    install_.scenario().Event("match = prefix " + ScenarioQuote(statement) + "\ncall = 1\naction = " + action);
  }

  // A run on the same database without any event, as the administrator
  // starts it again: it finishes the upgrade.
  void ExpectReRunFinishes() {
    install_.scenario() = StandinScenario();  // the database exists: no set-up, no events
    install_.WhileRunning(nullptr);
    install_.KeepRegistryFile();
    const RunResult again = install_.Run({}, "", kWholeRunSeconds);
    EXPECT_EQ(again.exit_code, 0) << again.console << again.errors;
    EXPECT_TRUE(Has(again.registry, "\"dbVersion\"=\"6.5.0.1\"")) << again.registry;
    EXPECT_EQ(install_.data()->Value("select DataValue from ServerParameters where ServerParameterID = 24"),
              "6.5.0.1");
  }

  Installation install_;
};

struct StopPoint {
  const char* name;
  const char* statement;  // the statement in flight when the signal comes
  const char* signal;
  const char* recorded;   // dbVersion afterwards
  bool rolled_back;       // a transaction was open: "rollback transaction" is the one statement sent after it
};

class InterruptedAt : public Interruption, public ::testing::WithParamInterface<StopPoint> {};

TEST_P(InterruptedAt, TheStatementFinishesNothingFurtherIsSentAndAReRunFinishes) {
  const StopPoint& p = GetParam();
  At(p.statement, std::string("signal ") + p.signal);
  const RunResult r = install_.Run({}, "", kWholeRunSeconds);
  EXPECT_EQ(r.exit_code, 4) << r.console << r.errors;
  EXPECT_TRUE(Has(r.errors, kFirstNotice)) << r.errors;
  EXPECT_TRUE(Has(r.console, "\nUpgrade interrupted\n")) << r.console;
  EXPECT_TRUE(Has(r.log, "Upgrade interrupted")) << r.log;
  EXPECT_TRUE(Has(r.console, std::string("dbVersion holds ") + p.recorded + ": run quillet again")) << r.console;
  EXPECT_TRUE(Has(r.registry, std::string("\"dbVersion\"=\"") + p.recorded + "\"")) << r.registry;

  const TranscriptLog transcript = install_.transcript();
  // The statement in flight ran to its end and succeeded.
  bool finished = false;
  for (const ExecCall& call : transcript.Execs()) {
    if (call.text.rfind(p.statement, 0) == 0) finished = !call.results.empty() && !call.Failed();
  }
  EXPECT_TRUE(finished);
  const std::vector<std::string> after = SentAfter(transcript, p.statement);
  if (p.rolled_back) {
    EXPECT_EQ(after, std::vector<std::string>{"rollback transaction"});
  } else {
    EXPECT_TRUE(after.empty()) << after.front();
  }
  ExpectReRunFinishes();
}

INSTANTIATE_TEST_SUITE_P(
    Points, InterruptedAt,
    ::testing::Values(
        // The first segment: everything since "begin transaction" is undone.
        StopPoint{"FirstSegment", "update AlertMethods set Description = 'External Email'", "INT", "1.0.0.0", true},
        // After step 9's commit and reconnection: the registry follows that commit.
        StopPoint{"AfterTheReconnection", "update Alerts set FromEmailAddress = ''", "TERM", "1.0.11.0", true},
        // The index rebuild runs in autocommit: what it did stays, the step repeats it.
        StopPoint{"Autocommit", "create index IX_OwnerID on Tickets", "INT", "3.7.0.1", false}),
    [](const ::testing::TestParamInfo<StopPoint>& point) { return std::string(point.param.name); });

// A second signal ends the process at once, as killed by it; the server
// discards the open transaction when the connection goes.
TEST_F(Interruption, ASecondSignalAbandonsTheRunAtOnce) {
  const char* statement = "update Alerts set FromEmailAddress = ''";
  At(statement, "signal INT");
  At(statement, "signal INT");
  const RunResult r = install_.Run({}, "", kWholeRunSeconds);
  EXPECT_EQ(r.exit_code, 128 + SIGINT) << r.console << r.errors;
  EXPECT_TRUE(Has(r.errors, kFirstNotice)) << r.errors;
  EXPECT_TRUE(Has(r.errors, "quillet: second interrupt: the upgrade is abandoned now")) << r.errors;
  EXPECT_TRUE(SentAfter(install_.transcript(), statement).empty());
  EXPECT_TRUE(Has(r.registry, "\"dbVersion\"=\"1.0.11.0\"")) << r.registry;
  EXPECT_EQ(install_.data()->Value("select DataValue from ServerParameters where ServerParameterID = 24"), "1.0.11");
  ExpectReRunFinishes();
}

// Once dbVersion says 6.5.0.1 the run commits and finishes: an interrupt in
// the last commit is told, and the column repairs still run.
TEST_F(Interruption, AnInterruptDuringTheLastCommitLetsTheUpgradeFinish) {
  // The commits of steps 9, 23 and 24 come before the one at the finish.
  install_.scenario().Event("match = exact \"commit transaction\"\ncall = 4\naction = signal INT");
  const RunResult r = install_.Run({}, "", kWholeRunSeconds);
  EXPECT_EQ(r.exit_code, 0) << r.console << r.errors;
  // The notice says the commit will finish, and invites no second interrupt.
  EXPECT_TRUE(Has(r.errors, "quillet: interrupt received: the upgrade is being committed and will finish.\n"))
      << r.errors;
  EXPECT_FALSE(Has(r.errors, "Interrupt again")) << r.errors;
  EXPECT_TRUE(Has(r.log, "The interrupt came after the upgrade was committed; the upgrade was finished.")) << r.log;
  EXPECT_TRUE(Has(r.registry, "\"dbVersion\"=\"6.5.0.1\""));
  const std::vector<std::string> after = SentAfter(install_.transcript(), "update ServerParameters set DataValue = '6.5.0.1'");
  ASSERT_GE(after.size(), 4u);
  EXPECT_EQ(after[after.size() - 3], "commit transaction");
  EXPECT_TRUE(after[after.size() - 2].rfind("IF COL_LENGTH('TicketBoxes','UnreadMode')", 0) == 0);
  EXPECT_TRUE(after.back().rfind("IF COL_LENGTH('TicketBoxes','FromFormat')", 0) == 0);
}

// The operator's signal from outside, while a long statement is in flight (in
// the transaction begun after the index rebuild): the notice is on the screen
// before the statement has finished.
TEST_F(Interruption, TheNoticeComesWhileTheStatementIsStillInFlight) {
  const std::string paused = install_.Path("paused"), go = install_.Path("go");
  install_.scenario().Event("match = prefix \"ALTER TABLE TicketNotes ADD IsVoipNote\"\naction = pause\nnotify = " +
                            ScenarioQuote(paused) + "\nuntil = " + ScenarioQuote(go));
  bool signalled = false, noticed_in_flight = false;
  install_.WhileRunning([&](int pid, const std::string& err) {
    if (!signalled && FileExists(paused)) {
      kill(pid, SIGTERM);
      signalled = true;
    }
    if (signalled && !noticed_in_flight && Has(err, kFirstNotice)) {
      noticed_in_flight = !FileExists(go);
      WriteFile(go, "");
    }
  });
  const RunResult r = install_.Run({}, "", kWholeRunSeconds);
  EXPECT_TRUE(signalled);
  EXPECT_TRUE(noticed_in_flight) << r.errors;
  EXPECT_EQ(r.exit_code, 4) << r.console << r.errors;
  EXPECT_EQ(SentAfter(install_.transcript(), "ALTER TABLE TicketNotes ADD IsVoipNote"),
            std::vector<std::string>{"rollback transaction"});
  EXPECT_TRUE(Has(r.registry, "\"dbVersion\"=\"3.7.0.1\"")) << r.registry;
  ExpectReRunFinishes();
}

// Killed outright (SIGKILL) in the middle of a segment: the registry file is
// whole and says what the last commit recorded, nothing stops the next run.
TEST_F(Interruption, AKilledRunLeavesARegistryAndADatabaseTheNextRunFinishes) {
  const std::string paused = install_.Path("paused"), go = install_.Path("go");
  install_.scenario().Event("match = prefix \"ALTER TABLE TicketNotes ADD IsVoipNote\"\naction = pause\nnotify = " +
                            ScenarioQuote(paused) + "\nuntil = " + ScenarioQuote(go));
  install_.WhileRunning([&](int pid, const std::string&) {
    if (FileExists(paused)) kill(pid, SIGKILL);
  });
  const RunResult r = install_.Run({}, "", kWholeRunSeconds);
  EXPECT_EQ(r.exit_code, 128 + SIGKILL);
  EXPECT_TRUE(r.registry.rfind("Windows Registry Editor Version 5.00", 0) == 0 || Has(r.registry, "REGEDIT4"))
      << r.registry;
  EXPECT_TRUE(Has(r.registry, "\"dbVersion\"=\"3.7.0.1\"")) << r.registry;
  ExpectReRunFinishes();
}

}  // namespace
