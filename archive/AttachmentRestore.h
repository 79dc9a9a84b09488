// The attachment files of the restore: the pass that restores one archived
// attachment (row and file), the record restore of the Attachments table, the
// writer that puts an attachment's contents back into its folder without
// overwriting anything, and the rules that keep every file inside its folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "archive/RecordRestore.h"

namespace archive {

// The event code of "Error restoring attachment [%s]".
inline constexpr std::uint32_t kAttachmentRestoreEvent = 0x3106000C;
// The highest n of the collision names "%s(%d)".
inline constexpr int kMaxCollisionNumber = 9999;

// The restore of one archived attachment, row and file, from the entry of
// the Attachments section that carries its key (the reader's current kind
// Attachments, KeepExisting already off): the block is read, the record
// restored with the retry, and when the record restore failed before it dealt
// with the file, the file is still written from the entry's own data. The
// status of the block read, else of the record restore.
int RestoreAttachmentEntry(RestoreContext& context, const RecordEntry& entry);

// The record restore of an Attachments record (through RestoreRecord): the
// file is written, then the row inserted with its archived key or, when a row
// with the same location and size is there and KeepExisting is off, updated to
// point at the file written.
int RestoreAttachmentRecord(RestoreContext& context, std::int32_t archivedKey);

// Whether the attachment belongs to a note (its ContentDisposition).
bool IsNoteAttachment(const AttachmentRecord& record);

// Reads the file data at the read position and writes it into the folder of
// its kind (note, else inbound, else outbound) at `location` (a buffer of
// `capacity` characters), under "<name>(n)" in the folder itself when the
// location is taken, and rewrites `location` with where the file went. 0 when
// written (or when there is no data), 10 for a byte count the record cannot
// hold, 12 when the folder or file cannot be created, 1 when writing fails.
int WriteAttachmentFile(RestoreContext& context, char16_t* location, bool isInbound, std::size_t capacity,
                        std::u16string_view fileName, bool isNote);

// Makes sure the folder at `path` exists, creating missing folders parent
// first, but none above `root` (the attachment folder, which may itself be
// created). False when it cannot.
bool CreateFolderPath(AttachmentFiles& files, std::u16string path, std::u16string_view root);

// The file name without the characters a file name cannot hold: \ / : * ? " < > |
std::u16string CleanFileName(std::u16string_view fileName);
// Whether a location relative to its folder stays inside it on Windows and
// here alike: one or more components separated by \ or /, none empty, "." or
// "..", none ending in a dot or a blank, no device name (CON, PRN, AUX, NUL,
// CONIN$, CONOUT$, COM1 to COM9, LPT1 to LPT9 and COM and LPT with a
// superscript 1, 2 or 3, with or without extension, in any case), no drive,
// root or colon.
bool IsConfinedLocation(std::u16string_view location);
// A cleaned file name made usable as a single name in the folder: trailing
// dots and blanks dropped, a device name prefixed with '_', an empty result
// named "attachment"; at most `limit` characters.
std::u16string UsableFileName(std::u16string_view cleaned, std::size_t limit);
// "%s(%d)" of the name and n, the name shortened so that the whole fits in
// `limit` characters.
std::u16string CollisionName(std::u16string_view name, int n, std::size_t limit);

}  // namespace archive
