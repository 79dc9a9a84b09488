// Table definitions given by their columns: the statement shapes (one
// statement, or the bare table and then one ALTER with its defaults and key),
// and what the server's catalogue holds after the statements ran on the
// stand-in: columns in order with their types, nullability and defaults.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "migrate/TableDefinition.h"
#include "platform/Text.h"
#include "tests/support/Installation.h"
#include "tests/support/OdbcClient.h"

using namespace testing_support;

namespace {

std::string U8(const std::u16string& text) { return plat::ToUtf8(text); }

constexpr ColumnDefinition kAlertColumns[] = {
    {u"AlertID", kIntIdentity, kNotNull},
    {u"Description", u"varchar(255)", kNotNull, u"''"},
    {u"Quiet", u"bit", kNotNull, u"1", u"DF_Alerts_Silent"},
    {u"Body", u"text", kNull},
    {u"Sent", u"datetime", kNotNull, u"getdate()"},
};

TEST(TableStatements, NamedDefaultsFollowTheRuleWithItsExceptionsAndTheCollationGoesOnCharacterColumns) {
  const TableDefinition alerts{u"Alerts", kAlertColumns, u"AlertID", u"PK_Alerts", DefaultNames::ByRule, {},
                               u"SQL_Latin1_General_CP1_CI_AS"};
  EXPECT_EQ("CREATE TABLE Alerts (AlertID int IDENTITY (1, 1) NOT NULL, Description varchar(255) COLLATE "
            "SQL_Latin1_General_CP1_CI_AS NOT NULL CONSTRAINT DF_Alerts_Description DEFAULT (''), Quiet bit NOT NULL "
            "CONSTRAINT DF_Alerts_Silent DEFAULT (1), Body text COLLATE SQL_Latin1_General_CP1_CI_AS NULL, Sent "
            "datetime NOT NULL CONSTRAINT DF_Alerts_Sent DEFAULT (getdate()), CONSTRAINT PK_Alerts PRIMARY KEY "
            "CLUSTERED (AlertID))",
            U8(CreateTable(alerts)));
  EXPECT_EQ("CREATE TABLE Alerts (AlertID int IDENTITY (1, 1) NOT NULL, Description varchar(255) COLLATE "
            "SQL_Latin1_General_CP1_CI_AS NOT NULL, Quiet bit NOT NULL, Body text COLLATE "
            "SQL_Latin1_General_CP1_CI_AS NULL, Sent datetime NOT NULL)",
            U8(CreateBareTable(alerts)));
  EXPECT_EQ("ALTER TABLE Alerts ADD CONSTRAINT DF_Alerts_Description DEFAULT ('') FOR Description, CONSTRAINT "
            "DF_Alerts_Silent DEFAULT (1) FOR Quiet, CONSTRAINT DF_Alerts_Sent DEFAULT (getdate()) FOR Sent, "
            "CONSTRAINT PK_Alerts PRIMARY KEY CLUSTERED (AlertID)",
            U8(AddConstraints(alerts)));
  // Another prefix for the rule.
  const TableDefinition reports{u"ReportCustom", std::span(kAlertColumns).subspan(1, 1), {}, {}, DefaultNames::ByRule,
                                u"DF_ReportsCustom"};
  EXPECT_EQ("ALTER TABLE ReportCustom ADD CONSTRAINT DF_ReportsCustom_Description DEFAULT ('') FOR Description",
            U8(AddConstraints(reports)));
}

constexpr ColumnDefinition kFolderColumns[] = {
    {u"FolderID", kIntIdentity, kNotNull},
    {u"ParentID", u"int", kNotNull, u"0"},
};

TEST(TableStatements, UnnamedKeysAndDefaultsAreLeftToTheServer) {
  const TableDefinition folders{u"Folders", kFolderColumns, u"FolderID", {}, DefaultNames::Unnamed};
  EXPECT_EQ("CREATE TABLE Folders (FolderID int IDENTITY (1, 1) NOT NULL PRIMARY KEY, ParentID int NOT NULL DEFAULT "
            "(0))",
            U8(CreateTable(folders)));
  EXPECT_EQ("ALTER TABLE Folders ADD DEFAULT (0) FOR ParentID, PRIMARY KEY CLUSTERED (FolderID)",
            U8(AddConstraints(folders)));
  const TableDefinition bare{u"Pairs", std::span(kFolderColumns).first(1)};
  EXPECT_EQ("", U8(AddConstraints(bare)));
}

TEST(TableStatements, AddedColumnsCarryTheirDefaultsAndNeverWithValues) {
  constexpr ColumnDefinition added[] = {
      {u"AssignUniqueTicketID", u"bit", kNull, u"0"},
      {u"TicklerDateToReopen", u"datetime", kNull},
      {u"DraftCloseTicket", u"tinyint", kNotNull, u"0"},
  };
  EXPECT_EQ("ALTER TABLE Tickets ADD AssignUniqueTicketID bit NULL DEFAULT (0), TicklerDateToReopen datetime NULL, "
            "DraftCloseTicket tinyint NOT NULL DEFAULT (0)",
            U8(AddColumns({u"Tickets", added, {}, {}, DefaultNames::Unnamed})));
  EXPECT_EQ("ALTER TABLE Tickets ADD DraftCloseTicket tinyint NOT NULL CONSTRAINT DF_Tickets_DraftCloseTicket DEFAULT "
            "(0)",
            U8(AddColumns({u"Tickets", std::span(added).last(1)})));
}

TEST(TableStatements, SeedRowsGetOnePairAroundAllOrOneEach) {
  EXPECT_EQ("SET IDENTITY_INSERT TicketStates ON INSERT INTO TicketStates (TicketStateID,Description) VALUES "
            "(5,'Deleted') INSERT INTO TicketStates (TicketStateID,Description) VALUES (6,'Reopened') SET "
            "IDENTITY_INSERT TicketStates OFF",
            U8(SeedRows(u"TicketStates", u"TicketStateID,Description", {u"5,'Deleted'", u"6,'Reopened'"})));
  EXPECT_EQ("SET IDENTITY_INSERT T ON INSERT INTO T (ID) VALUES (1) SET IDENTITY_INSERT T OFF SET IDENTITY_INSERT T "
            "ON INSERT INTO T (ID) VALUES (2) SET IDENTITY_INSERT T OFF",
            U8(SeedRows(u"T", u"ID", {u"1", u"2"}, IdentityInsert::EachRow)));
}

// The fixed table forms of the server-log and note-attachment releases, which
// exercise every convention: two statements with named defaults and key, a key
// column listed after another, a nullable column with a default, one statement.
constexpr ColumnDefinition kLog[] = {
    {u"LogID", kIntIdentity, kNotNull},          {u"LogTime", u"datetime", kNotNull, u"getdate()"},
    {u"ServerID", u"int", kNotNull, u"0"},       {u"ErrorCode", u"int", kNotNull, u"0"},
    {u"LogSeverityID", u"int", kNotNull, u"0"},  {u"LogEntryTypeID", u"int", kNotNull, u"0"},
    {u"LogText", u"varchar(255)", kNull, u"''"},
};
constexpr ColumnDefinition kServerTaskTypes[] = {
    {u"Description", u"varchar(50)", kNotNull, u"''"},
    {u"ServerTaskTypeID", kIntIdentity, kNotNull},
};
constexpr ColumnDefinition kNoteAttachments[] = {
    {u"NoteAttachmentID", kIntIdentity, kNotNull},
    {u"AttachmentID", u"int", kNotNull, u"0"},
    {u"NoteID", u"int", kNotNull, u"0"},
    {u"NoteTypeID", u"int", kNotNull, u"0"},
};
constexpr std::u16string_view kCI_AS = u"SQL_Latin1_General_CP1_CI_AS";
const TableDefinition kLogTable{u"Log", kLog, u"LogID", u"PK_Log", DefaultNames::ByRule, {}, kCI_AS};
const TableDefinition kServerTaskTypesTable{
    u"ServerTaskTypes", kServerTaskTypes, u"ServerTaskTypeID", u"PK_ServerTaskTypes", DefaultNames::ByRule, {}, kCI_AS};
const TableDefinition kNoteAttachmentsTable{u"NoteAttachments", kNoteAttachments, u"NoteAttachmentID",
                                            u"PK_NoteAttachments"};

class TableCatalogue : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(client.Connect(install.ConnectionString()).ok()); }

  void Run(const std::u16string& statement) {
    const OdbcOutcome o = client.Exec(U8(statement));
    ASSERT_TRUE(o.ok()) << U8(statement) << ": " << o.message;
  }
  // Each column as "name type nullable default", in order.
  std::vector<std::string> Columns(const std::string& table) {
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
      if (row[2] && row[1] && row[1]->find("char") != std::string::npos) {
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

  Installation install;
  OdbcClient client;
};

TEST_F(TableCatalogue, TwoStatementTablesHoldTheirColumnsInOrderWithTheirDefaultsAndIdentity) {
  Run(CreateBareTable(kLogTable));
  Run(AddConstraints(kLogTable));
  Run(CreateBareTable(kServerTaskTypesTable));
  Run(AddConstraints(kServerTaskTypesTable));
  EXPECT_EQ((std::vector<std::string>{"LogID int NO NULL", "LogTime datetime NO (getdate())", "ServerID int NO ((0))",
                                      "ErrorCode int NO ((0))", "LogSeverityID int NO ((0))",
                                      "LogEntryTypeID int NO ((0))", "LogText varchar(255) YES ('')"}),
            Columns("Log"));
  EXPECT_EQ((std::vector<std::string>{"Description varchar(50) NO ('')", "ServerTaskTypeID int NO NULL"}),
            Columns("ServerTaskTypes"));
  // The identity and the default work, and the collation compares without case.
  Run(u"INSERT INTO ServerTaskTypes (Description) VALUES ('Alert Sender')");
  Run(u"INSERT INTO Log (LogText) VALUES ('started')");
  EXPECT_EQ("1:Alert Sender", install.data()->Value("select ServerTaskTypeID || ':' || Description from ServerTaskTypes"));
  EXPECT_EQ("1 0 0 started", install.data()->Value("select LogID || ' ' || ServerID || ' ' || ErrorCode || ' ' || "
                                                   "LogText from Log where LogTime is not null"));
  EXPECT_EQ("1", client.Value("select count(*) from ServerTaskTypes where Description = 'ALERT SENDER'"));
}

TEST_F(TableCatalogue, OneStatementTablesHoldTheirColumnsAndDefaults) {
  Run(CreateTable(kNoteAttachmentsTable));
  EXPECT_EQ((std::vector<std::string>{"NoteAttachmentID int NO NULL", "AttachmentID int NO ((0))",
                                      "NoteID int NO ((0))", "NoteTypeID int NO ((0))"}),
            Columns("NoteAttachments"));
  Run(u"SET IDENTITY_INSERT NoteAttachments ON INSERT INTO NoteAttachments (NoteAttachmentID) VALUES (7) SET "
      u"IDENTITY_INSERT NoteAttachments OFF");
  EXPECT_EQ("7 0 0", install.data()->Value("select NoteAttachmentID || ' ' || AttachmentID || ' ' || NoteTypeID from NoteAttachments"));
}

TEST_F(TableCatalogue, ANullableColumnAddedWithADefaultIsNullInExistingRows) {
  Run(CreateTable(kNoteAttachmentsTable));
  Run(u"INSERT INTO NoteAttachments (NoteID) VALUES (3)");
  constexpr ColumnDefinition added[] = {{u"Flag", u"bit", kNull, u"0"}, {u"Count", u"int", kNotNull, u"5"}};
  Run(AddColumns({u"NoteAttachments", added, {}, {}, DefaultNames::Unnamed}));
  EXPECT_EQ("NULL 5", install.data()->Value("select ifnull(Flag, 'NULL') || ' ' || Count from NoteAttachments"));
}

}  // namespace
