// The "-r" mode: one ticket brought back from the archive files into the live
// database. Finds the archives that hold the ticket, lets the operator choose
// where there are several, repairs a ticket box or owner that no longer
// exists, writes the ticket row, records the restore in the ticket's history
// and restores everything the ticket carries.
#pragma once

#include <cstdint>
#include <istream>
#include <string>

#include "archive/TableRecords.h"

class CODBCQuery;
class RegistryKey;
class UpdateSession;

namespace archive {

// Reads ticket record.TicketID from archive archiveId into the record (every
// column but the key; nothing is translated). 0, or the first failing status
// of the archive lookup, open, search, block read or decode, in which case the
// record is left as it was.
int FindTicketInArchive(CODBCQuery& query, std::int32_t archiveId, TicketRecord& record);

// Restores the objects of ticket ticketId from archive archiveId, with the
// database and the attachment folders as they are. The status of the archive's
// open, or else of the history scan.
int RestoreTicketObjects(CODBCQuery& query, std::int32_t archiveId, std::int32_t ticketId);

// The mode: 0 when the ticket and its objects were restored; 1 when the
// operator declined or the ticket is in no archive (or not in the one chosen);
// 2 when the archive path cannot be read, the ticket row cannot be written or
// the object restore failed. The operator's answers are whole lines of
// `console`. The update session and the connection string are not used.
int RestoreTicket(CODBCQuery& query, UpdateSession& session, RegistryKey& key, const std::u16string& connection,
                  std::int32_t ticketId, std::istream& console);

}  // namespace archive
