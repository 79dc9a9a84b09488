// The procedures of release 2.0.0.3: one shared Attachments table with three
// link tables, the ticket history, the routing-rule algorithms, the enciphered
// passwords, a fresh custom dictionary, the original owner and ticket box of
// messages and the outbox hold time.
#include <string>
#include <string_view>

#include "migrate/ReleaseSteps.h"
#include "migrate/SqlText.h"
#include "migrate/StepContext.h"
#include "platform/WideFormat.h"
#include "sharedlib/ProtectedString.h"

using plat::FormatWide;

namespace {

// The eleven columns of Attachments, also those of its staging table.
constexpr std::u16string_view kAttachmentColumns =
    u"( AttachmentID int IDENTITY(1,1) PRIMARY KEY not null, AttachmentLocation varchar(255) not null, MediaType "
    u"varchar(125) not null, MediaSubType varchar(125) not null, ContentDisposition varchar(125) not null, FileName "
    u"varchar(255) not null, FileSize int not null, VirusScanStateID int not null, VirusName varchar(125) not null, "
    u"ContentID varchar(255) not null, IsInbound bit not null)";

// The ten file columns that every attachment row carries.
constexpr std::u16string_view kFileColumns =
    u"AttachmentLocation,MediaType,MediaSubType,ContentDisposition,FileName,FileSize,VirusScanStateID,VirusName,"
    u"ContentID,IsInbound";

std::u16string CreateTable(std::u16string_view table, std::u16string_view columns) {
  return FormatWide(u"create table %s %s", table, columns);
}

// Copies the file columns and the owner column of every row of an old
// attachment table into the staging table, which numbers them.
std::u16string CopyToStaging(std::u16string_view table, std::u16string_view owner) {
  return FormatWide(u"insert into TempAttachments (%s,%s) select %s,%s from %s", kFileColumns, owner, kFileColumns,
                    owner, table);
}

}  // namespace

void UpgradeAttachmentTables(StepContext& step) {
  step.Progress(u"Upgrading Attachment Tables");

  // The old tables get the same file columns; rows take the defaults, and a
  // column that is there already keeps its values.
  step.ExecTolerating(kColumnExists,
                      Batch({u"alter table InboundMessageAttachments add ContentID varchar(255) default '' not null",
                             u"alter table InboundMessageAttachments add IsInbound bit default 1 not null"}));
  step.ExecTolerating(kColumnExists,
                      Batch({u"alter table OutboundMessageAttachments add VirusScanStateID int default 0 not null",
                             u"alter table OutboundMessageAttachments add VirusName varchar(125) default '' not null",
                             u"alter table OutboundMessageAttachments add ContentID varchar(255) default '' not null",
                             u"alter table OutboundMessageAttachments add IsInbound bit default 0 not null"}));
  step.ExecTolerating(kColumnExists,
                      Batch({u"alter table StdResponseAttachments add VirusScanStateID int default 0 not null",
                             u"alter table StdResponseAttachments add VirusName varchar(125) default '' not null",
                             u"alter table StdResponseAttachments add ContentID varchar(255) default '' not null",
                             u"alter table StdResponseAttachments add IsInbound bit default 0 not null"}));

  // The staging table; one left behind by an earlier run is replaced.
  const std::u16string create_staging = CreateTable(u"TempAttachments", kAttachmentColumns);
  // A transaction that the failures here ended cannot go on (the run ends);
  // outside one, a new one begun takes the place of the drop's outcome.
  if (!step.ExecTolerating(kObjectExists, create_staging)) {
    bool dropped = step.ExecIgnoringResult(u"DROP TABLE TempAttachments");
    if (step.Resume()) dropped = true;
    if (!dropped) step.Fail();
    step.ExecIgnoringResult(create_staging);
  }

  // Inbound attachments first, so that they get the lowest AttachmentIDs.
  step.Exec(u"alter table TempAttachments add InboundMessageID int default 0");
  step.Exec(CopyToStaging(u"InboundMessageAttachments", u"InboundMessageID"));
  step.Exec(CreateTable(u"NewInboundMessageAttachments",
                        u"( InboundMessageAttachmentID int IDENTITY(1,1) PRIMARY KEY not null, AttachmentID int not "
                        u"null, InboundMessageID int not null)"));
  step.Exec(
      u"insert into NewInboundMessageAttachments(AttachmentID,InboundMessageID) select AttachmentID,InboundMessageID "
      u"from TempAttachments");

  // Outbound attachments: the rows already staged get NULL as their outbound
  // message, the outbound rows 0 as their inbound one.
  step.Exec(u"alter table TempAttachments add OutboundMessageID int default 0");
  step.Exec(CopyToStaging(u"OutboundMessageAttachments", u"OutboundMessageID"));
  step.Exec(CreateTable(u"NewOutboundMessageAttachments",
                        u"( OutboundMessageAttachmentID int IDENTITY(1,1) PRIMARY KEY not null, AttachmentID int "
                        u"not null, OutboundMessageID int not null)"));
  step.Exec(
      u"insert into NewOutboundMessageAttachments(AttachmentID,OutboundMessageID) select "
      u"AttachmentID,OutboundMessageID from TempAttachments where OutboundMessageID is not null");

  // Standard-response attachments.
  step.Exec(u"alter table TempAttachments add StandardResponseID int default 0");
  step.Exec(CopyToStaging(u"StdResponseAttachments", u"StandardResponseID"));
  step.Exec(CreateTable(u"NewStdResponseAttachments",
                        u"( StdResponseAttachID int IDENTITY(1,1) PRIMARY KEY not null, StandardResponseID int not "
                        u"null, AttachmentID int not null)"));
  step.Exec(
      u"insert into NewStdResponseAttachments(StandardResponseID,AttachmentID) select "
      u"StandardResponseID,AttachmentID from TempAttachments where StandardResponseID is not null");

  // The shared table keeps the IDs given in the staging table.
  step.Exec(CreateTable(u"Attachments", kAttachmentColumns));
  step.Exec(FormatWide(u"SET IDENTITY_INSERT Attachments ON insert into Attachments (AttachmentID,%s) select "
                       u"AttachmentID,%s from TempAttachments SET IDENTITY_INSERT Attachments OFF",
                       kFileColumns, kFileColumns));
  step.Exec(u"drop table TempAttachments");
  step.ExecTolerating(
      kIndexExists,
      Batch({u"create index IX_VirusScanStateID on Attachments(VirusScanStateID)",
             u"alter table Attachments add constraint DF_AttachmentsFileSize default ('0') for FileSize",
             u"alter table Attachments add constraint DF_AttachmentsVirusScanStateID default ('1') for "
             u"VirusScanStateID",
             u"alter table Attachments add constraint DF_AttachmentsIsInbound default ('0') for IsInbound"}));
  step.Resume();

  // Each link table takes the place of the old table of its name.
  step.Exec(
      u"drop table InboundMessageAttachments Exec sp_rename 'NewInboundMessageAttachments', "
      u"'InboundMessageAttachments'");
  step.ExecTolerating(
      kIndexExists,
      Batch({u"create index IX_AttachmentID on InboundMessageAttachments(AttachmentID)",
             u"create index IX_InboundMessageID on InboundMessageAttachments(InboundMessageID)",
             u"alter table InboundMessageAttachments add constraint DF_InboundMessageAttachmentsAttachmentID default "
             u"('0') for AttachmentID",
             u"alter table InboundMessageAttachments add constraint DF_InboundMessageAttachmentsInboundMessageID "
             u"default ('0') for InboundMessageID"}));
  step.Resume();
  step.Exec(Batch({u"alter table InboundMessageAttachments add constraint FK_InboundMsgAttachmentsInboundMsgs "
                   u"foreign key (InboundMessageID) references InboundMessages(InboundMessageID)",
                   u"alter table InboundMessageAttachments add constraint FK_InboundMsgAttachmentsAttachments "
                   u"foreign key (AttachmentID) references Attachments(AttachmentID)"}));

  step.Exec(
      u"drop table OutboundMessageAttachments Exec sp_rename 'NewOutboundMessageAttachments', "
      u"'OutboundMessageAttachments'");
  step.ExecTolerating(
      kIndexExists,
      Batch({u"create index IX_AttachmentID on OutboundMessageAttachments(AttachmentID)",
             u"create index IX_OutboundMessageID on OutboundMessageAttachments(OutboundMessageID)",
             u"alter table OutboundMessageAttachments add constraint DF_OutboundMessageAttachmentsAttachmentID "
             u"default ('0') for AttachmentID",
             u"alter table OutboundMessageAttachments add constraint DF_OutboundMessageAttachmentsOutboundMessageID "
             u"default ('0') for OutboundMessageID"}));
  step.Resume();
  step.Exec(Batch({u"alter table OutboundMessageAttachments add constraint FK_OutboundMsgAttachmentsOutboundMsg "
                   u"foreign key (OutboundMessageID) references OutboundMessages(OutboundMessageID)",
                   u"alter table OutboundMessageAttachments add constraint FK_OutboundMsgAttachmentsAttachments "
                   u"foreign key (AttachmentID) references Attachments(AttachmentID)"}));

  step.Exec(
      u"drop table StdResponseAttachments Exec sp_rename 'NewStdResponseAttachments', 'StdResponseAttachments'");
  step.ExecTolerating(
      kIndexExists,
      Batch({u"create index IX_StandardResponseID on StdResponseAttachments(StandardResponseID)",
             u"create index IX_AttachmentID on StdResponseAttachments(AttachmentID)",
             u"alter table StdResponseAttachments add constraint DF_StdResponseAttachmentsStandardResponseID default "
             u"('0') for StandardResponseID",
             u"alter table StdResponseAttachments add constraint DF_StdResponseAttachmentsAttachmentID default ('0') "
             u"for AttachmentID"}));
  step.Resume();
  step.Exec(Batch({u"alter table StdResponseAttachments add constraint FK_StdRespAttStdResp foreign key "
                   u"(StandardResponseID) references StandardResponses(StandardResponseID)",
                   u"alter table StdResponseAttachments add constraint FK_StdRespAttAttachments foreign key "
                   u"(AttachmentID) references Attachments(AttachmentID)"}));

  step.Exec(u"update Attachments set VirusScanStateID = 1 where VirusScanStateID = 0");
  step.Exec(
      u"SET IDENTITY_INSERT VirusScanStates ON insert into VirusScanStates(VirusScanStateID,Description) "
      u"values(9,'Files restored from quarantine') SET IDENTITY_INSERT VirusScanStates OFF");
}

void AddTicketHistory(StepContext& step) {
  step.Group(u"Adding table for TicketNotes support",
             {u"create table TicketHistory ( TicketHistoryID int IDENTITY(1,1) PRIMARY KEY not null, TicketID int "
              u"not null, DateTime datetime null, AgentID int not null, TicketActionID int not null, ID1 int not "
              u"null, ID2 int not null)",
              u"create table TicketActions ( TicketActionID int IDENTITY(1,1) PRIMARY KEY not null, Description "
              u"varchar(255) not null)",
              // Without explicit IDs, so that the new table numbers them 1 to 7.
              Batch({u"insert into TicketActions (Description) values ('Ticket created')",
                     u"insert into TicketActions (Description) values ('Ticket modified')",
                     u"insert into TicketActions (Description) values ('Ticket age alerted')",
                     u"insert into TicketActions (Description) values ('Ticket escalated')",
                     u"insert into TicketActions (Description) values ('Added message to ticket')",
                     u"insert into TicketActions (Description) values ('Removed messages from ticket')",
                     u"insert into TicketActions (Description) values ('Ticket deleted')"})});
}

void ChangeTicketBoxAlgorithms(StepContext& step) {
  step.Group(
      u"Implementing TicketBox algorithm changes",
      {Batch({u"update ServerParameters set Description = 'Default routing rule ticket owner algorithm' where "
              u"ServerParameterID = 32",
              u"update ServerParameters set Description = 'Default routing rule ticketbox algorithm' where "
              u"ServerParameterID = 33"}),
       // Nullable until every existing rule has its algorithms.
       u"alter table RoutingRules add AssignToAgentAlg int alter table RoutingRules add AssignToTicketBoxAlg int",
       Batch({u"alter table RoutingRules add constraint DF_RoutingRulesAssignToAgentAlg default ('1') for "
              u"AssignToAgentAlg",
              u"alter table RoutingRules add constraint DF_RoutingRulesAssignToTicketBoxAlg default ('1') for "
              u"AssignToTicketBoxAlg"}),
       // An enabled rule with a negative agent meant "any agent" (algorithm
       // 2), one with 0 "the ticket box's owner" (1), one with an agent that
       // agent (0); a disabled rule assigns no agent.
       Batch({u"update RoutingRules set AssignToTicketBoxAlg = 0",
              u"update RoutingRules set AssignToAgentAlg = 2 where AssignToAgent < 0 and AssignToAgentEnable != 0",
              u"update RoutingRules set AssignToAgentAlg = 1 where AssignToAgent = 0 and AssignToAgentEnable != 0",
              u"update RoutingRules set AssignToAgentAlg = 0 where AssignToAgent > 0 and AssignToAgentEnable != 0",
              u"update RoutingRules set  AssignToAgent = 0 where AssignToAgent < 0 and AssignToAgentEnable != 0",
              u"update RoutingRules set AssignToAgentAlg = 0 where AssignToAgentEnable = 0",
              u"update RoutingRules set AssignToAgent = 0 where AssignToAgentEnable = 0"}),
       u"alter table RoutingRules ALTER COLUMN AssignToAgentAlg int NOT NULL alter table RoutingRules ALTER COLUMN "
       u"AssignToTicketBoxAlg int NOT NULL"});
}

namespace {

struct PasswordColumn {
  std::u16string_view progress;
  std::u16string_view table;
  std::u16string_view password_column;
  std::u16string_view key_column;
  std::u16string_view count;
  std::u16string_view declare;
  plat::WideFormatText<std::u16string> read;  // the stored value of the row whose key is %s
  // The update of one row: the text before the new value's literal, and the
  // text after it, which names the key as %s.
  std::u16string_view write_before;
  plat::WideFormatText<std::u16string> write_after;
};

// Enciphers every non-empty stored value of one column, row by row. A row
// whose value cannot be read or written back (a column too narrow for the
// protected form) keeps its value and the pass goes on; each such row is
// logged by its key and counted at the end. Neither the stored nor the
// enciphered value is shown, logged or traced, nor the server's message of a
// failed update (it may quote the value).
void EncipherColumn(StepContext& step, const PasswordColumn& column) {
  step.Progress(column.progress);
  int skipped = 0;
  step.WalkCursor(column.count, column.declare, [&](const std::u16string& key) {
    if (key.empty()) return;  // nothing fetched: no row to change
    // Read whole, however long: a value written back must never be a cut one.
    std::u16string value;
    if (!step.QueryWholeValue(FormatWide(column.read, key), value)) {
      ++skipped;
      step.LogOnly(FormatWide(u"%s: the row with %s %s was left as it is: its password could not be read.",
                              column.table, column.key_column, key));
      return;
    }
    if (value.empty()) return;  // an empty or NULL password stays as it is
    EncryptString(value);
    const std::u16string shown =
        FormatWide(u"the update of %s.%s for %s %s", column.table, column.password_column, column.key_column, key);
    // The protected value is marked, so that the statement journal never shows it.
    const plat::MarkedText write =
        plat::MarkedText().Plain(column.write_before).Hidden(SqlQuoted(value)).Plain(FormatWide(column.write_after, key));
    if (!step.ExecIgnoringResult(write, shown)) {
      ++skipped;
      step.LogOnly(FormatWide(u"%s: the row with %s %s keeps its plain password: its protected form could not be "
                              u"written.",
                              column.table, column.key_column, key));
    }
  });
  if (skipped > 0) {
    step.Progress(FormatWide(u"%s: %d %s not enciphered (see the lines above in the log).", column.table, skipped,
                             skipped == 1 ? u"row was" : u"rows were"));
  }
}

}  // namespace

void EncryptAgentPasswords(StepContext& step) {
  EncipherColumn(step, {u"Encrypting Agents passwords", u"Agents", u"Password", u"AgentID", u"select count(*) from Agents",
                        u"declare i_cursor cursor for select AgentId from Agents",
                        u"select Password from Agents where Agentid = %s",
                        u"update Agents set Password = ", u" where AgentID = %s"});
}

void EncryptMessageSourcePasswords(StepContext& step) {
  EncipherColumn(step, {u"Encrypting MessageSources passwords", u"MessageSources", u"AuthPassword", u"MessageSourceID",
                        u"select count(*) from MessageSources",
                        u"declare i_cursor cursor for select MessageSourceID from MessageSources",
                        u"select AuthPassword from MessageSources where MessageSourceID = %s",
                        u"update MessageSources set AuthPassword = ", u" where MessageSourceID = %s"});
}

void EncryptMessageDestinationPasswords(StepContext& step) {
  EncipherColumn(step, {u"Encrypting MessageDestination passwords", u"MessageDestinations", u"AuthPass",
                        u"MessageDestinationID", u"select count(*) from MessageDestinations",
                        u"declare i_cursor cursor for select MessageDestinationID from MessageDestinations",
                        u"select AuthPass from MessageDestinations where MessageDestinationID = %s",
                        u"update MessageDestinations set AuthPass = ", u" where MessageDestinationID = %s"});
}

void RecreateCustomDictionary(StepContext& step) {
  step.Progress(u"Recreate table CustomDictionary");
  // The words of an existing table are not kept. A failed drop shows in the
  // create that follows.
  if (step.ExecIgnoringResult(u"sp_help CustomDictionary")) step.ExecIgnoringResult(u"drop table CustomDictionary");
  step.Exec(
      u"create table CustomDictionary ( CustomDictionaryID int IDENTITY(1,1) PRIMARY KEY not null, AgentID int not "
      u"null, Word varchar(255) not null)");
  step.ExecTolerating(kIndexExists, u"create index IX_AgentID on CustomDictionary(AgentID)");
  step.Resume();
  step.Exec(u"alter table CustomDictionary add constraint DF_CustomDictionaryAgentID Default ('0') for AgentID");
}

void AddOriginalTicketBoxColumns(StepContext& step) {
  step.Group(u"Alter the Agents table",
             {u"ALTER TABLE InboundMessages ADD OriginalOwnerID int NOT NULL CONSTRAINT "
              u"DF_InboundMessagesOriginalOwnerID DEFAULT 0"});
  step.Progress(u"Alter the InboundMessages table");
  step.ExecTolerating(kIndexExists,
                      Batch({u"ALTER TABLE InboundMessages ADD OriginalTicketBoxID int NOT NULL CONSTRAINT "
                             u"DF_InboundMessagesOriginalTicketBoxID DEFAULT 0",
                             u"CREATE INDEX IX_Date on InboundMessages(DateReceived, IsDeleted)",
                             u"CREATE INDEX IX_OriginalTicketBoxID on InboundMessages(OriginalTicketBoxID)",
                             u"CREATE INDEX IX_OriginalOwnerID on InboundMessages(OriginalOwnerID)"}));
  step.Resume();
  step.Progress(u"Alter the OutboundMessages table");
  step.ExecTolerating(kIndexExists,
                      Batch({u"ALTER TABLE OutboundMessages ADD OriginalTicketBoxID int NOT NULL CONSTRAINT "
                             u"DF_OutboundMessagesOriginalTicketBoxID DEFAULT 0",
                             u"CREATE INDEX IX_Date on OutboundMessages(EmailDateTime, IsDeleted)",
                             u"CREATE INDEX IX_OriginalTicketBoxID on OutboundMessages(OriginalTicketBoxID)"}));
  step.Resume();
  step.Group(u"Update AlertEvents table", {u"UPDATE AlertEvents SET Description='Disk Full' where AlertEventID=5"});
  step.Group(u"Update OutboundMessages table",
             {u"UPDATE OutboundMessages SET OriginalTicketBoxID = (SELECT TicketBoxID FROM Tickets WHERE TicketID = "
              u"OutboundMessages.TicketID ) WHERE EXISTS (SELECT TicketID FROM Tickets WHERE TicketID = "
              u"OutboundMessages.TicketID )"});
  step.Group(u"Update InboundMessages table",
             {u"UPDATE InboundMessages SET OriginalTicketBoxID = (SELECT TicketBoxID FROM Tickets WHERE TicketID = "
              u"InboundMessages.TicketID ), OriginalOwnerID = (SELECT OwnerID FROM Tickets WHERE TicketID = "
              u"InboundMessages.TicketID ) WHERE EXISTS (SELECT TicketID FROM Tickets WHERE TicketID = "
              u"InboundMessages.TicketID )"});
  step.Progress(u"Create index in TicketHistory table");
  step.ExecTolerating(kIndexExists, u"CREATE INDEX IX_TicketID on TicketHistory(TicketID)");
  step.Resume();
}

void AddOutboxHoldTime(StepContext& step) {
  step.Group(u"Alter the Agents table add column OutboxHoldTime",
             {u"ALTER TABLE Agents ADD OutboxHoldTime INT DEFAULT 0 NOT NULL"});
}
