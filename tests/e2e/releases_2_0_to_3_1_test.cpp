// Release steps 2.0.0.7 to 3.1.0.1 run by the migration driver on the stand-in
// through the real driver manager, update session, shared query object and
// registry file: what the server received and in which transaction, what the
// data and the catalogue hold afterwards, and how each release fails.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "db/UpdateSession.h"
#include "migrate/MigrationDriver.h"
#include "migrate/ObjectIds.h"
#include "migrate/ReleaseChain.h"
#include "migrate/StepContext.h"
#include "platform/Text.h"
#include "runcontrol/ProgressLog.h"
#include "runcontrol/RegistryKey.h"
#include "sharedlib/CODBCConn.h"
#include "sharedlib/CODBCQuery.h"
#include "tests/support/CapturedOutput.h"
#include "tests/support/InProcessUpgrade.h"
#include "tests/support/Installation.h"
#include "tests/support/OdbcClient.h"
#include "tests/support/ProductSchema.h"
#include "tests/support/WholeChain.h"

using namespace testing_support;

namespace {

constexpr const char* kResource4 = "Updating Database version in ServerParameters table";

std::span<const ReleaseStep> Steps(std::size_t first, std::size_t count) {
  return ProductReleaseChain().subspan(first - 1, count);
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The rows these releases change, beside the 1.0.0.0 schema.
constexpr const char* kData[] = {
    "insert into RoutingRules (AssignToAgent, AssignToAgentEnable) values (0, 1)",
    "insert into RoutingRules (AssignToAgent, AssignToAgentEnable) values (4, 0)",
    "insert into Agents (Name) values ('ann')",
    "insert into TicketBoxes (Name, DefaultEmailAddress) values ('Sales', 'sales@example.com')",
    "insert into TicketPriorities (Name) values ('Normal')",
    "insert into Tickets (PriorityID, TicketStateID, OwnerID, IsDeleted, TicketBoxID) values (1, 1, 1, 0, 1)",
    "insert into InboundMessages (TicketID, IsDeleted) values (1, 0)",
    "insert into OutboundMessages (TicketID, IsDeleted) values (1, 0)",
    "insert into MessageDestinations (AuthPass) values (NULL)",
    "insert into MessageSources (MessageDestinationID) values (1)",
    "SET IDENTITY_INSERT AlertEvents ON",
    "insert into AlertEvents (AlertEventID, Description) values (4, 'Disk Full')",
    "SET IDENTITY_INSERT AlertEvents OFF",
    "SET IDENTITY_INSERT Objects ON",
    "insert into Objects (ObjectID, ActualID, ObjectTypeID, BuiltIn, UseDefaultRights) values (40, 3, 2, 0, 1)",
    "SET IDENTITY_INSERT Objects OFF",
};

class LaterReleases : public ::testing::Test {
 protected:
  void SetUp() override {
    LastObjectID = 0;
    for (const auto& statement : ProductSchema1000()) install.scenario().Setup(statement);
    for (const char* statement : kData) install.scenario().Setup(statement);
    install.registry()
        .SetString("dbVersion", "1.0.0.0")
        .SetString("DBLogin", install.ConnectionString())
        .SetString("RunAsUser", "")
        .SetString("RunAsDomain", "")
        .SetString("RunAsPassword", "");
  }
  void TearDown() override {
    LastObjectID = 0;
    ProgressLog::Verbose = false;
  }

  // Runs the driver over `chain` from release `from`, as the run sequence
  // would after connecting: the update session first, then the shared
  // connection of the query object. Console and log are kept.
  int Upgrade(const std::string& from, std::span<const ReleaseStep> chain, bool verbose = true) {
    install.WriteFiles();
    for (const auto& [name, value] : install.Environment()) setenv(name.c_str(), value.c_str(), 1);
    const std::u16string connection = plat::FromUtf8(install.ConnectionString());
    int code = -1;
    {
      CapturedOutput output(install.folder());
      ProgressLog::OpenLog(install.Path("quillet.log").c_str());
      ProgressLog::Verbose = verbose;
      RegistryKey key;
      EXPECT_TRUE(key.Open(kProductKeyPath));
      UpdateSession session;
      EXPECT_EQ(0, session.Connect(connection));
      CODBCConn shared;
      shared.Connect(connection.c_str());
      CODBCQuery query(&shared, false);
      HoldRunLock(query, key);
      MigrationRun run{&query, session, key, connection, plat::FromUtf8(from), plat::FromUtf8(kResource4)};
      code = RunMigration(run, chain);
      session.Disconnect();
      ProgressLog::CloseLog();
      output.Restore();
      console = output.console;
    }
    log = ReadFile(install.Path("quillet.log"));
    registry = ReadFile(install.Path("registry.reg"));
    return code;
  }

  // Brings the database to 2.0.0.4 through the early releases (committed).
  void AtRelease2004() {
    ASSERT_EQ(0, Upgrade("1.0.0.0", Steps(1, 13))) << log;
    install.registry().SetString("dbVersion", "2.0.0.4");
    first_connection = static_cast<int>(install.transcript().Events("connect").size()) + 1;
  }

  std::string Value(const std::string& sql) const { return install.data()->Value(sql); }
  std::vector<std::string> Column(const std::string& sql) const {
    std::vector<std::string> values;
    for (const auto& row : install.data()->Query(sql)) values.push_back(row[0] ? *row[0] : "NULL");
    return values;
  }

  Installation install;
  std::string console, log, registry;
  int first_connection = 1;  // the update session of the run after AtRelease2004
};

// Statements of the five releases, in chain order (each release sends more).
const std::vector<std::string> kLaterReleases = {
    "ALTER TABLE OutboundMessages ADD DraftCloseTicket tinyint NOT NULL CONSTRAINT DF_OutboundMessages_DraftCloseTicket "
    "DEFAULT (0), DraftRouteToMe tinyint NOT NULL CONSTRAINT DF_OutboundMessages_DraftRouteToMe DEFAULT (0)",
    "ALTER TABLE RoutingRules DROP CONSTRAINT DF_RoutingRulesAssignToAgentAlg ALTER TABLE RoutingRules ADD CONSTRAINT "
    "DF_RoutingRulesAssignToAgentAlg DEFAULT ('4') FOR AssignToAgentAlg",
    "ALTER TABLE StandardResponseUsage DROP CONSTRAINT FK_StandardResponseUsageAgents",
    "ALTER TABLE PersonalDataTypes ALTER COLUMN TypeName VARCHAR(64) NOT NULL",
    "update ServerParameters set DataValue = '2.0.0.7' where ServerParameterId = 24",
    "UPDATE AlertEvents SET Description = 'Disk or Database Full' WHERE Description = 'Disk Full'",
    "SET IDENTITY_INSERT ServerParameters ON INSERT INTO ServerParameters (ServerParameterID,Description,DataValue) "
    "VALUES (40,'Default Database Timeout','60') SET IDENTITY_INSERT ServerParameters OFF SET IDENTITY_INSERT "
    "ServerParameters ON INSERT INTO ServerParameters (ServerParameterID,Description,DataValue) VALUES (41,'Use "
    "Cutoff Read Date','0') SET IDENTITY_INSERT ServerParameters OFF SET IDENTITY_INSERT ServerParameters ON INSERT "
    "INTO ServerParameters (ServerParameterID,Description,DataValue) VALUES (42,'Cutoff Read Date','') SET "
    "IDENTITY_INSERT ServerParameters OFF",
    "SET IDENTITY_INSERT TicketStates ON INSERT INTO TicketStates (TicketStateID,Description,HTMLColorName) VALUES "
    "(5,'Deleted','green') INSERT INTO TicketStates (TicketStateID,Description,HTMLColorName) VALUES "
    "(6,'Reopened','orange') SET IDENTITY_INSERT TicketStates OFF",
    "ALTER TABLE RoutingRules ADD AssignUniqueTicketID bit NULL DEFAULT (0) ALTER TABLE Tickets ADD UseTickler bit "
    "NOT NULL DEFAULT (0), TicklerDateToReopen datetime NULL, FolderID int NOT NULL DEFAULT (0) ALTER TABLE "
    "TicketBoxes ADD DefaultEmailAddressName varchar(50) NULL ALTER TABLE StandardResponses ADD UseKeywords bit NOT "
    "NULL DEFAULT (0), Keywords varchar(255) NULL ALTER TABLE Agents ADD UseMarkAsRead bit NOT NULL DEFAULT (0), "
    "MarkAsReadSeconds int NOT NULL DEFAULT (5)",
    "UPDATE TicketBoxes SET DefaultEmailAddressName = Name",
    "CREATE TABLE InboundMessageRead (InboundMessageReadID int IDENTITY (1, 1) NOT NULL PRIMARY KEY, "
    "InboundMessageID int NOT NULL, AgentID int NOT NULL)",
    "CREATE TABLE Folders (FolderID int IDENTITY (1, 1) NOT NULL PRIMARY KEY, Name varchar(55) NOT NULL, AgentID int "
    "NOT NULL, ParentID int NOT NULL DEFAULT (0))",
    "alter table Folders add constraint FK_Folders_TicketBoxViews foreign key (ParentID) references "
    "TicketBoxViews(TicketBoxViewID)",
    "update ServerParameters set DataValue = '3.0.0.0' where ServerParameterId = 24",
    "update ServerParameters set DataValue = '3.0.0.1' where ServerParameterId = 24",
    "ALTER TABLE MessageSources ADD UseReplyTo BIT DEFAULT 0",
    "SET IDENTITY_INSERT LogEntryTypes ON INSERT INTO LogEntryTypes (LogEntryTypeID,TypeDescrip,SeverityLevels) "
    "VALUES (11,'Tickler processing','14') SET IDENTITY_INSERT LogEntryTypes OFF",
    "update ServerParameters set DataValue = '3.0.0.2' where ServerParameterId = 24",
    "CREATE TABLE AgeAlerts (AgeAlertID int IDENTITY (1, 1) NOT NULL, Description varchar(255) COLLATE "
    "SQL_Latin1_General_CP1_CI_AS NOT NULL, HitCount int NOT NULL, AgeAlerted bit NOT NULL, ThresholdMins int NOT "
    "NULL, ThresholdFreq int NOT NULL, IsEnabled bit NOT NULL, NoAlertIfRepliedTo bit NOT NULL, AlertOnTypeID int NOT "
    "NULL, AlertOnID int NOT NULL, AlertToTypeID int NOT NULL, AlertToID int NOT NULL, AlertMethodID int NOT NULL, "
    "EmailAddress varchar(255) COLLATE SQL_Latin1_General_CP1_CI_AS NULL, FromEmailAddress varchar(255) COLLATE "
    "SQL_Latin1_General_CP1_CI_AS NULL, DateCreated datetime NOT NULL, DateEdited datetime NOT NULL, CreatedByID int "
    "NOT NULL, EditedByID int NOT NULL)",
    "ALTER TABLE WaterMarkAlerts ADD CONSTRAINT DF_WaterMarkAlerts_Description DEFAULT ('') FOR Description, "
    "CONSTRAINT DF_WaterMarkAlerts_HitCount DEFAULT (0) FOR HitCount, CONSTRAINT DF_WaterMarkAlerts_LowWaterMark "
    "DEFAULT (0) FOR LowWaterMark, CONSTRAINT DF_WaterMarkAlerts_HighWaterMark DEFAULT (0) FOR HighWaterMark, "
    "CONSTRAINT DF_WaterMarkAlerts_IsEnabled DEFAULT (1) FOR IsEnabled, CONSTRAINT DF_WaterMarkAlerts_SendLowAlert "
    "DEFAULT (1) FOR SendLowAlert, CONSTRAINT DF_WaterMarkAlerts_WaterMarkStatus DEFAULT (0) FOR WaterMarkStatus, "
    "CONSTRAINT DF_WaterMarkAlerts_SendToTypeID DEFAULT (0) FOR AlertOnTypeID, CONSTRAINT DF_WaterMarkAlerts_SendToID "
    "DEFAULT (0) FOR AlertOnID, CONSTRAINT DF_WaterMarkAlerts_AlertToTypeID DEFAULT (0) FOR AlertToTypeID, CONSTRAINT "
    "DF_WaterMarkAlerts_AlertMethodID DEFAULT (0) FOR AlertToID, CONSTRAINT DF_WaterMarkAlerts_AlertMethodID_1 "
    "DEFAULT (0) FOR AlertMethodID, CONSTRAINT DF_WaterMarkAlerts_DateCreated DEFAULT (getdate()) FOR DateCreated, "
    "CONSTRAINT DF_WaterMarkAlerts_DateEdited DEFAULT (getdate()) FOR DateEdited, CONSTRAINT "
    "DF_WaterMarkAlerts_CreatedByID DEFAULT (0) FOR CreatedByID, CONSTRAINT DF_WaterMarkAlerts_EditedByID DEFAULT (0) "
    "FOR EditedByID, CONSTRAINT PK_WaterMarkAlerts PRIMARY KEY CLUSTERED (WaterMarkAlertID)",
    "CREATE TABLE ReportResults (ReportResultID int IDENTITY (1, 1) NOT NULL, ScheduledReportID int NOT NULL "
    "CONSTRAINT DF_ReportResults_ScheduledReportID DEFAULT (0), ResultCode int NOT NULL CONSTRAINT "
    "DF_ReportResults_ResultCode DEFAULT (0), ResultFile varchar(255) COLLATE SQL_Latin1_General_CP1_CI_AI NOT NULL "
    "CONSTRAINT DF_ReportResults_ResultFile DEFAULT (''), DateRan datetime NOT NULL CONSTRAINT DF_ReportResults_DateRan "
    "DEFAULT (getdate()), DateFrom datetime NULL, DateTo datetime NULL, CONSTRAINT PK_ReportResults PRIMARY KEY "
    "CLUSTERED (ReportResultID))",
    "SET IDENTITY_INSERT TicketCategories ON INSERT INTO TicketCategories (TicketCategoryID,Description,BuiltIn) "
    "VALUES (1,'Unassigned',1) SET IDENTITY_INSERT TicketCategories OFF",
    "SET IDENTITY_INSERT Objects ON INSERT INTO Objects (ObjectID,ActualID,ObjectTypeID,BuiltIn,UseDefaultRights) "
    "VALUES (44,1,6,0,1) SET IDENTITY_INSERT Objects OFF",
    "INSERT INTO AccessControl (AgentID,GroupID,AccessLevel,ObjectID) VALUES (0,1,4,43)",
    "UPDATE TicketCategories SET ObjectID=44 WHERE TicketCategoryID=1",
    "SET IDENTITY_INSERT ServerParameters ON insert into ServerParameters (ServerParameterID,Description,DataValue) "
    "values (47,'Scheduled Reports','1') SET IDENTITY_INSERT ServerParameters OFF",
    "ALTER TABLE TicketBoxes ADD OwnerID INT DEFAULT (0) NOT NULL",
    "ALTER TABLE Tickets ADD TicketCategoryID INT DEFAULT (1) NOT NULL",
    "update ServerParameters set DataValue = '3.1.0.1' where ServerParameterId = 24",
};

// After the last release: an identity insert into Objects on the same session
// works, so no table was left with identity insert on.
void IdentityInsertAfterwards(StepContext& step) {
  step.Exec(u"SET IDENTITY_INSERT Objects ON INSERT INTO Objects (ObjectID,ActualID,ObjectTypeID,BuiltIn,"
            u"UseDefaultRights) VALUES (90,0,1,0,0) SET IDENTITY_INSERT Objects OFF");
}

std::vector<ReleaseStep> LaterChainWithProbe() {
  std::vector<ReleaseStep> chain(Steps(14, 5).begin(), Steps(14, 5).end());
  chain.push_back({19, {3, 1, 0, 1}, u"3.5.0.0", u"3.5.0.0", StepFrame::Standard, Segment::InTransaction, IdentityInsertAfterwards});
  return chain;
}

TEST_F(LaterReleases, FromRelease2004TheFiveReleasesRunInOneTransaction) {
  ASSERT_NO_FATAL_FAILURE(AtRelease2004());
  const std::vector<ReleaseStep> chain = LaterChainWithProbe();
  ASSERT_EQ(0, Upgrade("2.0.0.4", chain)) << log;
  const TranscriptLog t = install.transcript();
  EXPECT_TRUE(t.InsideOneTransaction(first_connection, kLaterReleases));
  std::vector<std::string> failed;
  for (const auto& call : t.Execs()) {
    if (call.Failed()) failed.push_back(call.text);
  }
  EXPECT_TRUE(failed.empty()) << failed.front();
  // The read of parameter 43 ran on a connection of its own, by key, beside
  // the open transaction's changes to ServerParameters, after the lock time-out.
  const std::vector<std::string> own = t.Texts(first_connection + 2);
  EXPECT_EQ((std::vector<std::string>{"SET LOCK_TIMEOUT 30000",
                                      "SELECT Description, DataValue FROM ServerParameters WHERE ServerParameterID = ?"}),
            own);
  const std::vector<std::string> all = t.Texts();
  EXPECT_EQ(1, std::count(all.begin(), all.end(), std::string("SELECT MAX(ObjectID) FROM Objects")));
  for (const char* release : {"2.0.0.7", "3.0.0.0", "3.0.0.1", "3.0.0.2", "3.1.0.1"}) {
    EXPECT_TRUE(Has(log, std::string("Database updated to version - ") + release + "\n")) << release;
  }
  EXPECT_TRUE(Has(console, "\nBegin updating DB to v3.1.0.1\nCreate AgeAlerts table\n")) << console;
  EXPECT_TRUE(Has(console, "\nAdd ReportTypes\n"));
  EXPECT_TRUE(Has(log, "\nAdd rows to ReportTypes\n"));
  EXPECT_FALSE(Has(log, "\nAdd ReportTypes\n"));
  EXPECT_EQ("3.5.0.0", Value("select DataValue from ServerParameters where ServerParameterID = 24"));
}

TEST_F(LaterReleases, ExistingRowsGetTheValuesOfTheNewColumns) {
  ASSERT_NO_FATAL_FAILURE(AtRelease2004());
  ASSERT_EQ(0, Upgrade("2.0.0.4", Steps(14, 5))) << log;
  // Nullable columns added with a default hold NULL; NOT NULL ones the default.
  EXPECT_EQ((std::vector<std::string>{"NULL", "NULL"}), Column("select AssignUniqueTicketID from RoutingRules"));
  EXPECT_EQ("NULL", Value("select UseReplyTo from MessageSources"));
  EXPECT_EQ("5 0", Value("select MarkAsReadSeconds || ' ' || UseMarkAsRead from Agents"));
  EXPECT_EQ("0", Value("select count(*) from TicketBoxes where DefaultEmailAddressName is not Name"));
  EXPECT_EQ("0 0 1", Value("select UseTickler || ' ' || FolderID || ' ' || TicketCategoryID from Tickets"));
  EXPECT_EQ("0 0 1", Value("select DraftCloseTicket || ' ' || DraftRouteToMe || ' ' || TicketCategoryID from "
                           "OutboundMessages"));
  EXPECT_EQ("1", Value("select OriginalTicketCategoryID from InboundMessages"));
  EXPECT_EQ((std::vector<std::string>{"0", "0"}), Column("select OwnerID from TicketBoxes"));
  EXPECT_EQ("Disk or Database Full", Value("select Description from AlertEvents where AlertEventID = 4"));
  EXPECT_EQ((std::vector<std::string>{"40 60", "41 0", "42 ", "43 1", "44 1", "45 1", "46 1", "47 1"}),
            Column("select ServerParameterID || ' ' || DataValue from ServerParameters where ServerParameterID >= 40 "
                   "order by 1"));
  EXPECT_EQ("Tickler processing 14", Value("select TypeDescrip || ' ' || SeverityLevels from LogEntryTypes where "
                                           "LogEntryTypeId = 11"));
  // Four ObjectIDs after the highest one; the fourth belongs to ticket category 1.
  EXPECT_EQ((std::vector<std::string>{"41 0 6 1 0", "42 0 7 1 0", "43 0 8 1 0", "44 1 6 0 1"}),
            Column("select ObjectID || ' ' || ActualID || ' ' || ObjectTypeID || ' ' || BuiltIn || ' ' || "
                   "UseDefaultRights from Objects where ObjectID > 40 order by ObjectID"));
  EXPECT_EQ((std::vector<std::string>{"0 1 4 41", "0 1 4 42", "0 1 4 43"}),
            Column("select AgentID || ' ' || GroupID || ' ' || AccessLevel || ' ' || ObjectID from AccessControl "
                   "order by ObjectID"));
  EXPECT_EQ("Unassigned 44 1", Value("select Description || ' ' || ObjectID || ' ' || BuiltIn from TicketCategories"));
  EXPECT_EQ("29", Value("select count(*) from ReportStandard"));
  EXPECT_EQ("Outbound Messages By TicketBox", Value("select Description from ReportStandard where StandardReportID = 8"));
  EXPECT_EQ("12 9", Value("select (select count(*) from ReportObjects) || ' ' || (select count(*) from ReportTypes)"));
  EXPECT_EQ((std::vector<std::string>{"9 Ticket Created", "10 Ticket Escalated", "11 Report Ran"}),
            Column("select AlertEventID || ' ' || Description from AlertEvents where AlertEventID > 8 order by AlertEventID"));
  EXPECT_EQ("6 Ticket Category", Value("select ObjectTypeID || ' ' || Description from ObjectTypes where ObjectTypeID = 6"));
}

// Each column of a table as the catalogue holds it: "name type nullable default".
std::vector<std::string> CatalogueColumns(OdbcClient& client, const std::string& table) {
  const OdbcOutcome o = client.Exec(
      "select COLUMN_NAME, DATA_TYPE, CHARACTER_MAXIMUM_LENGTH, IS_NULLABLE, COLUMN_DEFAULT from "
      "information_schema.columns where TABLE_NAME = '" + table + "' order by ORDINAL_POSITION");
  EXPECT_TRUE(o.ok()) << o.message;
  std::vector<std::string> columns;
  for (const auto& row : o.rows) {
    auto text = [](const std::optional<std::string>& field) { return field ? *field : std::string("NULL"); };
    // Appended piece by piece: GCC 12 warns (-Wrestrict) about the literal
    // plus temporary form at -O3.
    std::string line = text(row[0]);
    line += ' ';
    line += text(row[1]);
    if (row[2] && text(row[1]).find("char") != std::string::npos) {
      line += '(';
      line += *row[2];
      line += ')';
    }
    line += ' ';
    line += text(row[3]);
    line += ' ';
    line += text(row[4]);
    columns.push_back(line);
  }
  return columns;
}

TEST_F(LaterReleases, TheNewTablesHoldExactlyTheirColumns) {
  ASSERT_NO_FATAL_FAILURE(AtRelease2004());
  ASSERT_EQ(0, Upgrade("2.0.0.4", Steps(14, 5))) << log;
  OdbcClient client;
  ASSERT_TRUE(client.Connect(install.ConnectionString()).ok());
  for (const char* table :
       {"InboundMessageRead", "TicketNotesRead", "SRKeywordResults", "Folders", "AgeAlerts", "AgeAlertsSent",
        "AutoMessages", "AutoMessagesSent", "AutoResponses", "AutoResponsesSent", "TicketBoxOwners",
        "TicketBoxTicketBoxOwner", "TicketBoxRouting", "TicketCategories", "WaterMarkAlerts", "ProcessingRules",
        "MatchTextP", "MatchFromAddressP", "MatchToAddressP", "ReportCustom", "ReportObjects", "ReportTypes",
        "ReportStandard", "ReportScheduled", "ReportResultRows", "ReportResults"}) {
    EXPECT_TRUE(install.data()->HasTable(table)) << table;
  }
  EXPECT_EQ((std::vector<std::string>{"FolderID int NO NULL", "Name varchar(55) NO NULL", "AgentID int NO NULL",
                                      "ParentID int NO ((0))"}),
            CatalogueColumns(client, "Folders"));
  EXPECT_EQ((std::vector<std::string>{"MatchID int NO NULL", "MatchText text NO NULL",
                                      "MatchLocation tinyint NO NULL", "ProcessingRuleID int NO ((0))"}),
            CatalogueColumns(client, "MatchTextP"));
  EXPECT_EQ((std::vector<std::string>{"ReportResultRowsID int NO NULL", "ReportResultID int NO NULL",
                                      "Col1 varchar(50) NO ('')", "Col2 varchar(50) NO ('')", "Col3 int NO ((0))",
                                      "Col4 decimal NO ((0.00))", "Col5 int NO ((0))"}),
            CatalogueColumns(client, "ReportResultRows"));
  const std::vector<std::string> scheduled = CatalogueColumns(client, "ReportScheduled");
  ASSERT_EQ(37u, scheduled.size());
  EXPECT_EQ("RunFreq int NO ((1440))", scheduled[17]);
  EXPECT_EQ("AllowConsolidation bit NO ((1))", scheduled.back());
  EXPECT_EQ("LastRunTime datetime YES NULL", scheduled[14]);
  const std::vector<std::string> categories = CatalogueColumns(client, "TicketCategories");
  ASSERT_EQ(4u, categories.size());
  EXPECT_EQ("Description varchar(255) NO NULL", categories[1]);
  // Created bare, its defaults added by one ALTER TABLE afterwards.
  EXPECT_EQ((std::vector<std::string>{
                "AgeAlertID int NO NULL", "Description varchar(255) NO ('')", "HitCount int NO ((0))",
                "AgeAlerted bit NO ((0))", "ThresholdMins int NO ((0))", "ThresholdFreq int NO ((0))",
                "IsEnabled bit NO ((1))", "NoAlertIfRepliedTo bit NO ((1))", "AlertOnTypeID int NO ((0))",
                "AlertOnID int NO ((0))", "AlertToTypeID int NO ((0))", "AlertToID int NO ((0))",
                "AlertMethodID int NO ((0))", "EmailAddress varchar(255) YES NULL",
                "FromEmailAddress varchar(255) YES NULL", "DateCreated datetime NO (getdate())",
                "DateEdited datetime NO (getdate())", "CreatedByID int NO ((0))", "EditedByID int NO ((0))"}),
            CatalogueColumns(client, "AgeAlerts"));
}

struct ReadCase {
  const char* name;
  const char* setup;     // rows of ServerParameters before the run, or ""
  const char* rule;      // a stand-in rule, or ""
  bool verbose;
  int exit_code;
  const char* inserted;  // ServerParameterIDs 43 to 45 afterwards
};

class ReadUpdateParameters : public LaterReleases, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadUpdateParameters, AreAddedUnlessParameter43IsThere) {
  const ReadCase& c = GetParam();
  if (*c.setup) {
    install.scenario().Setup("SET IDENTITY_INSERT ServerParameters ON").Setup(c.setup).Setup(
        "SET IDENTITY_INSERT ServerParameters OFF");
  }
  if (*c.rule) install.scenario().Rule(c.rule);
  install.registry().SetString("dbVersion", "3.0.0.0");
  EXPECT_EQ(c.exit_code, Upgrade("3.0.0.0", Steps(16, 1), c.verbose)) << log;
  EXPECT_EQ(c.inserted, Value("select group_concat(ServerParameterID || ':' || Description, '|') from (select * from "
                              "ServerParameters where ServerParameterID between 43 and 45 order by 1)"));
  const std::vector<std::string> texts = install.transcript().Texts(1);
  if (c.exit_code != 0) {
    EXPECT_EQ("rollback transaction", texts.back());
    EXPECT_TRUE(Has(registry, "\"dbVersion\"=\"3.0.0.0\""));
  }
}

constexpr const char* kAdded =
    "43:Enable MyTickets for Read Update|44:Enable Public Ticket Boxes for Read Update|45:Enable AgentViews for Read "
    "Update";

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadUpdateParameters,
    ::testing::Values(
        ReadCase{"PresentInAnotherCase",
                 "insert into ServerParameters (ServerParameterID, Description, DataValue) values (43, 'enable "
                 "MYTICKETS for read update', '0')",
                 "", true, 0, "43:enable MYTICKETS for read update"},
        ReadCase{"Absent", "", "", true, 0, kAdded},
        ReadCase{"ReadFails", "",
                 "match = prefix \"SELECT Description, DataValue FROM ServerParameters\"\n"
                 "answer = error 42000 4060 \"Cannot open database requested by the login.\"",
                 false, 0, kAdded},
        ReadCase{"PresentUnderAnotherDescription",
                 "insert into ServerParameters (ServerParameterID, Description, DataValue) values (43, 'Something "
                 "else', '1')",
                 "", true, 4, "43:Something else"}),
    [](const auto& test) { return std::string(test.param.name); });

// The shared library's exception from the read goes to the console even in a
// silent run and is not logged.
TEST_F(ReadUpdateParameters, AFailedReadIsShownOnTheConsoleEvenWhenSilentAndNotLogged) {
  install.scenario().Rule(
      "match = prefix \"SELECT Description, DataValue FROM ServerParameters\"\n"
      "answer = error 42000 4060 \"Cannot open database requested by the login.\"");
  install.registry().SetString("dbVersion", "3.0.0.0");
  ASSERT_EQ(0, Upgrade("3.0.0.0", Steps(16, 1), false));
  EXPECT_EQ("State:42000,Native:4060,Message:[Stand-in][SQL Server]Cannot open database requested by the login.\n",
            console);
  EXPECT_FALSE(Has(log, "4060"));
  EXPECT_TRUE(Has(log, "Adding value to Server Parameter table"));
}

// A scan of ServerParameters on another connection while the upgrade
// transaction holds changed rows of it waits on SQL Server (under LOCK_TIMEOUT
// 0: 1222 at once). The lookup by key of an unchanged row passes.
TEST_F(LaterReleases, OnlyALookupByKeyPassesBesideTheOpenChangesToServerParameters) {
  install.WriteFiles();
  OdbcClient upgrade, other;
  ASSERT_TRUE(upgrade.Connect(install.ConnectionString()).ok());
  ASSERT_TRUE(other.Connect(install.ConnectionString()).ok());
  ASSERT_TRUE(other.Exec("SET LOCK_TIMEOUT 0").ok());
  ASSERT_TRUE(upgrade.Exec("begin transaction").ok());
  ASSERT_TRUE(upgrade.Exec("update ServerParameters set DataValue = '3.0.0.0' where ServerParameterId = 10").ok());
  EXPECT_TRUE(other.ExecWith("SELECT Description, DataValue FROM ServerParameters WHERE ServerParameterID = ?", {"12"}).ok());
  EXPECT_TRUE(other.Exec("SELECT Description FROM ServerParameters WHERE ServerParameterID = 12").ok());
  struct Read { const char* sql; } blocked[] = {
      {"SELECT Description FROM ServerParameters"},
      {"SELECT Description FROM ServerParameters WHERE Description = 'y'"},
      {"SELECT Description FROM ServerParameters WHERE ServerParameterID = 10"},
  };
  for (const auto& read : blocked) {
    const OdbcOutcome o = other.Exec(read.sql);
    EXPECT_EQ(1222, o.native) << read.sql;
  }
  // A table whose definition the transaction changed waits even for a lookup by key.
  ASSERT_TRUE(upgrade.Exec("alter table Agents add Nick varchar(10) null").ok());
  EXPECT_EQ(1222, other.Exec("SELECT Name FROM Agents WHERE AgentID = 1").native);
  EXPECT_TRUE(other.Exec("SELECT Name FROM StyleSheets").ok());
  ASSERT_TRUE(upgrade.Exec("rollback transaction").ok());
  EXPECT_TRUE(other.Exec("SELECT Description FROM ServerParameters").ok());
}

// Another process holds parameter 43 in its open transaction (it inserted
// it and has not committed): the built program's read of 3.0.0.1 on its
// short-lived connection waits for it up to that connection's LOCK_TIMEOUT
// (30 s, scaled for the tests to 300 ms), gives up with 1222 and shows the
// library's message; the upgrade then adds the parameters, whose inserts on
// the update session wait for the other transaction until it ends.
TEST(ReadUpdateParametersBesideAnotherProcess, TheReadGivesUpAfterItsLockTimeoutAndTheInsertsWait) {
  Installation install;
  PrepareWholeChain(install, "3.0.0.0");
  BringWholeChainTo(install, "3.0.0.0");
  // The run ends once 3.0.0.1 has added its parameters.
  install.scenario().Rule(
      "match = prefix \"update ServerParameters set DataValue = '3.0.0.1'\"\nanswer = error 42000 50000 \"stop\"");
  OdbcClient other;
  ASSERT_TRUE(other.Connect(install.ConnectionString()).ok());
  ASSERT_TRUE(other.Exec("delete from ServerParameters where ServerParameterID in (43, 44, 45)").ok());
  ASSERT_TRUE(other.Exec("begin transaction").ok());
  ASSERT_TRUE(other.Exec("SET IDENTITY_INSERT ServerParameters ON insert into ServerParameters (ServerParameterID, "
                         "Description, DataValue) values (43, 'Enable MyTickets for Read Update', '1') SET "
                         "IDENTITY_INSERT ServerParameters OFF")
                  .ok());
  const std::string read = "SELECT Description, DataValue FROM ServerParameters WHERE ServerParameterID = ?";
  // The other transaction ends once the insert of 43 has waited for it a while.
  bool rolled_back = false;
  std::optional<std::chrono::steady_clock::time_point> inserting;
  install.WhileRunning([&](int, const std::string&) {
    if (rolled_back) return;
    if (!inserting) {
      for (const ExecCall& call : install.transcript().Execs())
        if (call.text.find("VALUES (43,'Enable MyTickets for Read Update','1')") != std::string::npos)
          inserting = std::chrono::steady_clock::now();
      return;
    }
    if (std::chrono::steady_clock::now() - *inserting < std::chrono::milliseconds(300)) return;
    ASSERT_TRUE(other.Exec("rollback transaction").ok());
    rolled_back = true;
  });
  const RunResult r = install.Run({});
  install.WhileRunning(nullptr);
  EXPECT_EQ(r.exit_code, 4) << r.console << r.errors;  // the stop after the parameters
  EXPECT_TRUE(rolled_back);
  EXPECT_TRUE(Has(r.console, "State:HYT00,Native:1222,Message:[Stand-in][SQL Server]Lock request time out period "
                             "exceeded.\n"))
      << r.console;
  const std::vector<ExecCall> calls = install.transcript().Execs();
  const auto waited = std::find_if(calls.begin(), calls.end(), [&](const ExecCall& c) { return c.text == read; });
  ASSERT_NE(waited, calls.end());
  const std::string note = waited->results.at(0).Field("note");
  ASSERT_TRUE(note.starts_with("lock-timeout after ")) << note;
  EXPECT_GE(std::stol(note.substr(std::string("lock-timeout after ").size())), 300);
  // One statement of the run waited for the other process and then went on:
  // the insert of 43 (the lines of the two processes interleave, so the wait
  // is found by its note).
  const TranscriptLog log = install.transcript();
  std::vector<std::string> waits;
  for (const TranscriptLine& line : log.lines()) {
    const std::string n = line.Field("note");
    if (line.event == "result" && n.starts_with("waited ")) waits.push_back(n + " rc=" + line.Field("rc"));
  }
  ASSERT_EQ(waits.size(), 1u) << ::testing::PrintToString(waits);
  EXPECT_TRUE(Has(waits[0], " of process " + std::to_string(::getpid()) + " rc=0")) << waits[0];
  EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [](const ExecCall& c) {
    return c.text.find("VALUES (43,'Enable MyTickets for Read Update','1')") != std::string::npos;
  }));
}

struct FailureCase {
  const char* release;
  const char* statement;  // a prefix of the statement that fails
};

class FailingStatement : public LaterReleases, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailingStatement, EndsTheRunWithARollbackAndLeavesTheVersion) {
  ASSERT_NO_FATAL_FAILURE(AtRelease2004());
  install.scenario().Rule(std::string("match = prefix \"") + GetParam().statement +
                          "\"\nanswer = error 42000 8152 \"String or binary data would be truncated.\"");
  EXPECT_EQ(4, Upgrade("2.0.0.4", Steps(14, 5)));
  // The changed scenario counts its connections from 1 again: the update session is 1.
  const std::vector<ExecCall> calls = install.transcript().Execs(1);
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ("rollback transaction", calls.back().text);
  EXPECT_TRUE(calls[calls.size() - 2].Failed());
  EXPECT_TRUE(Has(calls[calls.size() - 2].text, GetParam().statement)) << calls[calls.size() - 2].text;
  EXPECT_TRUE(Has(log, "String or binary data would be truncated."));
  EXPECT_TRUE(Has(registry, "\"dbVersion\"=\"2.0.0.4\""));
  EXPECT_FALSE(Has(log, std::string("Database updated to version - ") + GetParam().release));
  EXPECT_EQ("2.0.0.4", Value("select DataValue from ServerParameters where ServerParameterID = 24"));
  EXPECT_FALSE(install.data()->HasTable("Folders"));
}

INSTANTIATE_TEST_SUITE_P(
    EachRelease, FailingStatement,
    ::testing::Values(FailureCase{"2.0.0.7", "ALTER TABLE PersonalDataTypes ALTER COLUMN"},
                      FailureCase{"3.0.0.0", "alter table SRKeywordResults add constraint"},
                      FailureCase{"3.0.0.1", "INSERT INTO ServerParameters (ServerParameterID,Description,DataValue) "
                                             "VALUES (43"},
                      FailureCase{"3.0.0.2", "ALTER TABLE MessageSources ADD UseReplyTo"},
                      FailureCase{"3.1.0.1", "ALTER TABLE Tickets ADD TicketCategoryID"}),
    [](const auto& test) {
      std::string name = std::string("Release") + test.param.release;
      name.erase(std::remove(name.begin(), name.end(), '.'), name.end());
      return name;
    });

}  // namespace
