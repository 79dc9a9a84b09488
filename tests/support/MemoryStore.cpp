// The in-memory record store.
#include "tests/support/MemoryStore.h"

#include "platform/Text.h"
#include "sharedlib/ODBCError.h"
#include "tests/standin/Datetime.h"
#include "tests/support/ArchiveWriter.h"

namespace testing_support {

using namespace archive;

namespace {

std::optional<std::string> V(const IntColumn& c) { return std::to_string(c.value); }
template <std::size_t N>
std::optional<std::string> V(const StringColumn<N>& c) {
  return plat::ToUtf8(c.View());
}
// A time as a datetime column keeps it and the lookups compare it: cut to the
// milliseconds it is bound with, then rounded to the 1/300 second tick.
std::optional<std::string> V(const TimestampColumn& c) {
  if (c.IsNull()) return std::nullopt;
  const SQL_TIMESTAMP_STRUCT& t = c.value;
  return standin::DatetimeText(standin::DatetimeOf(t.year, t.month, t.day, t.hour, t.minute, t.second,
                                                   t.fraction - t.fraction % 1000000));
}

ODBCError_t Failure(std::int32_t native, const char16_t* message) {
  ODBCError_t error;
  error.Code = kOdbcStatementFailed;
  error.NativeError = native;
  plat::CopyToBuffer(error.State, 6, native == 1205 ? u"40001" : u"23000");
  plat::CopyToBuffer(error.Message, 512, message);
  return error;
}

}  // namespace

template <class Record>
void MemoryStore::Describe(const Record& r) {
  written_ = std::to_string(std::hash<std::string>{}(EncodeRecord(r).bytes()));
}

void MemoryStore::Statement(const std::string& what, const Columns& parameters) {
  statements.push_back(what);
  std::string traced = what;
  for (const auto& [name, value] : parameters) traced += " " + name + "=" + (value ? *value : "NULL");
  if (!written_.empty()) traced += " record=" + written_;
  written_.clear();
  trace.push_back(traced);
  ++count_;
  if (fail && fail(count_)) {
    Result("failed 1205");
    throw Failure(1205, u"Transaction was deadlocked and has been chosen as the deadlock victim.");
  }
}

bool MemoryStore::FindRow(const std::string& table, const Columns& match, std::int32_t& key) {
  Statement("Find " + table, match);
  for (const auto& value : match) {
    if (!value.second) {
      Result("none");
      return false;
    }
  }
  for (const auto& [rowKey, columns] : tables[table].rows) {
    bool same = true;
    for (const auto& [name, value] : match) {
      const auto it = columns.find(name);
      if (it == columns.end() || it->second != value) same = false;
    }
    if (same) {
      key = rowKey;
      Result(std::to_string(rowKey));
      return true;
    }
  }
  Result("none");
  return false;
}

void MemoryStore::AddWithKey(const std::string& table, std::int32_t key, Columns columns) {
  Statement("Add " + table + " " + std::to_string(key), columns);
  Table& t = tables[table];
  if (t.rows.count(key) != 0) {
    Result("failed 2627");
    throw Failure(2627, u"Violation of PRIMARY KEY constraint.");
  }
  t.rows[key] = std::move(columns);
  if (key > t.identity) t.identity = key;
}

std::int32_t MemoryStore::AddNew(const std::string& table, Columns columns) {
  Table& t = tables[table];
  const std::int32_t key = t.identity + 1;
  Statement("Add " + table + " " + std::to_string(key), columns);
  t.identity = key;
  t.rows[key] = std::move(columns);
  return key;
}

SQLLEN MemoryStore::UpdateRow(const std::string& table, std::int32_t key, Columns columns) {
  Statement("Update " + table + " " + std::to_string(key), columns);
  Table& t = tables[table];
  const auto it = t.rows.find(key);
  if (it == t.rows.end()) {
    Result("0");
    return 0;
  }
  it->second = std::move(columns);
  Result("1");
  return 1;
}

// Each table's columns: those its lookup compares and the references.

#define SIMPLE_TABLE(Record, Table, Key, COLUMNS, MATCH)                                         \
  bool MemoryStore::Find(Record& r) { return FindRow(Table, MATCH, r.Key); }                     \
  SQLLEN MemoryStore::Update(Record& r) { Describe(r); return UpdateRow(Table, r.Key, COLUMNS); }

SIMPLE_TABLE(ContactRecord, "Contacts", ContactID, (Columns{{"Name", V(r.Name)}, {"DateCreated", V(r.DateCreated)}}),
             (Columns{{"Name", V(r.Name)}, {"DateCreated", V(r.DateCreated)}}))
void MemoryStore::Add(ContactRecord& r) { Describe(r);
  AddWithKey("Contacts", r.ContactID, {{"Name", V(r.Name)}, {"DateCreated", V(r.DateCreated)}});
}

bool MemoryStore::Find(PersonalDataRecord& r) {
  if (r.AgentID.value > 0) {
    return FindRow("PersonalData",
                   {{"DataValue", V(r.DataValue)}, {"PersonalDataTypeID", V(r.PersonalDataTypeID)}, {"AgentID", V(r.AgentID)}},
                   r.PersonalDataID);
  }
  return FindRow("PersonalData",
                 {{"DataValue", V(r.DataValue)}, {"PersonalDataTypeID", V(r.PersonalDataTypeID)}, {"ContactID", V(r.ContactID)}},
                 r.PersonalDataID);
}
#define PERSONAL_COLUMNS                                                                                   \
  Columns{{"DataValue", V(r.DataValue)}, {"PersonalDataTypeID", V(r.PersonalDataTypeID)}, {"AgentID", V(r.AgentID)}, \
          {"ContactID", V(r.ContactID)}}
void MemoryStore::Add(PersonalDataRecord& r) { Describe(r); AddWithKey("PersonalData", r.PersonalDataID, PERSONAL_COLUMNS); }
SQLLEN MemoryStore::Update(PersonalDataRecord& r) { Describe(r); return UpdateRow("PersonalData", r.PersonalDataID, PERSONAL_COLUMNS); }
#undef PERSONAL_COLUMNS

#define OUT_COLUMNS Columns{{"Subject", V(r.Subject)}, {"TicketID", V(r.TicketID)}, {"EmailDateTime", V(r.EmailDateTime)}}
SIMPLE_TABLE(OutboundMessageRecord, "OutboundMessages", OutboundMessageID, OUT_COLUMNS, OUT_COLUMNS)
void MemoryStore::Add(OutboundMessageRecord& r) { Describe(r); AddWithKey("OutboundMessages", r.OutboundMessageID, OUT_COLUMNS); }
#undef OUT_COLUMNS

#define IN_COLUMNS Columns{{"Subject", V(r.Subject)}, {"TicketID", V(r.TicketID)}, {"DateReceived", V(r.DateReceived)}}
SIMPLE_TABLE(InboundMessageRecord, "InboundMessages", InboundMessageID, IN_COLUMNS, IN_COLUMNS)
void MemoryStore::Add(InboundMessageRecord& r) { Describe(r); AddWithKey("InboundMessages", r.InboundMessageID, IN_COLUMNS); }
#undef IN_COLUMNS

#define LINK_TABLE(Record, Table, Key, A, B)                                        \
  SIMPLE_TABLE(Record, Table, Key, (Columns{{#A, V(r.A)}, {#B, V(r.B)}}),           \
               (Columns{{#A, V(r.A)}, {#B, V(r.B)}}))                               \
  void MemoryStore::Add(Record& r) { Describe(r); r.Key = AddNew(Table, {{#A, V(r.A)}, {#B, V(r.B)}}); }
LINK_TABLE(InboundMessageAttachmentRecord, "InboundMessageAttachments", InboundMessageAttachmentID, InboundMessageID,
           AttachmentID)
LINK_TABLE(OutboundMessageAttachmentRecord, "OutboundMessageAttachments", OutboundMessageAttachmentID,
           OutboundMessageID, AttachmentID)
LINK_TABLE(OutboundMessageContactRecord, "OutboundMessageContacts", OutboundMessageContactID, OutboundMessageID,
           ContactID)
LINK_TABLE(TicketContactRecord, "TicketContacts", TicketContactID, TicketID, ContactID)
#undef LINK_TABLE

#define NOTE_COLUMNS Columns{{"TicketID", V(r.TicketID)}, {"AgentID", V(r.AgentID)}, {"DateCreated", V(r.DateCreated)}}
SIMPLE_TABLE(TicketNoteRecord, "TicketNotes", TicketNoteID, NOTE_COLUMNS, NOTE_COLUMNS)
void MemoryStore::Add(TicketNoteRecord& r) { Describe(r); AddWithKey("TicketNotes", r.TicketNoteID, NOTE_COLUMNS); }
#undef NOTE_COLUMNS

#define HISTORY_MATCH \
  Columns{{"TicketID", V(r.TicketID)}, {"DateTime", V(r.DateTime)}, {"TicketActionID", V(r.TicketActionID)}}
#define HISTORY_COLUMNS                                                                             \
  Columns{{"TicketID", V(r.TicketID)}, {"DateTime", V(r.DateTime)}, {"TicketActionID", V(r.TicketActionID)}, \
          {"ID1", V(r.ID1)}, {"ID2", V(r.ID2)}}
SIMPLE_TABLE(TicketHistoryRecord, "TicketHistory", TicketHistoryID, HISTORY_COLUMNS, HISTORY_MATCH)
void MemoryStore::Add(TicketHistoryRecord& r) { Describe(r); AddWithKey("TicketHistory", r.TicketHistoryID, HISTORY_COLUMNS); }
#undef HISTORY_MATCH
#undef HISTORY_COLUMNS

#define ATTACHMENT_COLUMNS Columns{{"AttachmentLocation", V(r.AttachmentLocation)}, {"FileSize", V(r.FileSize)}}
SIMPLE_TABLE(AttachmentRecord, "Attachments", AttachmentID, ATTACHMENT_COLUMNS, ATTACHMENT_COLUMNS)
void MemoryStore::Add(AttachmentRecord& r) { Describe(r); AddWithKey("Attachments", r.AttachmentID, ATTACHMENT_COLUMNS); }
#undef ATTACHMENT_COLUMNS

#define NOTE_LINK_COLUMNS \
  Columns{{"NoteID", V(r.NoteID)}, {"NoteTypeID", V(r.NoteTypeID)}, {"AttachmentID", V(r.AttachmentID)}}
SIMPLE_TABLE(NoteAttachmentRecord, "NoteAttachments", NoteAttachmentID, NOTE_LINK_COLUMNS, NOTE_LINK_COLUMNS)
void MemoryStore::Add(NoteAttachmentRecord& r) { Describe(r); r.NoteAttachmentID = AddNew("NoteAttachments", NOTE_LINK_COLUMNS); }
#undef NOTE_LINK_COLUMNS

#undef SIMPLE_TABLE

}  // namespace testing_support
