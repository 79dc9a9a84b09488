// The restore of everything an archived ticket carries: its contacts with
// their personal data, the ticket-contact links, the outbound messages with
// their attachments and recipients, the inbound messages with their
// attachments, the notes with their attachments, and the history. The archive
// has no index per ticket: each scan walks the section of its table and
// compares a reference with the archived key of the parent; parents come
// before their dependants so that the ID maps can re-point them.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "archive/RecordRestore.h"

namespace archive {

// Tells whether an entry belongs to the scan; `readStatus` is the status of
// the entry's block read, the block in the working buffer when it is 0.
using EntryTest = std::function<bool(ArchiveReader& reader, const RecordEntry& entry, int readStatus)>;

// The entry whose RecordID is id (the block need not have been read).
EntryTest RecordIdIs(std::int32_t id);
// Records whose int32 field number `field` (from 1) holds value; an entry
// whose block did not read, or whose field cannot be read, never matches.
EntryTest FieldIs(int field, std::int32_t value);

// Restore scan: every entry of the kind's sections whose test holds (and which
// has a block) is read again and restored, with the retry. With `restored`,
// the RecordIDs of the entries restored with status 0 are appended (a parent
// scan). Returns the status of the last entry examined, or the failure to
// read an entry (9), which ends the scan.
int RestoreScan(RestoreContext& context, int kind, const EntryTest& test, std::vector<std::int32_t>* restored = nullptr);

// Collect scan: for every record whose int32 field `testField` holds value,
// appends its int32 field `collectField`, in section order, duplicates kept.
int CollectScan(RestoreContext& context, int kind, int testField, std::int32_t value, int collectField,
                std::vector<std::int32_t>& out);

// Steps of the object restore after the archive is open; the status of the
// history scan.
int RestoreObjectsOfTicket(RestoreContext& context, std::int32_t ticketId);

}  // namespace archive
