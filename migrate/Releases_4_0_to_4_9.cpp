// Release steps 4.0.0.0 to 4.9.2.2: the server log, the list of servers and
// their tasks, outbound approval and the product's folders as server
// parameters (4.0.0.0); then single columns, rows and two small link tables.
// Every statement is fatal except the two Log indexes (an existing index is
// done), the Agents column of 4.8.1.0 (an existing column is done) and the
// MatchText column of 4.9.0.0 (not looked at: older databases lack the table).
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "migrate/ReleaseSteps.h"
#include "migrate/SqlText.h"
#include "migrate/StepContext.h"
#include "migrate/TableDefinition.h"
#include "platform/WideFormat.h"

using plat::FormatWide;

namespace {

constexpr std::u16string_view kCollation = u"SQL_Latin1_General_CP1_CI_AS";

// Rows of ServerParameters as the values of one seed insert each.
std::vector<std::u16string> ParameterValues(std::span<const ServerParameterRow> rows) {
  std::vector<std::u16string> values;
  for (const ServerParameterRow& row : rows)
    values.push_back(FormatWide(u"%d,%s,%s", row.id, SqlQuoted(row.description), SqlQuoted(row.value)));
  return values;
}

// One batch of ServerParameters rows with their explicit IDs, identity insert
// around them all.
std::u16string ServerParameterBatch(std::span<const ServerParameterRow> rows) {
  return SeedRows(u"ServerParameters", u"ServerParameterID,Description,DataValue", ParameterValues(rows));
}

// The switches of the server log and maintenance, and the folders below the
// default installation folder.
constexpr ServerParameterRow kServerParameters4000[] = {
    {69, u"Database Logging", u"0"},
    {70, u"Delete Logs", u"7"},
    {71, u"Delete Backups", u"3"},
    {72, u"Master Server", u"1"},
    {73, u"Archive Path", u"C:\\Program Files\\Halbrook\\Corvane Tessaly\\Archive"},
    {74, u"Backup Path", u"C:\\Program Files\\Halbrook\\Corvane Tessaly\\Backup"},
    {75, u"Log Path", u"C:\\Program Files\\Halbrook\\Corvane Tessaly\\Logs"},
    {76, u"Next Maintenance High", u""},
    {77, u"Next Maintenance Low", u""},
    {78, u"Report Path", u"C:\\Program Files\\Halbrook\\Corvane Tessaly\\Reports"},
    {79, u"Inbound Attachment Folder", u"C:\\Program Files\\Halbrook\\Corvane Tessaly\\InboundAttach"},
    {80, u"Outbound Attachment Folder", u"C:\\Program Files\\Halbrook\\Corvane Tessaly\\OutboundAttach"},
    {81, u"Spool Folder", u"C:\\Program Files\\Halbrook\\Corvane Tessaly\\Spool"},
    {82, u"Temp Folder", u"C:\\Program Files\\Halbrook\\Corvane Tessaly\\Temp"},
    {83, u"Quarantine Folder", u"C:\\Program Files\\Halbrook\\Corvane Tessaly\\Quarantine"},
    {84, u"Agent Activity Ticket Message Revoke", u"1"},
    {85, u"Agent Activity Ticket Message Release", u"0"},
    {86, u"Agent Activity Ticket Message Return", u"0"},
    {87, u"3CX PlugIn Version", u"8.1.9532"},
    {88, u"Tessaly Client Version", u"0.0.0"},
};

constexpr ColumnDefinition kLogColumns[] = {
    {u"LogID", kIntIdentity},
    {u"LogTime", u"datetime", kNotNull, u"getdate()"},
    {u"ServerID", u"int", kNotNull, u"0"},
    {u"ErrorCode", u"int", kNotNull, u"0"},
    {u"LogSeverityID", u"int", kNotNull, u"0"},
    {u"LogEntryTypeID", u"int", kNotNull, u"0"},
    {u"LogText", u"varchar(255)", kNull, u"''"},
};
constexpr TableDefinition kLog{u"Log", kLogColumns, u"LogID", u"PK_Log", DefaultNames::ByRule, {}, kCollation};

constexpr ColumnDefinition kServersColumns[] = {
    {u"ServerID", kIntIdentity},
    {u"Description", u"varchar(50)", kNotNull, u"''"},
    {u"Status", u"int", kNotNull, u"0"},
    {u"ReloadConfig", u"int", kNotNull, u"0"},
    {u"CheckIn", u"datetime", kNull},
    {u"SpoolFolder", u"varchar(255)", kNull},
    {u"TempFolder", u"varchar(255)", kNull},
    {u"WebStatus", u"int", kNotNull, u"0"},
    {u"WebCheckIn", u"datetime", kNull},
};
constexpr TableDefinition kServers{u"Servers", kServersColumns, u"ServerID", u"PK_Servers", DefaultNames::ByRule, {},
                                   kCollation};

// The description comes first in this table.
constexpr ColumnDefinition kServerTaskTypesColumns[] = {
    {u"Description", u"varchar(50)", kNotNull, u"''"},
    {u"ServerTaskTypeID", kIntIdentity},
};
constexpr TableDefinition kServerTaskTypes{u"ServerTaskTypes",     kServerTaskTypesColumns, u"ServerTaskTypeID",
                                           u"PK_ServerTaskTypes", DefaultNames::ByRule,    {},
                                           kCollation};

constexpr ColumnDefinition kServerTasksColumns[] = {
    {u"ServerTaskID", kIntIdentity},
    {u"ServerTaskTypeID", u"int", kNotNull, u"0"},
    {u"ServerID", u"int", kNotNull, u"0"},
};
constexpr TableDefinition kServerTasks{u"ServerTasks", kServerTasksColumns, u"ServerTaskID", u"PK_ServerTasks"};

constexpr ColumnDefinition kNoteAttachmentsColumns[] = {
    {u"NoteAttachmentID", kIntIdentity},
    {u"AttachmentID", u"int", kNotNull, u"0"},
    {u"NoteID", u"int", kNotNull, u"0"},
    {u"NoteTypeID", u"int", kNotNull, u"0"},
};
constexpr TableDefinition kNoteAttachments{u"NoteAttachments", kNoteAttachmentsColumns, u"NoteAttachmentID",
                                           u"PK_NoteAttachments"};

// A table created bare and then given its defaults and key.
void CreateInTwo(StepContext& step, std::u16string_view line, const TableDefinition& table) {
  step.Group(line, {CreateBareTable(table), AddConstraints(table)});
}

}  // namespace

void UpdateToV4000(StepContext& step) {
  step.Group(u"Adding Rows to ServerParameters table", {ServerParameterBatch(kServerParameters4000)});
  step.Group(u"Adding Row to TicketBoxViewTypes table",
             {SeedRows(u"TicketBoxViewTypes", u"TicketBoxViewTypeID,Name", {u"10,'Approval Queue'"})});
  step.Group(u"Adding Row to OutboundMessageStates table",
             {SeedRows(u"OutboundMessageStates", u"OutboundMsgStateID,MessageStateName", {u"7,'Waiting Approval'"})});
  step.Group(u"Adding Rows to ApprovalObjectTypes table",
             {SeedRows(u"ApprovalObjectTypes", u"ApprovalObjectTypeID,Name",
                       {u"1,'Outbound Message'", u"2,'Standard Response'"})});
  step.Group(u"Adding Rows to AlertEvents table",
             {SeedRows(u"AlertEvents", u"AlertEventID,Description",
                       {u"12,'Inbound Message to Owned Ticket'", u"13,'Inbound Message from Owned Contact'",
                        u"14,'Ticket Assigned to You'", u"15,'Outbound Message Requires Approval'",
                        u"16,'Outbound Message Approved'", u"17,'Outbound Message Returned'"})});
  step.Group(u"Adding Rows to AgentActivities table",
             {SeedRows(u"AgentActivities", u"AgentActivityID,Description",
                       {u"19,'Placed Ticket On-hold'", u"20,'Revoked Message'", u"21,'Released Message'",
                        u"22,'Returned Message'"})});
  step.Group(u"Alter Agents Table, add OutboundApprovalFromID column",
             {u"ALTER TABLE Agents ADD OutboundApprovalFromID INT DEFAULT 0 NOT NULL"});
  step.Group(u"Alter Approvals Table, add ActualID column", {u"ALTER TABLE Approvals ADD ActualID INT DEFAULT 0 NOT NULL"});
  // Existing sources and destinations belong to the first (master) server.
  step.Group(u"Alter MessageDestinations Table, add ServerID column",
             {u"ALTER TABLE MessageDestinations ADD ServerID INT DEFAULT 1 NOT NULL"});
  step.Group(u"Alter MessageSources Table, add ServerID column",
             {u"ALTER TABLE MessageSources ADD ServerID INT DEFAULT 1 NOT NULL"});
  CreateInTwo(step, u"Create Log Table", kLog);
  // The indexes may exist already; the transaction is not looked at here.
  step.Progress(u"Create Index IX_LogTime in Log Table");
  step.ExecTolerating(kIndexExists, u"CREATE INDEX IX_LogTime on Log(LogTime,ServerID,LogEntryTypeID,LogSeverityID)");
  step.Progress(u"Create Index IX_ServerID in Log Table");
  step.ExecTolerating(kIndexExists, u"CREATE INDEX IX_ServerID on Log(ServerID,LogTime,LogEntryTypeID,LogSeverityID)");
  CreateInTwo(step, u"Create Servers Table", kServers);
  CreateInTwo(step, u"Create ServerTaskTypes Table", kServerTaskTypes);
  step.Group(u"Adding Rows to ServerTaskTypes table",
             {SeedRows(u"ServerTaskTypes", u"ServerTaskTypeID,Description",
                       {u"1,'Alert Sender'", u"2,'Database Maintenance'", u"3,'Database Monitor'",
                        u"4,'Message Collection'", u"5,'Message Router'", u"6,'Message Sending'", u"7,'Reporter'",
                        u"8,'Ticket Monitor'"})});
  CreateInTwo(step, u"Create ServerTasks Table", kServerTasks);
  // Every task type runs on server 1; the table numbers the tasks itself.
  step.Group(u"Adding Rows to ServerTasks table",
             {PlainRows(u"ServerTasks", u"ServerTaskTypeID,ServerID",
                        {u"1,1", u"2,1", u"3,1", u"4,1", u"5,1", u"6,1", u"7,1", u"8,1"})});
}

void UpdateToV4500(StepContext& step) {
  step.Group(u"Drop Constraint FK_ContactNoteContacts",
             {u"ALTER TABLE ContactNotes DROP CONSTRAINT FK_ContactNoteContacts"});
  step.Group(u"Adding Row to TicketBoxViewTypes table",
             {SeedRows(u"TicketBoxViewTypes", u"TicketBoxViewTypeID,Name", {u"11,'My Notes'"})});
  step.Group(u"Adding row to TicketStates table",
             {SeedRows(u"TicketStates", u"TicketStateID,Description,HTMLColorName", {u"7,'Waiting Response','purple'"})});
  step.Group(u"Adding Row to AgentActivities table",
             {SeedRows(u"AgentActivities", u"AgentActivityID,Description", {u"23,'Copied Message'"})});
  step.Group(u"Add column to ContactNotes table", {u"ALTER TABLE ContactNotes ADD Subject VARCHAR(50) DEFAULT '' NOT NULL"});
  constexpr ServerParameterRow note_folder[] = {
      {89, u"Note Attachment Folder", u"C:\\Program Files\\Halbrook\\Corvane Tessaly\\NoteAttach"}};
  step.Group(u"Adding Row to ServerParameters table", {ServerParameterBatch(note_folder)});
  step.Group(u"Create NoteAttachments table", {CreateTable(kNoteAttachments)});
  step.Group(u"Add column to Archives table", {u"ALTER TABLE Archives ADD NoteAttRecords INT DEFAULT 0 NOT NULL"});
}

void UpdateToV4800(StepContext& step) {
  step.Group(u"Adding Row to AgentActivities table",
             {SeedRows(u"AgentActivities", u"AgentActivityID,Description", {u"24,'Merged Ticket'"})});
  step.Group(u"Add columns to Signatures table",
             {u"ALTER TABLE Signatures ADD ObjectTypeID INT DEFAULT 0 NOT NULL",
              u"ALTER TABLE Signatures ADD ActualID INT DEFAULT 0 NOT NULL",
              u"ALTER TABLE Signatures ADD MediaTypeID INT DEFAULT 0 NOT NULL"});
}

void UpdateToV4810(StepContext& step) {
  step.Progress(u"Add column to Agents table");
  step.ExecTolerating(kColumnExists, u"ALTER TABLE Agents ADD NewMessageFormat BIT DEFAULT 0 NOT NULL");
}

void UpdateToV4900(StepContext& step) {
  // Not every database has the MatchText table: whatever happens is passed over.
  step.Progress(u"Add column to MatchText table");
  step.ExecIgnoringResult(u"ALTER TABLE MatchText ADD IsRegEx BIT DEFAULT 0 NOT NULL");
  step.Group(u"Add column to MatchTextP table", {u"ALTER TABLE MatchTextP ADD IsRegEx BIT DEFAULT 0 NOT NULL"});
  step.Group(u"Create AgentRouting table",
             {u"CREATE TABLE AgentRouting ([AgentRoutingID] [int] IDENTITY (1, 1) NOT NULL ,[RoutingRuleID] [int] NOT "
              u"NULL ,[AgentID] [int] NOT NULL ) ",
              u"ALTER TABLE AgentRouting ADD CONSTRAINT [PK_AgentRouting] PRIMARY KEY CLUSTERED ([AgentRoutingID]) "});
  step.Group(u"Add column LastOwnerID to RoutingRules", {u"ALTER TABLE RoutingRules ADD LastOwnerID INT DEFAULT 0 NOT NULL"});
  step.Group(u"Add column MatchMethod to RoutingRules", {u"ALTER TABLE RoutingRules ADD MatchMethod INT DEFAULT 0 NOT NULL"});
  constexpr ServerParameterRow routing[] = {{90, u"Ticket Tracking", u"0"},
                                            {91, u"Default Routing Rule Create Ticket", u"0"},
                                            {92, u"Default Routing Rule Match Method", u"0"}};
  step.Group(u"Adding Row to ServerParameters table", {ServerParameterBatch(routing)});
}

void UpdateToV4910(StepContext& step) {
  step.Group(u"Add column ForwardFromEmail to RoutingRules",
             {u"ALTER TABLE RoutingRules ADD ForwardFromEmail VARCHAR(125) DEFAULT '' NOT NULL"});
  step.Group(u"Add column ForwardFromName to RoutingRules",
             {u"ALTER TABLE RoutingRules ADD ForwardFromName VARCHAR(125) DEFAULT '' NOT NULL"});
}

void UpdateToV4912(StepContext& step) {
  step.Group(u"Adding Row to ServerParameters table",
             {u"SET IDENTITY_INSERT ServerParameters ON INSERT INTO ServerParameters "
              u"(ServerParameterID,Description,DataValue) VALUES (93,'Enable Ticket Search for GetOldest','0') SET "
              u"IDENTITY_INSERT ServerParameters OFF"});
}

void UpdateToV4914(StepContext& step) {
  step.Group(u"Add column to MessageSources table", {u"ALTER TABLE MessageSources ADD IsSSL BIT DEFAULT 0 NOT NULL"});
  step.Group(u"Add column to MessageDestinations table",
             {u"ALTER TABLE MessageDestinations ADD IsSSL BIT DEFAULT 0 NOT NULL"});
}

void UpdateToV4920(StepContext&) {}

void UpdateToV4921(StepContext& step) {
  step.Group(u"Add column to Agents table", {u"ALTER TABLE Agents ADD UseAutoFill BIT DEFAULT 0 NOT NULL"});
  step.Group(u"Create AgentContacts table",
             {u"CREATE TABLE AgentContacts ([AgentContactID] [int] IDENTITY (1, 1) NOT NULL ,[AgentID] [int] NOT NULL "
              u",[ContactID] [int] NOT NULL ) ",
              u"ALTER TABLE AgentContacts ADD CONSTRAINT [PK_AgentContacts] PRIMARY KEY CLUSTERED ([AgentContactID]) "});
  step.Group(u"Add column to RoutingRules table", {u"ALTER TABLE RoutingRules ADD ForwardInTicket BIT DEFAULT 1 NOT NULL"});
}

void UpdateToV4922(StepContext& step) {
  step.Group(u"Add column to RoutingRules table", {u"ALTER TABLE RoutingRules ADD AutoReplyInTicket BIT DEFAULT 1 NOT NULL"});
  step.Group(u"Add column to TicketBoxes table", {u"ALTER TABLE TicketBoxes ADD AutoReplyInTicket BIT DEFAULT 1 NOT NULL"});
  step.Group(u"Add column to AutoResponses table",
             {u"ALTER TABLE AutoResponses ADD AutoReplyInTicket BIT DEFAULT 1 NOT NULL"});
}
