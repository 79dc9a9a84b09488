// Releases 6.0.0.0 to 6.5.0.1 run by the migration driver on the stand-in,
// with the shared query object on its own connection beside the update
// session, as the run sequence sets them up: the statements in one
// transaction, what existing rows get, the conversion of the database
// maintenance setting, the tolerated and ignored failures, and what the built
// program does with a database recorded at 5.1.0.0, 6.5.0.0 and 6.5.0.1.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "migrate/ObjectIds.h"
#include "migrate/ReleaseChain.h"
#include "tests/support/InProcessUpgrade.h"
#include "run/ReleaseRecord.h"
#include "platform/Text.h"
#include "run/RunLock.h"
#include "tests/support/Installation.h"
#include "tests/support/ProductSchema.h"
#include "tests/support/SchemaCatalogue.h"

using namespace testing_support;

namespace {

// Steps 39 (5.1.0.0 to 6.0.0.0) to 44 (6.5.0.0 to 6.5.0.1) of the product's chain.
std::span<const ReleaseStep> Steps6() { return ProductReleaseChain().subspan(38, 6); }

// What releases 1.0.1.0 to 5.1.0.0 made that releases 6.0.0.0 to 6.5.0.1
// touch, and the tables of release 1.0.0.0 that the fixture does not hold
// yet: a database recorded at 5.1.0.0. A table the fixture already creates
// is not created again.
const std::vector<std::string> kMadeUpTo5100 = {
    "create table TicketActions (TicketActionID int identity(1,1) primary key, Description varchar(255) null)",
    "create table TicketHistory (TicketHistoryID int identity(1,1) primary key, TicketID int not null, DateTime "
    "datetime null, AgentID int not null, TicketActionID int not null, ID1 int not null, ID2 int not null)",
    "create table AgentActivities (AgentActivityID int identity(1,1) not null primary key, Description varchar(50) "
    "not null default '')",
    "create table TicketFields (TicketFieldID int identity(1,1) not null primary key, Description varchar(50) not "
    "null default '')",
    "create table OfficeHours (OfficeHourID int identity(1,1) not null, TypeID int not null default 0, ActualID int "
    "not null default 0, DayID int not null default 0, constraint PK_OfficeHours primary key (OfficeHourID))",
    "create table Objects (ObjectID int identity(1,1) primary key, ActualID int not null, ObjectTypeID int not null, "
    "BuiltIn bit not null, UseDefaultRights bit not null)",
    "create table AccessControl (AccessControlID int identity(1,1) primary key, AgentID int not null, GroupID int "
    "not null, AccessLevel int not null, ObjectID int not null)",
    "alter table Tickets add TicketCategoryID int not null default 1",
    "alter table InboundMessages add DateReceived datetime null",
    // Data the releases change or must leave alone.
    "insert into Agents (Name) values ('ann')",
    "insert into Agents (Name) values ('bob')",
    "insert into TicketFields (Description) values ('Order number')",
    "insert into MessageDestinations (AuthPass) values ('x')",
    "insert into MessageSources (MessageDestinationID, AuthPassword) values (1, 'y')",
    "insert into UIDLData (MessageSourceID, UIDL) values (1, 'uidl-1')",
    "insert into PersonalData (ContactID, PersonalDataTypeID, DataValue) values (1, 1, 'carl@example.com')",
    "insert into OfficeHours (TypeID, ActualID, DayID) values (0, 0, 1)",
    "insert into RoutingRules (AssignToAgent, AssignToAgentEnable) values (0, 1)",
    "insert into TicketPriorities (Name) values ('Normal')",
    "insert into Tickets (PriorityID, TicketStateID, OwnerID, IsDeleted, TicketBoxID) values (1, 1, 1, 0, 1)",
    "insert into InboundMessages (TicketID, IsDeleted) values (1, 0)",
    "insert into OutboundMessages (TicketID, IsDeleted) values (1, 0)",
    "insert into TicketHistory (TicketID, AgentID, TicketActionID, ID1, ID2) values (1, 1, 1, 0, 0)",
    "SET IDENTITY_INSERT ObjectTypes ON insert into ObjectTypes (ObjectTypeID, Description) values (11, 'VOIP') SET "
    "IDENTITY_INSERT ObjectTypes OFF",
    // Object 40 is the VOIP object (type 11, no actual row); object 41 another one.
    "SET IDENTITY_INSERT Objects ON insert into Objects (ObjectID, ActualID, ObjectTypeID, BuiltIn, UseDefaultRights) "
    "values (40, 0, 11, 1, 0) insert into Objects (ObjectID, ActualID, ObjectTypeID, BuiltIn, UseDefaultRights) values "
    "(41, 3, 11, 1, 0) SET IDENTITY_INSERT Objects OFF",
    "insert into AccessControl (AgentID, GroupID, AccessLevel, ObjectID) values (0, 1, 0, 40)",
    "insert into AccessControl (AgentID, GroupID, AccessLevel, ObjectID) values (0, 2, 0, 40)",
    "insert into AccessControl (AgentID, GroupID, AccessLevel, ObjectID) values (0, 1, 0, 41)",
    "SET IDENTITY_INSERT ServerParameters ON insert into ServerParameters (ServerParameterID, Description, DataValue) "
    "values (24, 'Database Version', '5.1.0.0') SET IDENTITY_INSERT ServerParameters OFF",
};

// The statement that sets server parameter 1, the database maintenance setting.
std::string MaintenanceRow(const std::string& literal) {
  return "SET IDENTITY_INSERT ServerParameters ON insert into ServerParameters (ServerParameterID, Description, "
         "DataValue) values (1, 'Database Maintenance', " +
         literal + ") SET IDENTITY_INSERT ServerParameters OFF";
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class Releases6 : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::vector<std::string> fixture = ProductSchema1000();
    for (const auto& statement : fixture) install.scenario().Setup(statement);
    for (const auto& statement : kMadeUpTo5100) {
      if (FixtureCreates(fixture, statement)) continue;
      install.scenario().Setup(statement);
    }
    install.registry().SetString("dbVersion", "5.1.0.0");
  }
  void TearDown() override { LastObjectID = 0; }

  // Whether the fixture creates the table that `statement` creates.
  static bool FixtureCreates(const std::vector<std::string>& fixture, const std::string& statement) {
    if (!statement.starts_with("create table ")) return false;
    const std::string head = statement.substr(0, statement.find(" (") + 2);
    return std::any_of(fixture.begin(), fixture.end(), [&](const std::string& s) { return s.starts_with(head); });
  }

  // Runs the driver over `chain` from release `from` as one run of the program would.
  int Upgrade(const std::string& from, std::span<const ReleaseStep> chain = Steps6()) {
    InProcessRun r = UpgradeInProcess(install, from, chain);
    console = r.console;
    log = r.log;
    registry = r.registry;
    transcript = r.transcript;
    return r.exit_code;
  }

  int SessionConnection() const { return transcript.Events("connect").at(1).connection; }
  std::vector<std::string> SessionTexts() const { return transcript.Texts(SessionConnection()); }
  std::vector<ExecCall> SessionCalls() const { return transcript.Execs(SessionConnection()); }

  std::string Value(const std::string& sql) const { return install.data()->Value(sql); }
  std::vector<std::string> Column(const std::string& sql) const {
    std::vector<std::string> values;
    for (const auto& row : install.data()->Query(sql)) values.push_back(row[0] ? *row[0] : "NULL");
    return values;
  }
  bool HasColumn(const std::string& table, const std::string& column) const {
    return Value("select count(*) from pragma_table_info('" + table + "') where name = '" + column + "'") == "1";
  }
  std::vector<std::string> Failed() const {
    std::vector<std::string> failed;
    for (const auto& call : transcript.Execs()) {
      if (call.Failed()) failed.push_back(call.text);
    }
    return failed;
  }

  Installation install;
  std::string console, log, registry;
  TranscriptLog transcript;
};

std::string Record(const std::string& release) {
  return "update ServerParameters set DataValue = '" + release + "' where ServerParameterId = 24";
}

constexpr const char* kReadMaintenance = "SELECT DataValue FROM ServerParameters WHERE ServerParameterID=1";
constexpr const char* kConvertMaintenance =
    "UPDATE ServerParameters SET DataValue='SU:MO:TU:WE:TH:FR:SA' WHERE ServerParameterID=1";
constexpr const char* kIxIsDeleted = "CREATE INDEX IX_IsDeleted ON InboundMessages(IsDeleted,DateReceived)";
constexpr const char* kIxTicketStateId =
    "CREATE INDEX IX_TicketStateID ON Tickets(TicketStateID,IsDeleted,TicketCategoryID)";
constexpr const char* kAccessControl =
    "UPDATE AccessControl SET AccessLevel=4 WHERE ObjectID=(SELECT TOP 1 ObjectID FROM Objects WHERE ObjectTypeID=11 "
    "AND ActualID=0) AND GroupID=1";

TEST_F(Releases6, From5100TheSixReleasesRunInOneTransactionAndReach6501) {
  install.scenario().Setup(MaintenanceRow("'1'"));
  ASSERT_EQ(0, Upgrade("5.1.0.0")) << log;
  EXPECT_EQ(std::vector<std::string>{}, Failed());
  EXPECT_TRUE(transcript.InsideOneTransaction(
      SessionConnection(),
      {"begin transaction",
       "ALTER TABLE RoutingRules ADD QuoteOriginal bit NOT NULL DEFAULT (0)",
       "ALTER TABLE Agents ADD StatusText varchar(125) NOT NULL DEFAULT ('Offline')",
       "ALTER TABLE Agents ADD OooText varchar(125) NOT NULL DEFAULT ('Out of Office')",
       "SET IDENTITY_INSERT ServerParameters ON INSERT INTO ServerParameters (ServerParameterID,Description,DataValue) "
       "VALUES (96,'Session Timeout','30') INSERT INTO ServerParameters (ServerParameterID,Description,DataValue) "
       "VALUES (97,'Session Keep Alive','1') INSERT INTO ServerParameters (ServerParameterID,Description,DataValue) "
       "VALUES (98,'Deny Ticket Assignment Online','0') INSERT INTO ServerParameters "
       "(ServerParameterID,Description,DataValue) VALUES (99,'Deny Ticket Assignment Away','0') INSERT INTO "
       "ServerParameters (ServerParameterID,Description,DataValue) VALUES (100,'Deny Ticket Assignment Not "
       "Avail','0') INSERT INTO ServerParameters (ServerParameterID,Description,DataValue) VALUES (101,'Deny Ticket "
       "Assignment Offline','0') INSERT INTO ServerParameters (ServerParameterID,Description,DataValue) VALUES "
       "(102,'Deny Ticket Assignment Out of Office','0') INSERT INTO ServerParameters "
       "(ServerParameterID,Description,DataValue) VALUES (103,'Allow Ticket Assignment Administrator','1') INSERT "
       "INTO ServerParameters (ServerParameterID,Description,DataValue) VALUES (104,'Allow Ticket Ownership "
       "Agent','1') INSERT INTO ServerParameters (ServerParameterID,Description,DataValue) VALUES (105,'Default "
       "Routing Rule Deny Online','0') INSERT INTO ServerParameters (ServerParameterID,Description,DataValue) VALUES "
       "(106,'Default Routing Rule Deny Away','0') INSERT INTO ServerParameters "
       "(ServerParameterID,Description,DataValue) VALUES (107,'Default Routing Rule Deny Not Avail','0') INSERT INTO "
       "ServerParameters (ServerParameterID,Description,DataValue) VALUES (108,'Default Routing Rule Deny "
       "Offline','0') INSERT INTO ServerParameters (ServerParameterID,Description,DataValue) VALUES (109,'Default "
       "Routing Rule Deny Out of Office','0') INSERT INTO ServerParameters (ServerParameterID,Description,DataValue) "
       "VALUES (110,'Agent Activity Ticket Message Copied','0') INSERT INTO ServerParameters "
       "(ServerParameterID,Description,DataValue) VALUES (111,'Agent Activity Ticket Merged','0') INSERT INTO "
       "ServerParameters (ServerParameterID,Description,DataValue) VALUES (112,'Agent Activity Ticket Message "
       "Saved','0') INSERT INTO ServerParameters (ServerParameterID,Description,DataValue) VALUES (113,'Agent "
       "Activity Ticket Link Created','0') INSERT INTO ServerParameters (ServerParameterID,Description,DataValue) "
       "VALUES (114,'Agent Activity Ticket Link Deleted','0') INSERT INTO ServerParameters "
       "(ServerParameterID,Description,DataValue) VALUES (115,'Agent Activity Ticket Linked','0') INSERT INTO "
       "ServerParameters (ServerParameterID,Description,DataValue) VALUES (116,'Agent Activity Ticket "
       "Unlinked','0') SET IDENTITY_INSERT ServerParameters OFF",
       "CREATE TABLE TicketLinks (TicketLinkID int IDENTITY (1, 1) NOT NULL, LinkName varchar(50) NOT NULL, "
       "DateCreated datetime NOT NULL CONSTRAINT DF_TicketLinks_DateCreated DEFAULT (getdate()), OwnerID int NOT NULL "
       "CONSTRAINT DF_TicketLinks_OwnerID DEFAULT (0), IsDeleted int NOT NULL CONSTRAINT DF_TicketLinks_IsDeleted "
       "DEFAULT (0), CONSTRAINT PK_TicketLinks PRIMARY KEY CLUSTERED (TicketLinkID))",
       "ALTER TABLE TicketBoxes ADD TicketLink INT DEFAULT 0 NOT NULL",
       "SET IDENTITY_INSERT TicketActions ON INSERT INTO TicketActions (TicketActionID,Description) VALUES "
       "(20,'Ticket linked') INSERT INTO TicketActions (TicketActionID,Description) VALUES (21,'Ticket unlinked') SET "
       "IDENTITY_INSERT TicketActions OFF",
       "ALTER TABLE TicketHistory ADD DataValue VARCHAR(50) DEFAULT '' NOT NULL",
       Record("6.0.0.0"),
       "SET IDENTITY_INSERT ServerParameters ON INSERT INTO ServerParameters (ServerParameterID,Description,DataValue) "
       "VALUES (117,'Date Entry Format','0') SET IDENTITY_INSERT ServerParameters OFF",
       "ALTER TABLE OutboundMessages ADD MultiMail INT DEFAULT 0 NOT NULL",
       Record("6.0.0.1"),
       "ALTER TABLE TicketFields ADD TicketFieldTypeID INT DEFAULT 1 NOT NULL",
       "CREATE TABLE [dbo].[TicketFieldTypes]( [TicketFieldTypeID] [int] IDENTITY(1,1) NOT NULL, [Description] "
       "[varchar](50) NOT NULL, CONSTRAINT [PK_TicketFieldTypes] PRIMARY KEY CLUSTERED ([TicketFieldTypeID])) ",
       "SET IDENTITY_INSERT TicketFieldTypes ON INSERT INTO TicketFieldTypes (TicketFieldTypeID,Description) VALUES "
       "(1,'Text') INSERT INTO TicketFieldTypes (TicketFieldTypeID,Description) VALUES (2,'CheckBox') INSERT INTO "
       "TicketFieldTypes (TicketFieldTypeID,Description) VALUES (3,'Select') SET IDENTITY_INSERT TicketFieldTypes OFF",
       "ALTER TABLE TicketBoxes ADD RequireTC int NOT NULL DEFAULT (0) ALTER TABLE TicketBoxes ADD ReplyToEmailAddress "
       "varchar(255) NOT NULL DEFAULT ('') ALTER TABLE TicketBoxes ADD ReturnPathEmailAddress varchar(255) NOT NULL "
       "DEFAULT ('')",
       "ALTER TABLE MessageSources ADD DupMsg INT DEFAULT 0 NOT NULL ALTER TABLE MessageSources ADD LeaveCopiesDays "
       "INT DEFAULT 0 NOT NULL",
       "ALTER TABLE UIDLData ADD UIDLDate DATETIME DEFAULT (GetDate()) NOT NULL",
       "ALTER TABLE PersonalData ADD StatusID INT DEFAULT 0 NOT NULL ALTER TABLE PersonalData ADD StatusDate DATETIME "
       "DEFAULT (GetDate()) NOT NULL",
       "CREATE TABLE Bypass (BypassID int IDENTITY (1, 1) NOT NULL, BypassTypeID int NOT NULL CONSTRAINT "
       "DF_Bypass_BypassTypeID DEFAULT (0), BypassValue varchar(255) NOT NULL CONSTRAINT DF_Bypass_BypassValue "
       "DEFAULT (''), DateCreated datetime NOT NULL CONSTRAINT DF_Bypass_DateCreated DEFAULT (getdate()), CONSTRAINT "
       "PK_Bypass PRIMARY KEY CLUSTERED (BypassID))",
       Record("6.1.0.0"),
       "ALTER TABLE OfficeHours ADD Description VARCHAR(255) DEFAULT ('') NOT NULL ALTER TABLE OfficeHours ADD "
       "TimeStart DATETIME ALTER TABLE OfficeHours ADD TimeEnd DATETIME",
       Record("6.1.0.2"),
       "CREATE TABLE SessionMonitorQueue (QueueID int IDENTITY (1, 1) NOT NULL, ServerID int NOT NULL CONSTRAINT "
       "DF_SessionMonitorQueue_ServerID DEFAULT (0), ProcessID int NOT NULL CONSTRAINT "
       "DF_SessionMonitorQueue_ProcessID DEFAULT (0), ActionID int NOT NULL CONSTRAINT DF_SessionMonitorQueue_ActionID "
       "DEFAULT (0), TargetID int NOT NULL CONSTRAINT DF_SessionMonitorQueue_TargetID DEFAULT (0), CONSTRAINT "
       "PK_SessionMonitorQueue PRIMARY KEY CLUSTERED (QueueID))",
       "UPDATE ObjectTypes SET Description='Draft Message' WHERE ObjectTypeID=11", kAccessControl, kReadMaintenance,
       kConvertMaintenance, kIxIsDeleted, kIxTicketStateId, Record("6.5.0.0"),
       "ALTER TABLE MessageSources ADD DateFilters INT DEFAULT 0 NOT NULL",
       "CREATE TABLE Email (EmailID int IDENTITY (1, 1) NOT NULL, EmailTypeID int NOT NULL CONSTRAINT "
       "DF_Email_EmailTypeID DEFAULT (0), EmailValue varchar(255) NOT NULL CONSTRAINT DF_Email_EmailValue DEFAULT (''), "
       "DateCreated datetime NOT NULL CONSTRAINT DF_Email_DateCreated DEFAULT (getdate()), CONSTRAINT PK_Email PRIMARY "
       "KEY CLUSTERED (EmailID))",
       "SET IDENTITY_INSERT ServerParameters ON INSERT INTO ServerParameters (ServerParameterID,Description,DataValue) "
       "VALUES (139,'Allow Access During Archive','0') INSERT INTO ServerParameters "
       "(ServerParameterID,Description,DataValue) VALUES (140,'Archive Max Tickets','0') INSERT INTO ServerParameters "
       "(ServerParameterID,Description,DataValue) VALUES (141,'Character Set','0') INSERT INTO ServerParameters "
       "(ServerParameterID,Description,DataValue) VALUES (142,'Message Date','0') SET IDENTITY_INSERT "
       "ServerParameters OFF",
       Record("6.5.0.1")}));
  // The last statements: the record of 6.5.0.1, the commit, the repairs.
  const std::vector<std::string> texts = SessionTexts();
  const auto at = std::find(texts.begin(), texts.end(), Record("6.5.0.1"));
  ASSERT_NE(texts.end(), at);
  EXPECT_EQ((std::vector<std::string>{"select @@TRANCOUNT", "commit transaction"}), std::vector<std::string>(at + 1, at + 3));
  // The fifteen single columns, each after its own line, in the release's order.
  for (const char* line : {"Add QuoteOriginal column to RoutingRules table", "Alter Agents Table, add StatusID column",
                           "Alter Agents Table, add OooText column", "Convert DB Maintenance Setting",
                           "Create IX_TicketStateID Index on Tickets", "Create Email table",
                           "Database updated to version - 6.5.0.1"}) {
    EXPECT_TRUE(Has(log, std::string(line) + "\n")) << line;
  }

  // What the rows that were there get.
  EXPECT_EQ((std::vector<std::string>{"5 2 0 1 5 Offline Online Away Not Available Do Not Disturb Offline Out of Office",
                                      "5 2 0 1 5 Offline Online Away Not Available Do Not Disturb Offline Out of Office"}),
            Column("select StatusID || ' ' || AutoStatusTypeID || ' ' || AutoStatusMin || ' ' || LoginStatusID || ' ' "
                   "|| LogoutStatusID || ' ' || StatusText || ' ' || OnlineText || ' ' || AwayText || ' ' || "
                   "NotAvailText || ' ' || DndText || ' ' || OfflineText || ' ' || OooText from Agents order by AgentID"));
  EXPECT_EQ("1 Text", Value("select f.TicketFieldTypeID || ' ' || t.Description from TicketFields f join "
                            "TicketFieldTypes t on t.TicketFieldTypeID = f.TicketFieldTypeID"));
  EXPECT_EQ("1", Value("select count(*) from UIDLData where UIDLDate >= date('now', '-1 day')"));
  EXPECT_EQ("0 1", Value("select StatusID || ' ' || (StatusDate is not null) from PersonalData"));
  EXPECT_EQ("| NULL NULL", Value("select Description || '| ' || ifnull(TimeStart, 'NULL') || ' ' || ifnull(TimeEnd, "
                                 "'NULL') from OfficeHours"));
  EXPECT_EQ("0 0 0 0 0 0 0 0", Value("select QuoteOriginal || ' ' || DoNotAssign || ' ' || MultiMail || ' ' || "
                                     "SetOpenOwner || ' ' || OfficeHours || ' ' || (select ZipAttach || ' ' || DupMsg "
                                     "|| ' ' || DateFilters from MessageSources) from RoutingRules"));
  EXPECT_EQ("0 0  ", Value("select TicketLink || ' ' || RequireTC || ' ' || ReplyToEmailAddress || ' ' || "
                           "ReturnPathEmailAddress from TicketBoxes"));
  EXPECT_EQ("''", Value("select quote(DataValue) from TicketHistory"));
  EXPECT_EQ("Draft Message", Value("select Description from ObjectTypes where ObjectTypeID = 11"));
  // Only the group 1 entry of the VOIP object without an actual row becomes 4.
  EXPECT_EQ((std::vector<std::string>{"1 40 4", "2 40 0", "1 41 0"}),
            Column("select GroupID || ' ' || ObjectID || ' ' || AccessLevel from AccessControl where ObjectID in (40, 41) "
                   "order by AccessControlID"));
  EXPECT_EQ("SU:MO:TU:WE:TH:FR:SA", Value("select DataValue from ServerParameters where ServerParameterID = 1"));

  // The seed rows.
  EXPECT_EQ("47", Value("select count(*) from ServerParameters where ServerParameterID between 96 and 142"));
  EXPECT_EQ("Date Entry Format", Value("select Description from ServerParameters where ServerParameterID = 117"));
  EXPECT_EQ("", Value("select DataValue from ServerParameters where ServerParameterID = 126"));
  EXPECT_EQ("32", Value("select DataValue from ServerParameters where ServerParameterID = 138"));
  EXPECT_EQ((std::vector<std::string>{"20 Ticket linked", "21 Ticket unlinked"}),
            Column("select TicketActionID || ' ' || Description from TicketActions order by 1"));
  EXPECT_EQ((std::vector<std::string>{"26 Created Link", "27 Deleted Link", "28 Ticket Linked", "29 Ticket Unlinked",
                                      "30 Changed TicketCategory", "31 Changed TicketField"}),
            Column("select AgentActivityID || ' ' || Description from AgentActivities order by 1"));
  for (const char* table : {"TicketLinks", "TicketLinksTicket", "ContactGroups", "ContactGrouping", "TicketFieldTypes",
                            "TicketFieldOptions", "MessageTracking", "Bypass", "AgentSessions", "BrowserSessions",
                            "SessionMonitors", "SessionMonitorQueue", "Email"}) {
    EXPECT_TRUE(install.data()->HasTable(table)) << table;
  }
  EXPECT_EQ("6.5.0.1", Value("select DataValue from ServerParameters where ServerParameterID = 24"));
  EXPECT_TRUE(Has(registry, "\"dbVersion\"=\"6.5.0.1\"")) << registry;

  // The tables, columns, defaults, keys and indexes as the release notes list them.
  EXPECT_EQ(std::vector<std::string>{},
            CompareSchema(ExpectedSchema({"releases-6.0-6.5.txt"}), ReadStandinSchema(install.database_path())));
}

// Server parameter 1 before 6.5.0.0: a number where 1 means on. `stored` is
// the value's literal in the row, or nothing for a database without the row.
struct MaintenanceCase {
  const char* name;
  std::optional<std::string> stored;
  const char* after;  // the value after the run ("" for no row)
};

class MaintenanceSetting : public Releases6, public ::testing::WithParamInterface<MaintenanceCase> {};

// The setting is read on the update session inside the upgrade's transaction;
// only a value that reads as the integer 1 becomes every day of the week.
TEST_P(MaintenanceSetting, OnlyTheFlagOneBecomesEveryDay) {
  const MaintenanceCase& c = GetParam();
  // The column admits NULL in the databases where the case arises.
  install.scenario().Setup("alter table ServerParameters alter column DataValue varchar(255) null");
  if (c.stored) install.scenario().Setup(MaintenanceRow(*c.stored));
  ASSERT_EQ(0, Upgrade("6.1.0.2")) << log;
  EXPECT_EQ(c.after, Value("select DataValue from ServerParameters where ServerParameterID = 1"));
  const std::vector<ExecCall> calls = SessionCalls();
  const auto read = std::find_if(calls.begin(), calls.end(), [](const ExecCall& e) { return e.text == kReadMaintenance; });
  ASSERT_NE(calls.end(), read);
  EXPECT_FALSE(read->Failed());
  EXPECT_EQ(1, read->trancount()) << "read inside the upgrade's transaction";
  const bool converted = std::any_of(calls.begin(), calls.end(), [](const ExecCall& e) { return e.text == kConvertMaintenance; });
  EXPECT_EQ(std::string(c.after) == "SU:MO:TU:WE:TH:FR:SA" && c.stored != "'SU:MO:TU:WE:TH:FR:SA'", converted);
  // Nothing else reads the row: the shared connection sent only the run lock
  // and its checks before the final write of dbVersion and the final commit.
  EXPECT_EQ((std::vector<std::string>{plat::ToUtf8(kRunLockStatement), plat::ToUtf8(kRunLockModeStatement),
                                      plat::ToUtf8(kRunLockModeStatement)}),
            transcript.Texts(transcript.Events("connect").at(0).connection));
  EXPECT_TRUE(Has(registry, "\"dbVersion\"=\"6.5.0.1\""));
}

INSTANTIATE_TEST_SUITE_P(
    StoredValues, MaintenanceSetting,
    ::testing::Values(MaintenanceCase{"One", "'1'", "SU:MO:TU:WE:TH:FR:SA"},
                      MaintenanceCase{"LeadingBlank", "' 1'", "SU:MO:TU:WE:TH:FR:SA"},
                      MaintenanceCase{"TrailingBlank", "'1 '", "SU:MO:TU:WE:TH:FR:SA"},
                      MaintenanceCase{"LeadingZero", "'01'", "SU:MO:TU:WE:TH:FR:SA"},
                      MaintenanceCase{"PlusSign", "'+1'", "SU:MO:TU:WE:TH:FR:SA"},
                      MaintenanceCase{"Zero", "'0'", "0"}, MaintenanceCase{"Ten", "'10'", "10"},
                      MaintenanceCase{"MinusOne", "'-1'", "-1"}, MaintenanceCase{"Decimal", "'1.0'", "1.0"},
                      MaintenanceCase{"NoNumber", "'abc'", "abc"}, MaintenanceCase{"Empty", "''", ""},
                      MaintenanceCase{"Null", "NULL", "NULL"},
                      MaintenanceCase{"WeekdaysAlready", "'MO:WE:FR'", "MO:WE:FR"},
                      MaintenanceCase{"EveryDayAlready", "'SU:MO:TU:WE:TH:FR:SA'", "SU:MO:TU:WE:TH:FR:SA"},
                      MaintenanceCase{"NoRow", std::nullopt, ""}),
    [](const ::testing::TestParamInfo<MaintenanceCase>& p) { return std::string(p.param.name); });

// A failure of the read is a failed statement of the upgrade: rolled back, exit 4.
TEST_F(Releases6, AFailedReadOfTheMaintenanceSettingEndsTheRunWithARollback) {
  install.scenario().Setup(MaintenanceRow("'1'")).Rule(
      std::string("match = exact \"") + kReadMaintenance +
      "\"\nanswer = error HYT00 1222 \"Lock request time out period exceeded.\"");
  EXPECT_EQ(4, Upgrade("6.1.0.2"));
  const std::vector<std::string> texts = SessionTexts();
  const auto at = std::find(texts.begin(), texts.end(), kReadMaintenance);
  ASSERT_NE(texts.end(), at);
  EXPECT_EQ((std::vector<std::string>{"select @@TRANCOUNT", "rollback transaction"}),
            std::vector<std::string>(at + 1, texts.end()));
  EXPECT_TRUE(Has(log, "Lock request time out period exceeded.")) << log;
  EXPECT_EQ("1", Value("select DataValue from ServerParameters where ServerParameterID = 1"));
  EXPECT_FALSE(install.data()->HasTable("AgentSessions"));
  EXPECT_TRUE(Has(registry, "\"dbVersion\"=\"6.1.0.2\""));
}

struct IndexCase {
  const char* name;
  const char* existing;  // set-up that creates the index beforehand ("" for none)
  const char* rule;      // a fault on the index statement ("" for none)
  int exit_code;
};

class ReleaseIndexes : public Releases6, public ::testing::WithParamInterface<IndexCase> {};

// The two indexes of 6.5.0.0 may exist already: 1913 counts as done, any
// other failure ends the run with a rollback.
TEST_P(ReleaseIndexes, OnlyAnExistingIndexIsTolerated) {
  const IndexCase& c = GetParam();
  if (*c.existing) install.scenario().Setup(c.existing);
  if (*c.rule) install.scenario().Rule(c.rule);
  EXPECT_EQ(c.exit_code, Upgrade("6.1.0.2")) << log;
  std::vector<std::string> failures;
  for (const ExecCall& call : SessionCalls()) {
    if (call.Failed()) failures.push_back(call.text + " " + call.results[0].Field("native"));
  }
  if (c.exit_code == 0) {
    EXPECT_EQ((std::vector<std::string>{std::string(*c.existing ? kIxIsDeleted : kIxTicketStateId) + " 1913"}),
              failures);
    EXPECT_EQ("6.5.0.1", Value("select DataValue from ServerParameters where ServerParameterID = 24"));
    EXPECT_TRUE(install.data()->HasTable("Email"));
  } else {
    EXPECT_EQ("rollback transaction", SessionTexts().back());
    EXPECT_FALSE(install.data()->HasTable("AgentSessions"));
    EXPECT_TRUE(Has(registry, "\"dbVersion\"=\"6.1.0.2\""));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ReleaseIndexes,
    ::testing::Values(
        IndexCase{"IsDeletedExists", "create index IX_IsDeleted on InboundMessages(IsDeleted)", "", 0},
        IndexCase{"TicketStateIdExists", "",
                  "match = exact \"CREATE INDEX IX_TicketStateID ON Tickets(TicketStateID,IsDeleted,TicketCategoryID)\"\n"
                  "answer = error 42S11 1913 \"The operation failed because an index or statistics with name "
                  "'IX_TicketStateID' already exists on table 'Tickets'.\"",
                  0},
        IndexCase{"LockTimeout", "",
                  "match = exact \"CREATE INDEX IX_IsDeleted ON InboundMessages(IsDeleted,DateReceived)\"\n"
                  "answer = error HYT00 1222 \"Lock request time out period exceeded.\"",
                  4}),
    [](const ::testing::TestParamInfo<IndexCase>& p) { return std::string(p.param.name); });

// The security update of object type 11 is not looked at: a failure of it
// leaves the run going, the transaction still open.
TEST_F(Releases6, AFailedObjectSecurityUpdateIsPassedOver) {
  install.scenario().Rule(std::string("match = exact \"") + kAccessControl +
                          "\"\nanswer = error HYT00 1222 \"Lock request time out period exceeded.\"");
  ASSERT_EQ(0, Upgrade("6.1.0.2")) << log;
  EXPECT_EQ(std::vector<std::string>{kAccessControl}, Failed());
  EXPECT_TRUE(transcript.InsideOneTransaction(SessionConnection(), {kAccessControl, kReadMaintenance, Record("6.5.0.1")}));
  EXPECT_EQ("0", Value("select AccessLevel from AccessControl where ObjectID = 40 and GroupID = 1"));
  EXPECT_EQ("Draft Message", Value("select Description from ObjectTypes where ObjectTypeID = 11"));
}

// A failure in the last release undoes all six: they share one transaction.
TEST_F(Releases6, AFailureInTheLastReleaseUndoesAllSix) {
  install.scenario().Rule(
      "match = prefix \"CREATE TABLE Email \"\nanswer = error HYT00 1222 \"Lock request time out period exceeded.\"");
  EXPECT_EQ(4, Upgrade("5.1.0.0"));
  EXPECT_EQ("rollback transaction", SessionTexts().back());
  EXPECT_FALSE(HasColumn("Agents", "StatusID"));
  EXPECT_FALSE(install.data()->HasTable("TicketLinks"));
  EXPECT_FALSE(HasColumn("MessageSources", "DateFilters"));
  EXPECT_EQ("5.1.0.0", Value("select DataValue from ServerParameters where ServerParameterID = 24"));
  EXPECT_TRUE(Has(registry, "\"dbVersion\"=\"5.1.0.0\""));
  EXPECT_FALSE(Has(log, "Database updated to version - 6.5.0.1"));
}

// The built program, as an administrator runs it.
class Releases6Program : public Releases6 {
 protected:
  RunResult RunProgram(const std::string& from) {
    // The database's own record says the same release, as an installation's does.
    install.scenario().Setup(Record(from));
    install.registry()
        .SetString("dbVersion", from)
        .SetString("DBLogin", install.ConnectionString())
        .SetString("DBType", "MSSQL");
    return install.Run({});
  }
};

// A database recorded at 6.5.0.0 runs step 44 alone, then the finish.
TEST_F(Releases6Program, From6500OnlyTheLastReleaseRuns) {
  const RunResult r = RunProgram("6.5.0.0");
  ASSERT_EQ(0, r.exit_code) << r.console << r.errors;
  const TranscriptLog t = install.transcript();
  std::vector<std::string> changes;  // the run lock's checks before the final write and commit left out
  for (const std::string& text : t.Texts()) {
    if (text != "select @@TRANCOUNT" && text != plat::ToUtf8(kRunLockModeStatement)) changes.push_back(text);
  }
  const std::vector<std::string> tail(changes.end() - 7, changes.end());
  EXPECT_EQ("begin transaction", *(changes.end() - 8));
  EXPECT_EQ("ALTER TABLE MessageSources ADD DateFilters INT DEFAULT 0 NOT NULL", tail[0]);
  EXPECT_EQ(Record("6.5.0.1"), tail[3]);
  EXPECT_EQ("commit transaction", tail[4]);
  EXPECT_TRUE(tail[5].starts_with("IF COL_LENGTH('TicketBoxes','UnreadMode') IS NULL"));
  EXPECT_TRUE(tail[6].starts_with("IF COL_LENGTH('TicketBoxes','FromFormat') IS NULL"));
  EXPECT_FALSE(Has(r.console, "Begin updating DB to v6.5.0.0"));
  EXPECT_TRUE(Has(r.console, "Finished updating DB to v6.5.0.1"));
  EXPECT_TRUE(Has(r.console, "Update Successful"));
  EXPECT_TRUE(Has(r.registry, "\"dbVersion\"=\"6.5.0.1\""));
  EXPECT_TRUE(HasColumn("MessageSources", "DateFilters"));
  EXPECT_TRUE(HasColumn("TicketBoxes", "UnreadMode"));
  EXPECT_TRUE(HasColumn("TicketBoxes", "FromFormat"));
  EXPECT_EQ("4", Value("select count(*) from ServerParameters where ServerParameterID between 139 and 142"));
}

// At 6.5.0.1 the gate ends the run before anything reaches the database.
TEST_F(Releases6Program, At6501NothingIsSent) {
  const RunResult r = RunProgram("6.5.0.1");
  EXPECT_EQ(100, r.exit_code) << r.console << r.errors;
  // The run lock and the read of the database's record only, on the shared connection.
  EXPECT_EQ((std::vector<std::string>{plat::ToUtf8(kRunLockStatement), plat::ToUtf8(kRecordWaitStatement),
                                      plat::ToUtf8(kRecordReadStatement), plat::ToUtf8(kRecordWaitEndStatement)}),
            install.transcript().Texts());
  EXPECT_EQ(1u, install.transcript().Events("connect").size());
  EXPECT_TRUE(Has(r.registry, "\"dbVersion\"=\"6.5.0.1\""));
}

// From 5.1.0.0 the built program carries the six releases and commits once.
TEST_F(Releases6Program, From5100TheProgramReaches6501) {
  install.scenario().Setup(MaintenanceRow("'1'"));
  const RunResult r = RunProgram("5.1.0.0");
  ASSERT_EQ(0, r.exit_code) << r.console << r.errors;
  const TranscriptLog t = install.transcript();
  std::vector<std::string> transaction;
  for (const std::string& text : t.Texts()) {
    if (text.ends_with(" transaction")) transaction.push_back(text);
  }
  EXPECT_EQ((std::vector<std::string>{"begin transaction", "commit transaction"}), transaction);
  for (const char* release : {"6.0.0.0", "6.0.0.1", "6.1.0.0", "6.1.0.2", "6.5.0.0", "6.5.0.1"}) {
    EXPECT_TRUE(Has(r.console, std::string("Finished updating DB to v") + release)) << release;
  }
  EXPECT_EQ("6.5.0.1", Value("select DataValue from ServerParameters where ServerParameterID = 24"));
  EXPECT_EQ("SU:MO:TU:WE:TH:FR:SA", Value("select DataValue from ServerParameters where ServerParameterID = 1"));
  EXPECT_TRUE(Has(r.registry, "\"dbVersion\"=\"6.5.0.1\""));
}

}  // namespace
