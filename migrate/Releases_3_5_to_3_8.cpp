// Release steps 3.5.0.0 to 3.8.0.0: agent ticket categories, custom ticket
// fields and the agent activity log, footer locations, the repair of two column
// names and five indexes whose state differs between databases, and the VOIP
// tables. The repairs of 3.7.0.1 and 3.8.0.0 look at the catalogue on the shared
// query object and change what they find; the driver runs them outside the
// upgrade transaction, so each rename, drop and create commits by itself.
#include <span>
#include <string>
#include <string_view>

#include "migrate/ReleaseSteps.h"
#include "migrate/SqlText.h"
#include "migrate/StepContext.h"
#include "migrate/TableDefinition.h"
#include "platform/WideFormat.h"

using plat::FormatWide;

namespace {

constexpr std::u16string_view kCollation = u"SQL_Latin1_General_CP1_CI_AS";

constexpr ColumnDefinition kAgentTicketCategoriesColumns[] = {
    {u"AgentTicketCategoryID", kIntIdentity},
    {u"AgentID", u"int", kNotNull, u"0"},
    {u"TicketCategoryID", u"int", kNotNull, u"0"},
};

}  // namespace

void UpdateToV3500(StepContext& step) {
  step.Group(u"Create AgentTicketCategories table",
             {CreateTable({u"AgentTicketCategories", kAgentTicketCategoriesColumns, u"AgentTicketCategoryID",
                           u"PK_AgentTicketCategories"})});
  step.Group(u"Modify default value for AlertMsgs DateCreated",
             {u"ALTER TABLE AlertMsgs ADD CONSTRAINT [DF_AlertMsgs_DateCreated] DEFAULT (getdate()) FOR [DateCreated]"});
}

namespace {

// The view columns of TicketBoxViews, all shown unless a view says otherwise.
constexpr ColumnDefinition kTicketBoxViewColumns[] = {
    {u"ShowState", u"bit", kNotNull, u"1"},    {u"ShowPriority", u"bit", kNotNull, u"1"},
    {u"ShowNumNotes", u"bit", kNotNull, u"1"}, {u"ShowTicketID", u"bit", kNotNull, u"1"},
    {u"ShowNumMsgs", u"bit", kNotNull, u"1"},  {u"ShowSubject", u"bit", kNotNull, u"1"},
    {u"ShowContact", u"bit", kNotNull, u"1"},  {u"ShowDate", u"bit", kNotNull, u"1"},
    {u"ShowCategory", u"bit", kNotNull, u"1"}, {u"ShowOwner", u"bit", kNotNull, u"1"},
    {u"ShowTicketBox", u"bit", kNotNull, u"1"}, {u"UseDefault", u"bit", kNotNull, u"1"},
};

constexpr ColumnDefinition kTicketFieldsColumns[] = {
    {u"TicketFieldID", kIntIdentity},
    {u"Description", u"varchar(50)", kNotNull, u"''"},
};

constexpr ColumnDefinition kTicketFieldsTicketBoxColumns[] = {
    {u"TicketFieldsTicketBoxID", kIntIdentity},
    {u"TicketBoxID", u"int", kNotNull, u"0"},
    {u"TicketFieldID", u"int", kNotNull, u"0"},
    {u"IsRequired", u"bit", kNotNull, u"0"},
    {u"IsViewed", u"bit", kNotNull, u"1"},
    {u"SetDefault", u"bit", kNotNull, u"0"},
    {u"DefaultValue", u"varchar(255)", kNotNull, u"''"},
};

constexpr ColumnDefinition kTicketFieldsTicketColumns[] = {
    {u"TicketFieldsTicketID", kIntIdentity},
    {u"TicketID", u"int", kNotNull, u"0"},
    {u"TicketFieldID", u"int", kNotNull, u"0"},
    {u"DataValue", u"varchar(255)", kNotNull, u"''"},
};

constexpr ColumnDefinition kTicketFieldViewsColumns[] = {
    {u"TicketFieldViewID", kIntIdentity},
    {u"TicketBoxViewID", u"int", kNotNull, u"0"},
    {u"TicketFieldID", u"int", kNotNull, u"0"},
    {u"ShowField", u"bit", kNotNull, u"1"},
};

constexpr ColumnDefinition kAgentActivityLogColumns[] = {
    {u"AgentActivityID", kIntIdentity},
    {u"AgentID", u"int", kNotNull, u"0"},
    {u"ActivityID", u"int", kNotNull, u"0", u"DF_AgentActivityLog_AuthActionID"},
    {u"ActivityDate", u"datetime", kNotNull, u"getdate()"},
    {u"ID1", u"int", kNotNull, u"0"},
    {u"ID2", u"int", kNotNull, u"0"},
    {u"ID3", u"int", kNotNull, u"0"},
    {u"Data1", u"varchar(50)", kNotNull, u"''"},
    {u"Data2", u"varchar(50)", kNotNull, u"''"},
};

constexpr ColumnDefinition kAgentActivitiesColumns[] = {
    {u"AgentActivityID", kIntIdentity},
    {u"Description", u"varchar(50)", kNotNull, u"''"},
};

constexpr ColumnDefinition kReportResultRowsColumns[] = {
    {u"Col6", u"int", kNotNull, u"0"},  {u"Col7", u"int", kNotNull, u"0"},  {u"Col8", u"int", kNotNull, u"0"},
    {u"Col9", u"int", kNotNull, u"0"},  {u"Col10", u"int", kNotNull, u"0"}, {u"Col11", u"int", kNotNull, u"0"},
    {u"Col12", u"int", kNotNull, u"0"}, {u"Col13", u"int", kNotNull, u"0"},
};

// The state of the ticket that each history entry records.
constexpr ColumnDefinition kTicketHistoryColumns[] = {
    {u"TicketStateID", u"int", kNotNull, u"0"}, {u"TicketBoxID", u"int", kNotNull, u"0"},
    {u"OwnerID", u"int", kNotNull, u"0"},       {u"PriorityID", u"int", kNotNull, u"0"},
    {u"TicketCategoryID", u"int", kNotNull, u"0"},
};

// The activities an agent's actions are logged as, numbered 1 to 18 by the
// new table in this order.
constexpr std::u16string_view kAgentActivities[] = {
    u"Logged In",        u"Logged Out",        u"Deleted Ticket",  u"Created Ticket", u"Moved Ticket",
    u"Escalated Ticket", u"Reassigned Ticket", u"Restored Ticket", u"Opened Ticket",  u"Closed Ticket",
    u"Added Message",    u"Deleted Message",   u"Read Message",    u"Added Note",     u"Deleted Note",
    u"Read Note",        u"Read Alert",        u"Deleted Alert",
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

// Inserted without IDs: the new table numbers them in this order.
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
             {AddColumns({u"TicketBoxViews", kTicketBoxViewColumns, {}, {}, DefaultNames::Unnamed})});
  step.Group(u"Drop Constraint FK_TicketBoxViewTypes",
             {u"ALTER TABLE TicketBoxViews DROP CONSTRAINT FK_TicketBoxViewTypes"});
  step.Group(u"Add Column Defaults row to TicketBoxViewTypes",
             {SeedRows(u"TicketBoxViewTypes", u"TicketBoxViewTypeID,Name", {u"9,'Column Defaults'"})});
  step.Group(u"Add rows to TicketActions",
             {SeedRows(u"TicketActions", u"TicketActionID,Description",
                       {u"10,'Added note to ticket'", u"11,'Removed note from ticket'", u"12,'Note read'",
                        u"13,'Ticket restored'", u"14,'Ticket moved'"})});
  step.Group(u"Create TicketFields table", {CreateTable({u"TicketFields", kTicketFieldsColumns, u"TicketFieldID",
                                                         u"PK_TicketFields", DefaultNames::ByRule, {}, kCollation})});
  step.Group(u"Create TicketFieldsTicketBox table",
             {CreateTable({u"TicketFieldsTicketBox", kTicketFieldsTicketBoxColumns, u"TicketFieldsTicketBoxID",
                           u"PK_TicketFieldsTicketBox", DefaultNames::ByRule, {}, kCollation})});
  step.Group(u"Create TicketFieldsTicket table",
             {CreateTable({u"TicketFieldsTicket", kTicketFieldsTicketColumns, u"TicketFieldsTicketID",
                           u"PK_TicketFieldsTicket", DefaultNames::ByRule, {}, kCollation})});
  step.Group(u"Create TicketFieldViews table",
             {CreateTable({u"TicketFieldViews", kTicketFieldViewsColumns, u"TicketFieldViewID", u"PK_TicketFieldViews"})});
  step.Group(u"Add Auto Ticket Open and Agent Audit rows to ObjectTypes",
             {SeedRows(u"ObjectTypes", u"ObjectTypeID,Description", {u"9,'Auto Ticket Open'", u"10,'Agent Audit'"})});
  const std::int32_t o1 = step.ReserveObjectIDs(2);
  const std::int32_t o2 = o1 + 1;
  step.Group(u"Add Auto Ticket Open and Agent Audit rows to Objects",
             {SeedRows(u"Objects", u"ObjectID,ActualID,ObjectTypeID,BuiltIn,UseDefaultRights",
                       {FormatWide(u"%d,0,9,1,0", o1), FormatWide(u"%d,0,10,1,0", o2)})});
  step.Group(u"Add rows to AccessControl",
             {FormatWide(u"INSERT INTO AccessControl (AgentID,GroupID,AccessLevel,ObjectID) VALUES (0,1,4,%d) INSERT "
                         u"INTO AccessControl (AgentID,GroupID,AccessLevel,ObjectID) VALUES (0,1,0,%d)",
                         o1, o2)});
  step.Group(u"Create AgentActivityLog table",
             {CreateTable({u"AgentActivityLog", kAgentActivityLogColumns, u"AgentActivityID", u"PK_AgentActivityLog",
                           DefaultNames::ByRule, {}, kCollation})});
  step.Group(u"Create AgentActivities table",
             {CreateTable({u"AgentActivities", kAgentActivitiesColumns, u"AgentActivityID", u"PK_AgentActivities",
                           DefaultNames::ByRule, {}, kCollation})});
  step.Group(u"Add rows to AgentActivities", {AgentActivityRows()});
  step.Group(u"Adding Rows to Server Parameter table", {ActivityParameterRows()});
  step.Group(u"Add LockedTime column to Tickets", {u"ALTER TABLE Tickets ADD LockedTime DATETIME"});
  step.ConsoleOnly(u"Add ReportTypes");
  step.LogOnly(u"Add rows to ReportTypes");
  step.Exec(SeedRows(u"ReportTypes", u"ReportTypeID,Description,AllowCustom", {u"10,'Ticket Activity',1"}));
  step.Group(u"Add row to ReportStandard",
             {SeedRows(u"ReportStandard", u"StandardReportID,Description,CanSchedule,ReportTypeID,ReportObjectID",
                       {u"30,'Ticket Activity By TicketBox',1,10,1"})});
  step.Group(u"Add columns to ReportResultRows",
             {AddColumns({u"ReportResultRows", kReportResultRowsColumns, {}, {}, DefaultNames::Unnamed})});
  step.Group(u"Add columns to TicketHistory table",
             {AddColumns({u"TicketHistory", kTicketHistoryColumns, {}, {}, DefaultNames::Unnamed})});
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

namespace {

// The columns of a note that records a call.
constexpr ColumnDefinition kVoipNoteColumns[] = {
    {u"IsVoipNote", u"bit", kNotNull, u"0"},
    {u"StartTime", u"datetime", kNull},
    {u"StopTime", u"datetime", kNull},
    {u"ElapsedTime", u"varchar(50)", kNotNull, u"''"},
    {u"ContactID", u"int", kNotNull, u"0"},
};

constexpr ColumnDefinition kVoipDialingCodesColumns[] = {
    {u"VoipDialingCodeID", kIntIdentity},
    {u"VoipServerID", u"int", kNotNull, u"0"},
    {u"Description", u"varchar(50)", kNotNull, u"''"},
    {u"DialingCode", u"varchar(50)", kNotNull, u"''"},
    {u"IsEnabled", u"bit", kNotNull, u"1"},
    {u"IsDefault", u"bit", kNotNull, u"0"},
};

constexpr ColumnDefinition kVoipExtensionsColumns[] = {
    {u"VoipExtensionID", kIntIdentity},
    {u"AgentID", u"int", kNotNull, u"0"},
    {u"VoipServerID", u"int", kNotNull, u"0"},
    {u"Description", u"varchar(50)", kNotNull, u"''"},
    {u"Extension", u"int", kNotNull, u"0"},
    {u"Pin", u"varchar(50)", kNotNull, u"''"},
    {u"IsEnabled", u"bit", kNotNull, u"1"},
    {u"IsDefault", u"bit", kNotNull, u"0"},
};

constexpr ColumnDefinition kVoipServersColumns[] = {
    {u"VoipServerID", kIntIdentity},
    {u"VoipServerTypeID", u"int", kNotNull, u"0"},
    {u"Description", u"varchar(50)", kNotNull, u"''"},
    {u"Url", u"varchar(255)", kNotNull, u"''"},
    {u"IsEnabled", u"bit", kNotNull, u"1"},
    {u"IsDefault", u"bit", kNotNull, u"0"},
};

constexpr ColumnDefinition kVoipServerTypesColumns[] = {
    {u"VoipServerTypeID", kIntIdentity},
    {u"Description", u"varchar(50)", kNotNull, u"''"},
};

}  // namespace

void UpdateToV3800(StepContext& step) {
  step.Group(u"Add columns to TicketNotes table",
             {AddColumns({u"TicketNotes", kVoipNoteColumns, {}, {}, DefaultNames::Unnamed})});
  // Contact notes get the same columns but the contact.
  step.Group(u"Add columns to ContactNotes table",
             {AddColumns({u"ContactNotes", std::span(kVoipNoteColumns).first(4), {}, {}, DefaultNames::Unnamed})});
  step.Group(u"Adding VOIP Integration Row to Server Parameter table",
             {u"SET IDENTITY_INSERT ServerParameters ON INSERT INTO ServerParameters (ServerParameterID,Description,"
              u"DataValue) VALUES (68,'VOIP Integration','0') SET IDENTITY_INSERT ServerParameters OFF"});
  step.Group(u"Create VoipDialingCodes table",
             {CreateTable({u"VoipDialingCodes", kVoipDialingCodesColumns, u"VoipDialingCodeID", u"PK_VoipDialingCodes",
                           DefaultNames::ByRule, {}, kCollation})});
  step.Group(u"Create VoipExtensions table",
             {CreateTable({u"VoipExtensions", kVoipExtensionsColumns, u"VoipExtensionID", u"PK_VoipExtensions",
                           DefaultNames::ByRule, {}, kCollation})});
  step.Group(u"Create VoipServers table", {CreateTable({u"VoipServers", kVoipServersColumns, u"VoipServerID",
                                                        u"PK_VoipServers", DefaultNames::ByRule, {}, kCollation})});
  step.Group(u"Create VoipServerTypes table",
             {CreateTable({u"VoipServerTypes", kVoipServerTypesColumns, u"VoipServerTypeID", u"PK_VoipServerTypes",
                           DefaultNames::ByRule, {}, kCollation})});
  step.Group(u"Add row to VoipServerTypes", {u"INSERT INTO [VoipServerTypes]([Description]) VALUES ('3CX PBX')"});
  step.Group(u"Add VOIP row to ObjectTypes",
             {u"SET IDENTITY_INSERT ObjectTypes ON INSERT INTO ObjectTypes (ObjectTypeID,Description) VALUES "
              u"(11,'VOIP') SET IDENTITY_INSERT ObjectTypes OFF"});
  const std::int32_t o1 = step.ReserveObjectIDs(1);
  step.Group(u"Add VOIP row to Objects", {SeedRows(u"Objects", u"ObjectID,ActualID,ObjectTypeID,BuiltIn,UseDefaultRights",
                                                   {FormatWide(u"%d,0,11,1,0", o1)})});
  step.Group(u"Add rows to AccessControl",
             {FormatWide(u"INSERT INTO AccessControl (AgentID,GroupID,AccessLevel,ObjectID) VALUES (0,1,0,%d)", o1)});
}
