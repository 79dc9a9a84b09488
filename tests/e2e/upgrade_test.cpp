// A whole upgrade as an administrator runs it: the built quillet on a product
// database recorded at 1.0.0.0, with rows in the tables the releases move,
// through all 44 release steps to 6.5.0.1; and runs that start again at a
// release the chain passes, on a database the earlier steps brought there.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <regex>
#include <string>
#include <vector>

#include "migrate/ReleaseChain.h"
#include "run/RunLock.h"
#include "platform/Text.h"
#include "sharedlib/ProtectedString.h"
#include "tests/support/Installation.h"
#include "tests/support/SchemaCatalogue.h"
#include "tests/support/WholeChain.h"

using namespace testing_support;

namespace {

// A whole upgrade sends some thousand statements; on a loaded machine with
// the sanitizers that takes minutes.
constexpr int kRunSeconds = 600;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string DbVersionIn(const std::string& registry) {
  static const std::regex value("\"dbVersion\"=\"([^\"]*)\"");
  std::smatch m;
  return std::regex_search(registry, m, value) ? m[1].str() : "(none)";
}

// The registry's dbVersion as the stand-in saw it change, each value with the
// first statement sent after it was written.
struct Noted {
  std::string version;
  int connection;
  std::string next;
  bool operator==(const Noted&) const = default;
};

std::vector<Noted> DbVersionChanges(const TranscriptLog& t) {
  std::vector<Noted> out;
  bool waiting = false;
  for (const TranscriptLine& line : t.lines()) {
    if (line.event == "watch") {
      const std::string version = DbVersionIn(line.text);
      if (!out.empty() && out.back().version == version) continue;
      out.push_back({version, 0, ""});
      waiting = true;
    } else if (line.event == "exec" && waiting) {
      out.back().connection = line.connection;
      out.back().next = line.text;
      waiting = false;
    }
  }
  return out;
}

std::ostream& operator<<(std::ostream& os, const Noted& n) {
  return os << n.version << " then " << n.connection << ": " << n.next;
}

constexpr const char* kUnreadRepair =
    "IF COL_LENGTH('TicketBoxes','UnreadMode') IS NULL BEGIN ALTER TABLE TicketBoxes ADD UnreadMode INT DEFAULT 0 "
    "NOT NULL END";
constexpr const char* kFromRepair =
    "IF COL_LENGTH('TicketBoxes','FromFormat') IS NULL BEGIN ALTER TABLE TicketBoxes ADD FromFormat INT DEFAULT 0 "
    "NOT NULL END";

class WholeUpgrade : public ::testing::Test {
 protected:
  std::string Value(const std::string& sql) const { return install.data()->Value(sql); }
  std::string Deciphered(const std::string& sql) const {
    std::u16string text = plat::FromUtf8(Value(sql));
    DecryptString(text);
    return plat::ToUtf8(text);
  }

  // What the releases did with the rows of the start database.
  void ExpectTheRowsMoved() const {
    namespace wc = whole_chain;
    // Passwords enciphered (2.0.0.3), the agent without one left so.
    EXPECT_EQ(wc::kAgentPassword, Deciphered("select Password from Agents where AgentID = 1"));
    EXPECT_EQ("NULL", Value("select ifnull(Password, 'NULL') from Agents where AgentID = 2"));
    EXPECT_EQ(wc::kDestinationPassword, Deciphered("select AuthPass from MessageDestinations"));
    EXPECT_EQ(wc::kSourcePassword, Deciphered("select AuthPassword from MessageSources"));
    // Every attachment in the shared table (2.0.0.3).
    EXPECT_EQ(std::to_string(wc::kAttachments), Value("select count(*) from Attachments"));
    EXPECT_EQ("a.txt b.txt c.png d.txt e.txt", Value("select group_concat(FileName, ' ') from (select FileName from "
                                                     "Attachments order by FileName)"));
    // The routing rules' agent algorithm (2.0.0.3).
    EXPECT_EQ("2 1 0 0", Value("select group_concat(AssignToAgentAlg, ' ') from (select AssignToAgentAlg from "
                               "RoutingRules order by RoutingRuleID)"));
    // The ticket boxes' packed setting split (5.1.0.0).
    EXPECT_EQ("0 0|1 0|0 1|1 1|0 2|1 2",
              Value("select group_concat(UnreadMode || ' ' || FromFormat, '|') from (select UnreadMode, FromFormat "
                    "from TicketBoxes order by TicketBoxID)"));
    // Agent status for the existing agents (6.0.0.0).
    EXPECT_EQ("5 Offline|5 Offline", Value("select group_concat(StatusID || ' ' || StatusText, '|') from Agents"));
    // The maintenance flag became every day (6.5.0.0); parameter 43 was
    // there as 3.0.0.1 wants it, so 44 and 45 were not added.
    EXPECT_EQ("SU:MO:TU:WE:TH:FR:SA", Value("select DataValue from ServerParameters where ServerParameterID = 1"));
    EXPECT_EQ("Enable MyTickets for Read Update 1",
              Value("select Description || ' ' || DataValue from ServerParameters where ServerParameterID = 43"));
    EXPECT_EQ("0", Value("select count(*) from ServerParameters where ServerParameterID in (44, 45)"));
    // The contact note kept its contact without the dropped key (4.5.0.0).
    EXPECT_EQ("1 prefers mail", Value("select ContactID || ' ' || Note from ContactNotes"));
  }

  Installation install;
};

// From 1.0.0.0 to 6.5.0.1 in one run: the three commits inside the chain and
// the one at the end, dbVersion following each commit, the repairs after the
// last, and no other connection ever waiting on the upgrade's transaction.
TEST_F(WholeUpgrade, From1000TheProgramWalksTheWholeChain) {
  PrepareWholeChain(install);
  install.scenario().Watch(install.Path("registry.reg"));
  install.WriteFiles();
  const std::string registry_before = ReadFile(install.Path("registry.reg"));

  const RunResult r = install.Run({}, "", kRunSeconds);
  ASSERT_EQ(0, r.exit_code) << r.console << r.errors;
  EXPECT_TRUE(Has(r.console, "\nUpdate Successful\n")) << r.console;
  // DBLogin is protected, and a database before 2.0.0.0 takes it as it
  // stands at first: the update session connects on its second attempt.
  EXPECT_TRUE(Has(r.console, "First DB connection attempt failed... trying again")) << r.console;
  EXPECT_EQ("quillet: the first connection attempt failed: SQLSTATE IM002, native error 0: [unixODBC][Driver "
            "Manager]Data source name not found and no default driver specified\n",
            r.errors);

  // The registry: only dbVersion changed.
  std::string expected_registry = registry_before;
  const std::string old_line = "\"dbVersion\"=\"1.0.0.0\"";
  expected_registry.replace(expected_registry.find(old_line), old_line.size(), "\"dbVersion\"=\"6.5.0.1\"");
  EXPECT_EQ(expected_registry, r.registry);

  const TranscriptLog t = install.transcript();
  // dbVersion followed the commits inside the chain, and read 6.5.0.1 before the final commit.
  const std::vector<Noted> changes = DbVersionChanges(t);
  ASSERT_EQ(5u, changes.size()) << ::testing::PrintToString(changes);
  EXPECT_EQ("1.0.0.0", changes[0].version);
  EXPECT_EQ("1.0.11.0", changes[1].version);
  // On the new connection after step 9's commit: the new transaction (the run
  // lock stays with the shared connection).
  EXPECT_EQ("begin transaction", changes[1].next);
  EXPECT_EQ("3.6.1.1", changes[2].version);
  EXPECT_EQ("3.7.0.1", changes[3].version);  // after step 24's commit, as row 24 then reads
  EXPECT_EQ("6.5.0.1", changes[4].version);
  // Before the final commit the run asks that it still holds the run lock.
  EXPECT_EQ(plat::ToUtf8(kRunLockModeStatement), changes[4].next);

  // The transaction statements in the order sent, with the connection of each.
  const std::vector<ExecCall> calls = t.Execs();
  std::vector<std::size_t> at;  // where each one is in `calls`
  std::vector<std::string> transaction;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (!calls[i].text.ends_with(" transaction")) continue;
    at.push_back(i);
    transaction.push_back(std::to_string(calls[i].connection) + " " + calls[i].text);
  }
  std::vector<int> sessions;  // the update session (an ODBC 2 application) and its reconnection
  for (const TranscriptLine& c : t.Events("connect")) {
    if (c.Field("odbc") == "2") sessions.push_back(c.connection);
  }
  ASSERT_EQ(2u, sessions.size());
  const std::string first = std::to_string(sessions[0]), second = std::to_string(sessions[1]);
  ASSERT_EQ((std::vector<std::string>{first + " begin transaction", first + " commit transaction",
                                      second + " begin transaction", second + " commit transaction",
                                      second + " begin transaction", second + " commit transaction",
                                      second + " begin transaction", second + " commit transaction"}),
            transaction);
  // The last statement of a connection before calls[i], @@TRANCOUNT left out.
  const auto before = [&](std::size_t i) {
    while (i-- > 0) {
      if (calls[i].connection == calls[at[0]].connection || calls[i].connection == std::stoi(second)) {
        if (calls[i].text != "select @@TRANCOUNT") return calls[i].text;
      }
    }
    return std::string();
  };
  const auto between = [&](std::size_t from, std::size_t to) {
    std::vector<std::string> texts;
    for (std::size_t i = from + 1; i < to; ++i) {
      if (calls[i].text != "select @@TRANCOUNT") texts.push_back(calls[i].text);
    }
    return texts;
  };
  const auto record = [](const std::string& release) {
    return "update ServerParameters set DataValue = '" + release + "' where ServerParameterId = 24";
  };
  // Step 9: the Alerts column, commit, disconnect; then a new connection begins again.
  EXPECT_EQ("alter table Alerts add FromEmailAddress varchar(255) default 'Alert System' not null", before(at[1]));
  EXPECT_EQ(1u, t.Events("disconnect", sessions[0]).size());
  // Between the commit and the new begin: the run lock's check before dbVersion follows.
  EXPECT_EQ((std::vector<std::string>{plat::ToUtf8(kRunLockModeStatement)}), between(at[1], at[2]));
  // Step 23 commits what came before it; its checks for the old column names
  // (none here: the chain made the new ones) run in autocommit.
  EXPECT_EQ(record("3.6.1.1"), before(at[3]));
  EXPECT_EQ((std::vector<std::string>{
                plat::ToUtf8(kRunLockModeStatement),  // before dbVersion follows the commit
                "SELECT ORDINAL_POSITION FROM INFORMATION_SCHEMA.COLUMNS WHERE TABLE_NAME = 'TicketFieldsTicket' AND "
                "COLUMN_NAME = 'TicketFieldTicketID'",
                "SELECT ORDINAL_POSITION FROM INFORMATION_SCHEMA.COLUMNS WHERE TABLE_NAME = 'TicketFieldsTicketBox' "
                "AND COLUMN_NAME = 'TicketFieldTicketBoxID'"}),
            between(at[3], at[4]));
  EXPECT_EQ(record("3.7.0.1"), calls[at[4] + 1].text);
  // Step 24 rebuilds its indexes in autocommit, then begins the last transaction.
  EXPECT_EQ(record("3.7.0.1"), before(at[5]));
  const std::vector<std::string> rebuild = between(at[5], at[6]);
  EXPECT_TRUE(std::find(rebuild.begin(), rebuild.end(),
                        "create index IX_TicketBoxID on Tickets(TicketBoxID,TicketStateID,OwnerID,IsDeleted,"
                        "TicketCategoryID,FolderID,TicketID)") != rebuild.end())
      << ::testing::PrintToString(rebuild);
  // The finish: the commit, then the two repairs, then the session disconnects.
  EXPECT_EQ(record("6.5.0.1"), before(at[7]));
  EXPECT_EQ((std::vector<std::string>{kUnreadRepair, kFromRepair}), between(at[7], calls.size()));
  EXPECT_EQ("0", t.Events("disconnect", sessions[1]).at(0).Field("trancount"));

  // 3.0.0.1 read parameter 43 on a connection of its own while the
  // transaction held new ServerParameters rows, and found it.
  const auto read43 = std::find_if(calls.begin(), calls.end(), [](const ExecCall& c) {
    return c.text == "SELECT Description, DataValue FROM ServerParameters WHERE ServerParameterID = ?";
  });
  ASSERT_NE(calls.end(), read43);
  EXPECT_NE(sessions[0], read43->connection);
  EXPECT_NE(sessions[1], read43->connection);
  EXPECT_NE(t.Events("connect").at(0).connection, read43->connection);
  EXPECT_EQ("1", read43->results.at(0).Field("result-rows"));

  // No statement of any connection waited on another's transaction, and nothing failed
  // apart from what the releases tolerate.
  for (const ExecCall& call : t.Execs()) {
    for (const TranscriptLine& result : call.results) {
      EXPECT_NE("1222", result.Field("native")) << call.connection << ": " << call.text;
      EXPECT_FALSE(Has(result.Field("note"), "lock-conflict")) << call.connection << ": " << call.text;
    }
  }

  EXPECT_EQ("6.5.0.1", Value("select DataValue from ServerParameters where ServerParameterID = 24"));
  ExpectTheRowsMoved();
  EXPECT_EQ(std::vector<std::string>{},
            CompareSchema(ExpectedSchema(kWholeChain), ReadStandinSchema(install.database_path())));
  for (const char* release : {"1.0.1.0", "2.0.0.3", "3.1.0.1", "3.7.0.1", "4.9.2.0", "5.1.0.0", "6.5.0.1"}) {
    EXPECT_TRUE(Has(r.console, std::string("Finished updating DB to v") + release + "\n")) << release;
  }
}

// A database recorded at a release that is on no step of the chain (2.5.0.0)
// runs no step: the run records 6.5.0.1, commits and repairs the two columns,
// and ServerParameters row 24 keeps what it held.
TEST_F(WholeUpgrade, AReleaseOffTheChainRunsNoStepAndOnlyRepairs) {
  PrepareWholeChain(install, "2.5.0.0");
  install.scenario().Setup(
      "SET IDENTITY_INSERT ServerParameters ON insert into ServerParameters (ServerParameterID, Description, "
      "DataValue) values (24, 'Database Version', '2.5.0.0') SET IDENTITY_INSERT ServerParameters OFF");
  const RunResult r = install.Run({}, "", kRunSeconds);
  ASSERT_EQ(0, r.exit_code) << r.console << r.errors;
  EXPECT_TRUE(r.console.ends_with("\nBeginning SQL script\nUpdate Successful\n")) << r.console;
  EXPECT_FALSE(Has(r.console, "Begin updating DB to v")) << r.console;
  EXPECT_EQ("6.5.0.1", DbVersionIn(r.registry));
  const TranscriptLog t = install.transcript();
  std::vector<std::string> sent;
  for (const std::string& text : t.Texts(t.Events("connect").at(1).connection)) {
    if (text != "select @@TRANCOUNT") sent.push_back(text);
  }
  EXPECT_EQ((std::vector<std::string>{"begin transaction", "commit transaction", kUnreadRepair, kFromRepair}), sent);
  EXPECT_EQ(plat::ToUtf8(kRunLockStatement), t.Texts(t.Events("connect").at(0).connection).front());
  EXPECT_EQ("2.5.0.0", Value("select DataValue from ServerParameters where ServerParameterID = 24"));
  EXPECT_EQ("UnreadMode 1 0, FromFormat 1 0",
            Value("select group_concat(name || ' ' || \"notnull\" || ' ' || dflt_value, ', ') from "
                  "pragma_table_info('TicketBoxes') where name in ('UnreadMode', 'FromFormat')"));
  EXPECT_EQ("0 0", Value("select UnreadMode || ' ' || FromFormat from TicketBoxes where TicketBoxID = 6"));
}

// A run that starts again at a release the chain passes, on a database the
// earlier steps brought there, ends with the schema of the run from 1.0.0.0
// and with the one the release notes list.
class RestartedUpgrade : public WholeUpgrade, public ::testing::WithParamInterface<const char*> {};

TEST_P(RestartedUpgrade, EndsWithTheSchemaOfTheRunFrom1000) {
  const std::string release = GetParam();
  PrepareWholeChain(install);
  BringWholeChainTo(install, release);
  if (HasFatalFailure()) return;
  Installation reference;
  PrepareWholeChain(reference);
  reference.WriteFiles();
  install.WriteFiles();
  // The run from 1.0.0.0 beside the run from `release`: two programs, two databases.
  std::future<RunResult> whole = std::async(std::launch::async, [&] { return reference.Run({}, "", kRunSeconds); });
  ASSERT_EQ(release, Value("select DataValue from ServerParameters where ServerParameterID = 24"));
  const RunResult r = install.Run({}, "", kRunSeconds);
  const RunResult w = whole.get();
  ASSERT_EQ(0, w.exit_code) << w.console << w.errors;
  ASSERT_EQ(0, r.exit_code) << r.console << r.errors;
  EXPECT_FALSE(Has(r.console, "Finished updating DB to v" + release + "\n")) << r.console;
  EXPECT_TRUE(Has(r.console, "Finished updating DB to v6.5.0.1\n")) << r.console;
  EXPECT_EQ("6.5.0.1", DbVersionIn(r.registry));
  EXPECT_EQ("6.5.0.1", Value("select DataValue from ServerParameters where ServerParameterID = 24"));

  const Schema schema = ReadStandinSchema(install.database_path());
  EXPECT_EQ(SchemaLines(ReadStandinSchema(reference.database_path())), SchemaLines(schema));
  EXPECT_EQ(std::vector<std::string>{}, CompareSchema(ExpectedSchema(kWholeChain), schema));
  ExpectTheRowsMoved();
}

INSTANTIATE_TEST_SUITE_P(Releases, RestartedUpgrade, ::testing::Values("2.0.0.4", "3.6.1.1", "5.1.0.0"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                           std::string name = std::string("From") + p.param;
                           name.erase(std::remove(name.begin(), name.end(), '.'), name.end());
                           return name;
                         });

// Before it sends anything the program checks that every step on the way
// from the recorded release is part of this build. From every release of the
// chain that check passes: the run goes on to its first statement (here the
// "begin transaction", which the server refuses, so nothing changes).
TEST(UpgradePreflight, EveryReleaseOfTheChainFindsEveryStepBuilt) {
  std::vector<std::string> releases;
  for (const ReleaseStep& step : ProductReleaseChain()) {
    releases.push_back(std::to_string(step.runs_at[0]) + "." + std::to_string(step.runs_at[1]) + "." +
                       std::to_string(step.runs_at[2]) + "." + std::to_string(step.runs_at[3]));
  }
  ASSERT_EQ(44u, releases.size());
  for (const std::string& release : releases) {
    SCOPED_TRACE(release);
    Installation install;
    install.scenario().Rule("match = exact \"begin transaction\"\nanswer = error HYT00 0 \"[Stand-in]Timeout expired\"");
    install.registry()
        .SetString("dbVersion", release)
        .SetString("DBLogin", install.ConnectionString())
        .SetString("DBType", "MSSQL");
    const RunResult r = install.Run({});
    EXPECT_EQ(4, r.exit_code) << r.console << r.errors;
    EXPECT_FALSE(Has(r.console, "This build cannot upgrade")) << r.console;
    EXPECT_TRUE(Has(r.console, "\nBeginning SQL script\n\n[Stand-in]Timeout expired\n")) << r.console;
    // The run lock is the shared connection's first statement; the session's
    // first is the begin.
    EXPECT_EQ(plat::ToUtf8(kRunLockStatement), install.transcript().Texts(1).front());
    EXPECT_EQ(std::vector<std::string>{"begin transaction"}, install.transcript().Texts(2));
    EXPECT_EQ(release, DbVersionIn(r.registry));
  }
}

}  // namespace
