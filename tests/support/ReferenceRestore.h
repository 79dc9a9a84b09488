// The object restore as straightforward scans, kept as the reference that the
// program's restore is compared with: every scan walks the whole section of
// its table, reads and inflates the block of every entry and tests it, once
// per parent. The program's restore must send the same statements, write the
// same files and give the same statuses at the cost of one pass.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "archive/RecordRestore.h"

namespace testing_support {

// Tells whether an entry belongs to the scan; `readStatus` is the status of
// the entry's block read, the block in the working buffer when it is 0.
using EntryTest =
    std::function<bool(archive::ArchiveReader& reader, const archive::RecordEntry& entry, int readStatus)>;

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
int RestoreScan(archive::RestoreContext& context, int kind, const EntryTest& test,
                std::vector<std::int32_t>* restored = nullptr);

// Collect scan: for every record whose int32 field `testField` holds value,
// appends its int32 field `collectField`, in section order, duplicates kept.
int CollectScan(archive::RestoreContext& context, int kind, int testField, std::int32_t value, int collectField,
                std::vector<std::int32_t>& out);

// The attachment pass: turns KeepExisting off, then restores the archived
// attachment whose key is `attachmentId` (row and file). Returns the status of
// the last entry of the Attachments sections examined.
int ReferenceRestoreAttachment(archive::RestoreContext& context, std::int32_t attachmentId);

// The steps of the object restore after the archive is open; the status of
// the history scan.
int ReferenceRestoreObjectsOfTicket(archive::RestoreContext& context, std::int32_t ticketId);

}  // namespace testing_support
