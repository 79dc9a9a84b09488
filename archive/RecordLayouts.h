// The layouts of the archived records: the order and encoding of the fields of
// each table the ticket restore reads, and their decoding into table records.
#pragma once

#include <cstdint>

#include "archive/ArchiveReader.h"
#include "archive/TableRecords.h"

namespace archive {

// With the read position at the start of an inflated block, sets the record's
// key to recordId and reads the kind's fields in their archived order into the
// record's columns. Returns the first failing field read's status (the fields
// before it are filled, the rest keep their values), otherwise 0.
int DecodeRecord(ArchiveReader& reader, std::int32_t recordId, TicketRecord& record);
int DecodeRecord(ArchiveReader& reader, std::int32_t recordId, TicketHistoryRecord& record);
int DecodeRecord(ArchiveReader& reader, std::int32_t recordId, TicketContactRecord& record);
int DecodeRecord(ArchiveReader& reader, std::int32_t recordId, TicketNoteRecord& record);
int DecodeRecord(ArchiveReader& reader, std::int32_t recordId, ContactRecord& record);
int DecodeRecord(ArchiveReader& reader, std::int32_t recordId, PersonalDataRecord& record);
// The last seven fields (DraftCloseTicket to MultiMail) are read only from
// archives of writer release 2.0.0.7 or later; older ones leave them as they are.
int DecodeRecord(ArchiveReader& reader, std::int32_t recordId, OutboundMessageRecord& record);
int DecodeRecord(ArchiveReader& reader, std::int32_t recordId, InboundMessageRecord& record);
// Stops after IsInbound; the file contents that follow are read separately.
int DecodeRecord(ArchiveReader& reader, std::int32_t recordId, AttachmentRecord& record);
int DecodeRecord(ArchiveReader& reader, std::int32_t recordId, OutboundMessageAttachmentRecord& record);
int DecodeRecord(ArchiveReader& reader, std::int32_t recordId, OutboundMessageContactRecord& record);
int DecodeRecord(ArchiveReader& reader, std::int32_t recordId, InboundMessageAttachmentRecord& record);
int DecodeRecord(ArchiveReader& reader, std::int32_t recordId, NoteAttachmentRecord& record);

}  // namespace archive
