// The straightforward scans of the object restore, in the order that lets the
// ID maps translate every reference: contacts, links, messages, attachments,
// notes, history.
#include "tests/support/ReferenceRestore.h"

#include "archive/AttachmentRestore.h"
#include "archive/RecordLayouts.h"

namespace testing_support {

using namespace archive;

namespace {

// The int32 field number `field` of the record in the working buffer.
bool ReadField(ArchiveReader& reader, int field, std::int32_t& value) {
  reader.SetReadPosition(0);
  for (int i = 1; i <= field; ++i) {
    if (reader.ReadInt32(value) != ArchiveStatus::Ok) return false;
  }
  return true;
}

// Messages are matched on the TicketID of the whole decoded record.
template <class Message>
EntryTest MessageOfTicket(std::int32_t ticketId) {
  return [ticketId](ArchiveReader& reader, const RecordEntry& entry, int readStatus) {
    if (readStatus != ArchiveStatus::Ok) return false;
    Message message;
    reader.SetReadPosition(0);
    return DecodeRecord(reader, entry.RecordID, message) == ArchiveStatus::Ok && message.TicketID.value == ticketId;
  };
}

// A contact and its personal data.
void RestoreContact(RestoreContext& context, std::int32_t contactId) {
  RestoreScan(context, kContacts, RecordIdIs(contactId));
  RestoreScan(context, kPersonalData, FieldIs(1, contactId));
}

}  // namespace

EntryTest RecordIdIs(std::int32_t id) {
  return [id](ArchiveReader&, const RecordEntry& entry, int) { return entry.RecordID == id; };
}

EntryTest FieldIs(int field, std::int32_t value) {
  return [field, value](ArchiveReader& reader, const RecordEntry&, int readStatus) {
    std::int32_t found = 0;
    return readStatus == ArchiveStatus::Ok && ReadField(reader, field, found) && found == value;
  };
}

int RestoreScan(RestoreContext& context, int kind, const EntryTest& test, std::vector<std::int32_t>* restored) {
  ArchiveReader& reader = context.reader;
  int status = ArchiveStatus::Ok;
  const int walk = reader.ForEachRecord(kind, [&](const RecordEntry& entry) {
    const int read = reader.ReadBlock(entry);
    status = read;
    if (!test(reader, entry, read) || entry.BlockLength <= 0) return;
    // Read again: the test may have left the position anywhere, and a block
    // that does not read restores nothing.
    if (const int reread = reader.ReadBlock(entry); reread != ArchiveStatus::Ok) {
      status = reread;
      return;
    }
    status = RestoreRecordWithRetry(context, entry);
    if (restored != nullptr && status == ArchiveStatus::Ok) restored->push_back(entry.RecordID);
  });
  return walk != ArchiveStatus::Ok ? walk : status;
}

int CollectScan(RestoreContext& context, int kind, int testField, std::int32_t value, int collectField,
                std::vector<std::int32_t>& out) {
  ArchiveReader& reader = context.reader;
  int status = ArchiveStatus::Ok;
  const int scan = reader.ForEachRecord(kind, [&](const RecordEntry& entry) {
    status = reader.ReadBlock(entry);
    std::int32_t found = 0;
    std::int32_t collected = 0;
    if (status == ArchiveStatus::Ok && ReadField(reader, testField, found) && found == value &&
        ReadField(reader, collectField, collected)) {
      out.push_back(collected);
    }
  });
  return scan != ArchiveStatus::Ok ? scan : status;
}

int ReferenceRestoreAttachment(RestoreContext& context, std::int32_t attachmentId) {
  ArchiveReader& reader = context.reader;
  context.state.KeepExisting = false;
  int status = ArchiveStatus::Ok;
  const int walk = reader.ForEachRecord(kAttachments, [&](const RecordEntry& entry) {
    const int read = reader.ReadBlock(entry);
    AttachmentRecord scratch;
    const int decoded = read == ArchiveStatus::Ok ? DecodeRecord(reader, entry.RecordID, scratch) : read;
    const std::size_t dataStart = reader.ReadPosition();
    status = read;
    if (entry.RecordID != attachmentId || entry.BlockLength <= 0) return;
    if (const int reread = reader.ReadBlock(entry); reread != ArchiveStatus::Ok) {
      status = reread;
      return;
    }
    context.state.fileDataTaken = false;
    status = RestoreRecordWithRetry(context, entry);
    // The record restore deals with the file unless it failed before reaching
    // it; then the file is still written from this entry's own data.
    if (decoded != ArchiveStatus::Ok || context.state.fileDataTaken) return;
    reader.SetReadPosition(dataStart);
    WriteAttachmentFile(context, scratch.AttachmentLocation.value, scratch.IsInbound.value != 0,
                        decltype(scratch.AttachmentLocation)::kCapacity, scratch.FileName.View(),
                        IsNoteAttachment(scratch));
  });
  return walk != ArchiveStatus::Ok ? walk : status;
}

int ReferenceRestoreObjectsOfTicket(RestoreContext& context, std::int32_t ticketId) {
  // Contacts first, then the links that name them.
  std::vector<std::int32_t> contacts;
  CollectScan(context, kTicketContacts, 1, ticketId, 2, contacts);
  for (std::int32_t contact : contacts) RestoreContact(context, contact);
  RestoreScan(context, kTicketContacts, FieldIs(1, ticketId));

  // Every outbound message before any of its attachments and recipients.
  std::vector<std::int32_t> outbound;
  if (RestoreScan(context, kOutboundMessages, MessageOfTicket<OutboundMessageRecord>(ticketId), &outbound) ==
      ArchiveStatus::Ok) {
    for (std::int32_t message : outbound) {
      std::vector<std::int32_t> attachments;
      CollectScan(context, kOutboundMessageAttachments, 1, message, 2, attachments);
      for (std::int32_t attachment : attachments) ReferenceRestoreAttachment(context, attachment);
      RestoreScan(context, kOutboundMessageAttachments, FieldIs(1, message));

      std::vector<std::int32_t> recipients;
      CollectScan(context, kOutboundMessageContacts, 2, message, 1, recipients);
      for (std::int32_t contact : recipients) RestoreContact(context, contact);
      RestoreScan(context, kOutboundMessageContacts, FieldIs(2, message));
    }
  }

  std::vector<std::int32_t> inbound;
  if (RestoreScan(context, kInboundMessages, MessageOfTicket<InboundMessageRecord>(ticketId), &inbound) ==
      ArchiveStatus::Ok) {
    for (std::int32_t message : inbound) {
      std::vector<std::int32_t> attachments;
      CollectScan(context, kInboundMessageAttachments, 1, message, 2, attachments);
      for (std::int32_t attachment : attachments) ReferenceRestoreAttachment(context, attachment);
      RestoreScan(context, kInboundMessageAttachments, FieldIs(1, message));
    }
  }

  std::vector<std::int32_t> notes;
  if (RestoreScan(context, kTicketNotes, FieldIs(1, ticketId), &notes) == ArchiveStatus::Ok) {
    for (std::int32_t note : notes) {
      std::vector<std::int32_t> attachments;
      CollectScan(context, kNoteAttachments, 1, note, 2, attachments);
      for (std::int32_t attachment : attachments) ReferenceRestoreAttachment(context, attachment);
      RestoreScan(context, kNoteAttachments, FieldIs(1, note));
    }
  }

  // The history last, after the messages its entries may name.
  return RestoreScan(context, kTicketHistory, FieldIs(1, ticketId));
}

}  // namespace testing_support
