// The migration driver against the stand-in: the walk over a chain, the step
// frame, the transaction segments, the failure endings and the finish. Test
// chains stand in for the product's release steps where a test needs bodies
// that send a statement or fail on demand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "runcontrol/ProgressLog.h"
#include "runcontrol/RegistryKey.h"
#include "db/UpdateSession.h"
#include "migrate/MigrationDriver.h"
#include "run/RunLock.h"
#include "migrate/StepContext.h"
#include "platform/Text.h"
#include "sharedlib/CODBCConn.h"
#include "sharedlib/CODBCQuery.h"
#include "tests/support/InProcessUpgrade.h"
#include "tests/support/Installation.h"

using namespace testing_support;

namespace {

const char* kSchema =
    "create table ServerParameters (ServerParameterID int identity(1,1) primary key, "
    "Description varchar(255) null, DataValue varchar(255) null)\n"
    "set identity_insert ServerParameters on\n"
    "insert into ServerParameters (ServerParameterID, Description, DataValue) values (24, 'Database Version', 'old')\n"
    "set identity_insert ServerParameters off\n"
    "create table TicketBoxes (TicketBoxID int identity(1,1) primary key, Name varchar(50) null)\n"
    "create table Alerts (AlertID int identity(1,1) primary key, Name varchar(50) null)\n"
    "insert into Alerts (Name) values ('disk') insert into Alerts (Name) values ('queue')\n"
    "create table Work (WorkID int identity(1,1) primary key, Step varchar(20) null)\n";

class MigrationDriverTest : public ::testing::Test {
 protected:
  void SetUp() override { install_.scenario().Setup(kSchema); }

  void TearDown() override {
    ProgressLog::CloseLog();
    ProgressLog::Verbose = false;
    session_.Disconnect();
    query_.reset();
    shared_.reset();
    for (const auto& [name, value] : install_.Environment()) unsetenv(name.c_str());
  }

  // Opens the key and connects the session as the run sequence leaves them.
  void Start(const std::string& version) {
    install_.registry().SetString("dbVersion", version);
    connection_ = install_.ConnectionString();
    install_.WriteFiles();
    for (const auto& [name, value] : install_.Environment()) setenv(name.c_str(), value.c_str(), 1);
    ProgressLog::OpenLog(install_.Path("quillet.log").c_str());
    ProgressLog::Verbose = true;
    ASSERT_TRUE(key_.Open(kProductKeyPath));
    ASSERT_TRUE(plat::Succeeded(session_.Connect(plat::FromUtf8(connection_))));
    version_ = version;
  }

  // The shared query object on a connection of its own, as the run sequence
  // hands it to the driver.
  void UseSharedQuery() {
    shared_ = std::make_unique<CODBCConn>();
    const std::u16string connection = plat::FromUtf8(connection_);
    shared_->Connect(connection.c_str());
    query_ = std::make_unique<CODBCQuery>(shared_.get(), false);
  }

  int Migrate(std::span<const ReleaseStep> chain = ProductReleaseChain()) {
    // The run sequence takes the run lock on the shared connection first.
    if (!query_) UseSharedQuery();
    HoldRunLock(*query_, key_);
    MigrationRun run{query_.get(), session_, key_, plat::FromUtf8(connection_), plat::FromUtf8(version_),
                     LoadResourceString(4)};
    testing::internal::CaptureStdout();
    const int code = RunMigration(run, chain);
    console_ = testing::internal::GetCapturedStdout();
    final_version_ = plat::ToUtf8(run.version);
    return code;
  }

  std::string Log() const { return ReadFile(install_.Path("quillet.log")); }
  std::string Registry() const { return ReadFile(install_.Path("registry.reg")); }
  std::string Record() const { return install_.data()->Value("select DataValue from ServerParameters where ServerParameterID = 24"); }
  std::string Steps() const {
    std::string out;
    for (const auto& row : install_.data()->Query("select Step from Work order by WorkID")) out += *row[0] + " ";
    return out;
  }

  Installation install_;
  UpdateSession session_;
  RegistryKey key_;
  std::unique_ptr<CODBCConn> shared_;
  std::unique_ptr<CODBCQuery> query_;
  std::string connection_, version_, console_, final_version_;
};

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Bodies of test steps: each records its name in Work, one fails on purpose
// (the table does not exist).
void WorkA(StepContext& s) { s.Group(u"Step A", {u"insert into Work (Step) values ('a')"}); }
void WorkB(StepContext& s) { s.Group(u"Step B", {u"insert into Work (Step) values ('b')"}); }
void WorkC(StepContext& s) { s.Group(u"Step C", {u"insert into Work (Step) values ('c')"}); }
void Broken(StepContext& s) { s.Group(u"Step broken", {u"insert into Missing (Step) values ('x')"}); }
void AlertsColumn(StepContext& s) {
  s.Group(u"Modify Table Alerts",
          {u"alter table Alerts add FromEmailAddress varchar(255) default 'Alert System' not null"});
}
void EmptySender(StepContext& s) { s.Exec(u"update Alerts set FromEmailAddress = ''"); }

using F = StepFrame;
using S = Segment;

}  // namespace

TEST_F(MigrationDriverTest, AReleaseOffTheChainRunsNoStepAndRecordsTheNewVersion) {
  Start("2.5.0.0");
  EXPECT_EQ(Migrate(), 0);
  EXPECT_EQ(console_,
            "\nBeginning SQL script\nUpdate Successful\n");
  EXPECT_TRUE(Has(Registry(), "\"dbVersion\"=\"6.5.0.1\""));
  EXPECT_EQ(Record(), "old");
  const auto t = install_.transcript();
  EXPECT_TRUE(t.ContainsInOrder(1, {"begin transaction", "select @@TRANCOUNT", "commit transaction",
                                    "IF COL_LENGTH('TicketBoxes','UnreadMode') IS NULL BEGIN ALTER TABLE TicketBoxes "
                                    "ADD UnreadMode INT DEFAULT 0 NOT NULL END",
                                    "IF COL_LENGTH('TicketBoxes','FromFormat') IS NULL BEGIN ALTER TABLE TicketBoxes "
                                    "ADD FromFormat INT DEFAULT 0 NOT NULL END"}));
  EXPECT_EQ(t.Events("disconnect", 1).size(), 1u);
  EXPECT_TRUE(Has(Log(), "Beginning SQL script\nUpdate Successful\n\n" + std::string(50, '*') + "\n\n"));
  // The repairs added both columns, NOT NULL with their default.
  EXPECT_EQ(install_.data()->Value("select group_concat(name || ' ' || \"notnull\" || ' ' || dflt_value, ', ') from "
                                   "pragma_table_info('TicketBoxes') where name in ('UnreadMode', 'FromFormat')"),
            "UnreadMode 1 0, FromFormat 1 0");
  for (const auto& exec : t.Execs(1)) {
    if (exec.text.starts_with("IF COL_LENGTH")) {
      EXPECT_EQ(exec.results.at(0).Field("rc"), "0") << exec.text;
    }
  }
}

TEST_F(MigrationDriverTest, TheColumnRepairsLeaveColumnsThatAreThere) {
  install_.scenario().Setup(
      "alter table TicketBoxes add UnreadMode int default 2 not null, FromFormat int default 3 not null\n"
      "insert into TicketBoxes (Name) values ('Support')\n");
  Start("2.5.0.0");
  EXPECT_EQ(Migrate(), 0);
  EXPECT_EQ(install_.data()->Value("select UnreadMode || ' ' || FromFormat from TicketBoxes"), "2 3");
  EXPECT_EQ(install_.data()->Value("select count(*) from pragma_table_info('TicketBoxes')"), "4");
}

TEST_F(MigrationDriverTest, EachStepRunsAtItsPredecessorAndRecordsItsTarget) {
  const ReleaseStep chain[] = {
      {1, {4, 0, 0, 0}, u"4.5.0.0", u"4.5.0.0", F::Standard, S::InTransaction, WorkA},
      {2, {4, 5, 0, 0}, u"4.8.0.0", u"4.8.0.0", F::Standard, S::InTransaction, WorkB},
      {3, {4, 5, 0, 0}, u"4.9.0.0", u"4.9.0.0", F::Standard, S::InTransaction, WorkC},  // 4.5.0.0 is gone by now
  };
  Start("4.0.0.0");
  EXPECT_EQ(Migrate(chain), 0);
  EXPECT_EQ(Steps(), "a b ");
  EXPECT_EQ(Record(), "4.8.0.0");
  EXPECT_EQ(final_version_, "4.8.0.0");
  EXPECT_TRUE(Has(console_,
                  "\nBegin updating DB to v4.5.0.0\nStep A\nUpdating Database version in ServerParameters table\n"
                  "\nFinished updating DB to v4.5.0.0\n\nBegin updating DB to v4.8.0.0\n"));
  EXPECT_TRUE(Has(Log(), "Begin updating DB to v4.5.0.0\nStep A\nUpdating Database version in ServerParameters "
                         "table\nDatabase updated to version - 4.5.0.0\n"));
  EXPECT_FALSE(Has(Log(), "Finished updating"));
  EXPECT_TRUE(install_.transcript().InsideOneTransaction(
      1, {"insert into Work (Step) values ('a')",
          "update ServerParameters set DataValue = '4.5.0.0' where ServerParameterId = 24",
          "insert into Work (Step) values ('b')",
          "update ServerParameters set DataValue = '4.8.0.0' where ServerParameterId = 24"}));
}

TEST_F(MigrationDriverTest, StepNineCommitsReconnectsAndContinuesInANewTransaction) {
  const ReleaseStep chain[] = {
      {9, {1, 0, 11, 0}, u"1.0.17.0", u"1.0.17", F::Inline, S::CommitAndReconnect, AlertsColumn, EmptySender},
      {10, {1, 0, 17, 0}, u"1.1.0.0", u"1.1.0", F::Inline, S::InTransaction, WorkA},
  };
  Start("1.0.11.0");
  EXPECT_EQ(Migrate(chain), 0);
  const auto t = install_.transcript();
  EXPECT_EQ(t.Texts(1), (std::vector<std::string>{
                            "begin transaction", "select @@TRANCOUNT",
                            "alter table Alerts add FromEmailAddress varchar(255) default 'Alert System' not null",
                            "commit transaction"}));
  EXPECT_EQ(t.Events("disconnect", 1).size(), 1u);
  // Connection 2 is the shared one, which holds the run lock; 3 the session again.
  EXPECT_TRUE(t.InsideOneTransaction(3, {"begin transaction", "update Alerts set FromEmailAddress = ''",
                                         "insert into Work (Step) values ('a')"}));
  EXPECT_TRUE(t.ContainsInOrder(3, {"insert into Work (Step) values ('a')", "commit transaction"}));
  // The existing alerts have an empty sender; the column's default stays for new rows.
  EXPECT_EQ(install_.data()->Value("select group_concat(FromEmailAddress, '|') from Alerts"), "|");
  EXPECT_TRUE(Has(Registry(), "\"dbVersion\"=\"6.5.0.1\""));
}

TEST_F(MigrationDriverTest, APastStepNineNeitherReconnectsNorBeginsTwice) {
  const ReleaseStep chain[] = {
      {9, {1, 0, 11, 0}, u"1.0.17.0", u"1.0.17", F::Inline, S::CommitAndReconnect, AlertsColumn, EmptySender},
      {10, {1, 0, 17, 0}, u"1.1.0.0", u"1.1.0", F::Inline, S::InTransaction, WorkA},
  };
  Start("1.0.17.0");
  EXPECT_EQ(Migrate(chain), 0);
  const auto t = install_.transcript();
  EXPECT_EQ(t.Events("connect").size(), 2u);  // the session and the shared connection, no reconnection
  int begins = 0;
  for (const auto& text : t.Texts(1)) begins += text == "begin transaction";
  EXPECT_EQ(begins, 1);
  EXPECT_EQ(Steps(), "a ");
}

TEST_F(MigrationDriverTest, AFailedReconnectEndsWithThree) {
  const ReleaseStep chain[] = {
      {9, {1, 0, 11, 0}, u"1.0.17.0", u"1.0.17", F::Inline, S::CommitAndReconnect, AlertsColumn, EmptySender},
  };
  // Attempt 1 is the session's, 2 the shared connection's, 3 the reconnection.
  install_.scenario().FailConnect("3-", "08001", 17, "SQL Server does not exist or access denied.");
  Start("1.0.11.0");
  EXPECT_EQ(Migrate(chain), 3);
  EXPECT_TRUE(Has(console_, "\n[Stand-in][SQL Server]SQL Server does not exist or access denied.\n")) << console_;
  EXPECT_TRUE(Has(Registry(), "\"dbVersion\"=\"1.0.11.0\""));
  // The first half was committed before the reconnection.
  EXPECT_TRUE(install_.data()->Value("select count(*) from pragma_table_info('Alerts') where name = 'FromEmailAddress'") == "1");
}

TEST_F(MigrationDriverTest, FailureAfterTheAutocommitSegmentsKeepsOnlyTheirWork) {
  const ReleaseStep chain[] = {
      {23, {3, 6, 1, 1}, u"3.7.0.1", u"3.7.0.1", F::Standard, S::Autocommit, WorkA},
      {24, {3, 7, 0, 1}, u"3.8.0.0", u"3.8.0.0", F::Standard, S::AutocommitThenBegin, WorkB, WorkC},
      {25, {3, 8, 0, 0}, u"4.0.0.0", u"4.0.0.0", F::Standard, S::InTransaction, Broken},
  };
  Start("3.6.1.1");
  EXPECT_EQ(Migrate(chain), 4);
  // Step 23's work and record and step 24's autocommit work stay; the rest is
  // undone. dbVersion follows step 24's commit, as the release record does.
  EXPECT_EQ(Steps(), "a b ");
  EXPECT_EQ(Record(), "3.7.0.1");
  EXPECT_TRUE(Has(Registry(), "\"dbVersion\"=\"3.7.0.1\""));
  const auto t = install_.transcript();
  EXPECT_TRUE(t.ContainsInOrder(1, {"commit transaction", "insert into Work (Step) values ('a')", "begin transaction",
                                    "update ServerParameters set DataValue = '3.7.0.1' where ServerParameterId = 24",
                                    "commit transaction", "insert into Work (Step) values ('b')",
                                    "begin transaction", "insert into Work (Step) values ('c')",
                                    "insert into Missing (Step) values ('x')", "rollback transaction"}));
  EXPECT_EQ(t.Execs(1)[1].trancount(), 1);  // the first commit ends the opening transaction
}

TEST_F(MigrationDriverTest, AFailingStatementRollsBackDisconnectsAndEndsWithFour) {
  const ReleaseStep chain[] = {
      {1, {4, 0, 0, 0}, u"4.5.0.0", u"4.5.0.0", F::Standard, S::InTransaction, WorkA},
      {2, {4, 5, 0, 0}, u"4.8.0.0", u"4.8.0.0", F::Standard, S::InTransaction, Broken},
  };
  Start("4.0.0.0");
  EXPECT_EQ(Migrate(chain), 4);
  EXPECT_TRUE(Has(console_, "Step broken\n\n[Stand-in][SQL Server]Invalid object name 'Missing'.\n")) << console_;
  EXPECT_TRUE(Has(Log(), "Step broken\n[Stand-in][SQL Server]Invalid object name 'Missing'.\n\n" + std::string(50, '*')));
  const auto t = install_.transcript();
  EXPECT_EQ(t.Texts(1).back(), "rollback transaction");
  EXPECT_EQ(t.Events("disconnect", 1).size(), 1u);
  EXPECT_EQ(Steps(), "");
  EXPECT_EQ(Record(), "old");
  EXPECT_TRUE(Has(Registry(), "\"dbVersion\"=\"4.0.0.0\""));
}

TEST_F(MigrationDriverTest, AFailingBeginEndsWithFourAndSendsNoRollback) {
  const ReleaseStep chain[] = {{1, {4, 0, 0, 0}, u"4.5.0.0", u"4.5.0.0", F::Standard, S::InTransaction, WorkA}};
  install_.scenario().Rule("match = exact \"begin transaction\"\nanswer = error 42000 3906 \"Failed to update database because the database is read-only.\"");
  Start("4.0.0.0");
  EXPECT_EQ(Migrate(chain), 4);
  EXPECT_TRUE(Has(console_, "\n[Stand-in][SQL Server]Failed to update database because the database is read-only.\n")) << console_;
  const auto texts = install_.transcript().Texts(1);
  EXPECT_EQ(texts, (std::vector<std::string>{"begin transaction"}));
  EXPECT_TRUE(Has(Registry(), "\"dbVersion\"=\"4.0.0.0\""));
}

TEST_F(MigrationDriverTest, ARefusedRegistryWriteEndsWithTwoAndNeverCommits) {
  const ReleaseStep chain[] = {{1, {4, 0, 0, 0}, u"4.5.0.0", u"4.5.0.0", F::Standard, S::InTransaction, WorkA}};
  Start("4.0.0.0");
  // The registry file turns unreadable under the run (a corrupt edit by hand).
  WriteFile(install_.Path("registry.reg"), "not a registry file\n");
  EXPECT_EQ(Migrate(chain), 2);
  EXPECT_TRUE(Has(console_, "\nFailed to update registry value dbVersion\n"));
  for (const auto& text : install_.transcript().Texts(1)) EXPECT_NE(text, "commit transaction");
  session_.Disconnect();  // the server discards the open transaction
  EXPECT_EQ(Steps(), "");
}

struct PreflightCase {
  const char* from;
  int lacking;           // the number of the step whose work the chain lacks
  bool second_half;      // only its second half is lacking
  const char* missing;   // the release the run names; "" when the run goes ahead
};

class Preflight : public MigrationDriverTest, public ::testing::WithParamInterface<PreflightCase> {};

// The chain is checked before anything is sent: a run that would reach a step
// this build lacks changes nothing at all, also where the walk would have
// committed earlier segments (step 9).
TEST_P(Preflight, AStepThisBuildLacksIsFoundBeforeAnythingIsSent) {
  const PreflightCase& c = GetParam();
  std::vector<ReleaseStep> chain(ProductReleaseChain().begin(), ProductReleaseChain().end());
  for (auto& step : chain) {
    if (step.number != c.lacking) continue;
    if (c.second_half) step.second_body = nullptr;
    else step.body = nullptr;
  }
  {
    // The database exists, its log checkpointed, before the run's connection.
    UpdateSession creator;
    ASSERT_TRUE(plat::Succeeded(creator.Connect(plat::FromUtf8(install_.ConnectionString()))));
    creator.Disconnect();
  }
  const std::string before = ReadFile(install_.database_path());
  Start(c.from);
  const int code = Migrate(chain);
  const auto t = install_.transcript();
  if (*c.missing == '\0') {
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(Has(Registry(), "\"dbVersion\"=\"6.5.0.1\""));
    return;
  }
  EXPECT_EQ(code, 4);
  const std::string line = std::string("This build cannot upgrade from ") + c.from + ": release step " + c.missing +
                           " is not part of it. Nothing was changed.\n";
  EXPECT_EQ(console_, "\n" + line);
  EXPECT_TRUE(Has(Log(), line + "\n" + std::string(50, '*')));
  // Connection 1 made the database; the run's session (2) received nothing,
  // the shared connection (3) only the run lock.
  EXPECT_EQ(t.Events("connect").size(), 3u);
  EXPECT_TRUE(t.Texts(2).empty()) << t.Texts(2).front();
  EXPECT_EQ(t.Texts(3), std::vector<std::string>{plat::ToUtf8(kRunLockStatement)});
  EXPECT_EQ(t.Events("disconnect", 2).size(), 1u);
  EXPECT_TRUE(Has(Registry(), std::string("\"dbVersion\"=\"") + c.from + "\""));
  EXPECT_EQ(ReadFile(install_.database_path()), before);
  EXPECT_FALSE(key_.IsOpen());
}

INSTANTIATE_TEST_SUITE_P(Chains, Preflight,
                         ::testing::Values(PreflightCase{"1.0.0.0", 14, false, "2.0.0.7"},
                                           PreflightCase{"1.0.11.0", 9, true, "1.0.17.0"},
                                           PreflightCase{"1.0.17.0", 12, false, "2.0.0.3"},
                                           PreflightCase{"2.5.0.0", 14, false, ""}));

namespace {
void ToleratedIndex(StepContext& s) {
  s.Progress(u"Adding an index");
  s.ExecTolerating(1913, u"create index IX_Name on Alerts(Name)");
  s.Resume();
  s.Exec(u"insert into Work (Step) values ('after index')");
}
void UntoleratedIndex(StepContext& s) { s.Group(u"Adding an index", {u"create index IX_Name on Alerts(Name)"}); }
const char* kIndexExistsEndingTransaction =
    "match = exact \"create index IX_Name on Alerts(Name)\"\n"
    "answer = error 42S11 1913 \"The operation failed because an index or statistics with name 'IX_Name' already "
    "exists on table 'Alerts'.\"\nends-transaction = yes";
}  // namespace

// A tolerated failure that made the server end the transaction: what the
// transaction held is undone, so the run ends instead of beginning anew and
// recording a release whose work is gone.
TEST_F(MigrationDriverTest, AToleratedFailureThatEndedTheTransactionEndsTheRun) {
  const ReleaseStep chain[] = {{1, {4, 0, 0, 0}, u"4.5.0.0", u"4.5.0.0", F::Standard, S::InTransaction, WorkA},
                               {2, {4, 5, 0, 0}, u"4.8.0.0", u"4.8.0.0", F::Standard, S::InTransaction, ToleratedIndex}};
  install_.scenario().Rule(kIndexExistsEndingTransaction);
  Start("4.0.0.0");
  EXPECT_EQ(Migrate(chain), 4);
  const auto t = install_.transcript();
  const auto texts = t.Texts(1);
  const auto at = std::find(texts.begin(), texts.end(), "create index IX_Name on Alerts(Name)");
  ASSERT_NE(at, texts.end());
  EXPECT_EQ(std::vector<std::string>(at + 1, texts.end()),
            (std::vector<std::string>{"select @@TRANCOUNT", "rollback transaction"}));
  const std::string line =
      "The server ended the upgrade's transaction after: create index IX_Name on Alerts(Name); nothing since the "
      "last commit was kept.\n";
  EXPECT_TRUE(Has(console_, "Adding an index\n\n" + line)) << console_;
  EXPECT_TRUE(Has(Log(), "Adding an index\n" + line));
  EXPECT_FALSE(Has(Log(), "Database updated to version - 4.8.0.0"));
  EXPECT_EQ(Steps(), "");
  EXPECT_EQ(Record(), "old");
  EXPECT_TRUE(Has(Registry(), "\"dbVersion\"=\"4.0.0.0\""));
}

// The same check follows a statement whose result the step ignores, and a
// transaction that is still open lets the step go on without a second look.
TEST_F(MigrationDriverTest, AnIgnoredFailureIsCheckedOnceAndTheStepGoesOn) {
  const ReleaseStep chain[] = {{1, {4, 0, 0, 0}, u"4.5.0.0", u"4.5.0.0", F::Standard, S::InTransaction, [](StepContext& s) {
                                  s.ExecIgnoringResult(u"drop table Missing");
                                  s.Resume();
                                  s.Exec(u"insert into Work (Step) values ('after drop')");
                                }}};
  Start("4.0.0.0");
  EXPECT_EQ(Migrate(chain), 0);
  const auto texts = install_.transcript().Texts(1);
  const auto at = std::find(texts.begin(), texts.end(), "drop table Missing");
  ASSERT_NE(at, texts.end());
  EXPECT_EQ(std::vector<std::string>(at + 1, at + 3),
            (std::vector<std::string>{"select @@TRANCOUNT", "insert into Work (Step) values ('after drop')"}));
  EXPECT_EQ(Steps(), "after drop ");
}

TEST_F(MigrationDriverTest, AnExistingIndexWhereNotToleratedIsFatal) {
  const ReleaseStep chain[] = {{1, {4, 0, 0, 0}, u"4.5.0.0", u"4.5.0.0", F::Standard, S::InTransaction, UntoleratedIndex}};
  install_.scenario().Rule(kIndexExistsEndingTransaction);
  Start("4.0.0.0");
  EXPECT_EQ(Migrate(chain), 4);
  EXPECT_EQ(install_.transcript().Texts(1).back(), "rollback transaction");
}

namespace {

void WorkD(StepContext& s) { s.Group(u"Step D", {u"insert into Work (Step) values ('d')"}); }

enum class AfterCommit { LaterFailure, WriteRefused, CommitRefused };

struct SegmentCase {
  const char* name;
  int segment_step;     // 9 or 23
  AfterCommit what;
};

class CommittedSegments : public MigrationDriverTest, public ::testing::WithParamInterface<SegmentCase> {};

}  // namespace

// A commit inside the chain makes dbVersion follow the release the database
// then holds, so that a later failure leaves a registry to start again from.
TEST_P(CommittedSegments, DbVersionFollowsTheCommit) {
  const SegmentCase& c = GetParam();
  const bool nine = c.segment_step == 9;
  // A step before the committing one, the committing one, and one after it that fails.
  const ReleaseStep step_nine[] = {
      {8, {1, 0, 10, 0}, u"1.0.11.0", u"1.0.11", F::Inline, S::InTransaction, WorkA},
      {9, {1, 0, 11, 0}, u"1.0.17.0", u"1.0.17", F::Inline, S::CommitAndReconnect, AlertsColumn, EmptySender},
      {10, {1, 0, 17, 0}, u"1.1.0.0", u"1.1.0", F::Inline, S::InTransaction, Broken},
  };
  const ReleaseStep step_twenty_three[] = {
      {22, {3, 6, 1, 0}, u"3.6.1.1", u"3.6.1.1", F::Standard, S::InTransaction, WorkA},
      {23, {3, 6, 1, 1}, u"3.7.0.1", u"3.7.0.1", F::Standard, S::Autocommit, WorkD},
      {25, {3, 7, 0, 1}, u"4.0.0.0", u"4.0.0.0", F::Standard, S::InTransaction, Broken},
  };
  const std::string from = nine ? "1.0.10.0" : "3.6.1.0";
  const std::string release = nine ? "1.0.11.0" : "3.6.1.1";
  if (c.what == AfterCommit::CommitRefused) {
    install_.scenario().Rule(
        "match = exact \"commit transaction\"\nanswer = error 42000 3930 \"The current transaction cannot be "
        "committed and cannot support operations that write to the log file. Roll back the transaction.\"");
  }
  Start(from);
  if (c.what == AfterCommit::WriteRefused) WriteFile(install_.Path("registry.reg"), "not a registry file\n");
  const int code = nine ? Migrate(step_nine) : Migrate(step_twenty_three);
  const auto t = install_.transcript();
  switch (c.what) {
    case AfterCommit::LaterFailure:
      EXPECT_EQ(code, 4);
      EXPECT_TRUE(Has(Registry(), "\"dbVersion\"=\"" + release + "\"")) << Registry();
      EXPECT_EQ(Steps(), nine ? "a " : "a d ");  // the committed work stays
      break;
    case AfterCommit::WriteRefused: {
      EXPECT_EQ(code, 2);
      EXPECT_TRUE(Has(console_, "\nFailed to update registry value dbVersion\n\nThe database is at " + release +
                                    " but dbVersion could not be written: set dbVersion to " + release +
                                    " before running again.\n"))
          << console_;
      EXPECT_TRUE(Has(Log(), "The database is at " + release + " but dbVersion could not be written"));
      EXPECT_EQ(Steps(), "a ");
      // Nothing is left open: the session is gone and nothing ran after the commit.
      const auto texts = t.Texts(1);
      EXPECT_EQ(texts.back(), "commit transaction");
      EXPECT_EQ(t.Events("disconnect", 1).size(), 1u);
      EXPECT_EQ(t.Events("connect").size(), 2u);  // the session and the shared connection
      EXPECT_FALSE(key_.IsOpen());
      break;
    }
    case AfterCommit::CommitRefused:
      EXPECT_EQ(code, 4);
      EXPECT_TRUE(Has(Registry(), "\"dbVersion\"=\"" + from + "\""));
      EXPECT_TRUE(Has(console_, "Roll back the transaction.\n"));
      EXPECT_EQ(t.Texts(1).back(), "rollback transaction");
      EXPECT_EQ(Steps(), "");
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Segments, CommittedSegments,
    ::testing::Values(SegmentCase{"NineThenFailure", 9, AfterCommit::LaterFailure},
                      SegmentCase{"NineWriteRefused", 9, AfterCommit::WriteRefused},
                      SegmentCase{"NineCommitRefused", 9, AfterCommit::CommitRefused},
                      SegmentCase{"TwentyThreeThenFailure", 23, AfterCommit::LaterFailure},
                      SegmentCase{"TwentyThreeWriteRefused", 23, AfterCommit::WriteRefused},
                      SegmentCase{"TwentyThreeCommitRefused", 23, AfterCommit::CommitRefused}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

namespace {

struct FinishCase {
  const char* name;
  const char* rule;       // the fault, a stand-in rule
  bool commits_itself;    // the step ends the transaction by itself
  int exit_code;
  const char* registry;   // dbVersion afterwards
  const char* steps;      // the work the database keeps
  const char* line;       // what the run says about it
  bool repairs_sent;
};

class FinishFailures : public MigrationDriverTest, public ::testing::WithParamInterface<FinishCase> {};

void WorkAThenCommit(StepContext& s) {
  WorkA(s);
  s.Exec(u"commit transaction");
}

constexpr const char* kLost = "match = exact \"commit transaction\"\nanswer = lost-connection";

}  // namespace

// The commit at the end is tested: dbVersion says 6.5.0.1 only when the
// upgrade is in the database.
TEST_P(FinishFailures, TheRegistryTellsWhatTheDatabaseHolds) {
  const FinishCase& c = GetParam();
  const ReleaseStep chain[] = {
      {1, {4, 0, 0, 0}, u"4.5.0.0", u"4.5.0.0", F::Standard, S::InTransaction, c.commits_itself ? WorkAThenCommit : WorkA}};
  if (*c.rule) install_.scenario().Rule(c.rule);
  Start("4.0.0.0");
  UseSharedQuery();
  EXPECT_EQ(Migrate(chain), c.exit_code);
  EXPECT_TRUE(Has(Registry(), std::string("\"dbVersion\"=\"") + c.registry + "\"")) << Registry();
  EXPECT_EQ(Steps(), c.steps);
  EXPECT_TRUE(Has(console_, c.line)) << console_;
  std::string logged = c.line;  // the log has no empty lines between them
  for (std::size_t at; (at = logged.find("\n\n")) != std::string::npos;) logged.erase(at, 1);
  EXPECT_TRUE(Has(Log(), logged)) << Log();
  bool repairs = false;
  for (const auto& text : install_.transcript().Texts(1)) repairs = repairs || text.starts_with("IF COL_LENGTH");
  EXPECT_EQ(repairs, c.repairs_sent);
  EXPECT_TRUE(Has(console_, "Update Successful\n"));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FinishFailures,
    ::testing::Values(
        FinishCase{"CommitRefused",
                   "match = exact \"commit transaction\"\nanswer = error 42000 3930 \"The current transaction "
                   "cannot be committed and cannot support operations that write to the log file. Roll back the "
                   "transaction.\"",
                   false, 4, "4.0.0.0", "", "Roll back the transaction.\n\nThe upgrade was not committed.\n", false},
        FinishCase{"LostAfterTheCommitLanded",
                   "match = exact \"commit transaction\"\nanswer = lost-connection\nruns-first = yes", false, 0,
                   "6.5.0.1", "a ",
                   "The connection was lost at the commit; the database holds release 4.5.0.0, so the upgrade was "
                   "committed.\n",
                   true},
        FinishCase{"LostBeforeTheCommitLanded", kLost, false, 4, "4.0.0.0", "",
                   "The connection was lost at the commit, and the upgrade is not in the database.\n\nThe upgrade "
                   "was not committed.\n",
                   false},
        FinishCase{"TransactionEndedBefore", "", true, 4, "4.0.0.0", "a ",
                   "The COMMIT TRANSACTION request has no corresponding BEGIN TRANSACTION.\n\nThe server had ended "
                   "the upgrade's transaction before the commit",
                   false},
        FinishCase{"RepairFails",
                   "match = prefix \"IF COL_LENGTH('TicketBoxes','FromFormat')\"\nanswer = error HYT00 1222 \"Lock "
                   "request time out period exceeded.\"",
                   false, 0, "6.5.0.1", "a ",
                   "The upgrade is committed; the column TicketBoxes.FromFormat could not be added: "
                   "[Stand-in][SQL Server]Lock request time out period exceeded.\n",
                   true}),
    [](const auto& param_info) { return std::string(param_info.param.name); });


