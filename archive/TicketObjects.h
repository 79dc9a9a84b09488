// The restore of everything an archived ticket carries: its contacts with
// their personal data, the ticket-contact links, the outbound messages with
// their attachments and recipients, the inbound messages with their
// attachments, the notes with their attachments, and the history. The archive
// has no index per ticket: each dependant is found by the reference it holds
// to its parent, and parents come before their dependants so that the ID maps
// can re-point them.
//
// The scans run in the product's order with its matching rules and statuses,
// but the archive is read once: the record index of each section the restore
// needs is read in bulk, and the blocks of the small sections (links,
// messages, notes, history, personal data) are inflated once each, keeping
// only what the scans test. A scan then visits only its matching entries;
// contacts and attachments, matched by their key alone, are inflated only
// where they match (and the last entry of their sections, whose status a scan
// reports).
#pragma once

#include <cstdint>

#include "archive/RecordRestore.h"

namespace archive {

// Steps of the object restore after the archive is open; the status of the
// history scan.
int RestoreObjectsOfTicket(RestoreContext& context, std::int32_t ticketId);

}  // namespace archive
