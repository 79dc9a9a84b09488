// The table records of the ticket restore: an in-memory image of one row of each
// of the thirteen tables that archived rows are written back into. The archive
// decoder fills them; their statements bind the columns in place.
//
// The statements run on the shared query object and raise its ODBCError_t on a
// database failure. Update returns the number of rows it changed (callers treat
// 1 as success), Insert gives the row a new key and returns it (also stored in
// the record), InsertWithId writes the row with the record's own key.
#pragma once

#include "platform/Odbc.h"

#include <cstdint>

#include "archive/RecordColumns.h"

class CODBCQuery;

namespace archive {

// Section numbers of the archive file for the tables the restore reads.
enum TableKind : int {
  kContacts = 21,
  kPersonalData = 22,
  kTickets = 27,
  kOutboundMessages = 31,
  kInboundMessages = 32,
  kInboundMessageAttachments = 44,
  kOutboundMessageAttachments = 46,
  kOutboundMessageContacts = 47,
  kTicketContacts = 53,
  kTicketNotes = 54,
  kTicketHistory = 58,
  kAttachments = 59,
  kNoteAttachments = 103,
};

// A new record is all zeros except that every timestamp is NULL, every text
// column holds an empty 32-byte buffer, and the few defaults noted below.

struct TicketRecord {
  static constexpr int kKind = kTickets;

  // Reads ticket TicketID into the record: 0 when found, 1 when there is no
  // such ticket (the record is left as it was).
  int Load(CODBCQuery& query);
  // Leaves DateCreated, LockedTime, UseTickler, TicklerDateToReopen and
  // FolderID of the row as they are.
  SQLLEN Update(CODBCQuery& query);
  void InsertWithId(CODBCQuery& query);

  std::int32_t TicketID = 0;
  IntColumn TicketStateID;
  IntColumn TicketBoxID;
  IntColumn OwnerID;
  StringColumn<256> Subject;
  StringColumn<256> Contacts;
  IntColumn PriorityID;
  TimestampColumn DateCreated;
  TimestampColumn OpenTimestamp;
  IntColumn OpenMins;
  ByteColumn AutoReplied;
  ByteColumn AgeAlerted;
  ByteColumn IsDeleted;
  TimestampColumn DeletedTime;
  IntColumn DeletedBy;
  IntColumn LockedBy;
  IntColumn UseTickler;
  TimestampColumn TicklerDateToReopen;
  IntColumn FolderID;
  IntColumn TicketCategoryID;
  TimestampColumn LockedTime;
};

struct TicketHistoryRecord {
  static constexpr int kKind = kTicketHistory;

  std::int32_t Insert(CODBCQuery& query);
  void InsertWithId(CODBCQuery& query);
  SQLLEN Update(CODBCQuery& query);  // DateTime stays

  std::int32_t TicketHistoryID = 0;
  IntColumn TicketID;
  TimestampColumn DateTime;
  IntColumn AgentID;
  IntColumn TicketActionID;
  IntColumn ID1;
  IntColumn ID2;
  IntColumn TicketStateID;
  IntColumn TicketBoxID;
  IntColumn OwnerID;
  IntColumn PriorityID;
  IntColumn TicketCategoryID;
  StringColumn<51> DataValue;
};

struct TicketContactRecord {
  static constexpr int kKind = kTicketContacts;

  std::int32_t Insert(CODBCQuery& query);
  SQLLEN Update(CODBCQuery& query);

  std::int32_t TicketContactID = 0;
  IntColumn TicketID;
  IntColumn ContactID;
};

struct TicketNoteRecord {
  static constexpr int kKind = kTicketNotes;

  // StartTime and StopTime are written only when both are present; the update
  // then also writes ElapsedTime.
  void InsertWithId(CODBCQuery& query);
  SQLLEN Update(CODBCQuery& query);  // DateCreated and ContactID stay

  std::int32_t TicketNoteID = 0;
  IntColumn TicketID;
  IntColumn AgentID;
  TextColumn Note;
  TimestampColumn DateCreated;
  ByteColumn IsVoipNote;
  TimestampColumn StartTime;
  TimestampColumn StopTime;
  StringColumn<51> ElapsedTime;
  IntColumn ContactID;
};

struct ContactRecord {
  static constexpr int kKind = kContacts;

  void InsertWithId(CODBCQuery& query);
  SQLLEN Update(CODBCQuery& query);  // DateCreated stays

  std::int32_t ContactID = 0;
  StringColumn<256> Name;
  StringColumn<51> CompanyName;
  StringColumn<21> Title;
  StringColumn<256> WebPageAddress;
  StringColumn<76> StreetAddress1;
  StringColumn<76> StreetAddress2;
  StringColumn<36> City;
  StringColumn<31> State;
  StringColumn<21> ZipCode;
  StringColumn<56> Country;
  TimestampColumn DateCreated;
  ByteColumn IsDeleted;
  TimestampColumn DeletedTime;
  IntColumn DeletedBy;
  IntColumn OwnerID;
  IntColumn DefaultEmailAddressID;
};

struct PersonalDataRecord {
  static constexpr int kKind = kPersonalData;

  void InsertWithId(CODBCQuery& query);
  SQLLEN Update(CODBCQuery& query);

  std::int32_t PersonalDataID = 0;
  IntColumn ContactID;
  IntColumn AgentID;
  IntColumn PersonalDataTypeID;
  StringColumn<256> DataValue;
  StringColumn<256> Note;
  IntColumn StatusID;
  TimestampColumn StatusDate;
};

struct OutboundMessageRecord {
  static constexpr int kKind = kOutboundMessages;

  void InsertWithId(CODBCQuery& query);
  SQLLEN Update(CODBCQuery& query);  // EmailDateTime stays

  std::int32_t OutboundMessageID = 0;
  IntColumn TicketID;
  StringColumn<256> EmailFrom;
  StringColumn<256> EmailPrimaryTo;
  TimestampColumn EmailDateTime;
  StringColumn<256> Subject;
  StringColumn<126> MediaType;
  StringColumn<126> MediaSubType;
  IntColumn DeletedBy;
  TimestampColumn DeletedTime;
  ByteColumn IsDeleted;
  IntColumn AgentID;
  IntColumn ReplyToMsgID;
  ByteColumn ReplyToIDIsInbound;
  IntColumn OutboundMessageTypeID;
  IntColumn OutboundMessageStateID;
  TextColumn Body;
  TextColumn EmailTo;
  TextColumn EmailCc;
  TextColumn EmailBcc;
  TextColumn EmailReplyTo;
  IntColumn TicketBoxHeaderID;
  IntColumn TicketBoxFooterID;
  IntColumn PriorityID{3};
  IntColumn ArchiveID;
  IntColumn SignatureID;
  IntColumn OriginalTicketBoxID;
  // Archived only from writer release 2.0.0.7 on; zero for older archives.
  ByteColumn DraftCloseTicket;
  ByteColumn DraftRouteToMe;
  IntColumn TicketCategoryID;
  ByteColumn FooterLocation;
  ByteColumn ReadReceipt;
  ByteColumn DeliveryConfirmation;
  IntColumn MultiMail;
};

struct InboundMessageRecord {
  static constexpr int kKind = kInboundMessages;

  void InsertWithId(CODBCQuery& query);
  SQLLEN Update(CODBCQuery& query);  // EmailDateTime and DateReceived stay

  std::int32_t InboundMessageID = 0;
  IntColumn TicketID;
  StringColumn<256> EmailFrom;
  StringColumn<129> EmailFromName;
  StringColumn<256> EmailPrimaryTo;
  TimestampColumn EmailDateTime;
  StringColumn<256> Subject;
  StringColumn<126> MediaType;
  StringColumn<126> MediaSubType;
  ByteColumn IsDeleted;
  IntColumn DeletedBy;
  TimestampColumn DeletedTime;
  IntColumn RoutingRuleID;
  IntColumn MessageSourceID;
  IntColumn VirusScanStateID{1};
  IntColumn ReplyToMsgID;
  ByteColumn ReplyToIDIsInbound;
  StringColumn<126> VirusName;
  TextColumn Body;
  TextColumn PopHeaders;
  TextColumn EmailTo;
  TextColumn EmailCc;
  TextColumn EmailReplyTo;
  IntColumn ContactID;
  IntColumn PriorityID{3};
  IntColumn ArchiveID;
  TimestampColumn DateReceived;
  IntColumn OriginalTicketBoxID;
  IntColumn OriginalOwnerID;
  IntColumn OriginalTicketCategoryID;
  ByteColumn ReadReceipt;
  StringColumn<256> ReadReceiptTo;
};

struct AttachmentRecord {
  static constexpr int kKind = kAttachments;

  void InsertWithId(CODBCQuery& query);
  SQLLEN Update(CODBCQuery& query);

  std::int32_t AttachmentID = 0;
  StringColumn<256> AttachmentLocation;  // relative to its attachment folder
  IntColumn FileSize;
  IntColumn VirusScanStateID{1};
  StringColumn<126> VirusName;
  StringColumn<126> MediaType;
  StringColumn<126> MediaSubType;
  StringColumn<126> ContentDisposition;  // "noteattach" for a note's attachment
  StringColumn<256> FileName;            // the name the message carried
  StringColumn<256> ContentID;
  ByteColumn IsInbound;
};

struct OutboundMessageAttachmentRecord {
  static constexpr int kKind = kOutboundMessageAttachments;

  std::int32_t Insert(CODBCQuery& query);
  SQLLEN Update(CODBCQuery& query);

  std::int32_t OutboundMessageAttachmentID = 0;
  IntColumn OutboundMessageID;
  IntColumn AttachmentID;
};

struct OutboundMessageContactRecord {
  static constexpr int kKind = kOutboundMessageContacts;

  std::int32_t Insert(CODBCQuery& query);
  SQLLEN Update(CODBCQuery& query);

  std::int32_t OutboundMessageContactID = 0;
  IntColumn ContactID;
  IntColumn OutboundMessageID;
};

struct InboundMessageAttachmentRecord {
  static constexpr int kKind = kInboundMessageAttachments;

  std::int32_t Insert(CODBCQuery& query);
  SQLLEN Update(CODBCQuery& query);

  std::int32_t InboundMessageAttachmentID = 0;
  IntColumn InboundMessageID;
  IntColumn AttachmentID;
};

struct NoteAttachmentRecord {
  static constexpr int kKind = kNoteAttachments;

  std::int32_t Insert(CODBCQuery& query);
  SQLLEN Update(CODBCQuery& query);

  std::int32_t NoteAttachmentID = 0;
  IntColumn NoteID;
  IntColumn AttachmentID;
  IntColumn NoteTypeID;  // 1: NoteID is a ticket note, 2: a contact note
};

}  // namespace archive
