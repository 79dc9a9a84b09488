// The record restore of every table but Attachments (AttachmentRestore.cpp):
// decode, translate the references, natural-key lookup, insert or adopt.
#include "archive/RecordRestore.h"

#include "archive/AttachmentRestore.h"
#include "archive/RecordLayouts.h"
#include "sharedlib/ODBCError.h"

namespace archive {

std::int32_t TranslateId(const RestoreState& state, int table, std::int32_t id) {
  if (id == 0 || table < 0 || static_cast<std::size_t>(table) >= kSectionCount) return id;
  const IdMap& map = state.maps[static_cast<std::size_t>(table)];
  const auto found = map.find(id);
  return found == map.end() ? id : found->second;
}

void RememberId(RestoreState& state, int table, std::int32_t archivedKey, std::int32_t realKey) {
  if (table < 0 || static_cast<std::size_t>(table) >= kSectionCount) return;
  state.maps[static_cast<std::size_t>(table)][archivedKey] = realKey;
}

namespace {

void Through(const RestoreState& state, int table, IntColumn& column) {
  column.value = TranslateId(state, table, column.value);
}

// The references each table's records carry, translated through the maps of
// the tables they name. Columns not listed keep their archived values.

void Translate(const RestoreState& s, ContactRecord& r) {
  Through(s, kAgents, r.DeletedBy);
  Through(s, kAgents, r.OwnerID);
}

void Translate(const RestoreState& s, PersonalDataRecord& r) {
  Through(s, kContacts, r.ContactID);
  Through(s, kAgents, r.AgentID);
  Through(s, kPersonalDataTypes, r.PersonalDataTypeID);
}

void Translate(const RestoreState& s, OutboundMessageRecord& r) {
  Through(s, kTickets, r.TicketID);
  Through(s, kAgents, r.DeletedBy);
  Through(s, kAgents, r.AgentID);
  Through(s, kTicketBoxHeaders, r.TicketBoxHeaderID);
  Through(s, kTicketBoxFooters, r.TicketBoxFooterID);
  Through(s, kSignatures, r.SignatureID);
  Through(s, kTicketBoxes, r.OriginalTicketBoxID);
}

void Translate(const RestoreState& s, InboundMessageRecord& r) {
  Through(s, kTickets, r.TicketID);
  Through(s, kAgents, r.DeletedBy);
  Through(s, kRoutingRules, r.RoutingRuleID);
  Through(s, kMessageSources, r.MessageSourceID);
  Through(s, kContacts, r.ContactID);
  Through(s, kTicketBoxes, r.OriginalTicketBoxID);
  Through(s, kAgents, r.OriginalOwnerID);
}

void Translate(const RestoreState& s, InboundMessageAttachmentRecord& r) {
  Through(s, kInboundMessages, r.InboundMessageID);
  Through(s, kAttachments, r.AttachmentID);
}

void Translate(const RestoreState& s, OutboundMessageAttachmentRecord& r) {
  Through(s, kOutboundMessages, r.OutboundMessageID);
  Through(s, kAttachments, r.AttachmentID);
}

void Translate(const RestoreState& s, OutboundMessageContactRecord& r) {
  Through(s, kContacts, r.ContactID);
  Through(s, kOutboundMessages, r.OutboundMessageID);
}

void Translate(const RestoreState& s, TicketContactRecord& r) {
  Through(s, kTickets, r.TicketID);
  Through(s, kContacts, r.ContactID);
}

void Translate(const RestoreState& s, TicketNoteRecord& r) {
  Through(s, kTickets, r.TicketID);
  Through(s, kAgents, r.AgentID);
}

// ID1 and ID2 mean different things per action.
void Translate(const RestoreState& s, TicketHistoryRecord& r) {
  Through(s, kTickets, r.TicketID);
  Through(s, kAgents, r.AgentID);
  switch (r.TicketActionID.value) {
    case 1:  // ticket created: the routing rule
      Through(s, kRoutingRules, r.ID1);
      break;
    case 2:  // ticket modified: moved to a ticket box, or given to an agent
      if (r.ID1.value == 1) Through(s, kTicketBoxes, r.ID2);
      if (r.ID1.value == 2) Through(s, kAgents, r.ID2);
      break;
    case 4:  // escalated to an agent
      Through(s, kAgents, r.ID2);
      break;
    case 5:  // message added to or removed from the ticket
    case 6:
      Through(s, r.ID1.value != 0 ? kInboundMessages : kOutboundMessages, r.ID2);
      break;
    default: break;
  }
}

// A note attachment names a ticket note (NoteTypeID 1) or a contact note. A
// ticket note that was adopted under another key takes its attachments along;
// contact notes are not restored, so their keys stay.
void Translate(const RestoreState& s, NoteAttachmentRecord& r) {
  Through(s, kAttachments, r.AttachmentID);
  if (r.NoteTypeID.value == 1) Through(s, kTicketNotes, r.NoteID);
}

// The key column of each record and whether the table's map remembers it.
template <class R>
struct Row;
#define ROW(Record, KeyColumn, Remembered)                           \
  template <>                                                        \
  struct Row<Record> {                                               \
    static std::int32_t& Key(Record& r) { return r.KeyColumn; }      \
    static constexpr bool kRemembered = Remembered;                  \
  };
ROW(ContactRecord, ContactID, true)
ROW(PersonalDataRecord, PersonalDataID, true)
ROW(OutboundMessageRecord, OutboundMessageID, true)
ROW(InboundMessageRecord, InboundMessageID, true)
ROW(InboundMessageAttachmentRecord, InboundMessageAttachmentID, false)
ROW(OutboundMessageAttachmentRecord, OutboundMessageAttachmentID, false)
ROW(OutboundMessageContactRecord, OutboundMessageContactID, false)
ROW(TicketContactRecord, TicketContactID, false)
ROW(TicketNoteRecord, TicketNoteID, true)
ROW(TicketHistoryRecord, TicketHistoryID, false)
ROW(NoteAttachmentRecord, NoteAttachmentID, false)
#undef ROW

// The rows the product creates itself (keys 1 to n) are never inserted from
// an archive. None of the restored tables has any, so only keys of 0 and
// below skip the lookup.
constexpr std::int32_t kBuiltInRows = 0;

template <class R>
int RestoreRow(RestoreContext& context, std::int32_t archivedKey) {
  R record;
  if (const int status = DecodeRecord(context.reader, archivedKey, record); status != ArchiveStatus::Ok) {
    return status;
  }
  Translate(context.state, record);
  std::int32_t& key = Row<R>::Key(record);

  if (archivedKey > kBuiltInRows && !context.store.Find(record)) {
    context.store.Add(record);
    if constexpr (Row<R>::kRemembered) RememberId(context.state, R::kKind, archivedKey, key);
    return ArchiveStatus::Ok;
  }
  int status = ArchiveStatus::Ok;
  if (!context.state.KeepExisting) {
    status = context.store.Update(record) == 1 ? ArchiveStatus::Ok : ArchiveStatus::NotFound;
  }
  if constexpr (Row<R>::kRemembered) RememberId(context.state, R::kKind, archivedKey, key);
  return status;
}

int RestoreOfKind(RestoreContext& context, std::int32_t key) {
  switch (context.reader.CurrentKind()) {
    case kContacts: return RestoreRow<ContactRecord>(context, key);
    case kPersonalData: return RestoreRow<PersonalDataRecord>(context, key);
    case kOutboundMessages: return RestoreRow<OutboundMessageRecord>(context, key);
    case kInboundMessages: return RestoreRow<InboundMessageRecord>(context, key);
    case kInboundMessageAttachments: return RestoreRow<InboundMessageAttachmentRecord>(context, key);
    case kOutboundMessageAttachments: return RestoreRow<OutboundMessageAttachmentRecord>(context, key);
    case kOutboundMessageContacts: return RestoreRow<OutboundMessageContactRecord>(context, key);
    case kTicketContacts: return RestoreRow<TicketContactRecord>(context, key);
    case kTicketNotes: return RestoreRow<TicketNoteRecord>(context, key);
    case kTicketHistory: return RestoreRow<TicketHistoryRecord>(context, key);
    case kAttachments: return RestoreAttachmentRecord(context, key);
    case kNoteAttachments: return RestoreRow<NoteAttachmentRecord>(context, key);
    default: return ArchiveStatus::OtherError;  // no record restore for this table
  }
}

}  // namespace

int RestoreRecord(RestoreContext& context, const RecordEntry& entry) {
  if (!context.state.retrying) context.state.written = {};
  context.reader.SetReadPosition(0);
  try {
    return RestoreOfKind(context, entry.RecordID);
  } catch (const ODBCError_t&) {
    return ArchiveStatus::DatabaseError;
  } catch (...) {
    return ArchiveStatus::OtherError;
  }
}

int RestoreRecordWithRetry(RestoreContext& context, const RecordEntry& entry) {
  const int first = RestoreRecord(context, entry);
  if (first != ArchiveStatus::DatabaseError) return first;
  context.state.retrying = true;
  const int second = RestoreRecord(context, entry);
  context.state.retrying = false;
  context.state.written = {};
  return second;
}

}  // namespace archive
