// Archived field orders, field by field.
#include "tests/support/ArchiveLayouts.h"

namespace testing_support {

using namespace archive;

#define FIELD(Record, Column, Enc, Capacity) \
  LayoutField<Record> { #Column, Encoding::Enc, Capacity, [](Record& r) { return RefOf(r.Column); } }
#define FIELD_2007(Record, Column, Enc, Capacity) \
  LayoutField<Record> { #Column, Encoding::Enc, Capacity, [](Record& r) { return RefOf(r.Column); }, true }

template <>
const RecordLayout<TicketRecord>& LayoutOf() {
  using R = TicketRecord;
  static const RecordLayout<R> layout{&R::TicketID, {
      FIELD(R, TicketStateID, Int32, 0),
      FIELD(R, TicketBoxID, Int32, 0),
      FIELD(R, OwnerID, Int32, 0),
      FIELD(R, Subject, String, 256),
      FIELD(R, Contacts, String, 256),
      FIELD(R, PriorityID, Int32, 0),
      FIELD(R, DateCreated, Timestamp, 0),
      FIELD(R, OpenTimestamp, Timestamp, 0),
      FIELD(R, OpenMins, Int32, 0),
      FIELD(R, AutoReplied, Byte, 0),
      FIELD(R, AgeAlerted, Byte, 0),
      FIELD(R, IsDeleted, Byte, 0),
      FIELD(R, DeletedTime, Timestamp, 0),
      FIELD(R, DeletedBy, Int32, 0),
      FIELD(R, LockedBy, Int32, 0),
      FIELD(R, UseTickler, Int32, 0),
      FIELD(R, TicklerDateToReopen, Timestamp, 0),
      FIELD(R, FolderID, Int32, 0),
      FIELD(R, TicketCategoryID, Int32, 0),
      FIELD(R, LockedTime, Timestamp, 0),
  }};
  return layout;
}

template <>
const RecordLayout<ContactRecord>& LayoutOf() {
  using R = ContactRecord;
  static const RecordLayout<R> layout{&R::ContactID, {
      FIELD(R, Name, String, 256),
      FIELD(R, CompanyName, String, 51),
      FIELD(R, Title, String, 21),
      FIELD(R, WebPageAddress, String, 256),
      FIELD(R, StreetAddress1, String, 76),
      FIELD(R, StreetAddress2, String, 76),
      FIELD(R, City, String, 36),
      FIELD(R, State, String, 31),
      FIELD(R, ZipCode, String, 21),
      FIELD(R, Country, String, 56),
      FIELD(R, DateCreated, Timestamp, 0),
      FIELD(R, IsDeleted, Byte, 0),
      FIELD(R, DeletedTime, Timestamp, 0),
      FIELD(R, DeletedBy, Int32, 0),
      FIELD(R, OwnerID, Int32, 0),
      FIELD(R, DefaultEmailAddressID, Int32, 0),
  }};
  return layout;
}

template <>
const RecordLayout<PersonalDataRecord>& LayoutOf() {
  using R = PersonalDataRecord;
  static const RecordLayout<R> layout{&R::PersonalDataID, {
      FIELD(R, ContactID, Int32, 0),
      FIELD(R, AgentID, Int32, 0),
      FIELD(R, PersonalDataTypeID, Int32, 0),
      FIELD(R, DataValue, String, 256),
      FIELD(R, Note, String, 256),
      FIELD(R, StatusID, Int32, 0),
      FIELD(R, StatusDate, Timestamp, 0),
  }};
  return layout;
}

template <>
const RecordLayout<OutboundMessageRecord>& LayoutOf() {
  using R = OutboundMessageRecord;
  static const RecordLayout<R> layout{&R::OutboundMessageID, {
      FIELD(R, TicketID, Int32, 0),
      FIELD(R, EmailFrom, String, 256),
      FIELD(R, EmailPrimaryTo, String, 256),
      FIELD(R, EmailDateTime, Timestamp, 0),
      FIELD(R, Subject, String, 256),
      FIELD(R, MediaType, String, 126),
      FIELD(R, MediaSubType, String, 126),
      FIELD(R, DeletedBy, Int32, 0),
      FIELD(R, DeletedTime, Timestamp, 0),
      FIELD(R, IsDeleted, Byte, 0),
      FIELD(R, AgentID, Int32, 0),
      FIELD(R, ReplyToMsgID, Int32, 0),
      FIELD(R, ReplyToIDIsInbound, Byte, 0),
      FIELD(R, OutboundMessageTypeID, Int32, 0),
      FIELD(R, OutboundMessageStateID, Int32, 0),
      FIELD(R, Body, Text, 0),
      FIELD(R, EmailTo, Text, 0),
      FIELD(R, EmailCc, Text, 0),
      FIELD(R, EmailBcc, Text, 0),
      FIELD(R, EmailReplyTo, Text, 0),
      FIELD(R, TicketBoxHeaderID, Int32, 0),
      FIELD(R, TicketBoxFooterID, Int32, 0),
      FIELD(R, PriorityID, Int32, 0),
      FIELD(R, ArchiveID, Int32, 0),
      FIELD(R, SignatureID, Int32, 0),
      FIELD(R, OriginalTicketBoxID, Int32, 0),
      FIELD_2007(R, DraftCloseTicket, Byte, 0),
      FIELD_2007(R, DraftRouteToMe, Byte, 0),
      FIELD_2007(R, TicketCategoryID, Int32, 0),
      FIELD_2007(R, FooterLocation, Byte, 0),
      FIELD_2007(R, ReadReceipt, Byte, 0),
      FIELD_2007(R, DeliveryConfirmation, Byte, 0),
      FIELD_2007(R, MultiMail, Int32, 0),
  }};
  return layout;
}

template <>
const RecordLayout<InboundMessageRecord>& LayoutOf() {
  using R = InboundMessageRecord;
  static const RecordLayout<R> layout{&R::InboundMessageID, {
      FIELD(R, TicketID, Int32, 0),
      FIELD(R, EmailFrom, String, 256),
      FIELD(R, EmailFromName, String, 129),
      FIELD(R, EmailPrimaryTo, String, 256),
      FIELD(R, EmailDateTime, Timestamp, 0),
      FIELD(R, Subject, String, 256),
      FIELD(R, MediaType, String, 126),
      FIELD(R, MediaSubType, String, 126),
      FIELD(R, IsDeleted, Byte, 0),
      FIELD(R, DeletedBy, Int32, 0),
      FIELD(R, DeletedTime, Timestamp, 0),
      FIELD(R, RoutingRuleID, Int32, 0),
      FIELD(R, MessageSourceID, Int32, 0),
      FIELD(R, VirusScanStateID, Int32, 0),
      FIELD(R, ReplyToMsgID, Int32, 0),
      FIELD(R, ReplyToIDIsInbound, Byte, 0),
      FIELD(R, VirusName, String, 126),
      FIELD(R, Body, Text, 0),
      FIELD(R, PopHeaders, Text, 0),
      FIELD(R, EmailTo, Text, 0),
      FIELD(R, EmailCc, Text, 0),
      FIELD(R, EmailReplyTo, Text, 0),
      FIELD(R, ContactID, Int32, 0),
      FIELD(R, PriorityID, Int32, 0),
      FIELD(R, ArchiveID, Int32, 0),
      FIELD(R, DateReceived, Timestamp, 0),
      FIELD(R, OriginalTicketBoxID, Int32, 0),
      FIELD(R, OriginalOwnerID, Int32, 0),
      FIELD(R, OriginalTicketCategoryID, Int32, 0),
      FIELD(R, ReadReceipt, Byte, 0),
      FIELD(R, ReadReceiptTo, String, 256),
  }};
  return layout;
}

template <>
const RecordLayout<InboundMessageAttachmentRecord>& LayoutOf() {
  using R = InboundMessageAttachmentRecord;
  static const RecordLayout<R> layout{&R::InboundMessageAttachmentID, {
      FIELD(R, InboundMessageID, Int32, 0),
      FIELD(R, AttachmentID, Int32, 0),
  }};
  return layout;
}

template <>
const RecordLayout<OutboundMessageAttachmentRecord>& LayoutOf() {
  using R = OutboundMessageAttachmentRecord;
  static const RecordLayout<R> layout{&R::OutboundMessageAttachmentID, {
      FIELD(R, OutboundMessageID, Int32, 0),
      FIELD(R, AttachmentID, Int32, 0),
  }};
  return layout;
}

template <>
const RecordLayout<OutboundMessageContactRecord>& LayoutOf() {
  using R = OutboundMessageContactRecord;
  static const RecordLayout<R> layout{&R::OutboundMessageContactID, {
      FIELD(R, ContactID, Int32, 0),
      FIELD(R, OutboundMessageID, Int32, 0),
  }};
  return layout;
}

template <>
const RecordLayout<TicketContactRecord>& LayoutOf() {
  using R = TicketContactRecord;
  static const RecordLayout<R> layout{&R::TicketContactID, {
      FIELD(R, TicketID, Int32, 0),
      FIELD(R, ContactID, Int32, 0),
  }};
  return layout;
}

template <>
const RecordLayout<NoteAttachmentRecord>& LayoutOf() {
  using R = NoteAttachmentRecord;
  static const RecordLayout<R> layout{&R::NoteAttachmentID, {
      FIELD(R, NoteID, Int32, 0),
      FIELD(R, AttachmentID, Int32, 0),
      FIELD(R, NoteTypeID, Int32, 0),
  }};
  return layout;
}

template <>
const RecordLayout<TicketNoteRecord>& LayoutOf() {
  using R = TicketNoteRecord;
  static const RecordLayout<R> layout{&R::TicketNoteID, {
      FIELD(R, TicketID, Int32, 0),
      FIELD(R, AgentID, Int32, 0),
      FIELD(R, Note, Text, 0),
      FIELD(R, DateCreated, Timestamp, 0),
      FIELD(R, IsVoipNote, Byte, 0),
      FIELD(R, StartTime, Timestamp, 0),
      FIELD(R, StopTime, Timestamp, 0),
      FIELD(R, ElapsedTime, String, 51),
      FIELD(R, ContactID, Int32, 0),
  }};
  return layout;
}

template <>
const RecordLayout<TicketHistoryRecord>& LayoutOf() {
  using R = TicketHistoryRecord;
  static const RecordLayout<R> layout{&R::TicketHistoryID, {
      FIELD(R, TicketID, Int32, 0),
      FIELD(R, DateTime, Timestamp, 0),
      FIELD(R, AgentID, Int32, 0),
      FIELD(R, TicketActionID, Int32, 0),
      FIELD(R, ID1, Int32, 0),
      FIELD(R, ID2, Int32, 0),
      FIELD(R, TicketStateID, Int32, 0),
      FIELD(R, TicketBoxID, Int32, 0),
      FIELD(R, OwnerID, Int32, 0),
      FIELD(R, PriorityID, Int32, 0),
      FIELD(R, TicketCategoryID, Int32, 0),
      FIELD(R, DataValue, String, 51),
  }};
  return layout;
}

// The file contents that follow field 10 are not a column; the writer adds them.
template <>
const RecordLayout<AttachmentRecord>& LayoutOf() {
  using R = AttachmentRecord;
  static const RecordLayout<R> layout{&R::AttachmentID, {
      FIELD(R, AttachmentLocation, String, 256),
      FIELD(R, FileSize, Int32, 0),
      FIELD(R, VirusScanStateID, Int32, 0),
      FIELD(R, VirusName, String, 126),
      FIELD(R, MediaType, String, 126),
      FIELD(R, MediaSubType, String, 126),
      FIELD(R, ContentDisposition, String, 126),
      FIELD(R, FileName, String, 256),
      FIELD(R, ContentID, String, 256),
      FIELD(R, IsInbound, Byte, 0),
  }};
  return layout;
}

#undef FIELD
#undef FIELD_2007

}  // namespace testing_support
