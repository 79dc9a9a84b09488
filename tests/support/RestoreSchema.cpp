// The restore's tables, from the archived layouts.
#include "tests/support/RestoreSchema.h"

#include <set>

#include "tests/support/ArchiveLayouts.h"

namespace testing_support {

namespace {

template <class R>
struct TableName;
#define TABLE(Record, Table, Key)                  \
  template <>                                      \
  struct TableName<archive::Record> {              \
    static constexpr const char* kName = Table;    \
    static constexpr const char* kKey = Key;       \
  };
TABLE(TicketRecord, "Tickets", "TicketID")
TABLE(TicketHistoryRecord, "TicketHistory", "TicketHistoryID")
TABLE(TicketContactRecord, "TicketContacts", "TicketContactID")
TABLE(TicketNoteRecord, "TicketNotes", "TicketNoteID")
TABLE(ContactRecord, "Contacts", "ContactID")
TABLE(PersonalDataRecord, "PersonalData", "PersonalDataID")
TABLE(OutboundMessageRecord, "OutboundMessages", "OutboundMessageID")
TABLE(InboundMessageRecord, "InboundMessages", "InboundMessageID")
TABLE(AttachmentRecord, "Attachments", "AttachmentID")
TABLE(OutboundMessageAttachmentRecord, "OutboundMessageAttachments", "OutboundMessageAttachmentID")
TABLE(OutboundMessageContactRecord, "OutboundMessageContacts", "OutboundMessageContactID")
TABLE(InboundMessageAttachmentRecord, "InboundMessageAttachments", "InboundMessageAttachmentID")
TABLE(NoteAttachmentRecord, "NoteAttachments", "NoteAttachmentID")
#undef TABLE

bool IsBit(const std::string& table, const std::string& column) {
  static const std::set<std::string> bits = {
      "Tickets.AutoReplied", "Tickets.AgeAlerted", "Tickets.UseTickler", "OutboundMessages.ReplyToIDIsInbound",
      "InboundMessages.ReplyToIDIsInbound", "TicketNotes.IsVoipNote", "Attachments.IsInbound"};
  return bits.count(table + "." + column) != 0;
}

template <class R>
std::string Definition() {
  using T = TableName<R>;
  std::string sql = std::string("create table ") + T::kName + " (" + T::kKey + " int identity(1,1) primary key";
  for (const auto& f : LayoutOf<R>().fields) {
    sql += std::string(", ") + f.name + " ";
    switch (f.encoding) {
      case Encoding::Byte: sql += IsBit(T::kName, f.name) ? "bit null" : "tinyint null"; break;
      case Encoding::Int32: sql += IsBit(T::kName, f.name) ? "bit null" : "int null"; break;
      case Encoding::Timestamp: sql += "datetime null"; break;
      case Encoding::String: sql += "nvarchar(" + std::to_string(f.capacity - 1) + ") null"; break;
      case Encoding::Text: sql += "ntext null"; break;
    }
  }
  return sql + ")";
}

}  // namespace

std::vector<std::string> RestoreSchema() {
  std::vector<std::string> schema;
  ForEachRecordType([&](auto record) { schema.push_back(Definition<decltype(record)>()); });
  schema.push_back(
      "create table Archives (ArchiveID int identity(1,1) primary key, DateCreated datetime null, "
      "ArcFilePath nvarchar(255) null, InMsgRecords int null, InAttRecords int null, OutMsgRecords int null, "
      "OutAttRecords int null)");
  schema.push_back("create table TicketBoxes (TicketBoxID int identity(1,1) primary key, Name nvarchar(50) null)");
  schema.push_back(
      "create table Agents (AgentID int identity(1,1) primary key, Name nvarchar(50) null, "
      "IsDeleted tinyint not null default 0, IsEnabled tinyint not null default 1)");
  return schema;
}

std::string InsertWithKey(const std::string& table, const std::string& columns, const std::string& values) {
  return "SET IDENTITY_INSERT " + table + " ON insert into " + table + " (" + columns + ") values (" + values +
         ") SET IDENTITY_INSERT " + table + " OFF";
}

}  // namespace testing_support
