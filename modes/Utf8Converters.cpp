// The table converters of "-c", built from one description per table: count
// the unconverted rows, read them, re-encode their texts, write each row back
// and record it in ConvertData, the write and the record in one transaction.
#include "modes/Utf8Converters.h"

#include "platform/Odbc.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include "runcontrol/ProgressLog.h"
#include "platform/Text.h"
#include "platform/WideFormat.h"
#include "sharedlib/CODBCQuery.h"

std::int32_t MaxRecords = -1;

namespace {

using PL = ProgressLog;

constexpr std::size_t kMessageCharacters = 255;  // a 256-character buffer with its terminator
constexpr std::int32_t kBatchRows = 1000;

// Every message is formatted into one buffer of 256 characters; a longer one
// keeps its first 255.
template <class... Args>
std::u16string Message(std::u16string_view format, const Args&... args) {
  std::u16string text = plat::FormatWide(format, args...);
  if (text.size() > kMessageCharacters) text.resize(kMessageCharacters);
  return text;
}

constexpr BatchTexts kTicketBatch{u"ticketList", u"Tickets", false};
constexpr BatchTexts kInboundBatch{u"msgList", u"Inbound Messages", false};
constexpr BatchTexts kOutboundBatch{u"msgList", u"Outbound Messages", true};

using C = ConverterColumn;
// A Long column: read whole, never cut.
constexpr C L(std::u16string_view name) { return {name, {}, 0, 0}; }

constexpr C kTickets[] = {{u"Subject", {}, 255, 255}, {u"Contacts", {}, 255, 255}};
constexpr C kInbound[] = {{u"EmailFromName", {}, 128, 128}, {u"Subject", {}, 255, 255}, L(u"Body"),
                          L(u"EmailTo"), L(u"EmailCc"), L(u"EmailReplyTo")};
constexpr C kOutbound[] = {{u"EmailFrom", {}, 255, 255}, {u"EmailPrimaryTo", {}, 255, 255},
                           {u"Subject", {}, 255, 255}, L(u"Body"), L(u"EmailTo"), L(u"EmailCc"),
                           L(u"EmailBcc"), L(u"EmailReplyTo")};
constexpr C kAttachments[] = {{u"FileName", {}, 255, 0}};
constexpr C kContacts[] = {{u"Name", {}, 255, 0}, {u"CompanyName", {}, 50, 0}, {u"Title", {}, 20, 0},
                           {u"StreetAddress1", {}, 75}, {u"StreetAddress2", {}, 75},
                           {u"City", {}, 35, 0}, {u"State", {}, 30, 0}, {u"Country", {}, 55, 0}};
constexpr C kPersonalData[] = {{u"DataValue", {}, 255, 0}};
constexpr C kAgents[] = {{u"Name", {}, 128, 0}, {u"StatusText", {}, 125, 0}, {u"OnlineText", {}, 125, 0},
                         {u"AwayText", {}, 125, 0}, {u"NotAvailText", {}, 125, 0}, {u"DndText", {}, 125, 0},
                         {u"OfflineText", {}, 125, 0}, {u"OooText", {}, 125, 0}};
constexpr C kGroups[] = {{u"GroupName", {}, 50, 0}};
constexpr C kSignatures[] = {{u"Name", {}, 64, 0}, L(u"Signature")};
constexpr C kRoutingRules[] = {{u"RuleDescrip", {}, 125, 0}};
constexpr C kProcessingRules[] = {{u"RuleDescrip", {}, 125, 0}};
constexpr C kTicketBoxes[] = {{u"Name", {}, 50, 0}, {u"Description", {}, 255, 0},
                              {u"DefaultEmailAddressName", {}, 50, 0}};
constexpr C kTicketCategories[] = {{u"Description", {}, 255, 0}};
constexpr C kFolders[] = {{u"Name", {}, 55, 0}};
constexpr C kStandardResponses[] = {{u"Subject", {}, 100, 0}, {u"KeyWords", u"Keywords", 255, 0},
                                    L(u"StandardResponse"), L(u"Note")};
constexpr C kStdResponseCategories[] = {{u"CategoryName", {}, 50, 0}};
constexpr C kContactGroups[] = {{u"GroupName", {}, 50, 0}};
constexpr C kTicketNotes[] = {L(u"Note")};
constexpr C kContactNotes[] = {{u"Subject", {}, 50, 0}, L(u"Note")};

constexpr TableConversion kConversions[] = {
    {1, u"ConvertTickets", u"Tickets", u"TicketID", kTickets, u"Ticket", &kTicketBatch},
    {2, u"ConvertInboundMessages", u"InboundMessages", u"InboundMessageID", kInbound, u"Inbound Message",
     &kInboundBatch},
    {3, u"ConvertOutboundMessages", u"OutboundMessages", u"OutboundMessageID", kOutbound, u"Outbound Message",
     &kOutboundBatch},
    {4, u"ConvertAttachments", u"Attachments", u"AttachmentID", kAttachments, u"Attachment", nullptr},
    {5, u"ConvertContacts", u"Contacts", u"ContactID", kContacts, u"Contact", nullptr},
    {6, u"ConvertPersonalData", u"PersonalData", u"PersonalDataID", kPersonalData, u"PersonalData", nullptr},
    {7, u"ConvertAgents", u"Agents", u"AgentID", kAgents, u"Agent", nullptr},
    {8, u"ConvertGroups", u"Groups", u"GroupID", kGroups, u"Group", nullptr},
    {9, u"ConvertSignatures", u"Signatures", u"SignatureID", kSignatures, u"Signature", nullptr},
    {10, u"ConvertRoutingRules", u"RoutingRules", u"RoutingRuleID", kRoutingRules, u"Routing Rule", nullptr},
    {11, u"ConvertProcessingRules", u"ProcessingRules", u"ProcessingRuleID", kProcessingRules,
     u"Processing Rule", nullptr},
    {12, u"ConvertTicketBoxes", u"TicketBoxes", u"TicketBoxID", kTicketBoxes, u"TicketBox", nullptr},
    {13, u"ConvertTicketCategories", u"TicketCategories", u"TicketCategoryID", kTicketCategories,
     u"Ticket Category", nullptr},
    {14, u"ConvertFolders", u"Folders", u"FolderID", kFolders, u"Folder", nullptr},
    {15, u"ConvertSRs", u"StandardResponses", u"StandardResponseID", kStandardResponses,
     u"Standard Response", nullptr},
    {16, u"ConvertSRCats", u"StdResponseCategories", u"StdResponseCatID", kStdResponseCategories,
     u"Standard Response Category", nullptr},
    {17, u"ConvertContactGroups", u"ContactGroups", u"ContactGroupID", kContactGroups, u"Contact Group", nullptr},
    {18, u"ConvertTicketNotes", u"TicketNotes", u"TicketNoteID", kTicketNotes, u"Ticket Note", nullptr},
    {19, u"ConvertContactNotes", u"ContactNotes", u"ContactNoteID", kContactNotes, u"Contact Note", nullptr},
};

std::u16string NotRecorded(const TableConversion& conversion) {
  return plat::FormatWide(u"%s NOT IN (SELECT ActualID FROM ConvertData WHERE DataTypeID=%d)", conversion.key,
                          conversion.data_type);
}

// One row as read: its key and, per column, its text or NULL. A Read column
// whose stored value is longer than its buffer is marked, never cut.
struct RowRecord {
  std::int32_t key = 0;
  std::vector<std::optional<std::u16string>> values;
  std::optional<std::size_t> too_long;  // the first such column
};

// A value that no longer fits the buffer it was read into: the row is left as
// it is, since writing the buffer back would shorten the stored text.
struct ValueTooLong {};

// The fixed buffers of the Read columns, bound once per read statement.
class ReadBuffers {
 public:
  explicit ReadBuffers(const TableConversion& conversion) : conversion_(conversion) {
    for (const auto& c : conversion.columns)
      if (c.capacity > 0) buffers_.emplace_back(static_cast<std::size_t>(c.capacity) + 1, u'\0');
    indicators_.resize(buffers_.size());
  }

  void Bind(CODBCQuery& query) {
    query.BindIntegerColumn(&key_, &key_indicator_);
    for (std::size_t i = 0; i < buffers_.size(); ++i)
      query.BindTextColumn(buffers_[i].data(), static_cast<SQLLEN>(buffers_[i].size() * 2), &indicators_[i]);
  }

  // The row just fetched; the Long columns are read whole with GetData.
  RowRecord Take(CODBCQuery& query) {
    RowRecord row;
    row.key = key_;
    std::size_t bound = 0;
    void* buffer = nullptr;
    SQLLEN buffer_bytes = 0;
    struct Free {
      void*& p;
      ~Free() { std::free(p); }
    } free_buffer{buffer};
    for (const auto& c : conversion_.columns) {
      if (c.capacity > 0) {
        const SQLLEN ind = indicators_[bound];
        const auto& b = buffers_[bound];
        ++bound;
        if (ind == SQL_NULL_DATA) {
          row.values.emplace_back(std::nullopt);
        } else if (ind == SQL_NO_TOTAL || ind > static_cast<SQLLEN>(c.capacity) * 2) {
          if (!row.too_long) row.too_long = row.values.size();
          row.values.emplace_back(std::u16string());
        } else {
          row.values.emplace_back(std::u16string(b.data(), static_cast<std::size_t>(ind / 2)));
        }
      } else {
        SQLLEN ind = 0;
        query.GetData(SQL_C_WCHAR, &buffer, &buffer_bytes, &ind);
        if (ind == SQL_NULL_DATA) {
          row.values.emplace_back(std::nullopt);
        } else {
          const auto* text = static_cast<const char16_t*>(buffer);
          const std::size_t most = static_cast<std::size_t>(buffer_bytes / 2);
          row.values.emplace_back(std::u16string(text, std::find(text, text + most, u'\0')));
        }
      }
    }
    return row;
  }

 private:
  const TableConversion& conversion_;
  std::int32_t key_ = 0;
  SQLLEN key_indicator_ = 0;
  std::vector<std::u16string> buffers_;
  std::vector<SQLLEN> indicators_;
};

// The write of a row and its ConvertData entry succeed or fail together: a
// row rewritten but left unrecorded would be re-encoded a second time by a
// later run. The pair runs with autocommit off on the shared connection; what
// is not committed is rolled back before the failure is reported.
class RowTransaction {
 public:
  explicit RowTransaction(CODBCQuery& query) : connection_(*query.Connection()) { connection_.SetAutocommit(false); }
  RowTransaction(const RowTransaction&) = delete;
  RowTransaction& operator=(const RowTransaction&) = delete;

  void Commit() {
    connection_.Commit();
    committed_ = true;
  }

  ~RowTransaction() {
    if (!committed_) connection_.Rollback();
    try {
      connection_.SetAutocommit(true);
    } catch (const ODBCError_t&) {
      // Reported by the next statement, which the connection then refuses.
    }
  }

 private:
  CODBCConn& connection_;
  bool committed_ = false;
};

// Re-encodes, writes and records one row; throws what failed.
void ConvertRow(CODBCQuery& query, const TableConversion& conversion, const RowRecord& row, bool cut) {
  if (row.too_long) {
    const ConverterColumn& c = conversion.columns[*row.too_long];
    PL::Announce(Message(u"%s of %s: [%d] is longer than %d characters and is left as it is.", c.name, conversion.key,
                         row.key, c.capacity));
    throw ValueTooLong{};
  }
  std::vector<std::optional<std::u16string>> texts;
  texts.reserve(row.values.size());
  for (std::size_t i = 0; i < row.values.size(); ++i) {
    if (!row.values[i]) {
      texts.emplace_back(std::nullopt);
      continue;
    }
    std::u16string text = ReencodeAsUtf8(*row.values[i]);
    const int most = conversion.columns[i].cut;
    if (cut && most > 0) text = CutReencoded(text, static_cast<std::size_t>(most));
    texts.emplace_back(std::move(text));
  }

  RowTransaction pair(query);
  query.Reset();
  std::vector<SQLLEN> indicators(texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    indicators[i] = texts[i] ? SQL_NTS : SQL_NULL_DATA;
    static const char16_t kEmpty[] = u"";
    auto* value = const_cast<char16_t*>(texts[i] ? texts[i]->c_str() : kEmpty);
    if (conversion.columns[i].capacity > 0)
      query.BindParameter(SQL_C_WCHAR, SQL_VARCHAR, 256, 0, value, 0, &indicators[i]);
    else
      query.BindParameter(SQL_C_WCHAR, SQL_LONGVARCHAR, std::max<SQLULEN>(texts[i] ? texts[i]->size() : 0, 1), 0,
                          value, 0, &indicators[i]);
  }
  std::int32_t key = row.key;
  query.BindIntegerParameter(&key);
  const std::u16string write = WriteStatement(conversion);
  query.ExecuteDirect(write.c_str());

  query.Close(true);
  query.BindIntegerParameter(&key);
  const std::u16string record = RecordStatement(conversion);
  query.ExecuteDirect(record.c_str());
  pair.Commit();

  PL::ConsoleBlankLine();
  PL::ConsoleLine(Message(u"Successfully converted %s: [%d].", conversion.key, row.key));
}

// Count step: the number of unconverted rows, or nothing when the count
// statement gives no row.
std::optional<std::int32_t> CountUnconverted(CODBCQuery& query, const TableConversion& conversion) {
  std::int32_t count = 0;
  query.Reset();
  query.BindIntegerColumn(&count, nullptr);
  const std::u16string statement = CountStatement(conversion);
  query.ExecuteDirect(statement.c_str());
  if (query.Fetch() != 0) return std::nullopt;
  return count;
}

std::int32_t Limit(std::int32_t count) {
  return (MaxRecords <= 0 || MaxRecords >= count) ? count : MaxRecords;
}

void Finish(const TableConversion& conversion, std::int32_t converted, std::int32_t count) {
  PL::Announce(Message(u"Converted [%d] of [%d] %s records.", converted, count, conversion.noun));
  PL::Announce(Message(u"Leaving %s.", conversion.converter));
}

int RunSinglePass(CODBCQuery& query, const TableConversion& conversion, std::int32_t count) {
  const std::int32_t limit = Limit(count);
  PL::Announce(Message(u"Converting [%d] of [%d] %s records.", limit, count, conversion.noun));

  std::vector<RowRecord> rows;
  ReadBuffers buffers(conversion);
  query.Reset();
  const std::u16string read = ReadStatement(conversion, limit);
  buffers.Bind(query);
  query.ExecuteDirect(read.c_str());
  while (query.Fetch() == 0) rows.push_back(buffers.Take(query));

  std::int32_t converted = 0;
  for (const auto& row : rows) {
    try {
      ConvertRow(query, conversion, row, false);
      ++converted;
    } catch (...) {
      PL::Announce(Message(u"Failed to convert %s: [%d].", conversion.key, row.key));
    }
  }
  Finish(conversion, converted, count);
  return 0;
}

int RunBatched(CODBCQuery& query, const TableConversion& conversion, std::int32_t count) {
  const BatchTexts& texts = *conversion.batch;
  const std::int32_t limit = Limit(count);
  PL::Announce(Message(u"Converting [%d] of [%d] %s records.", limit, count, conversion.noun));
  // The batch size stays at its first value, so the last batch may take the
  // number processed beyond the limit.
  const std::int32_t batch = std::min(limit, kBatchRows);
  std::int32_t processed = 0;
  std::int32_t converted = 0;
  const std::u16string read = ReadStatement(conversion, batch);
  while (processed < limit) {
    std::vector<RowRecord> rows;
    try {
      ReadBuffers buffers(conversion);
      query.Reset();
      buffers.Bind(query);
      query.ExecuteDirect(read.c_str());
      while (query.Fetch() == 0) {
        RowRecord row = buffers.Take(query);
        try {
          rows.push_back(std::move(row));
        } catch (const std::exception&) {
          PL::Announce(Message(u"Failed to add %s: [%d] to %s.", conversion.key, row.key, texts.list));
          ++processed;
        }
      }
    } catch (const ODBCError_t& error) {
      PL::Announce(Message(u"ODBC Error: %s.", error.Message));
      return 1;
    } catch (...) {
      PL::Announce(Message(u"Failed to query for %s.", texts.query));
      return 1;
    }
    if (rows.empty()) break;

    for (const auto& row : rows) {
      try {
        ConvertRow(query, conversion, row, true);
        ++converted;
        ++processed;
      } catch (const ODBCError_t& error) {
        if (texts.key_in_odbc_error)
          PL::Announce(Message(u"Failed to convert %s: [%d] ODBC Error: [%s].", conversion.key, row.key, error.Message));
        else
          PL::Announce(Message(u"ODBC Error: %s.", error.Message));
        return 1;
      } catch (...) {
        PL::Announce(Message(u"Failed to convert %s: [%d].", conversion.key, row.key));
        ++processed;
      }
    }
  }
  Finish(conversion, converted, count);
  return 0;
}

}  // namespace

std::span<const TableConversion> TableConversions() { return kConversions; }

const TableConversion& ConverterFor(int data_type) { return kConversions[data_type - 1]; }

std::u16string CountStatement(const TableConversion& conversion) {
  return plat::FormatWide(u"SELECT Count(*) FROM %s WHERE %s", conversion.table, NotRecorded(conversion));
}

std::u16string ReadStatement(const TableConversion& conversion, int top) {
  std::u16string columns(conversion.key);
  for (const auto& c : conversion.columns) {
    columns += u',';
    columns += c.name;
  }
  return plat::FormatWide(u"SELECT TOP %d %s FROM %s WHERE %s", top, columns, conversion.table, NotRecorded(conversion));
}

std::u16string WriteStatement(const TableConversion& conversion) {
  std::u16string sets;
  for (const auto& c : conversion.columns) {
    if (!sets.empty()) sets += u',';
    sets += c.write_name.empty() ? c.name : c.write_name;
    sets += u"=?";
  }
  return plat::FormatWide(u"UPDATE %s SET %s WHERE %s=?", conversion.table, sets, conversion.key);
}

std::u16string RecordStatement(const TableConversion& conversion) {
  return plat::FormatWide(u"INSERT INTO ConvertData (DataTypeID,ActualID) VALUES (%d,?)", conversion.data_type);
}

std::u16string ReencodeAsUtf8(std::u16string_view text) { return plat::FromAnsi(plat::ToUtf8(text)); }

std::u16string CutReencoded(std::u16string_view reencoded, std::size_t max_characters) {
  if (reencoded.size() <= max_characters) return std::u16string(reencoded);
  std::size_t end = max_characters;
  // The character after the cut must begin a sequence: step back over the
  // continuation bytes (10xxxxxx) of a sequence the cut would split.
  while (end > 0 && (plat::CharToAnsiByte(reencoded[end]) & 0xC0) == 0x80) --end;
  return std::u16string(reencoded.substr(0, end));
}

int RunConverter(CODBCQuery& query, const TableConversion& conversion) {
  PL::Announce(Message(u"Entered %s.", conversion.converter));
  const std::optional<std::int32_t> count = CountUnconverted(query, conversion);
  if (!count) {
    PL::Announce(Message(u"Failed to obtain %s count, exiting program.", conversion.noun));
    return 1;
  }
  if (*count == 0) {
    PL::Announce(Message(u"No %s records to convert.", conversion.noun));
    return 0;
  }
  return conversion.batch ? RunBatched(query, conversion, *count) : RunSinglePass(query, conversion, *count);
}

int ConvertTickets(CODBCQuery& q) { return RunConverter(q, ConverterFor(1)); }
int ConvertInboundMessages(CODBCQuery& q) { return RunConverter(q, ConverterFor(2)); }
int ConvertOutboundMessages(CODBCQuery& q) { return RunConverter(q, ConverterFor(3)); }
int ConvertAttachments(CODBCQuery& q) { return RunConverter(q, ConverterFor(4)); }
int ConvertContacts(CODBCQuery& q) { return RunConverter(q, ConverterFor(5)); }
int ConvertPersonalData(CODBCQuery& q) { return RunConverter(q, ConverterFor(6)); }
int ConvertAgents(CODBCQuery& q) { return RunConverter(q, ConverterFor(7)); }
int ConvertGroups(CODBCQuery& q) { return RunConverter(q, ConverterFor(8)); }
int ConvertSignatures(CODBCQuery& q) { return RunConverter(q, ConverterFor(9)); }
int ConvertRoutingRules(CODBCQuery& q) { return RunConverter(q, ConverterFor(10)); }
int ConvertProcessingRules(CODBCQuery& q) { return RunConverter(q, ConverterFor(11)); }
int ConvertTicketBoxes(CODBCQuery& q) { return RunConverter(q, ConverterFor(12)); }
int ConvertTicketCategories(CODBCQuery& q) { return RunConverter(q, ConverterFor(13)); }
int ConvertFolders(CODBCQuery& q) { return RunConverter(q, ConverterFor(14)); }
int ConvertSRs(CODBCQuery& q) { return RunConverter(q, ConverterFor(15)); }
int ConvertSRCats(CODBCQuery& q) { return RunConverter(q, ConverterFor(16)); }
int ConvertContactGroups(CODBCQuery& q) { return RunConverter(q, ConverterFor(17)); }
int ConvertTicketNotes(CODBCQuery& q) { return RunConverter(q, ConverterFor(18)); }
int ConvertContactNotes(CODBCQuery& q) { return RunConverter(q, ConverterFor(19)); }
