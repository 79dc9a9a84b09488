// Releases 4.0.0.0 to 5.1.0.0 run by the migration driver on the stand-in, with
// the shared query object on its own connection beside the update session, as
// the run sequence sets them up: the statements in one transaction, the seed
// rows and paths, the tolerated failures, the split of the packed ticket box
// setting, the preference objects with their access, and what a failure leaves.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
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
#include "tests/support/InProcessUpgrade.h"
#include "tests/support/Installation.h"
#include "tests/support/ProductSchema.h"

using namespace testing_support;

namespace {

constexpr const char* kResource4 = "Updating Database version in ServerParameters table";

// Steps 25 (3.8.0.0 to 4.0.0.0) to 38 (5.0.3.0 to 5.1.0.0) of the product's chain.
std::span<const ReleaseStep> Steps4To51() { return ProductReleaseChain().subspan(24, 14); }

// What releases 1.0.1.0 to 3.8.0.0 made that releases 4.0.0.0 to 5.1.0.0
// touch, with a little data: a database recorded at 3.8.0.0.
const std::vector<std::string> kMadeUpTo3800 = {
    // The 1.0.0.0 schema's own forms of these tables give way to their 3.8.0.0 forms.
    "drop table TicketStates",
    "drop table ContactNotes",
    "drop table Objects",
    "drop table AccessControl",
    "create table Archives (ArchiveID int identity(1,1) primary key, DateCreated datetime null, Purged tinyint not "
    "null default 0, ArcFilePath varchar(255) not null, InMsgRecords int not null default 0)",
    "create table TicketActions (TicketActionID int identity(1,1) primary key, Description varchar(255) not null)",
    "SET IDENTITY_INSERT TicketActions ON insert into TicketActions (TicketActionID, Description) values (14, "
    "'Ticket category changed') SET IDENTITY_INSERT TicketActions OFF",
    "create table TicketStates (TicketStateID int identity(1,1) primary key, Description varchar(50) not null, "
    "HTMLColorName varchar(50) not null)",
    "create table AgentActivities (AgentActivityID int identity(1,1) not null primary key, Description varchar(50) "
    "not null default '')",
    "insert into AgentActivities (Description) values ('Logged In')",
    "create table AgentActivityLog (AgentActivityID int identity(1,1) not null primary key, AgentID int not null "
    "default 0, ActivityID int not null default 0, ActivityDate datetime not null default getdate(), ID1 int not "
    "null default 0)",
    "create table TicketFieldsTicket (TicketFieldsTicketID int identity(1,1) not null primary key, TicketID int not "
    "null default 0, TicketFieldID int not null default 0, DataValue varchar(255) not null default '')",
    "create table MatchTextP (MatchID int identity(1,1) not null primary key, ProcessingRuleID int not null default "
    "0, MatchText text not null)",
    "create table AutoResponses (AutoResponseID int identity(1,1) primary key, Description varchar(255) not null "
    "default '')",
    "create table ReportStandard (StandardReportID int identity(1,1) primary key, Description varchar(50) not null "
    "default '')",
    "SET IDENTITY_INSERT ReportStandard ON insert into ReportStandard (StandardReportID, Description) values (7, "
    "'Outbound By Agent') insert into ReportStandard (StandardReportID, Description) values (8, 'Outbound By "
    "Category') SET IDENTITY_INSERT ReportStandard OFF",
    "create table Contacts (ContactID int identity(1,1) primary key, Name varchar(50) not null)",
    "create table ContactNotes (ContactNoteID int identity(1,1) primary key, ContactID int not null, AgentID int not "
    "null, Note text null, constraint FK_ContactNoteContacts foreign key (ContactID) references Contacts(ContactID))",
    "create table Objects (ObjectID int identity(1,1) primary key, ActualID int not null, ObjectTypeID int not null, "
    "BuiltIn bit not null, UseDefaultRights bit not null, DateCreated datetime not null default getdate())",
    "create table AccessControl (AccessControlID int identity(1,1) primary key, AgentID int not null, GroupID int "
    "not null, AccessLevel int not null, ObjectID int not null)",
    "alter table PersonalDataTypes alter column TypeName varchar(64) not null",
    "SET IDENTITY_INSERT Objects ON insert into Objects (ObjectID, ActualID, ObjectTypeID, BuiltIn, UseDefaultRights) "
    "values (1, 1, 1, 0, 1) insert into Objects (ObjectID, ActualID, ObjectTypeID, BuiltIn, UseDefaultRights) values "
    "(40, 0, 11, 1, 0) SET IDENTITY_INSERT Objects OFF",
    "SET IDENTITY_INSERT ServerParameters ON insert into ServerParameters (ServerParameterID, Description, DataValue) "
    "values (24, 'Database Version', '3.8.0.0') SET IDENTITY_INSERT ServerParameters OFF",
    "insert into Agents (Name) values ('ann')",
    "insert into MessageDestinations (AuthPass) values ('x')",
    "insert into MessageSources (MessageDestinationID, AuthPassword) values (1, 'y')",
    "insert into MessageSources (MessageDestinationID, AuthPassword) values (1, 'z')",
    "insert into RoutingRules (AssignToAgent, AssignToAgentEnable) values (0, 1)",
    "insert into AutoResponses (Description) values ('Thanks')",
    "insert into Contacts (Name) values ('Carl')",
    "insert into ContactNotes (ContactID, AgentID, Note) values (1, 1, 'prefers e-mail')",
    "insert into PersonalDataTypes (TypeName, BuiltIn) values ('E-Mail', 1)",
    "insert into InboundMessages (TicketID, IsDeleted) values (1, 0)",
    "insert into OutboundMessages (TicketID, IsDeleted) values (1, 0)",
};

class Releases4To51 : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& statement : ProductSchema1000()) install.scenario().Setup(statement);
    for (const auto& statement : kMadeUpTo3800) install.scenario().Setup(statement);
    install.registry().SetString("dbVersion", "3.8.0.0");
  }
  void TearDown() override { LastObjectID = 0; }

  void Setup(const std::vector<std::string>& statements) {
    for (const auto& statement : statements) install.scenario().Setup(statement);
  }

  // Runs the driver over `chain` from release `from` as one run of the program
  // would: the shared query object connects first, then the update session.
  int Upgrade(const std::string& from, std::span<const ReleaseStep> chain = Steps4To51()) {
    InProcessRun run = UpgradeInProcess(install, from, chain);
    console = std::move(run.console);
    log = std::move(run.log);
    registry = std::move(run.registry);
    transcript = std::move(run.transcript);
    return run.exit_code;
  }

  int SessionConnection() const { return transcript.Events("connect").at(1).connection; }
  std::vector<std::string> SessionTexts() const { return transcript.Texts(SessionConnection()); }

  std::string Value(const std::string& sql) const { return install.data()->Value(sql); }
  std::vector<std::string> Column(const std::string& sql) const {
    std::vector<std::string> values;
    for (const auto& row : install.data()->Query(sql)) values.push_back(row[0] ? *row[0] : "NULL");
    return values;
  }
  bool HasColumn(const std::string& table, const std::string& column) const {
    return Value("select count(*) from pragma_table_info('" + table + "') where name = '" + column + "'") == "1";
  }
  bool HasIndex(const std::string& table, const std::string& index) const {
    return Value("select count(*) from sqlite_master where type = 'index' and name = '" + table + "." + index + "'") ==
           "1";
  }
  bool Has(const std::string& text, const std::string& part) const { return text.find(part) != std::string::npos; }

  // The run ended through the failure ending: the diagnostic logged, the
  // transaction rolled back last, nothing recorded.
  void ExpectRolledBack(const std::string& diagnostic) const {
    EXPECT_TRUE(Has(log, diagnostic)) << log;
    const std::vector<std::string> texts = SessionTexts();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ("rollback transaction", texts.back());
    EXPECT_TRUE(Has(registry, "\"dbVersion\"=\"3.8.0.0\""));
    EXPECT_EQ("3.8.0.0", Value("select DataValue from ServerParameters where ServerParameterID = 24"));
    EXPECT_FALSE(install.data()->HasTable("ServerTasks"));
  }

  Installation install;
  std::string console, log, registry;
  TranscriptLog transcript;
};

constexpr const char* kIxLogTime = "CREATE INDEX IX_LogTime on Log(LogTime,ServerID,LogEntryTypeID,LogSeverityID)";
constexpr const char* kIxServerId = "CREATE INDEX IX_ServerID on Log(ServerID,LogTime,LogEntryTypeID,LogSeverityID)";
constexpr const char* kNewMessageFormat = "ALTER TABLE Agents ADD NewMessageFormat BIT DEFAULT 0 NOT NULL";
constexpr const char* kMatchText = "ALTER TABLE MatchText ADD IsRegEx BIT DEFAULT 0 NOT NULL";
constexpr const char* kMatchTextP = "ALTER TABLE MatchTextP ADD IsRegEx BIT DEFAULT 0 NOT NULL";
constexpr const char* kDropIxTicketId =
    "IF EXISTS (SELECT * FROM sys.indexes WHERE object_id = OBJECT_ID(N'[TicketFieldsTicket]') AND name = "
    "N'IX_TicketID') DROP INDEX [IX_TicketID] ON [TicketFieldsTicket] WITH ( ONLINE = OFF )";
constexpr const char* kCreateIxTicketId = "CREATE INDEX IX_TicketID on TicketFieldsTicket(TicketID)";

std::string Record(const std::string& release) {
  return "update ServerParameters set DataValue = '" + release + "' where ServerParameterId = 24";
}

TEST_F(Releases4To51, From3800TheReleasesRunInOneTransactionAndReach5100) {
  ASSERT_EQ(0, Upgrade("3.8.0.0")) << log;
  EXPECT_TRUE(transcript.InsideOneTransaction(
      SessionConnection(),
      {"begin transaction",
       "SET IDENTITY_INSERT ServerParameters ON INSERT INTO ServerParameters (ServerParameterID,Description,DataValue) "
       "VALUES (69,'Database Logging','0') INSERT INTO ServerParameters (ServerParameterID,Description,DataValue) "
       "VALUES (70,'Delete Logs','7') INSERT INTO ServerParameters (ServerParameterID,Description,DataValue) VALUES "
       "(71,'Delete Backups','3') INSERT INTO ServerParameters (ServerParameterID,Description,DataValue) VALUES "
       "(72,'Master Server','1') INSERT INTO ServerParameters (ServerParameterID,Description,DataValue) VALUES "
       "(73,'Archive Path','C:\\Program Files\\Halbrook\\Corvane Tessaly\\Archive') INSERT INTO ServerParameters "
       "(ServerParameterID,Description,DataValue) VALUES (74,'Backup Path','C:\\Program Files\\Halbrook\\Corvane "
       "Tessaly\\Backup') INSERT INTO ServerParameters (ServerParameterID,Description,DataValue) VALUES (75,'Log "
       "Path','C:\\Program Files\\Halbrook\\Corvane Tessaly\\Logs') INSERT INTO ServerParameters "
       "(ServerParameterID,Description,DataValue) VALUES (76,'Next Maintenance High','') INSERT INTO "
       "ServerParameters (ServerParameterID,Description,DataValue) VALUES (77,'Next Maintenance Low','') INSERT INTO "
       "ServerParameters (ServerParameterID,Description,DataValue) VALUES (78,'Report Path','C:\\Program "
       "Files\\Halbrook\\Corvane Tessaly\\Reports') INSERT INTO ServerParameters "
       "(ServerParameterID,Description,DataValue) VALUES (79,'Inbound Attachment Folder','C:\\Program "
       "Files\\Halbrook\\Corvane Tessaly\\InboundAttach') INSERT INTO ServerParameters "
       "(ServerParameterID,Description,DataValue) VALUES (80,'Outbound Attachment Folder','C:\\Program "
       "Files\\Halbrook\\Corvane Tessaly\\OutboundAttach') INSERT INTO ServerParameters "
       "(ServerParameterID,Description,DataValue) VALUES (81,'Spool Folder','C:\\Program Files\\Halbrook\\Corvane "
       "Tessaly\\Spool') INSERT INTO ServerParameters (ServerParameterID,Description,DataValue) VALUES (82,'Temp "
       "Folder','C:\\Program Files\\Halbrook\\Corvane Tessaly\\Temp') INSERT INTO ServerParameters "
       "(ServerParameterID,Description,DataValue) VALUES (83,'Quarantine Folder','C:\\Program "
       "Files\\Halbrook\\Corvane Tessaly\\Quarantine') INSERT INTO ServerParameters "
       "(ServerParameterID,Description,DataValue) VALUES (84,'Agent Activity Ticket Message Revoke','1') INSERT INTO "
       "ServerParameters (ServerParameterID,Description,DataValue) VALUES (85,'Agent Activity Ticket Message "
       "Release','0') INSERT INTO ServerParameters (ServerParameterID,Description,DataValue) VALUES (86,'Agent "
       "Activity Ticket Message Return','0') INSERT INTO ServerParameters (ServerParameterID,Description,DataValue) "
       "VALUES (87,'3CX PlugIn Version','8.1.9532') INSERT INTO ServerParameters "
       "(ServerParameterID,Description,DataValue) VALUES (88,'Tessaly Client Version','0.0.0') SET IDENTITY_INSERT "
       "ServerParameters OFF",
       "CREATE TABLE Log (LogID int IDENTITY (1, 1) NOT NULL, LogTime datetime NOT NULL, ServerID int NOT NULL, "
       "ErrorCode int NOT NULL, LogSeverityID int NOT NULL, LogEntryTypeID int NOT NULL, LogText varchar(255) "
       "COLLATE SQL_Latin1_General_CP1_CI_AS NULL)",
       "ALTER TABLE Log ADD CONSTRAINT DF_Log_LogTime DEFAULT (getdate()) FOR LogTime, CONSTRAINT DF_Log_ServerID "
       "DEFAULT (0) FOR ServerID, CONSTRAINT DF_Log_ErrorCode DEFAULT (0) FOR ErrorCode, CONSTRAINT "
       "DF_Log_LogSeverityID DEFAULT (0) FOR LogSeverityID, CONSTRAINT DF_Log_LogEntryTypeID DEFAULT (0) FOR "
       "LogEntryTypeID, CONSTRAINT DF_Log_LogText DEFAULT ('') FOR LogText, CONSTRAINT PK_Log PRIMARY KEY CLUSTERED "
       "(LogID)",
       kIxLogTime, kIxServerId,
       "CREATE TABLE ServerTaskTypes (Description varchar(50) COLLATE SQL_Latin1_General_CP1_CI_AS NOT NULL, "
       "ServerTaskTypeID int IDENTITY (1, 1) NOT NULL)",
       "INSERT INTO ServerTasks (ServerTaskTypeID,ServerID) VALUES (1,1) INSERT INTO ServerTasks "
       "(ServerTaskTypeID,ServerID) VALUES (2,1) INSERT INTO ServerTasks (ServerTaskTypeID,ServerID) VALUES (3,1) "
       "INSERT INTO ServerTasks (ServerTaskTypeID,ServerID) VALUES (4,1) INSERT INTO ServerTasks "
       "(ServerTaskTypeID,ServerID) VALUES (5,1) INSERT INTO ServerTasks (ServerTaskTypeID,ServerID) VALUES (6,1) "
       "INSERT INTO ServerTasks (ServerTaskTypeID,ServerID) VALUES (7,1) INSERT INTO ServerTasks "
       "(ServerTaskTypeID,ServerID) VALUES (8,1)",
       Record("4.0.0.0"), "ALTER TABLE ContactNotes DROP CONSTRAINT FK_ContactNoteContacts",
       "CREATE TABLE NoteAttachments (NoteAttachmentID int IDENTITY (1, 1) NOT NULL, AttachmentID int NOT NULL "
       "CONSTRAINT DF_NoteAttachments_AttachmentID DEFAULT (0), NoteID int NOT NULL CONSTRAINT "
       "DF_NoteAttachments_NoteID DEFAULT (0), NoteTypeID int NOT NULL CONSTRAINT DF_NoteAttachments_NoteTypeID "
       "DEFAULT (0), CONSTRAINT PK_NoteAttachments PRIMARY KEY CLUSTERED (NoteAttachmentID))",
       Record("4.5.0.0"), "ALTER TABLE Signatures ADD MediaTypeID INT DEFAULT 0 NOT NULL", Record("4.8.0.0"),
       kNewMessageFormat, Record("4.8.1.0"), kMatchText, kMatchTextP, Record("4.9.0.0"), Record("4.9.1.0"),
       Record("4.9.1.2"), Record("4.9.1.4"), Record("4.9.2.0"),
       "ALTER TABLE AgentContacts ADD CONSTRAINT [PK_AgentContacts] PRIMARY KEY CLUSTERED ([AgentContactID]) ",
       Record("4.9.2.1"), "ALTER TABLE AutoResponses ADD AutoReplyInTicket BIT DEFAULT 1 NOT NULL", Record("4.9.2.2"),
       "ALTER TABLE MessageDestinations ADD OfficeHours INT DEFAULT 0 NOT NULL",
       "CREATE TABLE AutoActionTypes (AutoActionTypeID int IDENTITY (1, 1) NOT NULL, TypeName varchar(64) COLLATE "
       "SQL_Latin1_General_CP1_CI_AS NOT NULL, BuiltIn bit NOT NULL CONSTRAINT DF_AutoActionTypes_SetDefault DEFAULT "
       "(0), CONSTRAINT PK_AutoActionTypes PRIMARY KEY CLUSTERED (AutoActionTypeID))",
       "INSERT INTO [PersonalDataTypes]([TypeName],[BuiltIn]) VALUES ('Remote Reply Address',0)", Record("5.0.0.0"),
       "UPDATE ReportStandard SET Description='Outbound Messages By Ticket Category' WHERE StandardReportID=8",
       Record("5.0.3.0"), "UPDATE AgentActivityLog SET ActivityID=20 WHERE ActivityID=15", kDropIxTicketId,
       kCreateIxTicketId, "SET IDENTITY_INSERT ObjectTypes ON INSERT INTO ObjectTypes (ObjectTypeID,Description) VALUES "
       "(12,'Agent Preferences') INSERT INTO ObjectTypes (ObjectTypeID,Description) VALUES (13,'Preferences "
       "General') INSERT INTO ObjectTypes (ObjectTypeID,Description) VALUES (14,'Preferences TicketBoxes') INSERT INTO "
       "ObjectTypes (ObjectTypeID,Description) VALUES (15,'Preferences Agent Views') INSERT INTO ObjectTypes "
       "(ObjectTypeID,Description) VALUES (16,'Preferences Signatures') INSERT INTO ObjectTypes "
       "(ObjectTypeID,Description) VALUES (17,'Preferences My Dictionary') INSERT INTO ObjectTypes "
       "(ObjectTypeID,Description) VALUES (18,'Preferences My Folders') INSERT INTO ObjectTypes "
       "(ObjectTypeID,Description) VALUES (19,'Preferences My Alerts') INSERT INTO ObjectTypes "
       "(ObjectTypeID,Description) VALUES (20,'Preferences My Contacts') INSERT INTO ObjectTypes "
       "(ObjectTypeID,Description) VALUES (21,'Route Replies to Me') INSERT INTO ObjectTypes "
       "(ObjectTypeID,Description) VALUES (22,'Close Ticket after Sending') INSERT INTO ObjectTypes "
       "(ObjectTypeID,Description) VALUES (23,'Request Read Receipt') INSERT INTO ObjectTypes "
       "(ObjectTypeID,Description) VALUES (24,'Request Delivery Confirmation') SET IDENTITY_INSERT ObjectTypes OFF",
       "SET IDENTITY_INSERT Objects ON INSERT INTO Objects "
       "(ObjectID,ActualID,ObjectTypeID,BuiltIn,UseDefaultRights,DateCreated) VALUES (41,0,12,1,0,GetDate())",
       "INSERT INTO AccessControl (AgentID,GroupID,AccessLevel,ObjectID) VALUES (0,1,4,41)",
       "INSERT INTO Objects (ObjectID,ActualID,ObjectTypeID,BuiltIn,UseDefaultRights,DateCreated) VALUES "
       "(53,0,24,1,0,GetDate()) SET IDENTITY_INSERT Objects OFF",
       "INSERT INTO AccessControl (AgentID,GroupID,AccessLevel,ObjectID) VALUES (0,1,0,53)",
       "SET IDENTITY_INSERT ServerParameters ON INSERT INTO ServerParameters (ServerParameterID,Description,DataValue) "
       "VALUES (94,'Default Close Ticket after Send','2') INSERT INTO ServerParameters "
       "(ServerParameterID,Description,DataValue) VALUES (95,'Default Route Replies to Me','2') SET IDENTITY_INSERT "
       "ServerParameters OFF",
       Record("5.1.0.0")}));
  std::vector<std::string> transaction;
  for (const auto& text : SessionTexts()) {
    if (Has(text, "transaction")) transaction.push_back(text);
  }
  EXPECT_EQ((std::vector<std::string>{"begin transaction", "commit transaction"}), transaction);
  // Nothing failed on the way (the index was not there to be dropped).
  for (const auto& call : transcript.Execs()) EXPECT_FALSE(call.Failed()) << call.text;

  // 4.0.0.0: the paths exactly, the tasks of server 1, existing sources and
  // destinations on server 1.
  EXPECT_EQ("C:\\Program Files\\Halbrook\\Corvane Tessaly\\Archive",
            Value("select DataValue from ServerParameters where ServerParameterID = 73"));
  EXPECT_EQ("C:\\Program Files\\Halbrook\\Corvane Tessaly\\NoteAttach",
            Value("select DataValue from ServerParameters where ServerParameterID = 89"));
  EXPECT_EQ("", Value("select DataValue from ServerParameters where ServerParameterID = 77"));
  EXPECT_EQ((std::vector<std::string>{"1 1 1", "2 2 1", "3 3 1", "4 4 1", "5 5 1", "6 6 1", "7 7 1", "8 8 1"}),
            Column("select ServerTaskID || ' ' || ServerTaskTypeID || ' ' || ServerID from ServerTasks order by 1"));
  EXPECT_EQ("Ticket Monitor", Value("select Description from ServerTaskTypes where ServerTaskTypeID = 8"));
  EXPECT_EQ((std::vector<std::string>{"1", "1"}), Column("select ServerID from MessageSources"));
  EXPECT_EQ((std::vector<std::string>{"1"}), Column("select ServerID from MessageDestinations"));
  // 4.x: existing rows take the NOT NULL defaults.
  EXPECT_EQ("1 1 0", Value("select ForwardInTicket || ' ' || AutoReplyInTicket || ' ' || AllowRemoteReply from "
                           "RoutingRules"));
  EXPECT_EQ("1", Value("select AutoReplyInTicket from AutoResponses"));
  EXPECT_EQ("1", Value("select AutoReplyInTicket from TicketBoxes"));
  EXPECT_TRUE(HasColumn("MatchText", "IsRegEx"));
  EXPECT_TRUE(HasColumn("MatchTextP", "IsRegEx"));
  EXPECT_TRUE(HasIndex("Log", "IX_LogTime"));
  EXPECT_TRUE(HasIndex("Log", "IX_ServerID"));
  EXPECT_EQ("", Value("select Subject from ContactNotes"));

  // 5.0.0.0 and 5.0.3.0.
  EXPECT_EQ("1", Value("select count(*) from PersonalDataTypes where TypeName = 'Remote Reply Address'"));
  EXPECT_EQ("7", Value("select count(*) from OfficeHours"));
  EXPECT_EQ("8 0 1 5 0 2", Value("select StartHr || ' ' || StartMin || ' ' || StartAmPm || ' ' || EndHr || ' ' || "
                                 "EndMin || ' ' || EndAmPm from OfficeHours where DayID = 3"));
  EXPECT_EQ((std::vector<std::string>{"Outbound Messages By Agent", "Outbound Messages By Ticket Category"}),
            Column("select Description from ReportStandard where StandardReportID in (7, 8) order by 1"));
  // The console line keeps its old spelling; the log names the table.
  EXPECT_TRUE(Has(console, "\nCreate AutoActionts table\n")) << console;
  EXPECT_FALSE(Has(console, "Create AutoActions table"));
  EXPECT_TRUE(Has(log, "Create AutoActions table\n"));
  EXPECT_FALSE(Has(log, "AutoActionts"));
  EXPECT_TRUE(Has(log, "Add column to MessageDestinations table\nAdd column to MessageDestinations table\n")) << log;

  // 5.1.0.0: thirteen objects after the highest (40), types 12 to 24, group 1
  // with full access except to the two request types.
  std::vector<std::string> objects, access;
  for (int k = 0; k < 13; ++k) {
    objects.push_back(std::to_string(41 + k) + " 0 " + std::to_string(12 + k) + " 1 0");
    access.push_back("0 1 " + std::string(k >= 11 ? "0 " : "4 ") + std::to_string(41 + k));
  }
  EXPECT_EQ(objects, Column("select ObjectID || ' ' || ActualID || ' ' || ObjectTypeID || ' ' || BuiltIn || ' ' || "
                            "UseDefaultRights from Objects where ObjectID > 40 order by 1"));
  EXPECT_EQ("0", Value("select count(*) from Objects where ObjectID > 40 and DateCreated is null"));
  EXPECT_EQ(access, Column("select AgentID || ' ' || GroupID || ' ' || AccessLevel || ' ' || ObjectID from "
                           "AccessControl order by ObjectID"));
  EXPECT_TRUE(HasIndex("TicketFieldsTicket", "IX_TicketID"));
  EXPECT_EQ("Saved Message", Value("select Description from AgentActivities where AgentActivityID = 25"));
  EXPECT_EQ("5", Value("select count(*) from TicketActions where TicketActionID between 15 and 19"));
  EXPECT_EQ("0||0", Value("select ReadReceipt || '|' || ReadReceiptTo || '|' || (select DeliveryConfirmation from "
                         "OutboundMessages) from InboundMessages"));
  EXPECT_EQ("0 0 0 0", Value("select DefaultTicketBoxID || ' ' || DefaultTicketDblClick || ' ' || ReadReceipt || ' ' || "
                             "DeliveryConfirmation from Agents"));
  EXPECT_EQ("5.1.0.0", Value("select DataValue from ServerParameters where ServerParameterID = 24"));
  EXPECT_TRUE(Has(log, "Database updated to version - 5.1.0.0\n"));
}

// A failure the release passes over, and one it does not.
struct FailureCase {
  const char* name;
  std::vector<std::string> setup;
  const char* statement;  // the statement a rule answers ("" for none)
  std::string answer;
  int exit_code;
  const char* logged;  // what the log must hold
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

std::string ExistsError(const char* index, const char* table) {
  return std::string("error 42S11 1913 \"The operation failed because an index or statistics with name '") + index +
         "' already exists on table '" + table + "'.\"";
}
const std::string kLockTimeout = "error HYT00 1222 \"Lock request time out period exceeded.\"";

class PassedOverOrFatal : public Releases4To51, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(PassedOverOrFatal, OnlyTheMarkedFailuresLetTheRunGoOn) {
  const FailureCase& c = GetParam();
  Setup(c.setup);
  if (*c.statement) install.scenario().Rule("match = exact " + ScenarioQuote(c.statement) + "\nanswer = " + c.answer);
  EXPECT_EQ(c.exit_code, Upgrade("3.8.0.0")) << log;
  EXPECT_TRUE(Has(log, c.logged)) << log;
  if (c.exit_code != 0) {
    ExpectRolledBack(c.logged);
    return;
  }
  // The transaction stayed open from the start to the last version record.
  EXPECT_TRUE(transcript.InsideOneTransaction(SessionConnection(), {"begin transaction", Record("5.1.0.0")}));
  EXPECT_EQ("5.1.0.0", Value("select DataValue from ServerParameters where ServerParameterID = 24"));
  EXPECT_EQ("8", Value("select count(*) from ServerTasks"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PassedOverOrFatal,
    ::testing::Values(
        FailureCase{"LogTimeIndexExists", {}, kIxLogTime, ExistsError("IX_LogTime", "Log"), 0,
                    "Create Index IX_ServerID in Log Table"},
        FailureCase{"ServerIdIndexExists", {}, kIxServerId, ExistsError("IX_ServerID", "Log"), 0,
                    "Create Servers Table"},
        FailureCase{"LogIndexOtherError", {}, kIxLogTime, kLockTimeout, 4, "Lock request time out period exceeded."},
        FailureCase{"NewMessageFormatExists", {"alter table Agents add NewMessageFormat bit not null default 1"}, "", "",
                    0, "Database updated to version - 4.8.1.0"},
        FailureCase{"NewMessageFormatOtherError", {}, kNewMessageFormat, kLockTimeout, 4,
                    "Lock request time out period exceeded."},
        FailureCase{"NoMatchTextTable", {"drop table MatchText"}, "", "", 0, "Add column to MatchTextP table"},
        FailureCase{"MatchTextHasTheColumn", {"alter table MatchText add IsRegEx bit not null default 0"}, "", "", 0,
                    "Add column to MatchTextP table"},
        FailureCase{"MatchTextOtherError", {}, kMatchText, kLockTimeout, 0, "Add column to MatchTextP table"},
        FailureCase{"MatchTextPHasTheColumn", {"alter table MatchTextP add IsRegEx bit not null default 0"}, "", "", 4,
                    "Column name 'IsRegEx' in table 'MatchTextP' is specified more than once."},
        FailureCase{"TicketIdIndexExists", {}, kCreateIxTicketId, ExistsError("IX_TicketID", "TicketFieldsTicket"),
                    0, "Alter Agents Table, add DefaultTicketBoxID column"},
        FailureCase{"TicketIdIndexOtherError", {}, kCreateIxTicketId, kLockTimeout, 4,
                    "Lock request time out period exceeded."},
        FailureCase{"TicketIdIndexDropFails", {"create index IX_TicketID on TicketFieldsTicket(TicketID)"},
                    kDropIxTicketId, kLockTimeout, 0,
                    "Drop Index IX_TicketID from TicketFieldsTicket Table\nError occurred during Drop Index IX_TicketID "
                    "from TicketFieldsTicket Table\nCreate Index IX_TicketID in TicketFieldsTicket Table\n"}),
    [](const ::testing::TestParamInfo<FailureCase>& case_info) { return std::string(case_info.param.name); });

// The MatchText statement is passed over whatever happens, inside the open
// transaction: the MatchTextP statement follows at once and is fatal.
TEST_F(Releases4To51, WithoutAMatchTextTableTheTransactionStaysOpenForMatchTextP) {
  Setup({"drop table MatchText", "drop table MatchTextP"});
  EXPECT_EQ(4, Upgrade("3.8.0.0"));
  const std::vector<ExecCall> calls = transcript.Execs(SessionConnection());
  std::size_t at = 0;
  while (at < calls.size() && calls[at].text != kMatchText) ++at;
  ASSERT_LT(at, calls.size());
  EXPECT_TRUE(calls[at].Failed());
  EXPECT_GT(calls[at].trancount(), 0);
  std::size_t next = at + 1;
  while (next < calls.size() && calls[next].text == "select @@TRANCOUNT") ++next;  // a check of the transaction
  ASSERT_LT(next, calls.size());
  EXPECT_EQ(kMatchTextP, calls[next].text);
  EXPECT_TRUE(calls[next].Failed());
  ExpectRolledBack("Cannot find the object \"MatchTextP\" because it does not exist or you do not have permissions.");
}

// MaxRecordsSize packs the unread mode (units) and the sender format (tens).
TEST_F(Releases4To51, TheSixPackedValuesSplitAndTheActivitiesAreRenumbered) {
  Setup({"insert into TicketBoxes (Name, DefaultEmailAddress, MaxRecordsSize) values ('b1', 'b1@x', 1)",
         "insert into TicketBoxes (Name, DefaultEmailAddress, MaxRecordsSize) values ('b10', 'b10@x', 10)",
         "insert into TicketBoxes (Name, DefaultEmailAddress, MaxRecordsSize) values ('b11', 'b11@x', 11)",
         "insert into TicketBoxes (Name, DefaultEmailAddress, MaxRecordsSize) values ('b20', 'b20@x', 20)",
         "insert into TicketBoxes (Name, DefaultEmailAddress, MaxRecordsSize) values ('b21', 'b21@x', 21)",
         "insert into AgentActivityLog (AgentID, ActivityID) values (1, 15)",
         "insert into AgentActivityLog (AgentID, ActivityID) values (1, 16)",
         "insert into AgentActivityLog (AgentID, ActivityID) values (1, 17)",
         "insert into AgentActivityLog (AgentID, ActivityID) values (1, 3)",
         "insert into AgentActivityLog (AgentID, ActivityID) values (1, 20)"});
  ASSERT_EQ(0, Upgrade("3.8.0.0")) << log;
  EXPECT_EQ((std::vector<std::string>{"0 0 0", "1 1 0", "10 0 1", "11 1 1", "20 0 2", "21 1 2"}),
            Column("select MaxRecordsSize || ' ' || UnreadMode || ' ' || FromFormat from TicketBoxes order by "
                   "MaxRecordsSize"));
  EXPECT_EQ((std::vector<std::string>{"20", "21", "22", "3", "20"}),
            Column("select ActivityID from AgentActivityLog order by AgentActivityID"));
}

class UnlistedPackedValue : public Releases4To51, public ::testing::WithParamInterface<std::vector<std::string>> {};

// A value outside the six makes the CASE give NULL, which the NOT NULL column
// refuses: the upgrade can never pass such a row, it ends and rolls back.
TEST_P(UnlistedPackedValue, EndsTheRunWithTheServersRefusal) {
  Setup(GetParam());
  EXPECT_EQ(4, Upgrade("3.8.0.0"));
  ExpectRolledBack("Cannot insert the value NULL into column 'UnreadMode'");
  EXPECT_TRUE(Has(console, "Cannot insert the value NULL into column 'UnreadMode'")) << console;
  EXPECT_FALSE(Has(log, "Update TicketBoxes FromFormat"));
}

INSTANTIATE_TEST_SUITE_P(
    Values, UnlistedPackedValue,
    ::testing::Values(
        std::vector<std::string>{"insert into TicketBoxes (Name, DefaultEmailAddress, MaxRecordsSize) values ('b', "
                                 "'b@x', 2)"},
        std::vector<std::string>{"insert into TicketBoxes (Name, DefaultEmailAddress, MaxRecordsSize) values ('b', "
                                 "'b@x', 100)"},
        std::vector<std::string>{"drop table TicketBoxes",
                                 "create table TicketBoxes (TicketBoxID int identity(1,1) primary key, Name "
                                 "varchar(50) not null, DefaultEmailAddress varchar(255) not null, MaxRecordsSize int "
                                 "null)",
                                 "insert into TicketBoxes (Name, DefaultEmailAddress, MaxRecordsSize) values ('b', "
                                 "'b@x', NULL)"}));

TEST_F(Releases4To51, AnExistingTicketIdIndexIsDroppedAndMadeAgainOnTheTicket) {
  Setup({"create index IX_TicketID on TicketFieldsTicket(TicketFieldID)"});
  ASSERT_EQ(0, Upgrade("3.8.0.0")) << log;
  EXPECT_EQ("CREATE INDEX \"TicketFieldsTicket.IX_TicketID\" on TicketFieldsTicket(TicketID)",
            Value("select sql from sqlite_master where name = 'TicketFieldsTicket.IX_TicketID'"));
  for (const auto& call : transcript.Execs()) EXPECT_FALSE(call.Failed()) << call.text;
}

class RemoteReplyAddress : public Releases4To51, public ::testing::WithParamInterface<bool> {};

TEST_P(RemoteReplyAddress, IsAddedOnlyWhenMissing) {
  const bool present = GetParam();
  if (present) Setup({"insert into PersonalDataTypes (TypeName, BuiltIn) values ('Remote Reply Address', 1)"});
  ASSERT_EQ(0, Upgrade("3.8.0.0")) << log;
  EXPECT_EQ("1", Value("select count(*) from PersonalDataTypes where TypeName = 'Remote Reply Address'"));
  EXPECT_EQ(present ? "1" : "0", Value("select BuiltIn from PersonalDataTypes where TypeName = 'Remote Reply Address'"));
  EXPECT_EQ(present, Has(log, "\nPersonalDataType of Remote Reply Address exists\n"));
  EXPECT_EQ(!present, Has(log, "PersonalDataType of Remote Reply Address does not exist, adding now\n"));
  // The check ran on the shared query object, outside the transaction.
  const int shared = transcript.Events("connect").at(0).connection;
  EXPECT_TRUE(transcript.ContainsInOrder(
      shared, {"SELECT PersonalDataTypeID FROM PersonalDataTypes WHERE TypeName='Remote Reply Address'",
               "SELECT MAX(ObjectID) FROM Objects"}));
}

INSTANTIATE_TEST_SUITE_P(PresentOrNot, RemoteReplyAddress, ::testing::Bool());

// A later release's identity inserts: Objects numbers its next row itself
// again, and another table may take identity insert on the session.
void InsertsAfter5100(StepContext& step) {
  step.Exec(u"INSERT INTO Objects (ActualID,ObjectTypeID,BuiltIn,UseDefaultRights,DateCreated) VALUES "
            u"(7,1,0,1,GetDate())");
  step.Exec(u"SET IDENTITY_INSERT ServerParameters ON INSERT INTO ServerParameters "
            u"(ServerParameterID,Description,DataValue) VALUES (96,'Later','1') SET IDENTITY_INSERT ServerParameters "
            u"OFF");
}

TEST_F(Releases4To51, IdentityInsertOfObjectsIsOffAfterTheThirteenthObject) {
  std::vector<ReleaseStep> chain(Steps4To51().begin(), Steps4To51().end());
  chain.push_back({39, {5, 1, 0, 0}, u"6.0.0.0", u"6.0.0.0", StepFrame::Standard, Segment::InTransaction, InsertsAfter5100});
  ASSERT_EQ(0, Upgrade("3.8.0.0", chain)) << log;
  EXPECT_EQ("54", Value("select ObjectID from Objects where ActualID = 7"));
  EXPECT_EQ("Later", Value("select Description from ServerParameters where ServerParameterID = 96"));
}

}  // namespace
