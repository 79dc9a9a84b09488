// The release steps from 1.0.0.0 to 2.0.0.4 run by the migration driver on the
// stand-in through the real driver manager, update session and registry file:
// what the server received and in which transaction, and what the data looks
// like afterwards.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <span>
#include <string>
#include <vector>

#include "runcontrol/ProgressLog.h"
#include "runcontrol/RegistryKey.h"
#include "db/UpdateSession.h"
#include "migrate/MigrationDriver.h"
#include "migrate/ReleaseChain.h"
#include "migrate/ReleaseSteps.h"
#include "platform/Text.h"
#include "sharedlib/ProtectedString.h"
#include "tests/support/CapturedOutput.h"
#include "sharedlib/CODBCConn.h"
#include "sharedlib/CODBCQuery.h"
#include "tests/support/InProcessUpgrade.h"
#include "tests/support/Installation.h"
#include "tests/support/OdbcClient.h"
#include "tests/support/ProductSchema.h"

using namespace testing_support;

namespace {

std::span<const ReleaseStep> Steps(std::size_t first, std::size_t count) {
  return ProductReleaseChain().subspan(first - 1, count);
}

class EarlyReleases : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& statement : ProductSchema1000()) install.scenario().Setup(statement);
    install.registry().SetString("dbVersion", "1.0.0.0");
  }

  // Runs the driver over `chain` from release `from`, as the run sequence
  // would after connecting, with dbVersion as the test left it; the session
  // connects first and keeps its number. The console, the debug trace and the
  // log are kept.
  int Upgrade(const std::string& from, std::span<const ReleaseStep> chain = ProductReleaseChain()) {
    const InProcessRun run = UpgradeInProcess(
        install, from, chain, {.record_start = false, .debug_trace = true, .session_first = true});
    console = run.console;
    trace = run.trace;
    log = run.log;
    registry = run.registry;
    return run.exit_code;
  }

  std::string Value(const std::string& sql) const { return install.data()->Value(sql); }
  std::vector<std::string> Column(const std::string& sql) const {
    std::vector<std::string> values;
    for (const auto& row : install.data()->Query(sql)) values.push_back(row[0] ? *row[0] : "NULL");
    return values;
  }

  Installation install;
  std::string console, trace, log, registry;
};

// Statements of every early release, in chain order (not adjacent: each step
// sends more than these).
const std::vector<std::string> kFirstSegment = {
    "begin transaction",
    "update AlertMethods set Description = 'Temp1' where Description = 'External Email'",
    "exec sp_rename 'TicketPriorities', 'Priorities'",
    "delete from AlertMethods where Description = 'Temp1'",
    "CREATE TABLE Archives ( ArchiveID integer IDENTITY(1,1) PRIMARY KEY, DateCreated datetime, Purged tinyint "
    "default(0) not null,ArcFilePath varchar(255) not null,InMsgRecords integer default(0) not null,InAttRecords "
    "integer default(0) not null,OutMsgRecords integer default (0) not null,OutAttRecords integer default (0) not "
    "null)",
    "SET IDENTITY_INSERT ServerParameters ON insert into ServerParameters (ServerParameterID,Description,DataValue) "
    "values (24,'Database Version','1.0.3') SET IDENTITY_INSERT ServerParameters OFF",
    "SET IDENTITY_INSERT ServerParameters ON insert into ServerParameters (ServerParameterID,Description,DataValue) "
    "values (25,'Force HTTPS','0') SET IDENTITY_INSERT ServerParameters OFF",
    "select count(*) from agents",
    "declare i_cursor cursor for select agentid from agents",
    "deallocate i_cursor",
    "update ServerParameters set DataValue = '1.0.4' where Description = 'Database Version'",
    "SET IDENTITY_INSERT ServerParameters ON insert into ServerParameters (ServerParameterID,Description,DataValue) "
    "values (29,'Maximum ISAPI extension threads','5') SET IDENTITY_INSERT ServerParameters OFF",
    "update ServerParameters set DataValue = '1.0.5' where ServerParameterId = 24",
    "update ServerParameters set DataValue = '1.0.6' where ServerParameterId = 24",
    "update ServerParameters set DataValue = '1.0.10' where ServerParameterId = 24",
    "update AlertEvents set Description = 'Low WaterMark' where AlertEventID = 1",
    "update AlertEvents set Description = 'Critical Error' where AlertEventID = 8",
    "drop index TicketContacts.IX_TicketID create index IX_TicketID on TicketContacts(TicketID,ContactID)",
    "update ServerParameters set DataValue = '1.0.11' where ServerParameterId = 24",
    "alter table Alerts add FromEmailAddress varchar(255) default 'Alert System' not null",
};

const std::vector<std::string> kSecondSegment = {
    "begin transaction",
    "update Alerts set FromEmailAddress = ''",
    "update ServerParameters set DataValue = '1.0.17' where ServerParameterId = 24",
    "alter table Agents add ForceSpellCheck bit default '1' not null",
    "update ServerParameters set DataValue = '1.1.0' where ServerParameterId = 24",
    "create index IX_AgentID on CustomDictionary(AgentID)",
    "update ServerParameters set DataValue = '1.2.2' where ServerParameterId = 24",
    "create index IX_Date on Tickets(OpenTimeStamp,TicketID,TicketStateID,OwnerID,IsDeleted)",
    "alter table AlertMsgs  alter column Viewed tinyint not null alter table AlertMsgs  add constraint "
    "DF_AlertMsgsViewed default('0') for Viewed",
    "drop table TempAttachments",
    "SET IDENTITY_INSERT ServerParameters ON insert into ServerParameters (ServerParameterID,Description,DataValue) "
    "values(34,'System Email Address','tessaly@localhost') insert into ServerParameters "
    "(ServerParameterID,Description,DataValue) values(35,'AntiVirus action for files that can not be scanned','0') "
    "insert into ServerParameters (ServerParameterID,Description,DataValue) values(36,'AntiVirus action for "
    "suspicious files','0') insert into ServerParameters (ServerParameterID,Description,DataValue) "
    "values(37,'Default routing rule agent ID','0') insert into ServerParameters "
    "(ServerParameterID,Description,DataValue) values(38,'Default routing rule TicketBoxID','0') insert into "
    "ServerParameters (ServerParameterID,Description,DataValue) values(39,'Remove tickets after archive','0') SET "
    "IDENTITY_INSERT ServerParameters OFF",
    "select count(*) from Agents",
    "sp_help CustomDictionary",
    "truncate table stylesheets insert into stylesheets(Name,Filename) values ('Standard','./stylesheets/standard.css') "
    "insert into stylesheets (Name,Filename) values ('Hot Dog','./stylesheets/hotdog.css') insert into StyleSheets "
    "(Name,Filename) values ('Earth','./stylesheets/earth.css') update Agents set StyleSheetID = StyleSheetID - 1 "
    "where StyleSheetID > 1",
    "ALTER TABLE Agents ADD OutboxHoldTime INT DEFAULT 0 NOT NULL",
    "update ServerParameters set DataValue = '2.0.0.3' where ServerParameterId = 24",
    "update ServerParameters set DataValue = '2.0.0.4' where ServerParameterId = 24",
};

TEST_F(EarlyReleases, FromRelease1000TheEarlyStepsRunInTwoSegments) {
  EXPECT_EQ(0, Upgrade("1.0.0.0", Steps(1, 13))) << log;
  const TranscriptLog t = install.transcript();
  // Connection 1 carries the first segment up to the commit inside 1.0.17.0,
  // connection 3 the rest (2 is the shared connection); nothing failed.
  EXPECT_TRUE(t.InsideOneTransaction(1, kFirstSegment));
  EXPECT_EQ("commit transaction", t.Texts(1).back());
  EXPECT_TRUE(t.InsideOneTransaction(3, kSecondSegment));
  EXPECT_TRUE(t.ContainsInOrder(3, {kSecondSegment.back(), "commit transaction"}));
  EXPECT_EQ(3u, t.Events("connect").size());  // the session, the shared connection, the reconnection
  std::vector<std::string> failed;
  for (const auto& call : t.Execs()) {
    if (call.Failed()) failed.push_back(call.text);
  }
  EXPECT_TRUE(failed.empty()) << failed.front();
  EXPECT_NE(std::string::npos, log.find("Database updated to version - 2.0.0.4"));
  EXPECT_NE(std::string::npos, console.find("Finished updating DB to v2.0.0.4"));
  EXPECT_TRUE(install.data()->HasTable("Priorities"));
  EXPECT_EQ("2.0.0.4", Value("select DataValue from ServerParameters where ServerParameterID = 24"));
}

// A failure after the commit inside 1.0.17.0 leaves dbVersion at 1.0.11.0, the
// release the database then holds; the run after it finds the Alerts column
// there already and goes through.
TEST_F(EarlyReleases, AFailureAfterTheFirstSegmentLeavesARegistryToStartAgainFrom) {
  install.scenario().Rule(
      "match = exact \"alter table Agents add ForceSpellCheck bit default '1' not null\"\ncall = 1\n"
      "answer = error HYT00 1222 \"Lock request time out period exceeded.\"");
  EXPECT_EQ(4, Upgrade("1.0.0.0", Steps(1, 13)));
  EXPECT_NE(std::string::npos, registry.find("\"dbVersion\"=\"1.0.11.0\"")) << registry;
  EXPECT_EQ("1.0.11", Value("select DataValue from ServerParameters where ServerParameterID = 24"));

  // The administrator runs again; the registry file says where to start.
  install.registry().SetString("dbVersion", "1.0.11.0");
  const std::size_t earlier = install.transcript().Execs().size();
  EXPECT_EQ(0, Upgrade("1.0.11.0", Steps(1, 13))) << log;
  const std::vector<ExecCall> calls = install.transcript().Execs();
  std::vector<std::string> failed;
  for (std::size_t i = earlier; i < calls.size(); ++i) {
    if (calls[i].Failed()) failed.push_back(calls[i].text + " " + calls[i].results[0].Field("native"));
  }
  EXPECT_EQ((std::vector<std::string>{
                "alter table Alerts add FromEmailAddress varchar(255) default 'Alert System' not null 2705"}),
            failed);
  EXPECT_NE(std::string::npos, registry.find("\"dbVersion\"=\"6.5.0.1\""));
  EXPECT_EQ("2.0.0.4", Value("select DataValue from ServerParameters where ServerParameterID = 24"));
  EXPECT_EQ("1", Value("select count(*) from pragma_table_info('Alerts') where name = 'FromEmailAddress'"));
}

struct AgentWalkCase {
  int agents;
};

class AgentAlertViews : public EarlyReleases, public ::testing::WithParamInterface<AgentWalkCase> {};

// Release 1.0.3.0 gives every agent an Alerts view, walking the agents with a
// server cursor that is fetched exactly as often as there are agents.
TEST_P(AgentAlertViews, EveryAgentGetsOneAlertsView) {
  const int n = GetParam().agents;
  for (int i = 1; i <= n; ++i) install.scenario().Setup("insert into Agents (Name) values ('agent" + std::to_string(i) + "')");
  EXPECT_EQ(0, Upgrade("1.0.2.0", Steps(3, 1)));
  const TranscriptLog t = install.transcript();
  std::vector<std::string> walk;
  for (const auto& text : t.Texts(1)) {
    if (text.find("i_cursor") != std::string::npos) walk.push_back(text);
  }
  std::vector<std::string> expected = {"declare i_cursor cursor for select agentid from agents", "open i_cursor"};
  for (int i = 0; i < n; ++i) expected.push_back("fetch next from i_cursor");
  expected.push_back("close i_cursor");
  expected.push_back("deallocate i_cursor");
  EXPECT_EQ(expected, walk);
  EXPECT_EQ(std::to_string(n), Value("select count(*) from TicketBoxViews"));
  EXPECT_EQ(std::to_string(n), Value("select count(*) from TicketBoxViews where AgentId = AgentBoxID and SortField = 1 "
                                     "and TicketBoxViewTypeID = 8 and AgentId in (select AgentID from Agents)"));
  EXPECT_EQ("Alerts", Value("select Name from TicketBoxViewTypes where TicketBoxViewTypeID = 8"));
  EXPECT_EQ("1.0.3", Value("select DataValue from ServerParameters where ServerParameterID = 24"));
}

INSTANTIATE_TEST_SUITE_P(NoneOrSome, AgentAlertViews, ::testing::Values(AgentWalkCase{0}, AgentWalkCase{3}));

// Data of the attachment, routing-rule, password and message tests below.
constexpr const char* kData[] = {
    "insert into TicketPriorities (Name) values ('Normal')",
    "insert into Tickets (PriorityID, TicketStateID, OwnerID, IsDeleted, TicketBoxID) values (1, 1, 9, 0, 4)",
    "insert into InboundMessages (TicketID, IsDeleted) values (1, 0)",
    "insert into InboundMessages (TicketID, IsDeleted) values (99, 0)",
    "insert into OutboundMessages (TicketID, IsDeleted) values (1, 0)",
    "insert into StandardResponses (Subject) values ('Thanks')",
    "insert into InboundMessageAttachments (InboundMessageID, AttachmentLocation, MediaType, MediaSubType, "
    "ContentDisposition, FileName, FileSize, VirusScanStateID, VirusName) values (1, 'in/a', 'text', 'plain', "
    "'attachment', 'a.txt', 10, 0, '')",
    "insert into InboundMessageAttachments (InboundMessageID, AttachmentLocation, MediaType, MediaSubType, "
    "ContentDisposition, FileName, FileSize, VirusScanStateID, VirusName) values (1, 'in/b', 'text', 'plain', "
    "'attachment', 'b.txt', 20, 2, 'Eicar')",
    "insert into InboundMessageAttachments (InboundMessageID, AttachmentLocation, MediaType, MediaSubType, "
    "ContentDisposition, FileName, FileSize, VirusScanStateID, VirusName) values (2, 'in/c', 'image', 'png', "
    "'inline', 'c.png', 30, 0, '')",
    "insert into OutboundMessageAttachments (OutboundMessageID, AttachmentLocation, MediaType, MediaSubType, "
    "ContentDisposition, FileName) values (1, 'out/d', 'text', 'plain', 'attachment', 'd.txt')",
    "insert into StdResponseAttachments (StandardResponseID, AttachmentLocation, MediaType, MediaSubType, "
    "ContentDisposition, FileName) values (1, 'std/e', 'text', 'plain', 'attachment', 'e.txt')",
    "insert into RoutingRules (AssignToAgent, AssignToAgentEnable) values (-3, 1)",
    "insert into RoutingRules (AssignToAgent, AssignToAgentEnable) values (0, 1)",
    "insert into RoutingRules (AssignToAgent, AssignToAgentEnable) values (7, 1)",
    "insert into RoutingRules (AssignToAgent, AssignToAgentEnable) values (5, 0)",
};

class ReleaseTwoData : public EarlyReleases {
 protected:
  void SetUp() override {
    EarlyReleases::SetUp();
    for (const char* statement : kData) install.scenario().Setup(statement);
  }
  // The attachments as the shared table holds them: ID, file name, inbound flag, scan state.
  std::vector<std::string> Attachments() const {
    std::vector<std::string> rows;
    for (const auto& r : install.data()->Query(
             "select AttachmentID, FileName, IsInbound, VirusScanStateID, ContentID from Attachments order by 1")) {
      rows.push_back(*r[0] + " " + *r[1] + " " + *r[2] + " " + *r[3] + " " + *r[4]);
    }
    return rows;
  }
};

TEST_F(ReleaseTwoData, AttachmentsMoveIntoOneSharedTableWithLinkRows) {
  ASSERT_EQ(0, Upgrade("1.0.0.0", Steps(1, 13))) << log;
  // Dense IDs in the order inbound, outbound, standard response; scan state 0 becomes 1.
  EXPECT_EQ((std::vector<std::string>{"1 a.txt 1 1 ", "2 b.txt 1 2 ", "3 c.png 1 1 ", "4 d.txt 0 1 ",
                                      "5 e.txt 0 1 "}),
            Attachments());
  EXPECT_EQ((std::vector<std::string>{"1:1", "2:1", "3:2"}),
            Column("select AttachmentID || ':' || InboundMessageID from InboundMessageAttachments order by 1"));
  EXPECT_EQ((std::vector<std::string>{"4:1"}),
            Column("select AttachmentID || ':' || OutboundMessageID from OutboundMessageAttachments"));
  EXPECT_EQ((std::vector<std::string>{"5:1"}),
            Column("select AttachmentID || ':' || StandardResponseID from StdResponseAttachments"));
  EXPECT_EQ("in/b|text|plain|attachment|20|Eicar",
            Value("select AttachmentLocation || '|' || MediaType || '|' || MediaSubType || '|' || ContentDisposition "
                  "|| '|' || FileSize || '|' || VirusName from Attachments where AttachmentID = 2"));
  EXPECT_EQ("Files restored from quarantine", Value("select Description from VirusScanStates where VirusScanStateID = 9"));
  EXPECT_FALSE(install.data()->HasTable("TempAttachments"));
  EXPECT_FALSE(install.data()->HasTable("NewInboundMessageAttachments"));
  EXPECT_EQ("1", Value("select count(*) from sqlite_master where name = 'InboundMessageAttachments.IX_AttachmentID'"));
  // Messages know their ticket's box and owner; one without a ticket keeps 0.
  EXPECT_EQ((std::vector<std::string>{"4/9", "0/0"}),
            Column("select OriginalTicketBoxID || '/' || OriginalOwnerID from InboundMessages order by InboundMessageID"));
  EXPECT_EQ("4", Value("select OriginalTicketBoxID from OutboundMessages"));
  EXPECT_EQ("2.0.0.4", Value("select DataValue from ServerParameters where ServerParameterID = 24"));
  EXPECT_EQ("7", Value("select count(*) from TicketActions"));
  EXPECT_EQ("Ticket deleted", Value("select Description from TicketActions where TicketActionID = 7"));
  EXPECT_EQ((std::vector<std::string>{"1 Standard", "2 Hot Dog", "3 Earth"}),
            Column("select StyleSheetID || ' ' || Name from StyleSheets order by 1"));
  EXPECT_EQ("0", Value("select count(*) from CustomDictionary"));
}

TEST_F(ReleaseTwoData, ALeftBehindStagingTableIsReplacedAndExistingColumnsKeepTheirValues) {
  install.scenario()
      .Setup("create table TempAttachments (Leftover int)")
      .Setup("alter table InboundMessageAttachments add ContentID varchar(255) default '' not null")
      .Setup("alter table InboundMessageAttachments add IsInbound bit default 1 not null")
      .Setup("update InboundMessageAttachments set ContentID = 'cid-' || FileName");
  ASSERT_EQ(0, Upgrade("1.0.0.0", Steps(1, 13))) << log;
  EXPECT_EQ((std::vector<std::string>{"1 a.txt 1 1 cid-a.txt", "2 b.txt 1 2 cid-b.txt", "3 c.png 1 1 cid-c.png",
                                      "4 d.txt 0 1 ", "5 e.txt 0 1 "}),
            Attachments());
  const TranscriptLog t = install.transcript();
  bool tolerated = false;
  for (const auto& call : t.Execs(3)) {  // the session after its reconnection
    if (call.text.rfind("alter table InboundMessageAttachments add ContentID", 0) == 0) {
      tolerated = call.Failed() && call.results[0].Field("native") == "2705";
    }
  }
  EXPECT_TRUE(tolerated) << "the columns were there already";
  EXPECT_TRUE(t.InsideOneTransaction(3, {"DROP TABLE TempAttachments",
                                         "alter table TempAttachments add InboundMessageID int default 0"}));
}

struct RuleCase {
  const char* rule;  // the RoutingRuleID of the rule in kData
  const char* expected;  // AssignToAgentAlg, AssignToAgent, AssignToTicketBoxAlg
};

class RoutingRuleConversion : public ReleaseTwoData, public ::testing::WithParamInterface<RuleCase> {};

TEST_P(RoutingRuleConversion, GivesTheAgentAlgorithm) {
  ASSERT_EQ(0, Upgrade("1.0.0.0", Steps(1, 13))) << log;
  EXPECT_EQ(GetParam().expected,
            Value(std::string("select AssignToAgentAlg || ' ' || AssignToAgent || ' ' || AssignToTicketBoxAlg from "
                              "RoutingRules where RoutingRuleID = ") +
                  GetParam().rule));
}

// The rules of kData, by row: enabled with -3, 0 and 7, disabled with 5.
INSTANTIATE_TEST_SUITE_P(OldRules, RoutingRuleConversion,
                         ::testing::Values(RuleCase{"1", "2 0 0"}, RuleCase{"2", "1 0 0"}, RuleCase{"3", "0 7 0"},
                                           RuleCase{"4", "0 0 0"}));

TEST_F(ReleaseTwoData, PasswordsAreStoredEncipheredAndNeverShown) {
  // The key of this installation, for finding values and checking results.
  install.WriteFiles();
  setenv("TESSALY_PROTECTION_KEY_FILE", install.Path("protection.key").c_str(), 1);
  std::string quote_cipher;  // a password whose enciphered form holds a single quote
  for (int i = 0; quote_cipher.empty(); ++i) {
    const std::string candidate = "pw-" + std::to_string(i);
    if (protected_string::Protect(plat::FromUtf8(candidate)).find(u'\'') != std::u16string::npos) quote_cipher = candidate;
  }
  const std::string long_value = "long-" + std::string(80, 'L') + "-end";  // 89 characters
  struct Agent {
    const char* name;
    std::string password;  // "NULL" for NULL
  };
  const std::vector<Agent> agents = {{"ann", "s3cret-ann"}, {"bob", "bob's-pass"}, {"cy", ""},
                                     {"dee", "NULL"},      {"eve", long_value},   {"fay", quote_cipher},
                                     {"gus", "stays-plain"}};
  for (const auto& a : agents) {
    std::string literal = "NULL";
    if (a.password != "NULL") {
      literal = "'";
      for (char c : a.password) literal += c == '\'' ? std::string("''") : std::string(1, c);
      literal += "'";
    }
    install.scenario().Setup(std::string("insert into Agents (Name, Password) values ('") + a.name + "', " + literal + ")");
  }
  install.scenario()
      .Setup("insert into MessageDestinations (AuthPass) values ('dest''pass')")
      .Setup("insert into MessageSources (MessageDestinationID, AuthPassword) values (1, 'src-pass')")
      .Rule("match = regex \"^update Agents set Password = .* where AgentID = 7$\"\n"
            "answer = error 22001 8152 \"String or binary data would be truncated.\"");
  install.registry()
      .SetString("UpdaterUnassignedEmail", "o'neil@example.com")
      .SetString("UpdaterSystemEmail", "sys'op@example.com");

  ASSERT_EQ(0, Upgrade("1.0.0.0", Steps(1, 13))) << log;

  auto stored = [&](const std::string& sql) { return install.data()->Value(sql); };
  auto deciphered = [](const std::string& value) {
    std::u16string text = plat::FromUtf8(value);
    DecryptString(text);
    return plat::ToUtf8(text);
  };
  std::vector<std::string> secrets;
  for (std::size_t i = 0; i < agents.size(); ++i) {
    const std::string id = std::to_string(i + 1);
    const std::string value = stored("select Password from Agents where AgentID = " + id);
    const std::string& plain = agents[i].password;
    if (plain.empty() || plain == "NULL" || plain == "stays-plain") {
      EXPECT_EQ(plain, value) << agents[i].name << " keeps the value";
      continue;
    }
    std::u16string expected = plat::FromUtf8(plain);
    EncryptString(expected);
    EXPECT_EQ(plat::ToUtf8(expected), value) << agents[i].name;
    EXPECT_EQ(plain, deciphered(value)) << agents[i].name;
    secrets.push_back(plain);
    secrets.push_back(value);
  }
  EXPECT_EQ("dest'pass", deciphered(stored("select AuthPass from MessageDestinations")));
  EXPECT_EQ("src-pass", deciphered(stored("select AuthPassword from MessageSources")));
  secrets.push_back("dest'pass");
  secrets.push_back("src-pass");
  for (const auto& secret : secrets) {
    EXPECT_EQ(std::string::npos, console.find(secret)) << "console";
    EXPECT_EQ(std::string::npos, log.find(secret)) << "log";
    EXPECT_EQ(std::string::npos, trace.find(secret)) << "debug trace";
  }
  EXPECT_NE(std::string::npos, log.find("Encrypting MessageDestination passwords"));
  // The row whose protected form did not fit keeps its plain password: the
  // log names its key, never a value nor the server's message.
  EXPECT_NE(std::string::npos,
            log.find("Agents: the row with AgentID 7 keeps its plain password: its protected form could not be "
                     "written.\nAgents: 1 row was not enciphered (see the lines above in the log).\n"))
      << log;
  EXPECT_NE(std::string::npos, console.find("\nAgents: 1 row was not enciphered"));
  std::u16string gus_cipher = u"stays-plain";
  EncryptString(gus_cipher);
  for (const std::string& hidden : {std::string("stays-plain"), plat::ToUtf8(gus_cipher), std::string("truncated")}) {
    EXPECT_EQ(std::string::npos, console.find(hidden)) << hidden;
    EXPECT_EQ(std::string::npos, log.find(hidden)) << hidden;
    EXPECT_EQ(std::string::npos, trace.find(hidden)) << hidden;
  }

  EXPECT_EQ("o'neil@example.com", stored("select DefaultEmailAddress from TicketBoxes where Name = 'Unassigned'"));
  EXPECT_EQ("sys'op@example.com", stored("select DataValue from ServerParameters where ServerParameterID = 34"));
}

TEST_F(EarlyReleases, EmptyPasswordTablesOpenAndCloseTheirCursorsWithoutFetching) {
  ASSERT_EQ(0, Upgrade("1.0.0.0", Steps(1, 13))) << log;
  const std::vector<std::string> texts = install.transcript().Texts(3);  // the session after its reconnection
  for (const char* table : {"Agents", "MessageSources", "MessageDestinations"}) {
    const std::string declare = std::string("declare i_cursor cursor for select ") +
                                (std::string(table) == "Agents" ? "AgentId" : std::string(table).substr(0, std::string(table).size() - 1) + "ID") +
                                " from " + table;
    auto at = std::find(texts.begin(), texts.end(), declare);
    ASSERT_NE(texts.end(), at) << declare;
    ASSERT_LT(std::distance(texts.begin(), at) + 3, std::distance(texts.begin(), texts.end()));
    EXPECT_EQ((std::vector<std::string>{"open i_cursor", "close i_cursor", "deallocate i_cursor"}),
              std::vector<std::string>(at + 1, at + 4)) << table;
  }
}

struct IndexCase {
  const char* answer;
  int exit_code;
};

class ExistingIndex : public EarlyReleases, public ::testing::WithParamInterface<IndexCase> {};

// The custom dictionary's index of release 1.2.2.0 may exist already: 1913 is
// done (and a transaction the server ended is begun again), anything else ends
// the run with a rollback.
TEST_P(ExistingIndex, OnlyAnExistingIndexIsTolerated) {
  install.scenario().Rule(std::string("match = exact \"create index IX_AgentID on CustomDictionary(AgentID)\"\n") +
                          GetParam().answer);
  EXPECT_EQ(GetParam().exit_code, Upgrade("1.1.0.0", Steps(11, 1))) << log;
  const std::vector<std::string> texts = install.transcript().Texts(1);
  auto at = std::find(texts.begin(), texts.end(), "create index IX_AgentID on CustomDictionary(AgentID)");
  ASSERT_NE(texts.end(), at);
  if (GetParam().exit_code == 0) {
    EXPECT_EQ((std::vector<std::string>{"select @@TRANCOUNT",
                                        "alter table CustomDictionary add constraint DF_CustomDictionaryAgentID Default "
                                        "('0') for AgentID"}),
              std::vector<std::string>(at + 1, at + 3));
    EXPECT_NE(texts.end(),
              std::find(at, texts.end(), "update ServerParameters set DataValue = '1.2.2' where ServerParameterId = 24"));
  } else {
    EXPECT_EQ((std::vector<std::string>{"rollback transaction"}), std::vector<std::string>(at + 1, texts.end()));
    EXPECT_NE(std::string::npos, log.find("Lock request time out period exceeded."));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ExistingIndex,
    ::testing::Values(IndexCase{"answer = error 42S11 1913 \"The operation failed because an index or statistics with "
                                "name 'IX_AgentID' already exists on table 'CustomDictionary'.\"",
                                0},
                      IndexCase{"answer = error HYT00 1222 \"Lock request time out period exceeded.\"", 4}));

struct EndedCase {
  const char* index;    // the create index statement the server answers by ending the transaction
  const char* from;
  std::size_t first, count;  // the steps run
  const char* release;  // the release whose work was undone
  const char* registry; // dbVersion afterwards
};

class TransactionEnded : public EarlyReleases, public ::testing::WithParamInterface<EndedCase> {};

// A tolerated index creation that made the server end the transaction: its
// work is undone, so the run ends and records nothing of it, instead of
// beginning anew as if nothing had happened.
TEST_P(TransactionEnded, EndsTheRunWithoutRecordingTheUndoneRelease) {
  const EndedCase& c = GetParam();
  install.scenario().Rule(std::string("match = exact \"") + c.index +
                          "\"\nanswer = error 42S11 1913 \"The operation failed because an index or statistics with "
                          "that name already exists.\"\nends-transaction = yes");
  install.registry().SetString("dbVersion", c.from);
  EXPECT_EQ(4, Upgrade(c.from, Steps(c.first, c.count)));
  const TranscriptLog t = install.transcript();
  int session = 0;  // the update session (an ODBC 2 application) as it last connected
  for (const TranscriptLine& connect : t.Events("connect"))
    if (connect.Field("odbc") == "2") session = connect.connection;
  const std::vector<std::string> texts = t.Texts(session);
  auto at = std::find(texts.begin(), texts.end(), c.index);
  ASSERT_NE(texts.end(), at);
  EXPECT_EQ((std::vector<std::string>{"select @@TRANCOUNT", "rollback transaction"}),
            std::vector<std::string>(at + 1, texts.end()));
  const std::string line = std::string("The server ended the upgrade's transaction after: ") + c.index +
                           "; nothing since the last commit was kept.\n";
  EXPECT_NE(std::string::npos, log.find(line)) << log;
  EXPECT_NE(std::string::npos, console.find(line));
  EXPECT_EQ(std::string::npos, log.find(std::string("Database updated to version - ") + c.release));
  EXPECT_EQ(std::string::npos, console.find(std::string("Finished updating DB to v") + c.release));
  EXPECT_NE(std::string::npos, registry.find(std::string("\"dbVersion\"=\"") + c.registry + "\"")) << registry;
}

// Release 1.0.3.0 left the default of Viewed unnamed, so the server named it:
// release 2.0.0.3 looks it up and drops it under that name, and its own
// default takes the place.
TEST_F(EarlyReleases, TheUnnamedViewedDefaultIsDroppedUnderTheNameTheServerGaveIt) {
  ASSERT_EQ(0, Upgrade("1.0.0.0", Steps(1, 13))) << log;
  const std::vector<std::string> texts = install.transcript().Texts();
  auto at = std::find(texts.begin(), texts.end(),
                      "select d.name from sys.default_constraints d join sys.columns c on c.object_id = "
                      "d.parent_object_id and c.column_id = d.parent_column_id where d.parent_object_id = "
                      "object_id(N'AlertMsgs') and c.name = N'Viewed'");
  ASSERT_NE(texts.end(), at);
  ASSERT_NE(texts.end(), at + 1);
  EXPECT_EQ(0u, at[1].rfind("alter table AlertMsgs drop constraint [DF__AlertMsgs__Viewe__", 0)) << at[1];
  EXPECT_EQ("DF_AlertMsgsViewed",
            Value("select group_concat(name) from \"standin$constraints\" where kind = 'D' and table_name = 'AlertMsgs' "
                  "and columns = 'Viewed'"));
  EXPECT_EQ("tinyint", Value("select type from pragma_table_info('AlertMsgs') where name = 'Viewed'"));
  EXPECT_EQ("2.0.0.4", Value("select DataValue from ServerParameters where ServerParameterID = 24"));
}

// A database whose Viewed default carries the release's own name gets the
// release's own statement.
TEST_F(EarlyReleases, ANamedViewedDefaultIsDroppedByTheReleasesStatement) {
  ASSERT_EQ(0, Upgrade("1.0.0.0", Steps(1, 11))) << log;
  {
    OdbcClient client;
    ASSERT_TRUE(client.Connect(install.ConnectionString()).ok());
    const std::string unnamed = client.Value(
        "select name from sys.default_constraints where parent_object_id = object_id(N'AlertMsgs')");
    ASSERT_TRUE(client.Exec("alter table AlertMsgs drop constraint [" + unnamed + "]").ok());
    ASSERT_TRUE(client.Exec("alter table AlertMsgs add constraint DF_AlertMsgsViewed default (0) for Viewed").ok());
  }
  ASSERT_EQ(0, Upgrade("1.2.2.0", Steps(12, 2))) << log;
  const std::vector<std::string> texts = install.transcript().Texts();
  EXPECT_NE(texts.end(), std::find(texts.begin(), texts.end(), "alter table AlertMsgs drop constraint DF_AlertMsgsViewed"));
  EXPECT_EQ("2.0.0.4", Value("select DataValue from ServerParameters where ServerParameterID = 24"));
}

INSTANTIATE_TEST_SUITE_P(
    Indexes, TransactionEnded,
    ::testing::Values(EndedCase{"create index IX_AgentID on CustomDictionary(AgentID)", "1.1.0.0", 11, 1, "1.2.2.0",
                                "1.1.0.0"},
                      EndedCase{"create index IX_Date on Tickets(OpenTimeStamp,TicketID,TicketStateID,OwnerID,IsDeleted)",
                                "1.0.0.0", 1, 13, "2.0.0.3", "1.0.11.0"}));

}  // namespace

class CustomDictionary : public EarlyReleases, public ::testing::WithParamInterface<bool> {};

TEST_P(CustomDictionary, IsCreatedAnewWhetherOrNotItExisted) {
  const bool existed = GetParam();
  if (existed)
    install.scenario()
        .Setup("create table CustomDictionary (CustomDictionaryID int identity(1,1) primary key, AgentID int not "
               "null, Word varchar(255) not null)")
        .Setup("insert into CustomDictionary (AgentID, Word) values (3, 'Tessaly')");
  const ReleaseStep chain[] = {
      {1, {4, 0, 0, 0}, u"4.5.0.0", u"4.5.0.0", StepFrame::Standard, Segment::InTransaction, RecreateCustomDictionary}};
  ASSERT_EQ(0, Upgrade("4.0.0.0", chain)) << log;
  const std::vector<std::string> texts = install.transcript().Texts(1);
  const bool dropped = std::find(texts.begin(), texts.end(), "drop table CustomDictionary") != texts.end();
  EXPECT_EQ(dropped, existed);
  EXPECT_TRUE(install.transcript().ContainsInOrder(
      1, {"sp_help CustomDictionary",
          "create table CustomDictionary ( CustomDictionaryID int IDENTITY(1,1) PRIMARY KEY not null, AgentID int "
          "not null, Word varchar(255) not null)",
          "create index IX_AgentID on CustomDictionary(AgentID)",
          "alter table CustomDictionary add constraint DF_CustomDictionaryAgentID Default ('0') for AgentID"}));
  EXPECT_EQ("0", Value("select count(*) from CustomDictionary"));  // the old words are not kept
  EXPECT_NE(std::string::npos, log.find("Recreate table CustomDictionary\n"));
}

INSTANTIATE_TEST_SUITE_P(ExistingOrNot, CustomDictionary, ::testing::Bool());
