// Field orders of the archived records.
#include "archive/RecordLayouts.h"

namespace archive {

namespace {

// Reads columns one after the other until the first failure, which it keeps.
class Fields {
 public:
  explicit Fields(ArchiveReader& reader) : reader_(reader) {}

  template <class... Columns>
  Fields& operator()(Columns&... columns) {
    ((status_ == ArchiveStatus::Ok ? (status_ = reader_.Read(columns)) : status_), ...);
    return *this;
  }
  int Status() const { return status_; }

 private:
  ArchiveReader& reader_;
  int status_ = ArchiveStatus::Ok;
};

}  // namespace

int DecodeRecord(ArchiveReader& reader, std::int32_t recordId, TicketRecord& r) {
  r.TicketID = recordId;
  return Fields(reader)(r.TicketStateID, r.TicketBoxID, r.OwnerID, r.Subject, r.Contacts, r.PriorityID,
                        r.DateCreated, r.OpenTimestamp, r.OpenMins, r.AutoReplied, r.AgeAlerted, r.IsDeleted,
                        r.DeletedTime, r.DeletedBy, r.LockedBy, r.UseTickler, r.TicklerDateToReopen,
                        r.FolderID, r.TicketCategoryID, r.LockedTime)
      .Status();
}

int DecodeRecord(ArchiveReader& reader, std::int32_t recordId, TicketHistoryRecord& r) {
  r.TicketHistoryID = recordId;
  return Fields(reader)(r.TicketID, r.DateTime, r.AgentID, r.TicketActionID, r.ID1, r.ID2, r.TicketStateID,
                        r.TicketBoxID, r.OwnerID, r.PriorityID, r.TicketCategoryID, r.DataValue)
      .Status();
}

int DecodeRecord(ArchiveReader& reader, std::int32_t recordId, TicketContactRecord& r) {
  r.TicketContactID = recordId;
  return Fields(reader)(r.TicketID, r.ContactID).Status();
}

int DecodeRecord(ArchiveReader& reader, std::int32_t recordId, TicketNoteRecord& r) {
  r.TicketNoteID = recordId;
  return Fields(reader)(r.TicketID, r.AgentID, r.Note, r.DateCreated, r.IsVoipNote, r.StartTime, r.StopTime,
                        r.ElapsedTime, r.ContactID)
      .Status();
}

int DecodeRecord(ArchiveReader& reader, std::int32_t recordId, ContactRecord& r) {
  r.ContactID = recordId;
  return Fields(reader)(r.Name, r.CompanyName, r.Title, r.WebPageAddress, r.StreetAddress1, r.StreetAddress2,
                        r.City, r.State, r.ZipCode, r.Country, r.DateCreated, r.IsDeleted, r.DeletedTime,
                        r.DeletedBy, r.OwnerID, r.DefaultEmailAddressID)
      .Status();
}

int DecodeRecord(ArchiveReader& reader, std::int32_t recordId, PersonalDataRecord& r) {
  r.PersonalDataID = recordId;
  return Fields(reader)(r.ContactID, r.AgentID, r.PersonalDataTypeID, r.DataValue, r.Note, r.StatusID,
                        r.StatusDate)
      .Status();
}

int DecodeRecord(ArchiveReader& reader, std::int32_t recordId, OutboundMessageRecord& r) {
  r.OutboundMessageID = recordId;
  Fields fields(reader);
  fields(r.TicketID, r.EmailFrom, r.EmailPrimaryTo, r.EmailDateTime, r.Subject, r.MediaType, r.MediaSubType,
         r.DeletedBy, r.DeletedTime, r.IsDeleted, r.AgentID, r.ReplyToMsgID, r.ReplyToIDIsInbound,
         r.OutboundMessageTypeID, r.OutboundMessageStateID, r.Body, r.EmailTo, r.EmailCc, r.EmailBcc,
         r.EmailReplyTo, r.TicketBoxHeaderID, r.TicketBoxFooterID, r.PriorityID, r.ArchiveID, r.SignatureID,
         r.OriginalTicketBoxID);
  // The writer version is compared as a signed number, as the product does.
  if (reader.FormatVersion() >= kFormatVersion2007) {
    fields(r.DraftCloseTicket, r.DraftRouteToMe, r.TicketCategoryID, r.FooterLocation, r.ReadReceipt,
           r.DeliveryConfirmation, r.MultiMail);
  }
  return fields.Status();
}

int DecodeRecord(ArchiveReader& reader, std::int32_t recordId, InboundMessageRecord& r) {
  r.InboundMessageID = recordId;
  // DateReceived follows ArchiveID in the record.
  return Fields(reader)(r.TicketID, r.EmailFrom, r.EmailFromName, r.EmailPrimaryTo, r.EmailDateTime, r.Subject,
                        r.MediaType, r.MediaSubType, r.IsDeleted, r.DeletedBy, r.DeletedTime, r.RoutingRuleID,
                        r.MessageSourceID, r.VirusScanStateID, r.ReplyToMsgID, r.ReplyToIDIsInbound,
                        r.VirusName, r.Body, r.PopHeaders, r.EmailTo, r.EmailCc, r.EmailReplyTo, r.ContactID,
                        r.PriorityID, r.ArchiveID, r.DateReceived, r.OriginalTicketBoxID, r.OriginalOwnerID,
                        r.OriginalTicketCategoryID, r.ReadReceipt, r.ReadReceiptTo)
      .Status();
}

int DecodeRecord(ArchiveReader& reader, std::int32_t recordId, AttachmentRecord& r) {
  r.AttachmentID = recordId;
  return Fields(reader)(r.AttachmentLocation, r.FileSize, r.VirusScanStateID, r.VirusName, r.MediaType,
                        r.MediaSubType, r.ContentDisposition, r.FileName, r.ContentID, r.IsInbound)
      .Status();
}

int DecodeRecord(ArchiveReader& reader, std::int32_t recordId, OutboundMessageAttachmentRecord& r) {
  r.OutboundMessageAttachmentID = recordId;
  return Fields(reader)(r.OutboundMessageID, r.AttachmentID).Status();
}

int DecodeRecord(ArchiveReader& reader, std::int32_t recordId, OutboundMessageContactRecord& r) {
  r.OutboundMessageContactID = recordId;
  return Fields(reader)(r.ContactID, r.OutboundMessageID).Status();
}

int DecodeRecord(ArchiveReader& reader, std::int32_t recordId, InboundMessageAttachmentRecord& r) {
  r.InboundMessageAttachmentID = recordId;
  return Fields(reader)(r.InboundMessageID, r.AttachmentID).Status();
}

int DecodeRecord(ArchiveReader& reader, std::int32_t recordId, NoteAttachmentRecord& r) {
  r.NoteAttachmentID = recordId;
  return Fields(reader)(r.NoteID, r.AttachmentID, r.NoteTypeID).Status();
}

}  // namespace archive
