// Release steps 1.0.1.0 to 2.0.0.4. Each step is a list of groups: one
// progress line and its statements, in the order the release made them. The
// early releases write a three-part version record into ServerParameters row 24
// themselves (created by 1.0.3.0); from 2.0.0.3 on the record is four-part.
#include <string>

#include "run/MigrationRun.h"
#include "migrate/ReleaseSteps.h"
#include "migrate/SqlText.h"
#include "migrate/StepContext.h"
#include "migrate/UpdaterSettings.h"
#include "platform/WideFormat.h"

using plat::FormatWide;

void UpdateToV1_0_1_0(StepContext& step) {
  step.Group(u"Modifying AlertMethods Table",
             {u"update AlertMethods set Description = 'Temp1' where Description = 'External Email'",
              u"update AlertMethods set Description = 'External Email' where Description = 'Internal Email'",
              u"update AlertMethods set Description = 'Internal Email' where Description = 'Instant Message'"});
  step.Group(u"Modifying Alerts Table", {u"update Alerts set AlertMethodId = '1' where AlertMethodId = '2'",
                                         u"update Alerts set AlertMethodId = '2' where AlertMethodId = '3'"});
  step.Group(u"Renaming Inbox to My Tickets",
             {u"update TicketBoxViewTypes set Name = 'My Tickets' where Name = 'Inbox'"});
  step.Group(u"Renaming TicketPriorities to Priorities", {u"exec sp_rename 'TicketPriorities', 'Priorities'"});
  step.Group(u"Add column PriorityID to OutboundMessages",
             {u"alter table OutboundMessages add PriorityID int default '3' not null"});
  step.Group(u"Add column PriorityID to InboundMessages",
             {u"alter table InboundMessages add PriorityID int default '3' not null"});
  step.Group(u"Altering the table Tickets foreign keys",
             {u"alter table Tickets drop constraint FK_TicketPriorities",
              u"alter table Tickets add constraint FK_Priorities foreign key (PriorityID) references "
              u"Priorities(PriorityID)"});
  step.Group(u"Altering the table Agents", {u"alter table Agents add RequireGetOldest bit default '0' not null",
                                            u"alter table Agents add HasLoggedIn bit default '0' not null"});
  step.Group(u"Add column WaterMarkStatus to TicketBoxes",
             {u"alter table TicketBoxes add WaterMarkStatus tinyint default '0' not null"});
  step.Group(u"Updating AlertMethods table", {u"delete from AlertMethods where Description = 'Temp1'"});
}

void UpdateToV1_0_2_0(StepContext& step) {
  step.Group(u"Create Table Archives",
             {u"CREATE TABLE Archives ( ArchiveID integer IDENTITY(1,1) PRIMARY KEY, DateCreated datetime, Purged "
              u"tinyint default(0) not null,ArcFilePath varchar(255) not null,InMsgRecords integer default(0) not "
              u"null,InAttRecords integer default(0) not null,OutMsgRecords integer default (0) not "
              u"null,OutAttRecords integer default (0) not null)"});
  step.Group(u"Add column ArchiveID to OutboundMessages",
             {u"alter table OutboundMessages add ArchiveID integer default '0' not null"});
  step.Group(u"Add column ArchiveID to InBoundMessages",
             {u"alter table InboundMessages add ArchiveID integer default '0' not null"});
}

void UpdateToV1_0_3_0(StepContext& step) {
  step.Group(u"Create Table AlertMsgs",
             {u"CREATE TABLE AlertMsgs ( AlertMsgID integer IDENTITY(1,1) PRIMARY KEY, AlertEventID integer not "
              u"null, AgentID integer not null, Viewed bit default(0) not null, DateCreated datetime, Body text not "
              u"null)"});
  step.Group(u"Changed description of Internal Email to Internal",
             {u"update AlertMethods set Description = 'Internal' where Description = 'Internal Email'"});
  step.Group(u"Add signatureID to OutboundMessages",
             {u"alter table OutboundMessages add SignatureID integer default '0' not null"});
  step.Progress(u"Add rows to ServerParameters");
  step.InsertServerParameters({{24, u"Database Version", step.Record()}, {25, u"Force HTTPS", u"0"}});
  step.Group(u"Add row to TicketBoxViewTypes",
             {u"SET IDENTITY_INSERT TicketBoxViewTypes ON insert into TicketBoxViewTypes (TicketBoxViewTypeID,Name) "
              u"values (8,'Alerts') SET IDENTITY_INSERT TicketBoxViewTypes OFF"});
  // Every agent gets an Alerts view; the inserts are not checked.
  step.Progress(u"Add Agents to TicketBoxViews");
  step.WalkCursor(u"select count(*) from agents", u"declare i_cursor cursor for select agentid from agents",
                  [&step](const std::u16string& agent) {
                    if (agent.empty()) return;  // nothing fetched: no agent to add
                    step.ExecIgnoringResult(FormatWide(
                        u"insert into TicketBoxViews (AgentId,AgentBoxID,SortField,TicketBoxViewTypeID) values "
                        u"(%s,%s,1,8)",
                        agent, agent));
                  });
}

void UpdateToV1_0_4_0(StepContext& step) {
  // This release finds the version row by its description.
  step.Group(u"Update Database Version",
             {FormatWide(u"update ServerParameters set DataValue = '%s' where Description = 'Database Version'", step.Record())});
}

void UpdateToV1_0_5_0(StepContext& step) {
  step.Group(u"Modify Server parameters",
             {u"update ServerParameters set Description = 'Default message destination' where ServerParameterId = "
              u"10",
              u"update ServerParameters set Description = 'Corvane AntiVirus Scanning' where ServerParameterId = 12"});
  step.Progress(u"Add new parameters to ServerParameters");
  step.InsertServerParameters({{26, u"KRT Integration", u"0"},
                               {27, u"KRT WebMail URL", u""},
                               {28, u"KRT Database Connection String", u""},
                               {29, u"Maximum ISAPI extension threads", u"5"}});
  step.Group(u"Change default email",
             {FormatWide(u"update TicketBoxes set DefaultEmailAddress = %s where Name = 'Unassigned'",
                         SqlQuoted(UnassignedTicketBoxEmail(step.run().key)))});
  step.Group(u"Change builtin data types", {u"update PersonalDataTypes set BuiltIn = 0 where PersonalDataTypeID <> 1"});
  step.Group(u"Add default signature ID to Agents",
             {u"alter table Agents add DefaultSignatureID int default '0' not null"});
  step.Group(u"Update Database Version",
             {step.RecordStatement()});
}

void UpdateToV1_0_6_0(StepContext& step) {
  step.Group(u"Add column to OutboundMessageAttachments",
             {u"alter table OutboundMessageAttachments add FileSize int default '0' not null"});
  step.Group(u"Add column to StdResponseAttachments",
             {u"alter table StdResponseAttachments add FileSize int default '0' not null"});
  step.Progress(u"Add rows to Server Parameter");
  step.InsertServerParameters({{32, u"Match agent address in default routing rule", u"1"},
                               {33, u"Match TicketBox address in default routing rule", u"1"}});
  step.Group(u"Modify description it ObjectType table",
             {u"update ObjectTypes set Description = 'TicketBox' where ObjectTypeID = 2"});
  step.Group(u"Update Database Version",
             {step.RecordStatement()});
}

void UpdateToV1_0_10_0(StepContext& step) {
  step.Group(u"Removed key constraint from MessageSource",
             {u"alter table MessageSources drop constraint FK_MsgSourcesMsgDestinations"});
  step.Group(u"Update Database Version",
             {step.RecordStatement()});
}

namespace {

struct AlertEventName {
  int id;
  std::u16string_view description;
  std::u16string_view progress;
};

constexpr AlertEventName kAlertEventNames[] = {
    {1, u"Low WaterMark", u"Change Low WaterMark in AlertEvents table"},
    {2, u"High WaterMark", u"Change High WaterMark in AlertEvents table"},
    {3, u"Ticket Age", u"Change Ticket Age in AlertEvents table"},
    {5, u"Low Disk Space", u"Change Low Disk Space in AlertEvents table"},
    {6, u"Inbound Delivery", u"Change Inbound Delivery in AlertEvents table"},
    {7, u"Outbound Delivery", u"Change Outbound Delivery in AlertEvents table"},
    {8, u"Critical Error", u"Change Critical Error in AlertEvents table"},
};

}  // namespace

void UpdateToV1_0_11_0(StepContext& step) {
  for (const auto& event : kAlertEventNames) {
    step.Group(event.progress, {FormatWide(u"update AlertEvents set Description = %s where AlertEventID = %d",
                                           SqlQuoted(event.description), event.id)});
  }
  step.Group(u"Change ISAPI extension in LogEntryTypes table",
             {u"update LogEntryTypes set TypeDescrip = 'ISAPI extension' where LogEntryTypeId = 5"});
  step.Group(u"Modify column index IX_TicketID in table TicketContacts",
             {u"drop index TicketContacts.IX_TicketID create index IX_TicketID on TicketContacts(TicketID,ContactID)"});
  step.Group(u"Modify column index IX_ContactID in table TicketContacts",
             {u"drop index TicketContacts.IX_ContactID create index IX_ContactID on "
              u"TicketContacts(ContactID,TicketID)"});
  step.Group(u"Modify column index IX_ContactID in table PersonalData",
             {u"drop index PersonalData.IX_ContactID create index IX_ContactID on "
              u"PersonalData(DataValue,PersonalDataTypeID,ContactID)"});
  step.Group(u"Update Database Version",
             {step.RecordStatement()});
}

// The new column has to be committed before existing rows can be changed: the
// driver commits, connects again and begins anew between the two halves, and
// records 1.0.11.0 once the commit is made. A run after a failure in the
// second half or later finds the column there already.
void UpdateToV1_0_17_0FirstHalf(StepContext& step) {
  step.Progress(u"Modify Table Alerts");
  step.ExecTolerating(kColumnExists,
                      u"alter table Alerts add FromEmailAddress varchar(255) default 'Alert System' not null");
  step.Resume();
}

void UpdateToV1_0_17_0SecondHalf(StepContext& step) {
  // Existing alerts get an empty sender; new ones default to 'Alert System'.
  step.Exec(u"update Alerts set FromEmailAddress = ''");
  step.Group(u"Update Database Version",
             {step.RecordStatement()});
}

void UpdateToV1_1_0_0(StepContext& step) {
  step.Group(u"Adding  column ForceSpellCheck to Agents Table",
             {u"alter table Agents add ForceSpellCheck bit default '1' not null"});
  step.Group(u"Adding  column SignatureTopReply to Agents Table",
             {u"alter table Agents add SignatureTopReply bit default '1' not null"});
  step.Group(u"Updating Database version in ServerParameters table",
             {step.RecordStatement()});
}

void UpdateToV1_2_2_0(StepContext& step) {
  step.Group(u"Inserting 'File could not be scanned' into table VirusScanStates",
             {u"SET IDENTITY_INSERT VirusScanStates ON insert into VirusScanStates (VirusScanStateID,Description) "
              u"Values (7,'File could not be scanned') SET IDENTITY_INSERT VirusScanStates OFF"});
  step.Group(u"Inserting 'File is suspicous' into table VirusScanStates",
             {u"SET IDENTITY_INSERT VirusScanStates ON insert into VirusScanStates (VirusScanStateID,Description) "
              u"Values (8,'File is suspicous') SET IDENTITY_INSERT VirusScanStates OFF"});
  step.Group(u"Modifying RoutingRules Table, adding column AutoReplyFrom",
             {u"alter table RoutingRules add AutoReplyFrom VARCHAR(255)"});
  step.Group(u"Create table CustomDictionary",
             {u"create table CustomDictionary ( CustomDictionaryID int IDENTITY(1,1) PRIMARY KEY not null, AgentID "
              u"int not null, Word varchar(255) not null)"});
  // The index may exist already; a failed create can end the transaction.
  step.ExecTolerating(kIndexExists, u"create index IX_AgentID on CustomDictionary(AgentID)");
  step.Resume();
  step.Exec(u"alter table CustomDictionary add constraint DF_CustomDictionaryAgentID Default ('0') for AgentID");
  step.Group(u"Updating Database version in ServerParameters table",
             {step.RecordStatement()});
}

namespace {

// The step's parameter rows go in as one batch inside one identity insert.
std::u16string ServerParametersOf2003(std::u16string_view system_email) {
  const ServerParameterRow rows[] = {
      {34, u"System Email Address", system_email},
      {35, u"AntiVirus action for files that can not be scanned", u"0"},
      {36, u"AntiVirus action for suspicious files", u"0"},
      {37, u"Default routing rule agent ID", u"0"},
      {38, u"Default routing rule TicketBoxID", u"0"},
      {39, u"Remove tickets after archive", u"0"},
  };
  std::u16string batch = u"SET IDENTITY_INSERT ServerParameters ON";
  for (const auto& row : rows) {
    batch += FormatWide(u" insert into ServerParameters (ServerParameterID,Description,DataValue) values(%d,%s,%s)",
                        row.id, SqlQuoted(row.description), SqlQuoted(row.value));
  }
  batch += u" SET IDENTITY_INSERT ServerParameters OFF";
  return batch;
}

// Release 1.0.3.0 created AlertMsgs.Viewed with an unnamed default, which the
// server names itself; a database this program took past 1.0.3.0 has no
// DF_AlertMsgsViewed to drop. The default bound to the column is found by its
// column and dropped under whatever name it has; with none there is nothing to
// drop. A default named DF_AlertMsgsViewed is dropped by the release's own
// statement.
void DropViewedDefault(StepContext& step) {
  std::u16string name;
  if (!step.QueryWholeValue(u"select d.name from sys.default_constraints d join sys.columns c on c.object_id = "
                            u"d.parent_object_id and c.column_id = d.parent_column_id where d.parent_object_id = "
                            u"object_id(N'AlertMsgs') and c.name = N'Viewed'",
                            name)) {
    step.Fail();
  }
  if (name.empty()) return;
  if (name == u"DF_AlertMsgsViewed") {
    step.Exec(u"alter table AlertMsgs drop constraint DF_AlertMsgsViewed");
  } else {
    step.Exec(u"alter table AlertMsgs drop constraint " + SqlBracketed(name));
  }
}

}  // namespace

void UpdateToV2_0_0_3(StepContext& step) {
  step.Progress(u"Adding new indexes to the Tickets Table");
  step.ExecTolerating(kIndexExists,
                      u"create index IX_Date on Tickets(OpenTimeStamp,TicketID,TicketStateID,OwnerID,IsDeleted)");
  step.Resume();

  step.Progress(u"Update table AlertMsgs");
  DropViewedDefault(step);
  step.TraceTranCount();
  step.Exec(
      u"alter table AlertMsgs  alter column Viewed tinyint not null alter table AlertMsgs  add constraint "
      u"DF_AlertMsgsViewed default('0') for Viewed");
  step.TraceTranCount();
  step.ExecTolerating(kIndexExists, u"create index IX_AgentID on AlertMsgs(AgentID,Viewed,AlertMsgID)");
  step.Resume();
  step.TraceTranCount();

  UpgradeAttachmentTables(step);
  AddTicketHistory(step);
  ChangeTicketBoxAlgorithms(step);

  step.Group(u"Alter Agents table and InboundMessages table",
             {u"alter table Agents add ShowMessagesInbound bit default 1 not null alter table Agents add "
              u"UsePreviewPane bit default 1 not null alter table Agents add CloseTicket tinyint default 1 not null "
              u"alter table Agents add RouteToInbox tinyint default 1 not null alter table InboundMessages add "
              u"DateReceived datetime"});
  step.Group(u"Update InboundMessages table",
             {u"update InboundMessages set DateReceived=(select EMailDateTime from InboundMessages as I where "
              u"I.InboundMessageID = InboundMessages.InboundMessageID)"});
  step.Group(u"Adding value to Server Parameter table", {ServerParametersOf2003(SystemEmailAddress(step.run().key))});
  step.Group(u"Updating MessageDestinations and MessageSources",
             {u"alter table MessageDestinations add Description varchar(255) default '' not null alter table "
              u"MessageSources add Description varchar(255) default '' not null"});

  EncryptAgentPasswords(step);
  EncryptMessageSourcePasswords(step);
  EncryptMessageDestinationPasswords(step);
  RecreateCustomDictionary(step);

  step.Group(u"Updating StyleSheets table",
             {u"truncate table stylesheets insert into stylesheets(Name,Filename) values "
              u"('Standard','./stylesheets/standard.css') insert into stylesheets (Name,Filename) values ('Hot "
              u"Dog','./stylesheets/hotdog.css') insert into StyleSheets (Name,Filename) values "
              u"('Earth','./stylesheets/earth.css') update Agents set StyleSheetID = StyleSheetID - 1 where "
              u"StyleSheetID > 1"});
  step.Group(u"Add entry 'InProgress' to OutboundMessageStates table",
             {u"SET IDENTITY_INSERT OutboundMessageStates ON INSERT INTO OutboundMessageStates "
              u"(OutboundMsgStateID,MessageStateName) VALUES (6,'InProgress') SET IDENTITY_INSERT "
              u"OutboundMessageStates OFF"});

  AddOriginalTicketBoxColumns(step);
  AddOutboxHoldTime(step);

  step.Group(step.run().resource4, {step.RecordStatement()});
}

void UpdateToV2_0_0_4(StepContext& step) {
  step.Group(step.run().resource4, {step.RecordStatement()});
}
