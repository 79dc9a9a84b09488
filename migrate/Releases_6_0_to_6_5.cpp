// Release steps 6.0.0.0 to 6.5.0.1: agent status, ticket links and contact
// groups (6.0.0.0), the date entry format and multiple mail (6.0.0.1), typed
// ticket fields, message tracking and contact e-mail verification (6.1.0.0),
// office hours per routing rule (6.1.0.2), shared agent sessions and the
// database maintenance setting as a list of weekdays (6.5.0.0), message date
// filters and the e-mail list (6.5.0.1). Every statement is fatal unless it
// says otherwise.
#include <span>
#include <string>
#include <string_view>

#include "migrate/ReleaseSteps.h"
#include "migrate/StepContext.h"
#include "migrate/TableDefinition.h"

namespace {

// A column added to an existing table by a statement of its own, after its
// own progress line, with a default the server names.
struct AddedColumn {
  std::u16string_view table;
  std::u16string_view line;
  ColumnDefinition column;
};

std::u16string AddUnnamedDefaultColumn(std::u16string_view table, const ColumnDefinition& column) {
  const ColumnDefinition columns[] = {column};
  return AddColumns({table, columns, {}, {}, DefaultNames::Unnamed});
}

// Agent status, its texts, and two routing and one message-source switch.
constexpr AddedColumn kColumns6000[] = {
    {u"RoutingRules", u"Add QuoteOriginal column to RoutingRules table", {u"QuoteOriginal", u"bit", kNotNull, u"0"}},
    {u"RoutingRules", u"Add DoNotAssign column to RoutingRules table", {u"DoNotAssign", u"int", kNotNull, u"0"}},
    {u"MessageSources", u"Add ZipAttach column to MessageSources table", {u"ZipAttach", u"int", kNotNull, u"0"}},
    {u"Agents", u"Alter Agents Table, add StatusID column", {u"StatusID", u"int", kNotNull, u"5"}},
    {u"Agents", u"Alter Agents Table, add AutoStatusTypeID column", {u"AutoStatusTypeID", u"int", kNotNull, u"2"}},
    {u"Agents", u"Alter Agents Table, add AutoStatusMin column", {u"AutoStatusMin", u"int", kNotNull, u"0"}},
    {u"Agents", u"Alter Agents Table, add LoginStatusID column", {u"LoginStatusID", u"int", kNotNull, u"1"}},
    {u"Agents", u"Alter Agents Table, add LogoutStatusID column", {u"LogoutStatusID", u"int", kNotNull, u"5"}},
    {u"Agents", u"Alter Agents Table, add StatusText column", {u"StatusText", u"varchar(125)", kNotNull, u"'Offline'"}},
    {u"Agents", u"Alter Agents Table, add OnlineText column", {u"OnlineText", u"varchar(125)", kNotNull, u"'Online'"}},
    {u"Agents", u"Alter Agents Table, add AwayText column", {u"AwayText", u"varchar(125)", kNotNull, u"'Away'"}},
    {u"Agents", u"Alter Agents Table, add NotAvailText column", {u"NotAvailText", u"varchar(125)", kNotNull, u"'Not Available'"}},
    {u"Agents", u"Alter Agents Table, add DndText column", {u"DndText", u"varchar(125)", kNotNull, u"'Do Not Disturb'"}},
    {u"Agents", u"Alter Agents Table, add OfflineText column", {u"OfflineText", u"varchar(125)", kNotNull, u"'Offline'"}},
    {u"Agents", u"Alter Agents Table, add OooText column", {u"OooText", u"varchar(125)", kNotNull, u"'Out of Office'"}},
};

constexpr std::u16string_view kServerParameterColumns = u"ServerParameterID,Description,DataValue";

constexpr ColumnDefinition kTicketLinksColumns[] = {
    {u"TicketLinkID", kIntIdentity},
    {u"LinkName", u"varchar(50)"},
    {u"DateCreated", u"datetime", kNotNull, u"getdate()"},
    {u"OwnerID", u"int", kNotNull, u"0"},
    {u"IsDeleted", u"int", kNotNull, u"0"},
};

constexpr ColumnDefinition kTicketLinksTicketColumns[] = {
    {u"TicketLinksTicketID", kIntIdentity},
    {u"TicketLinkID", u"int", kNotNull, u"0"},
    {u"TicketID", u"int", kNotNull, u"0"},
};

constexpr ColumnDefinition kContactGroupsColumns[] = {
    {u"ContactGroupID", kIntIdentity},
    {u"GroupName", u"varchar(50)"},
    {u"OwnerID", u"int", kNotNull, u"0"},
};

constexpr ColumnDefinition kContactGroupingColumns[] = {
    {u"ContactGroupingID", kIntIdentity},
    {u"ContactGroupID", u"int", kNotNull, u"0"},
    {u"ContactID", u"int", kNotNull, u"0"},
};

}  // namespace

void UpdateToV6000(StepContext& step) {
  for (const auto& added : kColumns6000) step.Group(added.line, {AddUnnamedDefaultColumn(added.table, added.column)});
  step.Group(u"Adding Rows to ServerParameters table",
             {SeedRows(u"ServerParameters", kServerParameterColumns,
                       {u"96,'Session Timeout','30'",
                        u"97,'Session Keep Alive','1'",
                        u"98,'Deny Ticket Assignment Online','0'",
                        u"99,'Deny Ticket Assignment Away','0'",
                        u"100,'Deny Ticket Assignment Not Avail','0'",
                        u"101,'Deny Ticket Assignment Offline','0'",
                        u"102,'Deny Ticket Assignment Out of Office','0'",
                        u"103,'Allow Ticket Assignment Administrator','1'",
                        u"104,'Allow Ticket Ownership Agent','1'",
                        u"105,'Default Routing Rule Deny Online','0'",
                        u"106,'Default Routing Rule Deny Away','0'",
                        u"107,'Default Routing Rule Deny Not Avail','0'",
                        u"108,'Default Routing Rule Deny Offline','0'",
                        u"109,'Default Routing Rule Deny Out of Office','0'",
                        u"110,'Agent Activity Ticket Message Copied','0'",
                        u"111,'Agent Activity Ticket Merged','0'",
                        u"112,'Agent Activity Ticket Message Saved','0'",
                        u"113,'Agent Activity Ticket Link Created','0'",
                        u"114,'Agent Activity Ticket Link Deleted','0'",
                        u"115,'Agent Activity Ticket Linked','0'",
                        u"116,'Agent Activity Ticket Unlinked','0'"})});
  step.Group(u"Create TicketLinks table",
             {CreateTable({u"TicketLinks", kTicketLinksColumns, u"TicketLinkID", u"PK_TicketLinks"})});
  step.Group(u"Create TicketLinksTicket table",
             {CreateTable(
                 {u"TicketLinksTicket", kTicketLinksTicketColumns, u"TicketLinksTicketID", u"PK_TicketLinksTicket"})});
  step.Group(u"Add TicketLink column to TicketBoxes table", {u"ALTER TABLE TicketBoxes ADD TicketLink INT DEFAULT 0 NOT NULL"});
  step.Group(u"Create ContactGroups table",
             {CreateTable({u"ContactGroups", kContactGroupsColumns, u"ContactGroupID", u"PK_ContactGroups"})});
  step.Group(u"Create ContactGrouping table",
             {CreateTable({u"ContactGrouping", kContactGroupingColumns, u"ContactGroupingID", u"PK_ContactGrouping"})});
  step.Group(u"Add rows to TicketActions",
             {SeedRows(u"TicketActions", u"TicketActionID,Description", {u"20,'Ticket linked'", u"21,'Ticket unlinked'"})});
  step.Group(u"Alter TicketHistory Table, add DataValue column",
             {u"ALTER TABLE TicketHistory ADD DataValue VARCHAR(50) DEFAULT '' NOT NULL"});
  step.Group(u"Adding Rows to AgentActivities table",
             {SeedRows(u"AgentActivities", u"AgentActivityID,Description",
                       {u"26,'Created Link'", u"27,'Deleted Link'", u"28,'Ticket Linked'", u"29,'Ticket Unlinked'"})});
}

void UpdateToV6001(StepContext& step) {
  step.Group(u"Adding Row to ServerParameters table",
             {u"SET IDENTITY_INSERT ServerParameters ON INSERT INTO ServerParameters "
              u"(ServerParameterID,Description,DataValue) VALUES (117,'Date Entry Format','0') SET IDENTITY_INSERT "
              u"ServerParameters OFF"});
  step.Group(u"Add MultiMail column to TicketBoxes table", {u"ALTER TABLE TicketBoxes ADD MultiMail INT DEFAULT 0 NOT NULL"});
  step.Group(u"Add MultiMail column to RoutingRules table",
             {u"ALTER TABLE RoutingRules ADD MultiMail INT DEFAULT 0 NOT NULL"});
  step.Group(u"Add MultiMail column to OutboundMessages table",
             {u"ALTER TABLE OutboundMessages ADD MultiMail INT DEFAULT 0 NOT NULL"});
}

namespace {

constexpr ColumnDefinition kTicketFieldOptionsColumns[] = {
    {u"TicketFieldOptionID", kIntIdentity},
    {u"TicketFieldID", u"int", kNotNull, u"0"},
    {u"OptionValue", u"varchar(50)"},
    {u"OptionOrder", u"int", kNotNull, u"0"},
};

constexpr ColumnDefinition kMessageTrackingColumns[] = {
    {u"MessageTrackingID", kIntIdentity},
    {u"MessageID", u"int", kNotNull, u"0"},
    {u"MessageSourceID", u"int", kNotNull, u"0"},
    {u"HeadMsgID", u"varchar(255)", kNotNull, u"''"},
    {u"HeadInReplyTo", u"varchar(255)", kNotNull, u"''"},
    {u"HeadReferences", u"varchar(255)", kNotNull, u"''"},
};

constexpr ColumnDefinition kBypassColumns[] = {
    {u"BypassID", kIntIdentity},
    {u"BypassTypeID", u"int", kNotNull, u"0"},
    {u"BypassValue", u"varchar(255)", kNotNull, u"''"},
    {u"DateCreated", u"datetime", kNotNull, u"getdate()"},
};

constexpr ColumnDefinition kTicketBoxColumns6100[] = {
    {u"RequireTC", u"int", kNotNull, u"0"},
    {u"ReplyToEmailAddress", u"varchar(255)", kNotNull, u"''"},
    {u"ReturnPathEmailAddress", u"varchar(255)", kNotNull, u"''"},
};

// One ALTER TABLE statement per column, in one text.
std::u16string AddColumnsOneByOne(std::u16string_view table, std::span<const ColumnDefinition> columns) {
  std::u16string batch;
  for (const auto& column : columns) {
    if (!batch.empty()) batch += u' ';
    batch += AddUnnamedDefaultColumn(table, column);
  }
  return batch;
}

}  // namespace

void UpdateToV6100(StepContext& step) {
  step.Group(u"Add TicketFieldTypeID column to TicketFields table",
             {u"ALTER TABLE TicketFields ADD TicketFieldTypeID INT DEFAULT 1 NOT NULL"});
  // Sent as the release wrote it, the blank at its end included.
  step.Group(u"Create TicketFieldTypes table",
             {u"CREATE TABLE [dbo].[TicketFieldTypes]( [TicketFieldTypeID] [int] IDENTITY(1,1) NOT NULL, "
              u"[Description] [varchar](50) NOT NULL, CONSTRAINT [PK_TicketFieldTypes] PRIMARY KEY CLUSTERED "
              u"([TicketFieldTypeID])) "});
  step.Group(u"Adding Rows to TicketFieldTypes table",
             {SeedRows(u"TicketFieldTypes", u"TicketFieldTypeID,Description",
                       {u"1,'Text'", u"2,'CheckBox'", u"3,'Select'"})});
  step.Group(u"Create TicketFieldOptions table",
             {CreateTable(
                 {u"TicketFieldOptions", kTicketFieldOptionsColumns, u"TicketFieldOptionID", u"PK_TicketFieldOptions"})});
  step.Group(u"Add RequireTC, ReplyToEmailAddress and ReturnPathEmailAddress columns to TicketBoxes table",
             {AddColumnsOneByOne(u"TicketBoxes", kTicketBoxColumns6100)});
  step.Group(u"Add DupMsg and LeaveCopiesDays columns to MessageSources table",
             {u"ALTER TABLE MessageSources ADD DupMsg INT DEFAULT 0 NOT NULL ALTER TABLE MessageSources ADD "
              u"LeaveCopiesDays INT DEFAULT 0 NOT NULL"});
  step.Group(u"Add UIDLDate column to UIDLData table",
             {u"ALTER TABLE UIDLData ADD UIDLDate DATETIME DEFAULT (GetDate()) NOT NULL"});
  step.Group(u"Create MessageTracking table",
             {CreateTable({u"MessageTracking", kMessageTrackingColumns, u"MessageTrackingID", u"PK_MessageTracking"})});
  step.Group(u"Add SetOpenOwner column to RoutingRules table",
             {u"ALTER TABLE RoutingRules ADD SetOpenOwner INT DEFAULT 0 NOT NULL"});
  step.Group(u"Adding Row to ServerParameters table",
             {SeedRows(u"ServerParameters", kServerParameterColumns,
                       {u"118,'Default Routing Rule Check Owner','0'",
                        u"119,'Verify Contact Email Frequency','0'",
                        u"120,'Verify Contact Email No MX','1'",
                        u"121,'Verify Contact Email Catch All','1'",
                        u"122,'Verify Contact Email Remove','0'",
                        u"123,'Verify Contact Email Delete','0'",
                        u"124,'Verify Contact Email Decrement','1'",
                        u"125,'Verify Contact Email Increment','2'",
                        u"126,'Verify HELO Host Name',''",
                        u"127,'Verify Connect Timeout','10'",
                        u"128,'Update Frequency','30'",
                        u"129,'Agent Activity Change TicketCategory','0'",
                        u"130,'Agent Activity Change TicketField','0'",
                        u"131,'Enable Contact Email Verification','0'"})});
  step.Group(u"Add StatusID and StatusDate columns to PersonalData table",
             {u"ALTER TABLE PersonalData ADD StatusID INT DEFAULT 0 NOT NULL ALTER TABLE PersonalData ADD StatusDate "
              u"DATETIME DEFAULT (GetDate()) NOT NULL"});
  step.Group(u"Create Bypass table", {CreateTable({u"Bypass", kBypassColumns, u"BypassID", u"PK_Bypass"})});
  step.Group(u"Adding Rows to AgentActivities table",
             {SeedRows(u"AgentActivities", u"AgentActivityID,Description",
                       {u"30,'Changed TicketCategory'", u"31,'Changed TicketField'"})});
}

void UpdateToV6102(StepContext& step) {
  step.Group(u"Add OfficeHours column to RoutingRules table",
             {u"ALTER TABLE RoutingRules ADD OfficeHours INT DEFAULT 0 NOT NULL"});
  step.Group(u"Add columns to OfficeHours table",
             {u"ALTER TABLE OfficeHours ADD Description VARCHAR(255) DEFAULT ('') NOT NULL ALTER TABLE OfficeHours ADD "
              u"TimeStart DATETIME ALTER TABLE OfficeHours ADD TimeEnd DATETIME"});
}

namespace {

constexpr ColumnDefinition kAgentSessionsColumns[] = {
    {u"AgentSessionID", kIntIdentity},
    {u"AgentID", u"int", kNotNull, u"0"},
    {u"CreateTime", u"datetime", kNotNull, u"getdate()"},
    {u"LastAuto", u"datetime", kNotNull, u"getdate()"},
    {u"PreAutoID", u"int", kNotNull, u"0"},
    {u"PreAutoText", u"varchar(125)", kNotNull, u"''"},
};

constexpr ColumnDefinition kBrowserSessionsColumns[] = {
    {u"BrowserSessionID", kIntIdentity},
    {u"SessionID", u"varchar(50)", kNotNull, u"''"},
    {u"BrowserIP", u"varchar(50)", kNotNull, u"''"},
    {u"AgentID", u"int", kNotNull, u"0"},
    {u"LastRequest", u"datetime", kNotNull, u"getdate()"},
    {u"CreateTime", u"datetime", kNotNull, u"getdate()"},
    {u"UserAgent", u"varchar(50)", kNotNull, u"''"},
};

constexpr ColumnDefinition kSessionMonitorsColumns[] = {
    {u"SessionMonitorID", kIntIdentity},
    {u"ServerID", u"int", kNotNull, u"0"},
    {u"ProcessID", u"int", kNotNull, u"0"},
    {u"CheckIn", u"datetime", kNotNull, u"getdate()"},
};

constexpr ColumnDefinition kSessionMonitorQueueColumns[] = {
    {u"QueueID", kIntIdentity},
    {u"ServerID", u"int", kNotNull, u"0"},
    {u"ProcessID", u"int", kNotNull, u"0"},
    {u"ActionID", u"int", kNotNull, u"0"},
    {u"TargetID", u"int", kNotNull, u"0"},
};

// The database maintenance setting before 6.5.0.0 is a number where 1 means
// on. The value is that flag when it reads as the integer 1: blanks around
// it, an optional sign and decimal digits ("1", " 1", "01", "+1").
bool IsMaintenanceFlagOn(std::u16string_view value) {
  while (!value.empty() && value.front() == u' ') value.remove_prefix(1);
  while (!value.empty() && value.back() == u' ') value.remove_suffix(1);
  if (!value.empty() && value.front() == u'+') value.remove_prefix(1);
  if (value.empty()) return false;
  for (const char16_t c : value) {
    if (c < u'0' || c > u'9') return false;  // "-1" included: not 1
  }
  while (value.size() > 1 && value.front() == u'0') value.remove_prefix(1);
  return value == u"1";
}

}  // namespace

void UpdateToV6500(StepContext& step) {
  step.Group(u"Adding Rows to ServerParameters table",
             {SeedRows(u"ServerParameters", kServerParameterColumns,
                       {u"132,'Enable Shared Agent Sessions','0'",
                        u"133,'Session Sync Frequency','30'",
                        u"134,'Agent Status Sync Frequency','30'",
                        u"135,'Save Sessions To DB Frequency','60'",
                        u"136,'Enable Database Agent Sessions','0'",
                        u"137,'Queue Full','0'",
                        u"138,'Queue Size','32'"})});
  step.Group(u"Create AgentSessions table",
             {CreateTable({u"AgentSessions", kAgentSessionsColumns, u"AgentSessionID", u"PK_AgentSessions"})});
  step.Group(u"Create BrowserSessions table",
             {CreateTable({u"BrowserSessions", kBrowserSessionsColumns, u"BrowserSessionID", u"PK_BrowserSessions"})});
  step.Group(u"Create SessionMonitors table",
             {CreateTable({u"SessionMonitors", kSessionMonitorsColumns, u"SessionMonitorID", u"PK_SessionMonitors"})});
  step.Group(u"Create SessionMonitorQueue table",
             {CreateTable({u"SessionMonitorQueue", kSessionMonitorQueueColumns, u"QueueID", u"PK_SessionMonitorQueue"})});
  // Object type 11, added as 'VOIP' by 3.8.0.0.
  step.Group(u"Updating ObjectTypes Table", {u"UPDATE ObjectTypes SET Description='Draft Message' WHERE ObjectTypeID=11"});
  step.Progress(u"Updating Object Security");
  step.ExecIgnoringResult(
      u"UPDATE AccessControl SET AccessLevel=4 WHERE ObjectID=(SELECT TOP 1 ObjectID FROM Objects WHERE "
      u"ObjectTypeID=11 AND ActualID=0) AND GroupID=1");

  // Read on the update session, inside the upgrade's transaction: the rows
  // this step has just inserted into ServerParameters are uncommitted, and a
  // read on another connection could wait on them. The value is read as text
  // and judged here, so a value that is no number is left alone like any
  // other value that is not 1; a failed read is a failed statement.
  step.Progress(u"Convert DB Maintenance Setting");
  std::u16string value;
  if (!step.QueryWholeValue(u"SELECT DataValue FROM ServerParameters WHERE ServerParameterID=1", value)) step.Fail();
  if (IsMaintenanceFlagOn(value)) {
    step.Exec(u"UPDATE ServerParameters SET DataValue='SU:MO:TU:WE:TH:FR:SA' WHERE ServerParameterID=1");
  }

  step.Progress(u"Create IX_IsDeleted Index on InboundMessages");
  step.ExecTolerating(kIndexExists, u"CREATE INDEX IX_IsDeleted ON InboundMessages(IsDeleted,DateReceived)");
  step.Progress(u"Create IX_TicketStateID Index on Tickets");
  step.ExecTolerating(kIndexExists, u"CREATE INDEX IX_TicketStateID ON Tickets(TicketStateID,IsDeleted,TicketCategoryID)");
}

namespace {

constexpr ColumnDefinition kEmailColumns[] = {
    {u"EmailID", kIntIdentity},
    {u"EmailTypeID", u"int", kNotNull, u"0"},
    {u"EmailValue", u"varchar(255)", kNotNull, u"''"},
    {u"DateCreated", u"datetime", kNotNull, u"getdate()"},
};

}  // namespace

void UpdateToV6501(StepContext& step) {
  step.Group(u"Add DateFilters column to MessageSources table",
             {u"ALTER TABLE MessageSources ADD DateFilters INT DEFAULT 0 NOT NULL"});
  step.Group(u"Create Email table", {CreateTable({u"Email", kEmailColumns, u"EmailID", u"PK_Email"})});
  step.Group(u"Adding Rows to ServerParameters table",
             {SeedRows(u"ServerParameters", kServerParameterColumns,
                       {u"139,'Allow Access During Archive','0'", u"140,'Archive Max Tickets','0'",
                        u"141,'Character Set','0'", u"142,'Message Date','0'"})});
}
