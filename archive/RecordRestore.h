// The restore of one archived record into the database. An archived row is
// looked up by its natural key; when it is not there it is inserted (with its
// archived key, or a new one for link rows), when it is there its key is
// adopted and the row left alone or overwritten (KeepExisting). Archived keys
// and the keys of the rows they became are remembered in one map per table,
// and every reference of a later record is translated through them first.
//
// RestoreRecord is callable on its own for any record entry whose block has
// just been read; RestoreRecordWithRetry adds the one retry of a database
// failure that every caller applies.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>

#include "archive/ArchiveReader.h"
#include "archive/AttachmentFiles.h"
#include "archive/RecordStore.h"

namespace archive {

// Archived key to the key of the row in the database.
using IdMap = std::map<std::int32_t, std::int32_t>;

// Table numbers of the tables that the restored records refer to, beside the
// restored ones of TableKind.
enum ReferencedTable : int {
  kPersonalDataTypes = 4,
  kAgents = 18,
  kSignatures = 20,
  kTicketBoxFooters = 24,
  kTicketBoxHeaders = 25,
  kTicketBoxes = 26,
  kMessageSources = 29,
  kRoutingRules = 30,
};

// What lives as long as one object restore.
struct RestoreState {
  std::array<IdMap, kSectionCount> maps{};
  // While true, a row that is already there is left as it is; the attachment
  // pass turns it off for the rest of the object restore.
  bool KeepExisting = true;

  // Attachment-file bookkeeping of the record being restored.
  bool retrying = false;       // the second attempt after a database failure
  bool fileDataTaken = false;  // the record's file data has been dealt with
  struct WrittenFile {
    bool valid = false;
    std::int32_t recordId = 0;
    std::u16string location;
  } written;                   // the file the first attempt wrote
};

// One object restore: the open archive, the database and file sides, and the
// state above.
struct RestoreContext {
  RestoreContext(ArchiveReader& r, RecordStore& s, AttachmentFiles& f) : reader(r), store(s), files(f) {}

  ArchiveReader& reader;
  RecordStore& store;
  AttachmentFiles& files;
  RestoreState state;
};

// id replaced by its mapped key when it is not 0 and the table's map holds it.
std::int32_t TranslateId(const RestoreState& state, int table, std::int32_t id);
void RememberId(RestoreState& state, int table, std::int32_t archivedKey, std::int32_t realKey);

// Restores the record of `entry` (its block just read, the reader's current
// kind its table) from the start of its data. 14 when a database statement
// failed, 15 for any other failure raised inside (also for a kind without a
// record restore); otherwise the status of the restore.
int RestoreRecord(RestoreContext& context, const RecordEntry& entry);
// RestoreRecord, and once more when it gives 14; the second result stands.
int RestoreRecordWithRetry(RestoreContext& context, const RecordEntry& entry);

}  // namespace archive
