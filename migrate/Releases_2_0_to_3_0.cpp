// Release steps 2.0.0.7 to 3.0.0.2: draft flags on outbound messages, ticklers,
// folders, read marks and keyword matching of standard responses, and the
// server parameters of the read updates. Every statement is fatal.
#include <string>

#include "migrate/ReleaseSteps.h"
#include "migrate/SqlText.h"
#include "migrate/StepContext.h"
#include "migrate/TableDefinition.h"
#include "runcontrol/DsnMask.h"
#include "runcontrol/ProgressLog.h"
#include "sharedlib/ODBCHandles.h"
#include "sharedlib/ServerParameterRecord.h"
#include "sharedlib/ZovException.h"

namespace {

constexpr ColumnDefinition kOutboundDraftColumns[] = {
    {u"DraftCloseTicket", u"tinyint", kNotNull, u"0"},
    {u"DraftRouteToMe", u"tinyint", kNotNull, u"0"},
};

}  // namespace

void UpdateToV2007(StepContext& step) {
  step.Group(u"Add columns to OutboundMessages [2.0.0.7]",
             {AddColumns({.name = u"OutboundMessages", .columns = kOutboundDraftColumns})});
  step.Group(u"Change in RoutingRules [2.0.0.7]",
             {u"ALTER TABLE RoutingRules DROP CONSTRAINT DF_RoutingRulesAssignToAgentAlg ALTER TABLE RoutingRules "
              u"ADD CONSTRAINT DF_RoutingRulesAssignToAgentAlg DEFAULT ('4') FOR AssignToAgentAlg"});
  step.Group(u"Drop Constraint in StandardResponseUsage [2.0.0.7]",
             {u"ALTER TABLE StandardResponseUsage DROP CONSTRAINT FK_StandardResponseUsageAgents"});
  step.Group(u"Resize column in PersonalDataTypes [2.0.0.7]",
             {u"ALTER TABLE PersonalDataTypes ALTER COLUMN TypeName VARCHAR(64) NOT NULL"});
}

namespace {

// The columns that 3.0.0.0 adds to existing tables, with unnamed defaults. A
// nullable column with a default stays NULL in the rows that exist.
constexpr ColumnDefinition kRoutingRuleColumns[] = {{u"AssignUniqueTicketID", u"bit", kNull, u"0"}};
constexpr ColumnDefinition kTicketColumns[] = {
    {u"UseTickler", u"bit", kNotNull, u"0"},
    {u"TicklerDateToReopen", u"datetime", kNull},
    {u"FolderID", u"int", kNotNull, u"0"},
};
constexpr ColumnDefinition kTicketBoxColumns[] = {{u"DefaultEmailAddressName", u"varchar(50)", kNull}};
constexpr ColumnDefinition kStandardResponseColumns[] = {
    {u"UseKeywords", u"bit", kNotNull, u"0"},
    {u"Keywords", u"varchar(255)", kNull},
};
constexpr ColumnDefinition kAgentColumns[] = {
    {u"UseMarkAsRead", u"bit", kNotNull, u"0"},
    {u"MarkAsReadSeconds", u"int", kNotNull, u"5"},
};

constexpr ColumnDefinition kInboundMessageRead[] = {
    {u"InboundMessageReadID", kIntIdentity},
    {u"InboundMessageID", u"int"},
    {u"AgentID", u"int"},
};
constexpr ColumnDefinition kTicketNotesRead[] = {
    {u"TicketNotesReadID", kIntIdentity},
    {u"TicketNoteID", u"int"},
    {u"AgentID", u"int"},
};
constexpr ColumnDefinition kSRKeywordResults[] = {
    {u"SRKeywordResultsID", kIntIdentity},
    {u"InboundMessageID", u"int"},
    {u"StandardResponseID", u"int"},
    {u"Score", u"int"},
};
constexpr ColumnDefinition kFolders[] = {
    {u"FolderID", kIntIdentity},
    {u"Name", u"varchar(55)"},
    {u"AgentID", u"int"},
    {u"ParentID", u"int", kNotNull, u"0"},
};

// A table of 3.0.0.0: an unnamed identity key on its first column, unnamed defaults.
TableDefinition NewTable(std::u16string_view name, std::span<const ColumnDefinition> columns) {
  return {.name = name, .columns = columns, .key_column = columns.front().name, .defaults = DefaultNames::Unnamed};
}

TableDefinition Additions(std::u16string_view table, std::span<const ColumnDefinition> columns) {
  return {.name = table, .columns = columns, .defaults = DefaultNames::Unnamed};
}

}  // namespace

void UpdateToV3000(StepContext& step) {
  step.Group(u"Update AlertEvents table",
             {u"UPDATE AlertEvents SET Description = 'Disk or Database Full' WHERE Description = 'Disk Full'"});
  step.Group(u"Adding value to Server Parameter table",
             {SeedRows(u"ServerParameters", u"ServerParameterID,Description,DataValue",
                       {u"40,'Default Database Timeout','60'", u"41,'Use Cutoff Read Date','0'",
                        u"42,'Cutoff Read Date',''"},
                       IdentityInsert::EachRow)});
  step.Group(u"Adding value to TicketStates table",
             {SeedRows(u"TicketStates", u"TicketStateID,Description,HTMLColorName",
                       {u"5,'Deleted','green'", u"6,'Reopened','orange'"})});
  step.Group(u"Alter Routing Rules table, Tickets table, StandardResponses and TicketBoxes table",
             {Batch({AddColumns(Additions(u"RoutingRules", kRoutingRuleColumns)),
                     AddColumns(Additions(u"Tickets", kTicketColumns)),
                     AddColumns(Additions(u"TicketBoxes", kTicketBoxColumns)),
                     AddColumns(Additions(u"StandardResponses", kStandardResponseColumns)),
                     AddColumns(Additions(u"Agents", kAgentColumns))})});
  step.Group(u"Update TicketBoxes table", {u"UPDATE TicketBoxes SET DefaultEmailAddressName = Name"});
  step.Group(u"Create InboundMessageRead table", {CreateTable(NewTable(u"InboundMessageRead", kInboundMessageRead))});
  step.Group(u"Create TicketNotesRead table", {CreateTable(NewTable(u"TicketNotesRead", kTicketNotesRead))});
  step.Group(u"Create SRKeywordResults table", {CreateTable(NewTable(u"SRKeywordResults", kSRKeywordResults))});
  step.Group(u"Create Folder table", {CreateTable(NewTable(u"Folders", kFolders))});
  step.Group(u"Added ForeignKey constraints for InboundMessageRead, SRKeywordResults and TicketNotesRead",
             {u"alter table InboundMessageRead add constraint FK_InboundMessageRead_InboundMessages foreign key "
              u"(InboundMessageID) references InboundMessages(InboundMessageID)",
              u"alter table SRKeywordResults add constraint FK_SRKeywordResults_InboundMessages foreign key "
              u"(InboundMessageID) references InboundMessages(InboundMessageID)",
              u"alter table TicketNotesRead add constraint FK_TicketNotesRead_TicketNotes foreign key (TicketNoteID) "
              u"references TicketNotes(TicketNoteID)",
              u"alter table Folders add constraint FK_Folders_TicketBoxViews foreign key (ParentID) references "
              u"TicketBoxViews(TicketBoxViewID)"});
}

namespace {

constexpr std::u16string_view kReadUpdateDescription = u"Enable MyTickets for Read Update";

bool EqualIgnoringCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The description of server parameter 43, read on a connection of its own
// through the shared library's handle-based classes, which connect from the
// product key by themselves. The read runs beside the upgrade transaction,
// which holds changed rows of ServerParameters: a lookup by key does not wait
// for them, and the lock time-out keeps a server that would make it wait from
// waiting for ever. The library's exception is written to the console (not
// logged); it and any other failure leave the description empty. Every object
// is released before this returns.
std::u16string ReadUpdateDescription() {
  try {
    CODBCConnection connection(false);
    connection.Connect();
    {
      CODBCStatement options(connection);
      options.ExecuteDirect(u"SET LOCK_TIMEOUT 30000");
    }
    CODBCStatement statement(connection);
    CServerParameterRecord record(43);
    record.QueryByID(statement);
    return record.Description;
  } catch (const zov::Exception& error) {
    ProgressLog::ConsoleLine(MaskPasswordsInText(error.Message()));
  } catch (...) {
  }
  return {};
}

}  // namespace

void UpdateToV3001(StepContext& step) {
  if (EqualIgnoringCase(ReadUpdateDescription(), kReadUpdateDescription)) return;
  step.Group(u"Adding value to Server Parameter table",
             {SeedRows(u"ServerParameters", u"ServerParameterID,Description,DataValue",
                       {u"43,'Enable MyTickets for Read Update','1'",
                        u"44,'Enable Public Ticket Boxes for Read Update','1'",
                        u"45,'Enable AgentViews for Read Update','1'"},
                       IdentityInsert::EachRow)});
}

void UpdateToV3002(StepContext& step) {
  step.Group(u"Add columns to MessageSources", {u"ALTER TABLE MessageSources ADD UseReplyTo BIT DEFAULT 0"});
  step.Group(u"Adding value to LogEntryTypes table",
             {SeedRows(u"LogEntryTypes", u"LogEntryTypeID,TypeDescrip,SeverityLevels", {u"11,'Tickler processing','14'"})});
}
