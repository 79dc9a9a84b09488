// Release steps 5.0.0.0 to 5.1.0.0: automatic ticket actions and office hours
// (5.0.0.0), two report names (5.0.3.0), and in 5.1.0.0 the renumbered agent
// activities, the split of a packed ticket box setting into two columns, read
// receipts and delivery confirmations, and the access-controlled objects of
// the agent preference pages.
#include <cstdint>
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

constexpr ColumnDefinition kAutoActionTypesColumns[] = {
    {u"AutoActionTypeID", kIntIdentity},
    {u"TypeName", u"varchar(64)", kNotNull},
    {u"BuiltIn", u"bit", kNotNull, u"0", u"DF_AutoActionTypes_SetDefault"},
};
constexpr TableDefinition kAutoActionTypes{u"AutoActionTypes",     kAutoActionTypesColumns, u"AutoActionTypeID",
                                           u"PK_AutoActionTypes", DefaultNames::ByRule,    {},
                                           kCollation};

constexpr ColumnDefinition kAutoActionEventsColumns[] = {
    {u"AutoActionEventID", kIntIdentity},
    {u"EventName", u"varchar(64)", kNotNull},
    {u"BuiltIn", u"bit", kNotNull, u"0", u"DF_AutoActionEvents_SetDefault"},
};
constexpr TableDefinition kAutoActionEvents{u"AutoActionEvents",     kAutoActionEventsColumns, u"AutoActionEventID",
                                            u"PK_AutoActionEvents", DefaultNames::ByRule,     {},
                                            kCollation};

constexpr ColumnDefinition kAutoActionsColumns[] = {
    {u"AutoActionID", kIntIdentity},
    {u"TicketBoxID", u"int", kNotNull, u"0"},
    {u"AutoActionVal", u"int", kNotNull, u"0"},
    {u"AutoActionFreq", u"int", kNotNull, u"0"},
    {u"AutoActionEventID", u"int", kNotNull, u"0"},
    {u"AutoActionTypeID", u"int", kNotNull, u"0"},
    {u"AutoActionTargetID", u"int", kNotNull, u"0"},
    {u"DateCreated", u"datetime", kNotNull, u"getdate()"},
};
constexpr TableDefinition kAutoActions{u"AutoActions", kAutoActionsColumns, u"AutoActionID", u"PK_AutoActions"};

constexpr ColumnDefinition kOfficeHoursColumns[] = {
    {u"OfficeHourID", kIntIdentity},         {u"TypeID", u"int", kNotNull, u"0"},
    {u"ActualID", u"int", kNotNull, u"0"},   {u"StartHr", u"int", kNotNull, u"0"},
    {u"StartMin", u"int", kNotNull, u"0"},   {u"StartAmPm", u"int", kNotNull, u"0"},
    {u"EndHr", u"int", kNotNull, u"0"},      {u"EndMin", u"int", kNotNull, u"0"},
    {u"EndAmPm", u"int", kNotNull, u"0"},    {u"DayID", u"int", kNotNull, u"0"},
};
constexpr TableDefinition kOfficeHours{u"OfficeHours", kOfficeHoursColumns, u"OfficeHourID", u"PK_OfficeHours"};

}  // namespace

void UpdateToV5000(StepContext& step) {
  step.Group(u"Add column to RoutingRules table", {u"ALTER TABLE RoutingRules ADD AllowRemoteReply BIT DEFAULT 0 NOT NULL"});
  step.Group(u"Add column to TicketBoxes table",
             {u"ALTER TABLE TicketBoxes ADD MessageDestinationID INT DEFAULT 0 NOT NULL"});
  step.Group(u"Add column to MessageSources table", {u"ALTER TABLE MessageSources ADD OfficeHours INT DEFAULT 0 NOT NULL"});
  step.Group(u"Add column to MessageDestinations table",
             {u"ALTER TABLE MessageDestinations ADD SSLMode INT DEFAULT 1 NOT NULL"});
  step.Group(u"Add column to MessageDestinations table",
             {u"ALTER TABLE MessageDestinations ADD OfficeHours INT DEFAULT 0 NOT NULL"});
  step.Group(u"Create AutoActionTypes table", {CreateTable(kAutoActionTypes)});
  step.Group(u"Add rows to AutoActionTypes",
             {SeedRows(u"AutoActionTypes", u"AutoActionTypeID,TypeName,BuiltIn",
                       {u"1,'Change Owner to',1", u"2,'Change State to',1", u"3,'Delete Ticket',1",
                        u"4,'Escalate to',1", u"5,'Move to',1"})});
  step.Group(u"Create AutoActionEvents table", {CreateTable(kAutoActionEvents)});
  step.Group(u"Add rows to AutoActionEvents",
             {SeedRows(u"AutoActionEvents", u"AutoActionEventID,EventName,BuiltIn",
                       {u"1,'Ticket Created',1", u"2,'Ticket Opened',1", u"3,'Ticket Closed',1",
                        u"4,'Ticket Escalated',1", u"5,'Ticket Moved',1", u"6,'Ticket Reassigned',1",
                        u"7,'Inbound Message Added',1", u"8,'Outbound Message Added',1", u"9,'Note Added',1"})});
  // The console has always read "AutoActionts" here; the log names the table.
  step.ConsoleOnly(u"Create AutoActionts table");
  step.LogOnly(u"Create AutoActions table");
  step.Exec(CreateTable(kAutoActions));
  step.Group(u"Create OfficeHours table", {CreateTable(kOfficeHours)});
  // Weekdays 8:00 am to 5:00 pm; Sunday (1) and Saturday (7) closed.
  step.Group(u"Add rows to OfficeHours",
             {SeedRows(u"OfficeHours", u"OfficeHourID,TypeID,ActualID,StartHr,StartMin,StartAmPm,EndHr,EndMin,EndAmPm,DayID",
                       {u"1,0,0,0,60,0,0,60,0,1", u"2,0,0,8,0,1,5,0,2,2", u"3,0,0,8,0,1,5,0,2,3",
                        u"4,0,0,8,0,1,5,0,2,4", u"5,0,0,8,0,1,5,0,2,5", u"6,0,0,8,0,1,5,0,2,6",
                        u"7,0,0,0,60,0,0,60,0,7"})});
  step.Progress(u"Check to see if PersonalDataType of Remote Reply Address exists");
  if (step.Exists(u"SELECT PersonalDataTypeID FROM PersonalDataTypes WHERE TypeName='Remote Reply Address'")) {
    step.Progress(u"PersonalDataType of Remote Reply Address exists");
    return;
  }
  step.Group(u"PersonalDataType of Remote Reply Address does not exist, adding now",
             {u"INSERT INTO [PersonalDataTypes]([TypeName],[BuiltIn]) VALUES ('Remote Reply Address',0)"});
}

void UpdateToV5030(StepContext& step) {
  step.Group(u"Update ReportStandard table",
             {u"UPDATE ReportStandard SET Description='Outbound Messages By Agent' WHERE StandardReportID=7",
              u"UPDATE ReportStandard SET Description='Outbound Messages By Ticket Category' WHERE StandardReportID=8"});
}

namespace {

struct LineAndStatement {
  std::u16string_view line;
  std::u16string_view statement;
};

// Activities 15 to 17 of the log become the revoke, release and return of a
// message (20 to 22).
constexpr LineAndStatement kActivityRenumbering[] = {
    {u"Update AgentActivityLog table ActivityID 15 to 20", u"UPDATE AgentActivityLog SET ActivityID=20 WHERE ActivityID=15"},
    {u"Update AgentActivityLog table ActivityID 16 to 21", u"UPDATE AgentActivityLog SET ActivityID=21 WHERE ActivityID=16"},
    {u"Update AgentActivityLog table ActivityID 17 to 22", u"UPDATE AgentActivityLog SET ActivityID=22 WHERE ActivityID=17"},
};

// The units digit of MaxRecordsSize is the unread mode, its tens digit the
// format of the sender. Any other value gives NULL, which the NOT NULL column
// refuses: the statement fails and the run ends.
constexpr LineAndStatement kTicketBoxSplit[] = {
    {u"Add column UnreadMode to TicketBoxes table", u"ALTER TABLE TicketBoxes ADD UnreadMode INT DEFAULT 0 NOT NULL"},
    {u"Add column FromFormat to TicketBoxes table", u"ALTER TABLE TicketBoxes ADD FromFormat INT DEFAULT 0 NOT NULL"},
    {u"Update TicketBoxes UnreadMode",
     u"UPDATE TicketBoxes SET UnreadMode = (CASE WHEN MaxRecordsSize IN (0,10,20) THEN 0 WHEN MaxRecordsSize IN "
     u"(1,11,21) THEN 1 END)"},
    {u"Update TicketBoxes FromFormat",
     u"UPDATE TicketBoxes SET FromFormat = (CASE WHEN MaxRecordsSize IN (0,1) THEN 0 WHEN MaxRecordsSize IN (10,11) "
     u"THEN 1 WHEN MaxRecordsSize IN (20,21) THEN 2 END)"},
};

struct LineAndColumn {
  std::u16string_view line;
  ColumnDefinition column;
};

// The agent's defaults for the preference pages, each added by itself.
constexpr LineAndColumn kAgentPreferenceColumns[] = {
    {u"Alter Agents Table, add DefaultTicketBoxID column", {u"DefaultTicketBoxID", u"int", kNotNull, u"0"}},
    {u"Alter Agents Table, add DefaultTicketDblClick column", {u"DefaultTicketDblClick", u"int", kNotNull, u"0"}},
    {u"Alter Agents Table, add ReadReceipt column", {u"ReadReceipt", u"int", kNotNull, u"0"}},
    {u"Alter Agents Table, add DeliveryConfirmation column", {u"DeliveryConfirmation", u"int", kNotNull, u"0"}},
};

constexpr LineAndStatement kMessageReceiptColumns[] = {
    {u"Add ReadReceipt column to OutboundMessages table",
     u"ALTER TABLE OutboundMessages ADD ReadReceipt tinyint default '0' not null"},
    {u"Add DeliveryConfirmation column to OutboundMessages table",
     u"ALTER TABLE OutboundMessages ADD DeliveryConfirmation tinyint default '0' not null"},
    {u"Add ReadReceipt column to InboundMessages table",
     u"ALTER TABLE InboundMessages ADD ReadReceipt tinyint default '0' not null"},
    {u"Add ReadReceiptTo column to InboundMessages table",
     u"ALTER TABLE InboundMessages ADD ReadReceiptTo VARCHAR(255) DEFAULT ('') NOT NULL"},
};

void Each(StepContext& step, std::span<const LineAndStatement> list) {
  for (const LineAndStatement& item : list) step.Group(item.line, {item.statement});
}

// The object types of the agent preference pages, 12 to 24, one object each.
constexpr std::u16string_view kPreferenceObjectTypes[] = {
    u"Agent Preferences",       u"Preferences General",        u"Preferences TicketBoxes",
    u"Preferences Agent Views", u"Preferences Signatures",     u"Preferences My Dictionary",
    u"Preferences My Folders",  u"Preferences My Alerts",      u"Preferences My Contacts",
    u"Route Replies to Me",     u"Close Ticket after Sending", u"Request Read Receipt",
    u"Request Delivery Confirmation",
};
constexpr int kFirstPreferenceType = 12;
constexpr int kPreferenceObjects = static_cast<int>(std::size(kPreferenceObjectTypes));
static_assert(kPreferenceObjects == 13);

// Group 1 gets full access (4) to the pages, none (0) to asking for read
// receipts and delivery confirmations (types 23 and 24).
int PreferenceAccessLevel(int object_type) { return object_type >= 23 ? 0 : 4; }

}  // namespace

void UpdateToV5100(StepContext& step) {
  Each(step, kActivityRenumbering);
  Each(step, kTicketBoxSplit);

  step.Progress(u"Drop Index IX_TicketID from TicketFieldsTicket Table");
  if (!step.ExecIgnoringResult(u"IF EXISTS (SELECT * FROM sys.indexes WHERE object_id = "
                               u"OBJECT_ID(N'[TicketFieldsTicket]') AND name = N'IX_TicketID') DROP INDEX [IX_TicketID] "
                               u"ON [TicketFieldsTicket] WITH ( ONLINE = OFF )")) {
    step.Progress(u"Error occurred during Drop Index IX_TicketID from TicketFieldsTicket Table");
  }
  step.Progress(u"Create Index IX_TicketID in TicketFieldsTicket Table");
  step.ExecTolerating(kIndexExists, u"CREATE INDEX IX_TicketID on TicketFieldsTicket(TicketID)");

  for (const LineAndColumn& item : kAgentPreferenceColumns) {
    step.Group(item.line, {AddColumns({u"Agents", std::span(&item.column, 1), {}, {}, DefaultNames::Unnamed})});
  }
  step.Group(u"Adding Saved Message Row to AgentActivities table",
             {SeedRows(u"AgentActivities", u"AgentActivityID,Description", {u"25,'Saved Message'"})});
  step.Group(u"Add rows to TicketActions",
             {SeedRows(u"TicketActions", u"TicketActionID,Description",
                       {u"15,'Revoked message'", u"16,'Released message'", u"17,'Returned message'",
                        u"18,'Ticket merged'", u"19,'Saved message'"})});
  Each(step, kMessageReceiptColumns);

  std::vector<std::u16string> types;
  for (int k = 0; k < kPreferenceObjects; ++k)
    types.push_back(FormatWide(u"%d,%s", kFirstPreferenceType + k, SqlQuoted(kPreferenceObjectTypes[k])));
  step.Group(u"Add new rows to ObjectTypes", {SeedRows(u"ObjectTypes", u"ObjectTypeID,Description", types)});

  const std::int32_t first = step.ReserveObjectIDs(kPreferenceObjects);
  step.Progress(u"Add rows to Objects");
  // Identity insert is switched on with the first object and off with the
  // last; the statements between rely on it staying on in the session.
  for (int k = 0; k < kPreferenceObjects; ++k) {
    const std::int32_t object = first + k;
    const int type = kFirstPreferenceType + k;
    std::u16string insert = FormatWide(
        u"INSERT INTO Objects (ObjectID,ActualID,ObjectTypeID,BuiltIn,UseDefaultRights,DateCreated) VALUES "
        u"(%d,0,%d,1,0,GetDate())",
        object, type);
    if (k == 0) insert = u"SET IDENTITY_INSERT Objects ON " + insert;
    if (k == kPreferenceObjects - 1) insert += u" SET IDENTITY_INSERT Objects OFF";
    step.Exec(insert);
    step.Exec(FormatWide(u"INSERT INTO AccessControl (AgentID,GroupID,AccessLevel,ObjectID) VALUES (0,1,%d,%d)",
                         PreferenceAccessLevel(type), object));
  }

  const std::u16string parameters =
      SeedRows(u"ServerParameters", u"ServerParameterID,Description,DataValue",
               {u"94,'Default Close Ticket after Send','2'", u"95,'Default Route Replies to Me','2'"});
  step.Group(u"Adding Rows to ServerParameters table", {parameters});
}
