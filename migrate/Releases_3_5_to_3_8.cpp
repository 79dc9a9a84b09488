// Release steps 3.5.0.0 to 3.8.0.0: agent ticket categories, custom ticket
// fields and the agent activity log, footer locations, the repair of two column
// names and five indexes whose state differs between databases, and the VOIP
// tables. The repairs of 3.7.0.1 and 3.8.0.0 look at the catalogue on the shared
// query object and change what they find; the driver runs them outside the
// upgrade transaction, so each rename, drop and create commits by itself.
#include <string>
#include <string_view>

#include "migrate/ReleaseSteps.h"
#include "migrate/SqlText.h"
#include "migrate/StepContext.h"
#include "platform/WideFormat.h"

using plat::FormatWide;

namespace {

// Rows with explicit IDs as one batch: identity insert on for the table, one
// insert per row (`values` is the text inside the parentheses), identity
// insert off.
std::u16string IdentityInsertBatch(std::u16string_view table, std::u16string_view columns,
                                   std::initializer_list<std::u16string_view> values) {
  std::u16string batch = FormatWide(u"SET IDENTITY_INSERT %s ON", table);
  for (const auto row : values) batch += FormatWide(u" INSERT INTO %s (%s) VALUES (%s)", table, columns, row);
  batch += FormatWide(u" SET IDENTITY_INSERT %s OFF", table);
  return batch;
}

// Columns added to an existing table in one statement; each entry is a column
// with its type, nullability and unnamed default.
std::u16string AddColumns(std::u16string_view table, std::initializer_list<std::u16string_view> columns) {
  std::u16string statement = FormatWide(u"ALTER TABLE %s ADD ", table);
  bool first = true;
  for (const auto column : columns) {
    if (!first) statement += u", ";
    statement += column;
    first = false;
  }
  return statement;
}

// The same column form for every name in `names`.
std::u16string AddColumnsOfOneForm(std::u16string_view table, std::initializer_list<std::u16string_view> names,
                                   std::u16string_view form) {
  std::u16string statement = FormatWide(u"ALTER TABLE %s ADD ", table);
  bool first = true;
  for (const auto name : names) {
    if (!first) statement += u", ";
    statement += FormatWide(u"%s %s", name, form);
    first = false;
  }
  return statement;
}

}  // namespace

void UpdateToV3500(StepContext& step) {
  step.Group(u"Create AgentTicketCategories table",
             {u"CREATE TABLE [AgentTicketCategories] ("
              u"[AgentTicketCategoryID] int IDENTITY(1,1) NOT NULL, "
              u"[AgentID] int NOT NULL CONSTRAINT [DF_AgentTicketCategories_AgentID] DEFAULT (0), "
              u"[TicketCategoryID] int NOT NULL CONSTRAINT [DF_AgentTicketCategories_TicketCategoryID] DEFAULT (0), "
              u"CONSTRAINT [PK_AgentTicketCategories] PRIMARY KEY CLUSTERED ([AgentTicketCategoryID]))"});
  step.Group(u"Modify default value for AlertMsgs DateCreated",
             {u"ALTER TABLE AlertMsgs ADD CONSTRAINT [DF_AlertMsgs_DateCreated] DEFAULT (getdate()) FOR [DateCreated]"});
}

namespace {

// The activities an agent's actions are logged as, numbered 1 to 18 by the
// new table in this order.
constexpr std::u16string_view kAgentActivities[] = {
    u"Logged In",        u"Logged Out",       u"Deleted Ticket", u"Created Ticket",   u"Moved Ticket",
    u"Escalated Ticket", u"Reassigned Ticket", u"Restored Ticket", u"Opened Ticket",   u"Closed Ticket",
    u"Added Message",    u"Deleted Message",  u"Read Message",   u"Added Note",       u"Deleted Note",
    u"Read Note",        u"Read Alert",       u"Deleted Alert",
};

// The switches of the agent activity log and the ticket lock time.
constexpr ServerParameterRow kActivityParameters[] = {
    {48, u"Agent Activity Log", u"1"},
    {49, u"Agent Activity Authentication", u"1"},
    {50, u"Agent Activity Ticket Delete", u"1"},
    {51, u"Agent Activity Ticket Create", u"1"},
    {52, u"Agent Activity Ticket Move", u"1"},
    {53, u"Agent Activity Ticket Escalate", u"1"},
    {54, u"Agent Activity Ticket Reassign", u"1"},
    {55, u"Agent Activity Ticket Restore", u"1"},
    {56, u"Agent Activity Ticket Open", u"1"},
    {57, u"Agent Activity Ticket Close", u"1"},
    {58, u"Agent Activity Ticket Message Add", u"1"},
    {59, u"Agent Activity Ticket Message Delete", u"1"},
    {60, u"Agent Activity Ticket Message Read", u"0"},
    {61, u"Agent Activity Ticket Note Add", u"0"},
    {62, u"Agent Activity Ticket Note Delete", u"0"},
    {63, u"Agent Activity Ticket Note Read", u"0"},
    {64, u"Agent Activity Alert Read", u"0"},
    {65, u"Agent Activity Alert Delete", u"0"},
    {66, u"Max TicketLock Time", u"60"},
};

std::u16string AgentActivityRows() {
  std::u16string batch;
  for (const auto description : kAgentActivities) {
    if (!batch.empty()) batch += u' ';
    batch += FormatWide(u"INSERT INTO AgentActivities (Description) VALUES (%s)", SqlQuoted(description));
  }
  return batch;
}

std::u16string ActivityParameterRows() {
  std::u16string batch = u"SET IDENTITY_INSERT ServerParameters ON";
  for (const auto& row : kActivityParameters) {
    batch += FormatWide(u" INSERT INTO ServerParameters (ServerParameterID,Description,DataValue) VALUES (%d,%s,%s)",
                        row.id, SqlQuoted(row.description), SqlQuoted(row.value));
  }
  batch += u" SET IDENTITY_INSERT ServerParameters OFF";
  return batch;
}

}  // namespace

void UpdateToV3600(StepContext& step) {
  step.Group(u"Add columns to TicketBoxViews table",
             {AddColumnsOfOneForm(u"TicketBoxViews",
                                  {u"ShowState", u"ShowPriority", u"ShowNumNotes", u"ShowTicketID", u"ShowNumMsgs",
                                   u"ShowSubject", u"ShowContact", u"ShowDate", u"ShowCategory", u"ShowOwner",
                                   u"ShowTicketBox", u"UseDefault"},
                                  u"bit NOT NULL DEFAULT (1)")});
  step.Group(u"Drop Constraint FK_TicketBoxViewTypes",
             {u"ALTER TABLE TicketBoxViews DROP CONSTRAINT FK_TicketBoxViewTypes"});
  step.Group(u"Add Column Defaults row to TicketBoxViewTypes",
             {IdentityInsertBatch(u"TicketBoxViewTypes", u"TicketBoxViewTypeID,Name", {u"9,'Column Defaults'"})});
  step.Group(u"Add rows to TicketActions",
             {IdentityInsertBatch(u"TicketActions", u"TicketActionID,Description",
                                  {u"10,'Added note to ticket'", u"11,'Removed note from ticket'", u"12,'Note read'",
                                   u"13,'Ticket restored'", u"14,'Ticket moved'"})});
  step.Group(u"Create TicketFields table",
             {u"CREATE TABLE [TicketFields] ("
              u"[TicketFieldID] int IDENTITY(1,1) NOT NULL, "
              u"[Description] varchar(50) COLLATE SQL_Latin1_General_CP1_CI_AS NOT NULL "
              u"CONSTRAINT [DF_TicketFields_Description] DEFAULT (''), "
              u"CONSTRAINT [PK_TicketFields] PRIMARY KEY CLUSTERED ([TicketFieldID]))"});
  step.Group(u"Create TicketFieldsTicketBox table",
             {u"CREATE TABLE [TicketFieldsTicketBox] ("
              u"[TicketFieldsTicketBoxID] int IDENTITY(1,1) NOT NULL, "
              u"[TicketBoxID] int NOT NULL CONSTRAINT [DF_TicketFieldsTicketBox_TicketBoxID] DEFAULT (0), "
              u"[TicketFieldID] int NOT NULL CONSTRAINT [DF_TicketFieldsTicketBox_TicketFieldID] DEFAULT (0), "
              u"[IsRequired] bit NOT NULL CONSTRAINT [DF_TicketFieldsTicketBox_IsRequired] DEFAULT (0), "
              u"[IsViewed] bit NOT NULL CONSTRAINT [DF_TicketFieldsTicketBox_IsViewed] DEFAULT (1), "
              u"[SetDefault] bit NOT NULL CONSTRAINT [DF_TicketFieldsTicketBox_SetDefault] DEFAULT (0), "
              u"[DefaultValue] varchar(255) COLLATE SQL_Latin1_General_CP1_CI_AS NOT NULL "
              u"CONSTRAINT [DF_TicketFieldsTicketBox_DefaultValue] DEFAULT (''), "
              u"CONSTRAINT [PK_TicketFieldsTicketBox] PRIMARY KEY CLUSTERED ([TicketFieldsTicketBoxID]))"});
  step.Group(u"Create TicketFieldsTicket table",
             {u"CREATE TABLE [TicketFieldsTicket] ("
              u"[TicketFieldsTicketID] int IDENTITY(1,1) NOT NULL, "
              u"[TicketID] int NOT NULL CONSTRAINT [DF_TicketFieldsTicket_TicketID] DEFAULT (0), "
              u"[TicketFieldID] int NOT NULL CONSTRAINT [DF_TicketFieldsTicket_TicketFieldID] DEFAULT (0), "
              u"[DataValue] varchar(255) COLLATE SQL_Latin1_General_CP1_CI_AS NOT NULL "
              u"CONSTRAINT [DF_TicketFieldsTicket_DataValue] DEFAULT (''), "
              u"CONSTRAINT [PK_TicketFieldsTicket] PRIMARY KEY CLUSTERED ([TicketFieldsTicketID]))"});
  step.Group(u"Create TicketFieldViews table",
             {u"CREATE TABLE [TicketFieldViews] ("
              u"[TicketFieldViewID] int IDENTITY(1,1) NOT NULL, "
              u"[TicketBoxViewID] int NOT NULL CONSTRAINT [DF_TicketFieldViews_TicketBoxViewID] DEFAULT (0), "
              u"[TicketFieldID] int NOT NULL CONSTRAINT [DF_TicketFieldViews_TicketFieldID] DEFAULT (0), "
              u"[ShowField] bit NOT NULL CONSTRAINT [DF_TicketFieldViews_ShowField] DEFAULT (1), "
              u"CONSTRAINT [PK_TicketFieldViews] PRIMARY KEY CLUSTERED ([TicketFieldViewID]))"});
  step.Group(u"Add Auto Ticket Open and Agent Audit rows to ObjectTypes",
             {IdentityInsertBatch(u"ObjectTypes", u"ObjectTypeID,Description",
                                  {u"9,'Auto Ticket Open'", u"10,'Agent Audit'"})});
  const std::int32_t o1 = step.ReserveObjectIDs(2);
  const std::int32_t o2 = o1 + 1;
  step.Group(u"Add Auto Ticket Open and Agent Audit rows to Objects",
             {IdentityInsertBatch(u"Objects", u"ObjectID,ActualID,ObjectTypeID,BuiltIn,UseDefaultRights",
                                  {FormatWide(u"%d,0,9,1,0", o1), FormatWide(u"%d,0,10,1,0", o2)})});
  step.Group(u"Add rows to AccessControl",
             {FormatWide(u"INSERT INTO AccessControl (AgentID,GroupID,AccessLevel,ObjectID) VALUES (0,1,4,%d) INSERT "
                         u"INTO AccessControl (AgentID,GroupID,AccessLevel,ObjectID) VALUES (0,1,0,%d)",
                         o1, o2)});
  step.Group(u"Create AgentActivityLog table",
             {u"CREATE TABLE [AgentActivityLog] ("
              u"[AgentActivityID] int IDENTITY(1,1) NOT NULL, "
              u"[AgentID] int NOT NULL CONSTRAINT [DF_AgentActivityLog_AgentID] DEFAULT (0), "
              u"[ActivityID] int NOT NULL CONSTRAINT [DF_AgentActivityLog_AuthActionID] DEFAULT (0), "
              u"[ActivityDate] datetime NOT NULL CONSTRAINT [DF_AgentActivityLog_ActivityDate] DEFAULT (getdate()), "
              u"[ID1] int NOT NULL CONSTRAINT [DF_AgentActivityLog_ID1] DEFAULT (0), "
              u"[ID2] int NOT NULL CONSTRAINT [DF_AgentActivityLog_ID2] DEFAULT (0), "
              u"[ID3] int NOT NULL CONSTRAINT [DF_AgentActivityLog_ID3] DEFAULT (0), "
              u"[Data1] varchar(50) COLLATE SQL_Latin1_General_CP1_CI_AS NOT NULL "
              u"CONSTRAINT [DF_AgentActivityLog_Data1] DEFAULT (''), "
              u"[Data2] varchar(50) COLLATE SQL_Latin1_General_CP1_CI_AS NOT NULL "
              u"CONSTRAINT [DF_AgentActivityLog_Data2] DEFAULT (''), "
              u"CONSTRAINT [PK_AgentActivityLog] PRIMARY KEY CLUSTERED ([AgentActivityID]))"});
  step.Group(u"Create AgentActivities table",
             {u"CREATE TABLE [AgentActivities] ("
              u"[AgentActivityID] int IDENTITY(1,1) NOT NULL, "
              u"[Description] varchar(50) COLLATE SQL_Latin1_General_CP1_CI_AS NOT NULL "
              u"CONSTRAINT [DF_AgentActivities_Description] DEFAULT (''), "
              u"CONSTRAINT [PK_AgentActivities] PRIMARY KEY CLUSTERED ([AgentActivityID]))"});
  step.Group(u"Add rows to AgentActivities", {AgentActivityRows()});
  step.Group(u"Adding Rows to Server Parameter table", {ActivityParameterRows()});
  step.Group(u"Add LockedTime column to Tickets", {u"ALTER TABLE Tickets ADD LockedTime DATETIME"});
  step.ConsoleOnly(u"Add ReportTypes");
  step.LogOnly(u"Add rows to ReportTypes");
  step.Exec(IdentityInsertBatch(u"ReportTypes", u"ReportTypeID,Description,AllowCustom", {u"10,'Ticket Activity',1"}));
  step.Group(u"Add row to ReportStandard",
             {IdentityInsertBatch(u"ReportStandard", u"StandardReportID,Description,CanSchedule,ReportTypeID,ReportObjectID",
                                  {u"30,'Ticket Activity By TicketBox',1,10,1"})});
  step.Group(u"Add columns to ReportResultRows",
             {AddColumnsOfOneForm(u"ReportResultRows",
                                  {u"Col6", u"Col7", u"Col8", u"Col9", u"Col10", u"Col11", u"Col12", u"Col13"},
                                  u"int NOT NULL DEFAULT (0)")});
  step.Group(u"Add columns to TicketHistory table",
             {AddColumnsOfOneForm(u"TicketHistory",
                                  {u"TicketStateID", u"TicketBoxID", u"OwnerID", u"PriorityID", u"TicketCategoryID"},
                                  u"int NOT NULL DEFAULT (0)")});
}

void UpdateToV3610(StepContext& step) {
  step.Group(u"Add FooterLocation column to TicketBoxes table",
             {u"ALTER TABLE TicketBoxes ADD FooterLocation tinyint default '0' not null"});
  step.Group(u"Add FooterLocation column to AutoResponses table",
             {u"ALTER TABLE AutoResponses ADD FooterLocation tinyint default '0' not null"});
  step.Group(u"Add FooterLocation column to OutboundMessages table",
             {u"ALTER TABLE OutboundMessages ADD FooterLocation tinyint default '0' not null"});
}

void UpdateToV3611(StepContext& step) {
  step.Group(u"Adding Row to Server Parameter table",
             {u"SET IDENTITY_INSERT ServerParameters ON INSERT INTO ServerParameters (ServerParameterID,Description,"
              u"DataValue) VALUES (67,'Ticket List Date','0') SET IDENTITY_INSERT ServerParameters OFF"});
}

namespace {

// A key column that some databases carry under an older name.
struct MisnamedColumn {
  std::u16string_view table;
  std::u16string_view old_name;
  std::u16string_view new_name;
};

constexpr MisnamedColumn kMisnamedColumns[] = {
    {u"TicketFieldsTicket", u"TicketFieldTicketID", u"TicketFieldsTicketID"},
    {u"TicketFieldsTicketBox", u"TicketFieldTicketBoxID", u"TicketFieldsTicketBoxID"},
};

}  // namespace

void UpdateToV3701(StepContext& step) {
  for (const auto& column : kMisnamedColumns) {
    step.Progress(FormatWide(u"Checking DB for column %s.%s", column.table, column.old_name));
    const bool found = step.Exists(
        FormatWide(u"SELECT ORDINAL_POSITION FROM INFORMATION_SCHEMA.COLUMNS WHERE TABLE_NAME = '%s' AND "
                   u"COLUMN_NAME = '%s'",
                   column.table, column.old_name));
    if (!found) {
      step.Progress(FormatWide(u"Column %s in table %s does not exist", column.old_name, column.table));
      continue;
    }
    step.Progress(FormatWide(u"Column %s in table %s exists", column.old_name, column.table));
    step.Progress(FormatWide(u"Rename %s.%s to %s", column.table, column.old_name, column.new_name));
    step.Exec(FormatWide(u"EXEC sp_rename '%s.%s','%s','COLUMN'", column.table, column.old_name, column.new_name));
  }
}

namespace {

// One index rebuilt by 3.8.0.0: the indexes dropped where they are found (the
// first is the index itself, a second one is an older name of it), then the
// index created on its new columns.
struct RebuiltIndex {
  std::u16string_view table;
  std::u16string_view index;
  std::u16string_view columns;
  std::u16string_view older_name;  // empty when there is none
};

constexpr RebuiltIndex kRebuiltIndexes[] = {
    {u"Tickets", u"IX_TicketBoxID", u"TicketBoxID,TicketStateID,OwnerID,IsDeleted,TicketCategoryID,FolderID,TicketID",
     u""},
    {u"Tickets", u"IX_OwnerID", u"OwnerID, FolderID, IsDeleted, TicketStateID", u"IX_Owner"},
    {u"TicketNotesRead", u"IX_TicketNoteID", u"TicketNoteID,AgentID", u""},
    {u"InboundMessageRead", u"IX_InboundMessageID", u"InboundMessageID,AgentID", u""},
    {u"AgentTicketCategories", u"IX_AgentID", u"AgentID,TicketCategoryID", u""},
};

void DropIndexWhereFound(StepContext& step, std::u16string_view table, std::u16string_view index) {
  const bool found =
      step.Exists(FormatWide(u"SELECT i.id FROM sysobjects o, sysindexes i WHERE o.id=i.id and o.xtype='u' and "
                             u"o.name='%s' and i.name='%s'",
                             table, index));
  if (!found) return;
  step.LogOnly(FormatWide(u"Index %s in table %s exists", index, table));
  step.LogOnly(FormatWide(u"Drop index %s in table %s", index, table));
  step.Exec(FormatWide(u"drop index %s.%s", table, index));
}

}  // namespace

void RebuildIndexesV3800(StepContext& step) {
  for (const auto& rebuilt : kRebuiltIndexes) {
    step.Progress(FormatWide(u"Modify column index %s in table %s", rebuilt.index, rebuilt.table));
    DropIndexWhereFound(step, rebuilt.table, rebuilt.index);
    if (!rebuilt.older_name.empty()) DropIndexWhereFound(step, rebuilt.table, rebuilt.older_name);
    step.LogOnly(FormatWide(u"Create index %s in table %s", rebuilt.index, rebuilt.table));
    step.Exec(FormatWide(u"create index %s on %s(%s)", rebuilt.index, rebuilt.table, rebuilt.columns));
  }
}

void UpdateToV3800(StepContext& step) {
  step.Group(u"Add columns to TicketNotes table",
             {AddColumns(u"TicketNotes", {u"IsVoipNote bit NOT NULL DEFAULT (0)", u"StartTime datetime NULL",
                                          u"StopTime datetime NULL", u"ElapsedTime varchar(50) NOT NULL DEFAULT ('')",
                                          u"ContactID int NOT NULL DEFAULT (0)"})});
  step.Group(u"Add columns to ContactNotes table",
             {AddColumns(u"ContactNotes", {u"IsVoipNote bit NOT NULL DEFAULT (0)", u"StartTime datetime NULL",
                                           u"StopTime datetime NULL",
                                           u"ElapsedTime varchar(50) NOT NULL DEFAULT ('')"})});
  step.Group(u"Adding VOIP Integration Row to Server Parameter table",
             {u"SET IDENTITY_INSERT ServerParameters ON INSERT INTO ServerParameters (ServerParameterID,Description,"
              u"DataValue) VALUES (68,'VOIP Integration','0') SET IDENTITY_INSERT ServerParameters OFF"});
  step.Group(u"Create VoipDialingCodes table",
             {u"CREATE TABLE [VoipDialingCodes] ("
              u"[VoipDialingCodeID] int IDENTITY(1,1) NOT NULL, "
              u"[VoipServerID] int NOT NULL CONSTRAINT [DF_VoipDialingCodes_VoipServerID] DEFAULT (0), "
              u"[Description] varchar(50) COLLATE SQL_Latin1_General_CP1_CI_AS NOT NULL "
              u"CONSTRAINT [DF_VoipDialingCodes_Description] DEFAULT (''), "
              u"[DialingCode] varchar(50) COLLATE SQL_Latin1_General_CP1_CI_AS NOT NULL "
              u"CONSTRAINT [DF_VoipDialingCodes_DialingCode] DEFAULT (''), "
              u"[IsEnabled] bit NOT NULL CONSTRAINT [DF_VoipDialingCodes_IsEnabled] DEFAULT (1), "
              u"[IsDefault] bit NOT NULL CONSTRAINT [DF_VoipDialingCodes_IsDefault] DEFAULT (0), "
              u"CONSTRAINT [PK_VoipDialingCodes] PRIMARY KEY CLUSTERED ([VoipDialingCodeID]))"});
  step.Group(u"Create VoipExtensions table",
             {u"CREATE TABLE [VoipExtensions] ("
              u"[VoipExtensionID] int IDENTITY(1,1) NOT NULL, "
              u"[AgentID] int NOT NULL CONSTRAINT [DF_VoipExtensions_AgentID] DEFAULT (0), "
              u"[VoipServerID] int NOT NULL CONSTRAINT [DF_VoipExtensions_VoipServerID] DEFAULT (0), "
              u"[Description] varchar(50) COLLATE SQL_Latin1_General_CP1_CI_AS NOT NULL "
              u"CONSTRAINT [DF_VoipExtensions_Description] DEFAULT (''), "
              u"[Extension] int NOT NULL CONSTRAINT [DF_VoipExtensions_Extension] DEFAULT (0), "
              u"[Pin] varchar(50) COLLATE SQL_Latin1_General_CP1_CI_AS NOT NULL "
              u"CONSTRAINT [DF_VoipExtensions_Pin] DEFAULT (''), "
              u"[IsEnabled] bit NOT NULL CONSTRAINT [DF_VoipExtensions_IsEnabled] DEFAULT (1), "
              u"[IsDefault] bit NOT NULL CONSTRAINT [DF_VoipExtensions_IsDefault] DEFAULT (0), "
              u"CONSTRAINT [PK_VoipExtensions] PRIMARY KEY CLUSTERED ([VoipExtensionID]))"});
  step.Group(u"Create VoipServers table",
             {u"CREATE TABLE [VoipServers] ("
              u"[VoipServerID] int IDENTITY(1,1) NOT NULL, "
              u"[VoipServerTypeID] int NOT NULL CONSTRAINT [DF_VoipServers_VoipServerTypeID] DEFAULT (0), "
              u"[Description] varchar(50) COLLATE SQL_Latin1_General_CP1_CI_AS NOT NULL "
              u"CONSTRAINT [DF_VoipServers_Description] DEFAULT (''), "
              u"[Url] varchar(255) COLLATE SQL_Latin1_General_CP1_CI_AS NOT NULL "
              u"CONSTRAINT [DF_VoipServers_Url] DEFAULT (''), "
              u"[IsEnabled] bit NOT NULL CONSTRAINT [DF_VoipServers_IsEnabled] DEFAULT (1), "
              u"[IsDefault] bit NOT NULL CONSTRAINT [DF_VoipServers_IsDefault] DEFAULT (0), "
              u"CONSTRAINT [PK_VoipServers] PRIMARY KEY CLUSTERED ([VoipServerID]))"});
  step.Group(u"Create VoipServerTypes table",
             {u"CREATE TABLE [VoipServerTypes] ("
              u"[VoipServerTypeID] int IDENTITY(1,1) NOT NULL, "
              u"[Description] varchar(50) COLLATE SQL_Latin1_General_CP1_CI_AS NOT NULL "
              u"CONSTRAINT [DF_VoipServerTypes_Description] DEFAULT (''), "
              u"CONSTRAINT [PK_VoipServerTypes] PRIMARY KEY CLUSTERED ([VoipServerTypeID]))"});
  step.Group(u"Add row to VoipServerTypes", {u"INSERT INTO [VoipServerTypes]([Description]) VALUES ('3CX PBX')"});
  step.Group(u"Add VOIP row to ObjectTypes",
             {u"SET IDENTITY_INSERT ObjectTypes ON INSERT INTO ObjectTypes (ObjectTypeID,Description) VALUES "
              u"(11,'VOIP') SET IDENTITY_INSERT ObjectTypes OFF"});
  const std::int32_t o1 = step.ReserveObjectIDs(1);
  step.Group(u"Add VOIP row to Objects",
             {IdentityInsertBatch(u"Objects", u"ObjectID,ActualID,ObjectTypeID,BuiltIn,UseDefaultRights",
                                  {FormatWide(u"%d,0,11,1,0", o1)})});
  step.Group(u"Add rows to AccessControl",
             {FormatWide(u"INSERT INTO AccessControl (AgentID,GroupID,AccessLevel,ObjectID) VALUES (0,1,0,%d)", o1)});
}
