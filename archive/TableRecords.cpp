// The statements of the table records: every column is bound in place, in the
// order of the statement's markers, with the product's binding convention per
// column type.
#include "archive/TableRecords.h"

#include <utility>

#include "platform/Text.h"
#include "sharedlib/CODBCQuery.h"

namespace archive {

namespace {

// A byte column bound as a bit or as a tinyint; the table decides which.
struct Flag {
  ByteColumn& column;
};
struct Tiny {
  ByteColumn& column;
};

// Binds the parameters of one statement in the order given.
class Parameters {
 public:
  explicit Parameters(CODBCQuery& query) : query_(query) {}

  template <class... Columns>
  void Add(Columns&&... columns) {
    (Bind(columns), ...);
  }

 private:
  void Bind(std::int32_t& key) { query_.BindIntegerParameter(&key); }
  void Bind(IntColumn& column) { query_.BindIntegerParameter(&column.value); }
  template <std::size_t N>
  void Bind(StringColumn<N>& column) {
    query_.BindShortTextParameter(column.value);
  }
  // Measured just before binding, in bytes; the vocabulary binds an empty text
  // with a column size of 1.
  void Bind(TextColumn& column) {
    column.length = static_cast<SQLLEN>(plat::WideLength(column.Data()) * sizeof(char16_t));
    query_.BindLongTextParameter(column.Data(), static_cast<SQLULEN>(column.length));
  }
  // The indicator travels with the value: SQL_NULL_DATA sends NULL.
  void Bind(TimestampColumn& column) { query_.BindTimestampParameter(&column.value, &column.indicator); }
  void Bind(const Flag& flag) { query_.BindFlagParameter(&flag.column.value); }
  void Bind(const Tiny& tiny) { query_.BindTinyNumberParameter(&tiny.column.value); }

  CODBCQuery& query_;
};

// Resets the query and binds the statement's parameters.
template <class... Columns>
void BindAll(CODBCQuery& query, Columns&&... columns) {
  query.Reset();
  Parameters(query).Add(std::forward<Columns>(columns)...);
}

// Runs an UPDATE whose parameters are bound; the rows it changed.
SQLLEN RunUpdate(CODBCQuery& query, const char16_t* statement) {
  if (query.ExecuteDirect(statement) == SQL_NO_DATA) return 0;  // no row matched
  return query.RowCount();
}

// Runs an INSERT whose parameters are bound and returns the key it generated.
std::int32_t RunInsert(CODBCQuery& query, const char16_t* statement, std::int32_t& key) {
  query.ExecuteDirect(statement);
  key = query.GetLastInsertID();
  return key;
}

}  // namespace

// ----- Tickets -----

int TicketRecord::Load(CODBCQuery& query) {
  query.Reset();
  query.BindIntegerParameter(&TicketID);
  query.BindIntegerColumn(&TicketStateID.value, &TicketStateID.indicator);
  query.BindIntegerColumn(&TicketBoxID.value, &TicketBoxID.indicator);
  query.BindIntegerColumn(&OwnerID.value, &OwnerID.indicator);
  query.BindTextColumn(Subject.value, sizeof Subject.value, &Subject.indicator);
  query.BindTextColumn(Contacts.value, sizeof Contacts.value, &Contacts.indicator);
  query.BindIntegerColumn(&PriorityID.value, &PriorityID.indicator);
  query.BindTimestampColumn(&DateCreated.value, &DateCreated.indicator);
  query.BindTimestampColumn(&OpenTimestamp.value, &OpenTimestamp.indicator);
  query.BindIntegerColumn(&OpenMins.value, &OpenMins.indicator);
  query.BindFlagColumn(&AutoReplied.value, &AutoReplied.indicator);
  query.BindFlagColumn(&AgeAlerted.value, &AgeAlerted.indicator);
  query.BindTinyNumberColumn(&IsDeleted.value, &IsDeleted.indicator);
  query.BindTimestampColumn(&DeletedTime.value, &DeletedTime.indicator);
  query.BindIntegerColumn(&DeletedBy.value, &DeletedBy.indicator);
  query.BindTimestampColumn(&LockedTime.value, &LockedTime.indicator);
  query.BindIntegerColumn(&LockedBy.value, &LockedBy.indicator);
  // UseTickler is a bit in the table and an int in the record: fetched as one
  // byte beside the record and widened once a row arrived, so that a ticket
  // that is not found leaves the record as it was.
  std::uint8_t useTickler = 0;
  SQLLEN useTicklerIndicator = 0;
  query.BindFlagColumn(&useTickler, &useTicklerIndicator);
  query.BindTimestampColumn(&TicklerDateToReopen.value, &TicklerDateToReopen.indicator);
  query.BindIntegerColumn(&FolderID.value, &FolderID.indicator);
  query.BindIntegerColumn(&TicketCategoryID.value, &TicketCategoryID.indicator);
  query.ExecuteDirect(
      u"SELECT TicketStateID,TicketBoxID,OwnerID,Subject,Contacts,PriorityID,DateCreated,OpenTimestamp,OpenMins,"
      u"AutoReplied,AgeAlerted,IsDeleted,DeletedTime,DeletedBy,LockedTime,LockedBy,UseTickler,"
      u"TicklerDateToReopen,FolderID,TicketCategoryID FROM Tickets WHERE TicketID=?");
  if (query.Fetch() != 0) return 1;
  UseTickler.indicator = useTicklerIndicator;
  if (useTicklerIndicator != SQL_NULL_DATA) UseTickler.value = useTickler;
  return 0;
}

SQLLEN TicketRecord::Update(CODBCQuery& query) {
  BindAll(query, TicketStateID, TicketBoxID, OwnerID, Subject, Contacts, PriorityID, OpenTimestamp, OpenMins,
          Flag{AutoReplied}, Flag{AgeAlerted}, Tiny{IsDeleted}, DeletedTime, DeletedBy, LockedBy,
          TicketCategoryID, TicketID);
  return RunUpdate(query,
                   u"UPDATE Tickets SET TicketStateID=?,TicketBoxID=?,OwnerID=?,Subject=?,Contacts=?,PriorityID=?,"
                   u"OpenTimestamp=?,OpenMins=?,AutoReplied=?,AgeAlerted=?,IsDeleted=?,DeletedTime=?,DeletedBy=?,"
                   u"LockedBy=?,TicketCategoryID=? WHERE TicketID=?");
}

// The two SET statements run as executions of their own without parameters,
// and only the INSERT carries the 21 parameters. A SQL Server driver may send
// a parameterised execution through sp_executesql, whose SET options end with
// it: a SET IDENTITY_INSERT sent with parameters bound would be off again
// before the INSERT arrives. When the INSERT fails, identity insert is still
// switched off, so that later inserts of other tables on this connection are
// not refused for it.
void TicketRecord::InsertWithId(CODBCQuery& query) {
  query.Reset();
  query.ExecuteDirect(u"SET IDENTITY_INSERT Tickets ON");
  try {
    BindAll(query, TicketID, TicketStateID, TicketBoxID, OwnerID, Subject, Contacts, PriorityID, DateCreated,
            OpenTimestamp, OpenMins, Flag{AutoReplied}, Flag{AgeAlerted}, Tiny{IsDeleted}, DeletedTime,
            DeletedBy, LockedBy, UseTickler, TicklerDateToReopen, FolderID, TicketCategoryID, LockedTime);
    query.ExecuteDirect(
        u"INSERT INTO Tickets (TicketID,TicketStateID,TicketBoxID,OwnerID,Subject,Contacts,PriorityID,DateCreated,"
        u"OpenTimestamp,OpenMins,AutoReplied,AgeAlerted,IsDeleted,DeletedTime,DeletedBy,LockedBy,UseTickler,"
        u"TicklerDateToReopen,FolderID,TicketCategoryID,LockedTime) "
        u"VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
  } catch (...) {
    try {
      query.Reset();
      query.ExecuteDirect(u"SET IDENTITY_INSERT Tickets OFF");
    } catch (...) {
      // The INSERT's failure is the one to report.
    }
    throw;
  }
  query.Reset();
  query.ExecuteDirect(u"SET IDENTITY_INSERT Tickets OFF");
}

// ----- TicketHistory -----

std::int32_t TicketHistoryRecord::Insert(CODBCQuery& query) {
  BindAll(query, TicketID, DateTime, AgentID, TicketActionID, ID1, ID2, TicketStateID, TicketBoxID, OwnerID,
          PriorityID, TicketCategoryID, DataValue);
  return RunInsert(query,
                   u"INSERT INTO TicketHistory (TicketID,DateTime,AgentID,TicketActionID,ID1,ID2,TicketStateID,"
                   u"TicketBoxID,OwnerID,PriorityID,TicketCategoryID,DataValue) VALUES(?,?,?,?,?,?,?,?,?,?,?,?)",
                   TicketHistoryID);
}

void TicketHistoryRecord::InsertWithId(CODBCQuery& query) {
  BindAll(query, TicketHistoryID, TicketID, DateTime, AgentID, TicketActionID, ID1, ID2, TicketStateID,
          TicketBoxID, OwnerID, PriorityID, TicketCategoryID, DataValue);
  query.ExecuteDirect(
      u"SET IDENTITY_INSERT TicketHistory ON INSERT INTO TicketHistory (TicketHistoryID,TicketID,DateTime,AgentID,"
      u"TicketActionID,ID1,ID2,TicketStateID,TicketBoxID,OwnerID,PriorityID,TicketCategoryID,DataValue) "
      u"VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?) SET IDENTITY_INSERT TicketHistory OFF");
}

SQLLEN TicketHistoryRecord::Update(CODBCQuery& query) {
  BindAll(query, TicketID, AgentID, TicketActionID, ID1, ID2, TicketStateID, TicketBoxID, OwnerID, PriorityID,
          TicketCategoryID, DataValue, TicketHistoryID);
  return RunUpdate(query,
                   u"UPDATE TicketHistory SET TicketID=?,AgentID=?,TicketActionID=?,ID1=?,ID2=?,TicketStateID=?,"
                   u"TicketBoxID=?,OwnerID=?,PriorityID=?,TicketCategoryID=?,DataValue=? WHERE TicketHistoryID=?");
}

// ----- TicketNotes -----

void TicketNoteRecord::InsertWithId(CODBCQuery& query) {
  if (!StartTime.IsNull() && !StopTime.IsNull()) {
    BindAll(query, TicketNoteID, TicketID, AgentID, Note, DateCreated, Flag{IsVoipNote}, ElapsedTime, ContactID,
            StartTime, StopTime);
    query.ExecuteDirect(
        u"SET IDENTITY_INSERT TicketNotes ON INSERT INTO TicketNotes (TicketNoteID,TicketID,AgentID,Note,"
        u"DateCreated,IsVoipNote,ElapsedTime,ContactID,StartTime,StopTime) VALUES(?,?,?,?,?,?,?,?,?,?) "
        u"SET IDENTITY_INSERT TicketNotes OFF");
    return;
  }
  BindAll(query, TicketNoteID, TicketID, AgentID, Note, DateCreated, Flag{IsVoipNote}, ElapsedTime, ContactID);
  query.ExecuteDirect(
      u"SET IDENTITY_INSERT TicketNotes ON INSERT INTO TicketNotes (TicketNoteID,TicketID,AgentID,Note,DateCreated,"
      u"IsVoipNote,ElapsedTime,ContactID) VALUES(?,?,?,?,?,?,?,?) SET IDENTITY_INSERT TicketNotes OFF");
}

SQLLEN TicketNoteRecord::Update(CODBCQuery& query) {
  if (!StartTime.IsNull() && !StopTime.IsNull()) {
    BindAll(query, TicketID, AgentID, Note, Flag{IsVoipNote}, ElapsedTime, StartTime, StopTime, TicketNoteID);
    return RunUpdate(query,
                     u"UPDATE TicketNotes SET TicketID=?,AgentID=?,Note=?,IsVoipNote=?,ElapsedTime=?,StartTime=?,"
                     u"StopTime=? WHERE TicketNoteID=?");
  }
  BindAll(query, TicketID, AgentID, Note, Flag{IsVoipNote}, TicketNoteID);
  return RunUpdate(query, u"UPDATE TicketNotes SET TicketID=?,AgentID=?,Note=?,IsVoipNote=? WHERE TicketNoteID=?");
}

// ----- Contacts -----

void ContactRecord::InsertWithId(CODBCQuery& query) {
  BindAll(query, ContactID, Name, CompanyName, Title, WebPageAddress, StreetAddress1, StreetAddress2, City, State,
          ZipCode, Country, DateCreated, Tiny{IsDeleted}, DeletedTime, DeletedBy, OwnerID,
          DefaultEmailAddressID);
  query.ExecuteDirect(
      u"SET IDENTITY_INSERT Contacts ON INSERT INTO Contacts (ContactID,Name,CompanyName,Title,WebPageAddress,"
      u"StreetAddress1,StreetAddress2,City,State,ZipCode,Country,DateCreated,IsDeleted,DeletedTime,DeletedBy,"
      u"OwnerID,DefaultEmailAddressID) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?) SET IDENTITY_INSERT Contacts OFF");
}

SQLLEN ContactRecord::Update(CODBCQuery& query) {
  BindAll(query, Name, CompanyName, Title, WebPageAddress, StreetAddress1, StreetAddress2, City, State, ZipCode,
          Country, Tiny{IsDeleted}, DeletedTime, DeletedBy, OwnerID, DefaultEmailAddressID, ContactID);
  return RunUpdate(query,
                   u"UPDATE Contacts SET Name=?,CompanyName=?,Title=?,WebPageAddress=?,StreetAddress1=?,"
                   u"StreetAddress2=?,City=?,State=?,ZipCode=?,Country=?,IsDeleted=?,DeletedTime=?,DeletedBy=?,"
                   u"OwnerID=?,DefaultEmailAddressID=? WHERE ContactID=?");
}

// ----- PersonalData -----

void PersonalDataRecord::InsertWithId(CODBCQuery& query) {
  BindAll(query, PersonalDataID, ContactID, AgentID, PersonalDataTypeID, DataValue, Note, StatusID, StatusDate);
  query.ExecuteDirect(
      u"SET IDENTITY_INSERT PersonalData ON INSERT INTO PersonalData (PersonalDataID,ContactID,AgentID,"
      u"PersonalDataTypeID,DataValue,Note,StatusID,StatusDate) VALUES(?,?,?,?,?,?,?,?) "
      u"SET IDENTITY_INSERT PersonalData OFF");
}

SQLLEN PersonalDataRecord::Update(CODBCQuery& query) {
  BindAll(query, ContactID, AgentID, PersonalDataTypeID, DataValue, Note, StatusID, StatusDate, PersonalDataID);
  return RunUpdate(query,
                   u"UPDATE PersonalData SET ContactID=?,AgentID=?,PersonalDataTypeID=?,DataValue=?,Note=?,"
                   u"StatusID=?,StatusDate=? WHERE PersonalDataID=?");
}

// ----- OutboundMessages -----

void OutboundMessageRecord::InsertWithId(CODBCQuery& query) {
  BindAll(query, OutboundMessageID, TicketID, EmailFrom, EmailPrimaryTo, EmailDateTime, Subject, MediaType,
          MediaSubType, DeletedBy, DeletedTime, Tiny{IsDeleted}, AgentID, ReplyToMsgID,
          Flag{ReplyToIDIsInbound}, OutboundMessageTypeID, OutboundMessageStateID, Body, EmailTo, EmailCc,
          EmailBcc, EmailReplyTo, TicketBoxHeaderID, TicketBoxFooterID, PriorityID, ArchiveID, SignatureID,
          OriginalTicketBoxID, TicketCategoryID, Tiny{DraftCloseTicket}, Tiny{DraftRouteToMe},
          Tiny{FooterLocation}, Tiny{ReadReceipt}, Tiny{DeliveryConfirmation}, MultiMail);
  query.ExecuteDirect(
      u"SET IDENTITY_INSERT OutboundMessages ON INSERT INTO OutboundMessages (OutboundMessageID,TicketID,EmailFrom,"
      u"EmailPrimaryTo,EmailDateTime,Subject,MediaType,MediaSubType,DeletedBy,DeletedTime,IsDeleted,AgentID,"
      u"ReplyToMsgID,ReplyToIDIsInbound,OutboundMessageTypeID,OutboundMessageStateID,Body,EmailTo,EmailCc,"
      u"EmailBcc,EmailReplyTo,TicketBoxHeaderID,TicketBoxFooterID,PriorityID,ArchiveID,SignatureID,"
      u"OriginalTicketBoxID,TicketCategoryID,DraftCloseTicket,DraftRouteToMe,FooterLocation,ReadReceipt,"
      u"DeliveryConfirmation,MultiMail) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?) "
      u"SET IDENTITY_INSERT OutboundMessages OFF");
}

SQLLEN OutboundMessageRecord::Update(CODBCQuery& query) {
  BindAll(query, TicketID, EmailFrom, EmailPrimaryTo, Subject, MediaType, MediaSubType, DeletedBy, DeletedTime,
          Tiny{IsDeleted}, AgentID, ReplyToMsgID, Flag{ReplyToIDIsInbound}, OutboundMessageTypeID,
          OutboundMessageStateID, Body, EmailTo, EmailCc, EmailBcc, EmailReplyTo, TicketBoxHeaderID,
          TicketBoxFooterID, PriorityID, ArchiveID, SignatureID, OriginalTicketBoxID, TicketCategoryID,
          Tiny{DraftCloseTicket}, Tiny{DraftRouteToMe}, Tiny{FooterLocation}, Tiny{ReadReceipt},
          Tiny{DeliveryConfirmation}, MultiMail, OutboundMessageID);
  return RunUpdate(query,
                   u"UPDATE OutboundMessages SET TicketID=?,EmailFrom=?,EmailPrimaryTo=?,Subject=?,MediaType=?,"
                   u"MediaSubType=?,DeletedBy=?,DeletedTime=?,IsDeleted=?,AgentID=?,ReplyToMsgID=?,"
                   u"ReplyToIDIsInbound=?,OutboundMessageTypeID=?,OutboundMessageStateID=?,Body=?,EmailTo=?,"
                   u"EmailCc=?,EmailBcc=?,EmailReplyTo=?,TicketBoxHeaderID=?,TicketBoxFooterID=?,PriorityID=?,"
                   u"ArchiveID=?,SignatureID=?,OriginalTicketBoxID=?,TicketCategoryID=?,DraftCloseTicket=?,"
                   u"DraftRouteToMe=?,FooterLocation=?,ReadReceipt=?,DeliveryConfirmation=?,MultiMail=? "
                   u"WHERE OutboundMessageID=?");
}

// ----- InboundMessages -----

void InboundMessageRecord::InsertWithId(CODBCQuery& query) {
  BindAll(query, InboundMessageID, TicketID, EmailFrom, EmailFromName, EmailPrimaryTo, EmailDateTime,
          DateReceived, Subject, MediaType, MediaSubType, Tiny{IsDeleted}, DeletedBy, DeletedTime,
          RoutingRuleID, MessageSourceID, VirusScanStateID, ReplyToMsgID, Flag{ReplyToIDIsInbound},
          VirusName, Body, PopHeaders, EmailTo, EmailCc, EmailReplyTo, ContactID, PriorityID, ArchiveID,
          OriginalTicketBoxID, OriginalTicketCategoryID, OriginalOwnerID, Tiny{ReadReceipt},
          ReadReceiptTo);
  query.ExecuteDirect(
      u"SET IDENTITY_INSERT InboundMessages ON INSERT INTO InboundMessages (InboundMessageID,TicketID,EmailFrom,"
      u"EmailFromName,EmailPrimaryTo,EmailDateTime,DateReceived,Subject,MediaType,MediaSubType,IsDeleted,"
      u"DeletedBy,DeletedTime,RoutingRuleID,MessageSourceID,VirusScanStateID,ReplyToMsgID,ReplyToIDIsInbound,"
      u"VirusName,Body,PopHeaders,EmailTo,EmailCc,EmailReplyTo,ContactID,PriorityID,ArchiveID,"
      u"OriginalTicketBoxID,OriginalTicketCategoryID,OriginalOwnerID,ReadReceipt,ReadReceiptTo) "
      u"VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?) "
      u"SET IDENTITY_INSERT InboundMessages OFF");
}

SQLLEN InboundMessageRecord::Update(CODBCQuery& query) {
  BindAll(query, TicketID, EmailFrom, EmailFromName, EmailPrimaryTo, Subject, MediaType, MediaSubType,
          Tiny{IsDeleted}, DeletedBy, DeletedTime, RoutingRuleID, MessageSourceID, VirusScanStateID,
          ReplyToMsgID, Flag{ReplyToIDIsInbound}, VirusName, Body, PopHeaders, EmailTo, EmailCc,
          EmailReplyTo, ContactID, PriorityID, ArchiveID, OriginalTicketBoxID, OriginalTicketCategoryID,
          OriginalOwnerID, Tiny{ReadReceipt}, ReadReceiptTo, InboundMessageID);
  return RunUpdate(query,
                   u"UPDATE InboundMessages SET TicketID=?,EmailFrom=?,EmailFromName=?,EmailPrimaryTo=?,Subject=?,"
                   u"MediaType=?,MediaSubType=?,IsDeleted=?,DeletedBy=?,DeletedTime=?,RoutingRuleID=?,"
                   u"MessageSourceID=?,VirusScanStateID=?,ReplyToMsgID=?,ReplyToIDIsInbound=?,VirusName=?,Body=?,"
                   u"PopHeaders=?,EmailTo=?,EmailCc=?,EmailReplyTo=?,ContactID=?,PriorityID=?,ArchiveID=?,"
                   u"OriginalTicketBoxID=?,OriginalTicketCategoryID=?,OriginalOwnerID=?,ReadReceipt=?,"
                   u"ReadReceiptTo=? WHERE InboundMessageID=?");
}

// ----- Attachments -----

void AttachmentRecord::InsertWithId(CODBCQuery& query) {
  BindAll(query, AttachmentID, AttachmentLocation, MediaType, MediaSubType, ContentDisposition, FileName,
          FileSize, VirusScanStateID, VirusName, ContentID, Flag{IsInbound});
  query.ExecuteDirect(
      u"SET IDENTITY_INSERT Attachments ON INSERT INTO Attachments (AttachmentID,AttachmentLocation,MediaType,"
      u"MediaSubType,ContentDisposition,FileName,FileSize,VirusScanStateID,VirusName,ContentID,IsInbound) "
      u"VALUES(?,?,?,?,?,?,?,?,?,?,?) SET IDENTITY_INSERT Attachments OFF");
}

SQLLEN AttachmentRecord::Update(CODBCQuery& query) {
  BindAll(query, AttachmentLocation, MediaType, MediaSubType, ContentDisposition, FileName, FileSize,
          VirusScanStateID, VirusName, ContentID, Flag{IsInbound}, AttachmentID);
  return RunUpdate(query,
                   u"UPDATE Attachments SET AttachmentLocation=?,MediaType=?,MediaSubType=?,ContentDisposition=?,"
                   u"FileName=?,FileSize=?,VirusScanStateID=?,VirusName=?,ContentID=?,IsInbound=? "
                   u"WHERE AttachmentID=?");
}

// ----- link tables -----

std::int32_t TicketContactRecord::Insert(CODBCQuery& query) {
  BindAll(query, TicketID, ContactID);
  return RunInsert(query, u"INSERT INTO TicketContacts (TicketID,ContactID) VALUES(?,?)", TicketContactID);
}

SQLLEN TicketContactRecord::Update(CODBCQuery& query) {
  BindAll(query, TicketID, ContactID, TicketContactID);
  return RunUpdate(query, u"UPDATE TicketContacts SET TicketID=?,ContactID=? WHERE TicketContactID=?");
}

std::int32_t OutboundMessageAttachmentRecord::Insert(CODBCQuery& query) {
  BindAll(query, AttachmentID, OutboundMessageID);
  return RunInsert(query, u"INSERT INTO OutboundMessageAttachments (AttachmentID,OutboundMessageID) VALUES(?,?)",
                   OutboundMessageAttachmentID);
}

SQLLEN OutboundMessageAttachmentRecord::Update(CODBCQuery& query) {
  BindAll(query, AttachmentID, OutboundMessageID, OutboundMessageAttachmentID);
  return RunUpdate(query,
                   u"UPDATE OutboundMessageAttachments SET AttachmentID=?,OutboundMessageID=? "
                   u"WHERE OutboundMessageAttachmentID=?");
}

std::int32_t OutboundMessageContactRecord::Insert(CODBCQuery& query) {
  BindAll(query, OutboundMessageID, ContactID);
  return RunInsert(query, u"INSERT INTO OutboundMessageContacts (OutboundMessageID,ContactID) VALUES(?,?)",
                   OutboundMessageContactID);
}

SQLLEN OutboundMessageContactRecord::Update(CODBCQuery& query) {
  BindAll(query, OutboundMessageID, ContactID, OutboundMessageContactID);
  return RunUpdate(query,
                   u"UPDATE OutboundMessageContacts SET OutboundMessageID=?,ContactID=? "
                   u"WHERE OutboundMessageContactID=?");
}

std::int32_t InboundMessageAttachmentRecord::Insert(CODBCQuery& query) {
  BindAll(query, AttachmentID, InboundMessageID);
  return RunInsert(query, u"INSERT INTO InboundMessageAttachments (AttachmentID,InboundMessageID) VALUES(?,?)",
                   InboundMessageAttachmentID);
}

SQLLEN InboundMessageAttachmentRecord::Update(CODBCQuery& query) {
  BindAll(query, AttachmentID, InboundMessageID, InboundMessageAttachmentID);
  return RunUpdate(query,
                   u"UPDATE InboundMessageAttachments SET AttachmentID=?,InboundMessageID=? "
                   u"WHERE InboundMessageAttachmentID=?");
}

std::int32_t NoteAttachmentRecord::Insert(CODBCQuery& query) {
  BindAll(query, AttachmentID, NoteID, NoteTypeID);
  return RunInsert(query, u"INSERT INTO NoteAttachments (AttachmentID,NoteID,NoteTypeID) VALUES(?,?,?)",
                   NoteAttachmentID);
}

SQLLEN NoteAttachmentRecord::Update(CODBCQuery& query) {
  BindAll(query, AttachmentID, NoteID, NoteTypeID, NoteAttachmentID);
  return RunUpdate(query,
                   u"UPDATE NoteAttachments SET AttachmentID=?,NoteID=?,NoteTypeID=? WHERE NoteAttachmentID=?");
}

}  // namespace archive
