// Releases 3.5.0.0 to 3.8.0.0 run by the migration driver on the stand-in, with
// the shared query object on its own connection beside the update session, as
// the run sequence sets them up: the two early commits of the upgrade
// transaction, the column renames and the index rebuild in autocommit, the seed
// rows and ObjectIDs, and what a failure leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "db/UpdateSession.h"
#include "migrate/MigrationDriver.h"
#include "migrate/ObjectIds.h"
#include "migrate/ReleaseChain.h"
#include "platform/Text.h"
#include "runcontrol/ProgressLog.h"
#include "runcontrol/RegistryKey.h"
#include "sharedlib/CODBCConn.h"
#include "sharedlib/CODBCQuery.h"
#include "sharedlib/ODBCError.h"
#include "tests/support/InProcessUpgrade.h"
#include "tests/support/Installation.h"
#include "tests/support/ProductSchema.h"

using namespace testing_support;

namespace {

// Steps 19 (3.1.0.1 to 3.5.0.0) to 24 (3.7.0.1 to 3.8.0.0) of the product's chain.
std::span<const ReleaseStep> Steps(std::size_t first, std::size_t last = 24) {
  return ProductReleaseChain().subspan(first - 1, last - first + 1);
}

// What releases 1.0.1.0 to 3.1.0.1 made that releases 3.5.0.0 to 3.8.0.0 touch,
// with a little data: tickets, notes, the built-in objects and the version row.
const std::vector<std::string> kMadeUpTo3101 = {
    "exec sp_rename 'TicketPriorities', 'Priorities'",
    "alter table Tickets drop constraint FK_TicketPriorities",
    "alter table Tickets add constraint FK_Priorities foreign key (PriorityID) references Priorities(PriorityID)",
    "insert into Priorities (Name) values ('Normal')",
    "create table AlertMsgs (AlertMsgID int identity(1,1) primary key, AlertEventID int not null, AgentID int not "
    "null, Viewed tinyint not null default 0, DateCreated datetime null, Body text not null)",
    "create table TicketHistory (TicketHistoryID int identity(1,1) primary key, TicketID int not null, DateTime "
    "datetime null, AgentID int not null, TicketActionID int not null, ID1 int not null, ID2 int not null)",
    "create table TicketActions (TicketActionID int identity(1,1) primary key, Description varchar(255) not null)",
    "insert into TicketActions (Description) values ('Ticket created') insert into TicketActions (Description) values "
    "('Ticket modified') insert into TicketActions (Description) values ('Ticket age alerted') insert into "
    "TicketActions (Description) values ('Ticket escalated') insert into TicketActions (Description) values ('Added "
    "message to ticket') insert into TicketActions (Description) values ('Removed messages from ticket') insert into "
    "TicketActions (Description) values ('Ticket deleted')",
    "alter table Tickets add FolderID int not null default 0",
    "alter table Tickets add TicketCategoryID int not null default 1",
    "create table TicketNotesRead (TicketNotesReadID int identity(1,1) primary key, TicketNoteID int not null, "
    "AgentID int not null)",
    "create table InboundMessageRead (InboundMessageReadID int identity(1,1) primary key, InboundMessageID int not "
    "null, AgentID int not null)",
    "create table AutoResponses (AutoResponseID int identity(1,1) primary key, Description varchar(255) not null "
    "default '')",
    "create table ReportTypes (ReportTypeID int identity(1,1) primary key, Description varchar(50) not null default "
    "'', AllowCustom bit not null default 1, IsEnabled bit not null default 1)",
    "create table ReportStandard (StandardReportID int identity(1,1) primary key, Description varchar(50) not null "
    "default '', IsEnabled bit not null default 1, CanSchedule bit not null default 1, ReportTypeID int not null "
    "default 0, ReportObjectID int not null default 0)",
    "create table ReportResultRows (ReportResultRowsID int identity(1,1) primary key, ReportResultID int not null, "
    "Col1 varchar(50) not null default '', Col2 varchar(50) not null default '', Col3 int not null default 0, Col4 "
    "decimal(18,0) not null default 0.00, Col5 int not null default 0)",
    "SET IDENTITY_INSERT TicketBoxViewTypes ON insert into TicketBoxViewTypes (TicketBoxViewTypeID, Name) values (8, "
    "'Alerts') SET IDENTITY_INSERT TicketBoxViewTypes OFF",
    "SET IDENTITY_INSERT ObjectTypes ON insert into ObjectTypes (ObjectTypeID, Description) values (1, 'Agent') insert "
    "into ObjectTypes (ObjectTypeID, Description) values (8, 'Scheduled Reports') SET IDENTITY_INSERT ObjectTypes OFF",
    "delete from Objects SET IDENTITY_INSERT Objects ON insert into Objects (ObjectID, ActualID, ObjectTypeID, BuiltIn, UseDefaultRights) "
    "values (1, 1, 1, 0, 1) insert into Objects (ObjectID, ActualID, ObjectTypeID, BuiltIn, UseDefaultRights) values "
    "(12, 0, 8, 1, 0) SET IDENTITY_INSERT Objects OFF",
    "SET IDENTITY_INSERT ServerParameters ON insert into ServerParameters (ServerParameterID, Description, DataValue) "
    "values (24, 'Database Version', '3.1.0.1') SET IDENTITY_INSERT ServerParameters OFF",
    "insert into Agents (Name) values ('ann')",
    "insert into TicketBoxViews (AgentId, AgentBoxID, SortField, TicketBoxViewTypeID) values (1, 1, 1, 8)",
    "insert into Tickets (PriorityID, TicketStateID, OwnerID, IsDeleted, TicketBoxID) values (1, 1, 1, 0, 1)",
    "insert into TicketNotes (TicketID, AgentID, Note) values (1, 1, 'called back')",
    "insert into ContactNotes (ContactID, AgentID, Note) values (1, 1, 'prefers e-mail')",
    "insert into AutoResponses (Description) values ('Thanks')",
};

// Indexes of Tickets as older databases have them, the owner index under its
// old name.
const std::vector<std::string> kOlderTicketIndexes = {
    "create index IX_TicketBoxID on Tickets(TicketBoxID)",
    "create index IX_Owner on Tickets(OwnerID)",
};

// What 3.5.0.0 and 3.6.0.0 made that 3.7.0.1 and 3.8.0.0 touch, the ticket
// field tables with the key column names of the current release.
const std::vector<std::string> kMade3500To3611 = {
    "create table AgentTicketCategories (AgentTicketCategoryID int identity(1,1) not null, AgentID int not null "
    "default 0, TicketCategoryID int not null default 0, constraint PK_AgentTicketCategories primary key clustered "
    "(AgentTicketCategoryID))",
    "create table TicketFieldsTicket (TicketFieldsTicketID int identity(1,1) not null primary key, TicketID int not "
    "null default 0, TicketFieldID int not null default 0, DataValue varchar(255) not null default '')",
    "create table TicketFieldsTicketBox (TicketFieldsTicketBoxID int identity(1,1) not null primary key, TicketBoxID "
    "int not null default 0, TicketFieldID int not null default 0, IsRequired bit not null default 0, IsViewed bit "
    "not null default 1, SetDefault bit not null default 0, DefaultValue varchar(255) not null default '')",
};

// The same tables as some databases have them, with the older key names.
const std::vector<std::string> kOldTicketFieldTables = {
    kMade3500To3611[0],
    "create table TicketFieldsTicket (TicketFieldTicketID int identity(1,1) not null primary key, TicketID int not "
    "null default 0, TicketFieldID int not null default 0, DataValue varchar(255) not null default '')",
    "create table TicketFieldsTicketBox (TicketFieldTicketBoxID int identity(1,1) not null primary key, TicketBoxID "
    "int not null default 0, TicketFieldID int not null default 0, IsRequired bit not null default 0, IsViewed bit "
    "not null default 1, SetDefault bit not null default 0, DefaultValue varchar(255) not null default '')",
};

// One field value of each table, which a rename must keep.
const std::vector<std::string> kTicketFieldRows = {
    "insert into TicketFieldsTicket (TicketID, TicketFieldID, DataValue) values (1, 3, 'blue')",
    "insert into TicketFieldsTicket (TicketID, TicketFieldID, DataValue) values (1, 4, 'large')",
    "insert into TicketFieldsTicketBox (TicketBoxID, TicketFieldID, DefaultValue) values (1, 3, 'none')",
};

// One statement the program sent, with the connection it came on.
struct Sent {
  int connection;
  std::string text;
};

class Releases35To38 : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& statement : ProductSchema1000()) install.scenario().Setup(statement);
    for (const auto& statement : kMadeUpTo3101) install.scenario().Setup(statement);
    install.registry().SetString("dbVersion", "3.1.0.1");
  }
  void TearDown() override { LastObjectID = 0; }

  void Setup(const std::vector<std::string>& statements) {
    for (const auto& statement : statements) install.scenario().Setup(statement);
  }

  // Runs the driver over `chain` from release `from` as one run of the program
  // would. The transcript and log of earlier runs are cleared; the console,
  // the debugger trace and the log of this run are kept.
  int Upgrade(const std::string& from, std::span<const ReleaseStep> chain) {
    const InProcessRun run =
        UpgradeInProcess(install, from, chain, {.record_start = false, .fresh_files = true, .debug_trace = true});
    console = run.console;
    trace = run.trace;
    log = run.log;
    registry = run.registry;
    transcript = run.transcript;
    return run.exit_code;
  }

  // The connection numbers of the last run: the shared query object's and the
  // update session's.
  int SharedConnection() const { return transcript.Events("connect").at(0).connection; }
  int SessionConnection() const { return transcript.Events("connect").at(1).connection; }

  // The statements appear in this order across both connections (not
  // necessarily adjacent); on failure the first one missing is named.
  ::testing::AssertionResult SentInOrder(const std::vector<Sent>& expected) const {
    std::size_t k = 0;
    for (const auto& call : transcript.Execs()) {
      if (k < expected.size() && call.connection == expected[k].connection && call.text == expected[k].text) ++k;
    }
    if (k == expected.size()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "not sent in order from connection " << expected[k].connection << ": "
                                         << expected[k].text;
  }

  std::vector<ExecCall> CallsOf(const std::string& text) const {
    std::vector<ExecCall> calls;
    for (const auto& call : transcript.Execs()) {
      if (call.text == text) calls.push_back(call);
    }
    return calls;
  }

  std::string Value(const std::string& sql) const { return install.data()->Value(sql); }
  std::vector<std::string> Column(const std::string& sql) const {
    std::vector<std::string> values;
    for (const auto& row : install.data()->Query(sql)) values.push_back(row[0] ? *row[0] : "NULL");
    return values;
  }
  // The index as SQLite holds it ("" when absent).
  std::string IndexSql(const std::string& table, const std::string& index) const {
    return Value("select sql from sqlite_master where type = 'index' and name = '" + table + "." + index + "'");
  }
  bool HasColumn(const std::string& table, const std::string& column) const {
    return Value("select count(*) from pragma_table_info('" + table + "') where name = '" + column + "'") == "1";
  }

  Installation install;
  std::string console, trace, log, registry;
  TranscriptLog transcript;
};

const std::string kCheckOldTicketColumn =
    "SELECT ORDINAL_POSITION FROM INFORMATION_SCHEMA.COLUMNS WHERE TABLE_NAME = 'TicketFieldsTicket' AND COLUMN_NAME "
    "= 'TicketFieldTicketID'";
const std::string kCheckOldTicketBoxColumn =
    "SELECT ORDINAL_POSITION FROM INFORMATION_SCHEMA.COLUMNS WHERE TABLE_NAME = 'TicketFieldsTicketBox' AND "
    "COLUMN_NAME = 'TicketFieldTicketBoxID'";
const std::string kRenameTicketColumn =
    "EXEC sp_rename 'TicketFieldsTicket.TicketFieldTicketID','TicketFieldsTicketID','COLUMN'";
const std::string kRenameTicketBoxColumn =
    "EXEC sp_rename 'TicketFieldsTicketBox.TicketFieldTicketBoxID','TicketFieldsTicketBoxID','COLUMN'";

std::string IndexCheck(const std::string& table, const std::string& index) {
  return "SELECT i.id FROM sysobjects o, sysindexes i WHERE o.id=i.id and o.xtype='u' and o.name='" + table +
         "' and i.name='" + index + "'";
}

// The five indexes of 3.8.0.0 as they are created.
const std::vector<std::pair<std::string, std::string>> kRebuilt = {
    {"Tickets.IX_TicketBoxID",
     "create index IX_TicketBoxID on Tickets(TicketBoxID,TicketStateID,OwnerID,IsDeleted,TicketCategoryID,FolderID,"
     "TicketID)"},
    {"Tickets.IX_OwnerID", "create index IX_OwnerID on Tickets(OwnerID, FolderID, IsDeleted, TicketStateID)"},
    {"TicketNotesRead.IX_TicketNoteID", "create index IX_TicketNoteID on TicketNotesRead(TicketNoteID,AgentID)"},
    {"InboundMessageRead.IX_InboundMessageID",
     "create index IX_InboundMessageID on InboundMessageRead(InboundMessageID,AgentID)"},
    {"AgentTicketCategories.IX_AgentID", "create index IX_AgentID on AgentTicketCategories(AgentID,TicketCategoryID)"},
};

TEST_F(Releases35To38, FromRelease3101TheUpgradeCommitsTwiceEarlyAndEndsAt3800) {
  Setup(kOlderTicketIndexes);
  ASSERT_EQ(0, Upgrade("3.1.0.1", Steps(19))) << log;
  const int shared = SharedConnection(), session = SessionConnection();

  // The session's transaction statements, exactly: the first begin, then for
  // 3.7.0.1 and for 3.8.0.0 a commit after the heading and a begin after the
  // work in autocommit, then the commit of the finish.
  std::vector<std::string> transaction;
  for (const auto& text : transcript.Texts(session)) {
    if (text.find("transaction") != std::string::npos) transaction.push_back(text);
  }
  EXPECT_EQ((std::vector<std::string>{"begin transaction", "commit transaction", "begin transaction",
                                      "commit transaction", "begin transaction", "commit transaction"}),
            transaction);
  for (const auto& text : transcript.Texts(shared)) EXPECT_EQ(std::string::npos, text.find("transaction")) << text;
  // Each commit comes right after its @@TRANCOUNT query; each new begin is traced.
  const std::vector<std::string> texts = transcript.Texts(session);
  for (std::size_t i = 1; i < texts.size(); ++i) {
    if (texts[i] == "commit transaction") {
      EXPECT_EQ("select @@TRANCOUNT", texts[i - 1]) << i;
    }
  }
  std::size_t traced = 0;
  for (std::size_t at = trace.find("Begin Transaction"); at != std::string::npos;
       at = trace.find("Begin Transaction", at + 1))
    ++traced;
  EXPECT_EQ(2u, traced) << trace;

  EXPECT_TRUE(SentInOrder({
      {session, "begin transaction"},
      {session, "update ServerParameters set DataValue = '3.5.0.0' where ServerParameterId = 24"},
      {shared, "SELECT MAX(ObjectID) FROM Objects"},
      {session, "update ServerParameters set DataValue = '3.6.0.0' where ServerParameterId = 24"},
      {session, "update ServerParameters set DataValue = '3.6.1.0' where ServerParameterId = 24"},
      {session, "update ServerParameters set DataValue = '3.6.1.1' where ServerParameterId = 24"},
      {session, "select @@TRANCOUNT"},
      {session, "commit transaction"},
      {shared, kCheckOldTicketColumn},
      {shared, kCheckOldTicketBoxColumn},
      {session, "begin transaction"},
      {session, "update ServerParameters set DataValue = '3.7.0.1' where ServerParameterId = 24"},
      {session, "select @@TRANCOUNT"},
      {session, "commit transaction"},
      {shared, IndexCheck("Tickets", "IX_TicketBoxID")},
      {session, "drop index Tickets.IX_TicketBoxID"},
      {session, kRebuilt[0].second},
      {shared, IndexCheck("Tickets", "IX_OwnerID")},
      {shared, IndexCheck("Tickets", "IX_Owner")},
      {session, "drop index Tickets.IX_Owner"},
      {session, kRebuilt[1].second},
      {session, kRebuilt[4].second},
      {session, "begin transaction"},
      {session, "ALTER TABLE TicketNotes ADD IsVoipNote bit NOT NULL DEFAULT (0), StartTime datetime NULL, StopTime "
                "datetime NULL, ElapsedTime varchar(50) NOT NULL DEFAULT (''), ContactID int NOT NULL DEFAULT (0)"},
      {session, "update ServerParameters set DataValue = '3.8.0.0' where ServerParameterId = 24"},
  }));
  // Nothing renamed: 3.6.0.0 gave the ticket field tables their current key names.
  EXPECT_TRUE(CallsOf(kRenameTicketColumn).empty());
  EXPECT_NE(std::string::npos, log.find("Column TicketFieldTicketID in table TicketFieldsTicket does not exist\n"));

  // The rebuild ran in autocommit, the VOIP work inside the new transaction.
  for (const auto& [name, create] : kRebuilt) {
    const auto calls = CallsOf(create);
    ASSERT_EQ(1u, calls.size()) << create;
    EXPECT_EQ(0, calls[0].trancount()) << create;
    EXPECT_NE("", IndexSql(name.substr(0, name.find('.')), name.substr(name.find('.') + 1))) << name;
  }
  EXPECT_EQ("", IndexSql("Tickets", "IX_Owner"));
  EXPECT_EQ(1, CallsOf("SET IDENTITY_INSERT ServerParameters ON INSERT INTO ServerParameters "
                       "(ServerParameterID,Description,DataValue) VALUES (68,'VOIP Integration','0') SET "
                       "IDENTITY_INSERT ServerParameters OFF")
                   .at(0)
                   .trancount());

  // No read of the shared query object met the session's open transaction.
  for (const auto& call : transcript.Execs()) {
    for (const auto& result : call.results) EXPECT_NE("1222", result.Field("native")) << call.text;
  }

  EXPECT_EQ("1 3CX PBX", Value("select VoipServerTypeID || ' ' || Description from VoipServerTypes"));
  EXPECT_EQ("3.8.0.0", Value("select DataValue from ServerParameters where ServerParameterID = 24"));
  EXPECT_TRUE(HasColumn("TicketNotes", "ContactID"));
  EXPECT_TRUE(HasColumn("ContactNotes", "ElapsedTime"));
  EXPECT_EQ("0||0", Value("select IsVoipNote || '|' || ElapsedTime || '|' || ContactID from TicketNotes"));
  EXPECT_NE(std::string::npos, console.find("Finished updating DB to v3.8.0.0"));
  EXPECT_NE(std::string::npos, log.find("Database updated to version - 3.8.0.0\n"));
}

// From 3.5.0.0: the agent activities numbered by the new table, the server
// parameters, and the three new ObjectIDs of 3.6.0.0 and 3.8.0.0 counted on from
// one read of the highest.
TEST_F(Releases35To38, FromRelease3500TheSeedRowsAndConsecutiveObjectIDs) {
  Setup({kMade3500To3611[0]});
  install.registry().SetString("dbVersion", "3.5.0.0");
  ASSERT_EQ(0, Upgrade("3.5.0.0", Steps(20))) << log;
  const std::vector<std::string> activities = Column("select AgentActivityID || ' ' || Description from AgentActivities order by AgentActivityID");
  ASSERT_EQ(18u, activities.size());
  EXPECT_EQ("1 Logged In", activities.front());
  EXPECT_EQ("9 Opened Ticket", activities[8]);
  EXPECT_EQ("18 Deleted Alert", activities.back());
  EXPECT_EQ("21", Value("select count(*) from ServerParameters where ServerParameterID between 48 and 68"));
  EXPECT_EQ("Max TicketLock Time=60", Value("select Description || '=' || DataValue from ServerParameters where "
                                            "ServerParameterID = 66"));
  EXPECT_EQ("Ticket List Date=0", Value("select Description || '=' || DataValue from ServerParameters where "
                                        "ServerParameterID = 67"));
  EXPECT_EQ(1u, CallsOf("SELECT MAX(ObjectID) FROM Objects").size());
  EXPECT_EQ((std::vector<std::string>{"13 9 4", "14 10 0", "15 11 0"}),
            Column("select o.ObjectID || ' ' || o.ObjectTypeID || ' ' || a.AccessLevel from Objects o join "
                   "AccessControl a on a.ObjectID = o.ObjectID where o.ObjectTypeID >= 9 order by 1"));
  EXPECT_EQ("Ticket Activity By TicketBox 1 10 1",
            Value("select Description || ' ' || CanSchedule || ' ' || ReportTypeID || ' ' || ReportObjectID from "
                  "ReportStandard where StandardReportID = 30"));
  EXPECT_EQ("Column Defaults", Value("select Name from TicketBoxViewTypes where TicketBoxViewTypeID = 9"));
  EXPECT_EQ((std::vector<std::string>{"10 Added note to ticket", "14 Ticket moved"}),
            Column("select TicketActionID || ' ' || Description from TicketActions where TicketActionID in (10, 14) "
                   "order by TicketActionID"));
}

// The position of the first transcript line of `event` on `connection` (with
// `text` for exec lines) from `from` on; npos when there is none.
std::size_t LineOf(const TranscriptLog& t, int connection, const std::string& event, const std::string& text = "",
                   std::size_t from = 0) {
  const auto& lines = t.lines();
  for (std::size_t i = from; i < lines.size(); ++i) {
    if (lines[i].connection == connection && lines[i].event == event && (text.empty() || lines[i].text == text))
      return i;
  }
  return std::string::npos;
}

struct RenameCase {
  const char* name;
  bool old_names;  // the tables carry the older key column names
};

class ColumnRenames : public Releases35To38, public ::testing::WithParamInterface<RenameCase> {};

// 3.7.0.1 renames an older key column where it finds one and leaves the
// current name alone; the values stay where they were.
TEST_P(ColumnRenames, RenameWhatTheCatalogueShowsAndKeepTheValues) {
  const bool old_names = GetParam().old_names;
  Setup(old_names ? kOldTicketFieldTables : kMade3500To3611);
  Setup(kTicketFieldRows);
  install.registry().SetString("dbVersion", "3.6.1.1");
  ASSERT_EQ(0, Upgrade("3.6.1.1", Steps(23, 23))) << log;
  const int shared = SharedConnection(), session = SessionConnection();

  EXPECT_EQ((std::vector<std::string>{"1:3:blue", "2:4:large"}),
            Column("select TicketFieldsTicketID || ':' || TicketFieldID || ':' || DataValue from TicketFieldsTicket "
                   "order by TicketFieldsTicketID"));
  EXPECT_EQ("1:3:none", Value("select TicketFieldsTicketBoxID || ':' || TicketFieldID || ':' || DefaultValue from "
                              "TicketFieldsTicketBox"));
  EXPECT_FALSE(HasColumn("TicketFieldsTicket", "TicketFieldTicketID"));
  EXPECT_FALSE(HasColumn("TicketFieldsTicketBox", "TicketFieldTicketBoxID"));
  EXPECT_EQ("3.7.0.1", Value("select DataValue from ServerParameters where ServerParameterID = 24"));

  const std::string lines =
      old_names ? "Checking DB for column TicketFieldsTicket.TicketFieldTicketID\n"
                  "Column TicketFieldTicketID in table TicketFieldsTicket exists\n"
                  "Rename TicketFieldsTicket.TicketFieldTicketID to TicketFieldsTicketID\n"
                  "Checking DB for column TicketFieldsTicketBox.TicketFieldTicketBoxID\n"
                  "Column TicketFieldTicketBoxID in table TicketFieldsTicketBox exists\n"
                  "Rename TicketFieldsTicketBox.TicketFieldTicketBoxID to TicketFieldsTicketBoxID\n"
                : "Checking DB for column TicketFieldsTicket.TicketFieldTicketID\n"
                  "Column TicketFieldTicketID in table TicketFieldsTicket does not exist\n"
                  "Checking DB for column TicketFieldsTicketBox.TicketFieldTicketBoxID\n"
                  "Column TicketFieldTicketBoxID in table TicketFieldsTicketBox does not exist\n";
  EXPECT_NE(std::string::npos, log.find(lines)) << log;
  EXPECT_NE(std::string::npos, console.find(lines)) << console;

  const auto renames = std::vector<std::vector<ExecCall>>{CallsOf(kRenameTicketColumn), CallsOf(kRenameTicketBoxColumn)};
  for (const auto& calls : renames) {
    ASSERT_EQ(old_names ? 1u : 0u, calls.size());
    if (old_names) {
      EXPECT_EQ(session, calls[0].connection);
      EXPECT_FALSE(calls[0].Failed());
      EXPECT_EQ(0, calls[0].trancount()) << "renamed in autocommit";
    }
  }
  if (old_names) {
    // Each check's result is closed before the rename that depends on it.
    for (const auto& [check, rename] : {std::pair{kCheckOldTicketColumn, kRenameTicketColumn},
                                        std::pair{kCheckOldTicketBoxColumn, kRenameTicketBoxColumn}}) {
      const std::size_t checked = LineOf(transcript, shared, "exec", check);
      const std::size_t closed = LineOf(transcript, shared, "close", "", checked);
      const std::size_t renamed = LineOf(transcript, session, "exec", rename);
      ASSERT_NE(std::string::npos, checked);
      EXPECT_LT(closed, renamed) << rename;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(OldOrCurrentNames, ColumnRenames,
                         ::testing::Values(RenameCase{"OldNames", true}, RenameCase{"CurrentNames", false}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// A rename that fails ends the run with 4; no transaction is open, so the
// rollback has nothing to undo, and the rename before it stays.
TEST_F(Releases35To38, AFailedRenameEndsTheRunAndKeepsTheRenameBeforeIt) {
  Setup(kOldTicketFieldTables);
  Setup(kTicketFieldRows);
  install.registry().SetString("dbVersion", "3.6.1.1");
  install.scenario().Rule("match = exact " + ScenarioQuote(kRenameTicketBoxColumn) +
                          "\nanswer = error HYT00 1222 \"Lock request time out period exceeded.\"");
  EXPECT_EQ(4, Upgrade("3.6.1.1", Steps(23, 24))) << log;
  const int session = SessionConnection();
  EXPECT_TRUE(HasColumn("TicketFieldsTicket", "TicketFieldsTicketID"));
  EXPECT_TRUE(HasColumn("TicketFieldsTicketBox", "TicketFieldTicketBoxID"));
  const std::vector<std::string> texts = transcript.Texts(session);
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ("rollback transaction", texts.back());
  const ExecCall rollback = transcript.Execs(session).back();
  EXPECT_TRUE(rollback.Failed());
  EXPECT_EQ("3903", rollback.results.at(0).Field("native")) << "no transaction to roll back";
  EXPECT_NE(std::string::npos, log.find("Lock request time out period exceeded."));
  EXPECT_EQ(std::string::npos, log.find("Database updated to version - 3.7.0.1"));
  EXPECT_NE(std::string::npos, registry.find("\"dbVersion\"=\"3.6.1.1\""));
}

struct IndexCase {
  const char* name;
  std::vector<std::string> existing;  // indexes the database has before 3.8.0.0
  std::vector<std::string> dropped;   // what the rebuild drops, in order
};

class IndexRebuild : public Releases35To38, public ::testing::WithParamInterface<IndexCase> {};

// 3.8.0.0 drops each index it finds (the owner index under both names) and
// creates all five on their new columns, in autocommit.
TEST_P(IndexRebuild, DropsWhatItFindsAndCreatesAllFive) {
  Setup(kMade3500To3611);
  Setup(GetParam().existing);
  install.registry().SetString("dbVersion", "3.7.0.1");
  ASSERT_EQ(0, Upgrade("3.7.0.1", Steps(24, 24))) << log;
  const int shared = SharedConnection(), session = SessionConnection();

  std::vector<std::string> drops;
  for (const auto& call : transcript.Execs(session)) {
    if (call.text.rfind("drop index", 0) == 0) {
      drops.push_back(call.text);
      EXPECT_EQ(0, call.trancount()) << call.text;
    }
  }
  EXPECT_EQ(GetParam().dropped, drops);
  for (const auto& drop : GetParam().dropped) {
    const std::string table = drop.substr(11, drop.find('.') - 11), index = drop.substr(drop.find('.') + 1);
    for (const std::string& line : {"Index " + index + " in table " + table + " exists\n",
                                   "Drop index " + index + " in table " + table + "\n"}) {
      EXPECT_NE(std::string::npos, log.find(line)) << line;
      EXPECT_EQ(std::string::npos, console.find(line)) << "log only: " << line;
    }
  }
  for (const auto& [name, create] : kRebuilt) {
    const std::string table = name.substr(0, name.find('.')), index = name.substr(name.find('.') + 1);
    const std::string progress = "Modify column index " + index + " in table " + table + "\n";
    const std::string announce = "Create index " + index + " in table " + table + "\n";
    EXPECT_NE(std::string::npos, log.find(progress)) << progress;
    EXPECT_NE(std::string::npos, console.find(progress)) << progress;
    EXPECT_NE(std::string::npos, log.find(announce)) << announce;
    EXPECT_EQ(std::string::npos, console.find(announce)) << "log only: " << announce;
    const auto calls = CallsOf(create);
    ASSERT_EQ(1u, calls.size()) << create;
    EXPECT_EQ(0, calls[0].trancount());
    const std::string sql = IndexSql(table, index);
    EXPECT_TRUE(sql.ends_with(create.substr(create.find(" on ") + 4 + table.size()))) << sql;
  }
  EXPECT_EQ("", IndexSql("Tickets", "IX_Owner"));
  // The owner index: both checks before its one create.
  EXPECT_TRUE(SentInOrder({{shared, IndexCheck("Tickets", "IX_OwnerID")},
                           {shared, IndexCheck("Tickets", "IX_Owner")},
                           {session, kRebuilt[1].second},
                           {shared, IndexCheck("TicketNotesRead", "IX_TicketNoteID")}}));
  // Each check's result is closed before the statements that follow it.
  for (const auto& drop : GetParam().dropped) {
    const std::string table = drop.substr(11, drop.find('.') - 11), index = drop.substr(drop.find('.') + 1);
    const std::size_t checked = LineOf(transcript, shared, "exec", IndexCheck(table, index));
    ASSERT_NE(std::string::npos, checked);
    EXPECT_LT(LineOf(transcript, shared, "close", "", checked), LineOf(transcript, session, "exec", drop)) << drop;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Databases, IndexRebuild,
    ::testing::Values(
        IndexCase{"AllPresent",
                  {"create index IX_TicketBoxID on Tickets(TicketBoxID)", "create index IX_OwnerID on Tickets(OwnerID)",
                   "create index IX_TicketNoteID on TicketNotesRead(TicketNoteID)",
                   "create index IX_InboundMessageID on InboundMessageRead(InboundMessageID)",
                   "create index IX_AgentID on AgentTicketCategories(AgentID)"},
                  {"drop index Tickets.IX_TicketBoxID", "drop index Tickets.IX_OwnerID",
                   "drop index TicketNotesRead.IX_TicketNoteID", "drop index InboundMessageRead.IX_InboundMessageID",
                   "drop index AgentTicketCategories.IX_AgentID"}},
        IndexCase{"NonePresent", {}, {}},
        IndexCase{"OwnerUnderBothNames",
                  {"create index IX_OwnerID on Tickets(OwnerID)", "create index IX_Owner on Tickets(OwnerID, IsDeleted)"},
                  {"drop index Tickets.IX_OwnerID", "drop index Tickets.IX_Owner"}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

struct FailureCase {
  const char* name;
  const char* from;
};

class FailureIn3800 : public Releases35To38, public ::testing::WithParamInterface<FailureCase> {};

// A failure inside the new transaction of 3.8.0.0 rolls back only what came
// after its begin: the renames and the rebuilt indexes stay, and dbVersion
// names the release the database holds, from which a second run completes.
TEST_P(FailureIn3800, RollsBackOnlyTheLastSegmentAndASecondRunCompletes) {
  const std::string from = GetParam().from;
  const bool from_3611 = from == "3.6.1.1";
  if (from_3611) {
    Setup(kOldTicketFieldTables);
    Setup(kTicketFieldRows);
  }
  Setup(kOlderTicketIndexes);
  install.registry().SetString("dbVersion", from);
  install.scenario().Rule(
      "match = prefix \"CREATE TABLE VoipServers \"\ncall = 1\nanswer = error 42000 1105 \"Could not allocate space "
      "for object 'dbo.VoipServers' in database 'Tessaly' because the 'PRIMARY' filegroup is full.\"");
  EXPECT_EQ(4, Upgrade(from, Steps(19))) << log;
  const int session = SessionConnection();

  EXPECT_EQ("rollback transaction", transcript.Texts(session).back());
  EXPECT_NE(std::string::npos, log.find("because the 'PRIMARY' filegroup is full."));
  EXPECT_NE(std::string::npos, registry.find("\"dbVersion\"=\"3.7.0.1\"")) << registry;
  // Kept: the renames, the rebuilt indexes, the record of 3.7.0.1.
  EXPECT_TRUE(HasColumn("TicketFieldsTicket", "TicketFieldsTicketID"));
  EXPECT_TRUE(HasColumn("TicketFieldsTicketBox", "TicketFieldsTicketBoxID"));
  for (const auto& [name, create] : kRebuilt)
    EXPECT_NE("", IndexSql(name.substr(0, name.find('.')), name.substr(name.find('.') + 1))) << name;
  EXPECT_EQ("", IndexSql("Tickets", "IX_Owner"));
  EXPECT_EQ("3.7.0.1", Value("select DataValue from ServerParameters where ServerParameterID = 24"));
  // Undone: everything after the last begin.
  EXPECT_FALSE(HasColumn("TicketNotes", "IsVoipNote"));
  EXPECT_FALSE(HasColumn("ContactNotes", "IsVoipNote"));
  EXPECT_FALSE(install.data()->HasTable("VoipDialingCodes"));
  EXPECT_EQ("0", Value("select count(*) from ServerParameters where ServerParameterID = 68"));

  // The second run, from what dbVersion says (the release step 24's commit
  // left), without the fault: step 24 looks before it rebuilds.
  ASSERT_EQ(0, Upgrade("3.7.0.1", Steps(19))) << log;
  for (const auto& [name, create] : kRebuilt) {
    EXPECT_EQ(1u, CallsOf("drop index " + name).size()) << name;
    EXPECT_EQ(1u, CallsOf(create).size()) << name;
  }
  EXPECT_TRUE(install.data()->HasTable("VoipServers"));
  EXPECT_EQ("3.8.0.0", Value("select DataValue from ServerParameters where ServerParameterID = 24"));
  EXPECT_EQ("VOIP", Value("select Description from ObjectTypes where ObjectTypeID = 11"));
  EXPECT_EQ("1", Value("select count(*) from Objects where ObjectTypeID = 11"));
  for (const auto& call : transcript.Execs()) {
    for (const auto& result : call.results) EXPECT_NE("1222", result.Field("native")) << call.text;
  }
}

INSTANTIATE_TEST_SUITE_P(Starts, FailureIn3800,
                         ::testing::Values(FailureCase{"From3611", "3.6.1.1"}, FailureCase{"From3101", "3.1.0.1"}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
