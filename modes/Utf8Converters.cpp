// The table converters of "-c", built from one description per table: count
// the unconverted rows, read them, re-encode their texts, write each row back
// and record it in ConvertData, the write and the record in one transaction.
#include "modes/Utf8Converters.h"

#include "platform/Odbc.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include "runcontrol/ProgressLog.h"
#include "platform/ProgressLine.h"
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
std::u16string Message(plat::WideFormatText<std::type_identity_t<Args>...> format, const Args&... args) {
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
// whose stored value is longer than its buffer is marked, never cut: writing
// the buffer back would shorten the stored text, so the row is left as it is.
struct RowRecord {
  std::int32_t key = 0;
  std::vector<std::optional<std::u16string>> values;
  std::optional<std::size_t> too_long;  // the first such column
};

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

  // The row just fetched; the Long columns are read whole, each counted by
  // its length, so that a value with an embedded NUL character stays whole.
  RowRecord Take(CODBCQuery& query) {
    RowRecord row;
    row.key = key_;
    std::size_t bound = 0;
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
        std::u16string text;
        if (query.GetWholeText(text))
          row.values.emplace_back(std::move(text));
        else
          row.values.emplace_back(std::nullopt);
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

// The texts a row is written back with: re-encoded, and for the batched
// converters cut to their columns' sizes.
std::vector<std::optional<std::u16string>> NewTexts(const TableConversion& conversion, const RowRecord& row,
                                                    bool cut) {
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
  return texts;
}

// A row ready to be written: its key and new texts.
struct PendingRow {
  std::size_t index;  // in the batch as read
  std::int32_t key;
  std::vector<std::optional<std::u16string>> texts;
};

// What writing a run of rows came to: all written and committed, or the
// first row that failed (when the driver named it) and its error.
struct PairsOutcome {
  bool ok = true;
  std::optional<std::size_t> failed;  // position within the run
  ODBCError_t error;
};

bool LostConnection(const ODBCError_t& error) { return error.State[0] == u'0' && error.State[1] == u'8'; }

// The parameter arrays of one run of rows: per text column its elements
// side by side (each with room for the longest text of the run) and their
// lengths, and the keys. Texts travel with their length, never up to a
// terminator, so an embedded NUL character goes with the rest.
class PairArrays {
 public:
  PairArrays(const TableConversion& conversion, std::span<const PendingRow> rows) : conversion_(conversion) {
    const std::size_t n = rows.size();
    columns_.resize(conversion.columns.size());
    for (std::size_t c = 0; c < columns_.size(); ++c) {
      Column& column = columns_[c];
      for (const PendingRow& row : rows)
        if (row.texts[c]) column.longest = std::max(column.longest, row.texts[c]->size());
      column.element = column.longest + 1;
      column.values.assign(n * column.element, u'\0');
      column.indicators.assign(n, SQL_NULL_DATA);
      for (std::size_t r = 0; r < n; ++r) {
        if (!rows[r].texts[c]) continue;
        const std::u16string& text = *rows[r].texts[c];
        std::copy(text.begin(), text.end(), column.values.begin() + static_cast<std::ptrdiff_t>(r * column.element));
        column.indicators[r] = static_cast<SQLLEN>(text.size() * sizeof(char16_t));
      }
    }
    for (const PendingRow& row : rows) keys_.push_back(row.key);
  }

  void BindWrite(CODBCQuery& query) {
    for (std::size_t c = 0; c < columns_.size(); ++c) {
      Column& column = columns_[c];
      const bool long_column = conversion_.columns[c].capacity == 0;
      query.BindTextArrayParameter(long_column ? SQL_LONGVARCHAR : SQL_VARCHAR,
                                   long_column ? std::max<SQLULEN>(column.longest, 1) : 256, column.values.data(),
                                   static_cast<SQLLEN>(column.element * sizeof(char16_t)), column.indicators.data());
    }
    query.BindIntegerArrayParameter(keys_.data());
  }
  void BindRecord(CODBCQuery& query) { query.BindIntegerArrayParameter(keys_.data()); }

  // The bytes that rows of these texts take in the arrays.
  static std::size_t Bytes(const std::vector<std::size_t>& longest, std::size_t rows) {
    std::size_t bytes = rows * sizeof(std::int32_t);
    for (const std::size_t l : longest) bytes += rows * ((l + 1) * sizeof(char16_t) + sizeof(SQLLEN));
    return bytes;
  }

 private:
  struct Column {
    std::size_t longest = 0;
    std::size_t element = 1;
    std::vector<char16_t> values;
    std::vector<SQLLEN> indicators;
  };
  const TableConversion& conversion_;
  std::vector<Column> columns_;
  std::vector<std::int32_t> keys_;
};

// The most bytes the parameter arrays of one run of rows may take: a batch
// of long texts is sent as several runs, one transaction still.
constexpr std::size_t kArrayBytes = 16 * 1024 * 1024;

// The longest run from the start of `rows` whose arrays fit kArrayBytes (at
// least one row).
std::size_t RunLength(std::span<const PendingRow> rows) {
  if (rows.empty()) return 0;
  std::vector<std::size_t> longest(rows[0].texts.size(), 0);
  std::size_t n = 0;
  for (const PendingRow& row : rows) {
    std::vector<std::size_t> with = longest;
    for (std::size_t c = 0; c < with.size(); ++c)
      if (row.texts[c]) with[c] = std::max(with[c], row.texts[c]->size());
    if (n > 0 && PairArrays::Bytes(with, n + 1) > kArrayBytes) break;
    longest = std::move(with);
    ++n;
  }
  return n;
}

// Sends the writes of `rows`, then their ConvertData entries, each as one
// call over an array of parameter sets, inside the open transaction; the
// caller commits. Stops at the first call in which any set did not succeed.
PairsOutcome SendPairs(CODBCQuery& query, const TableConversion& conversion, std::span<const PendingRow> rows) {
  PairsOutcome outcome;
  PairArrays arrays(conversion, rows);
  const std::u16string write = WriteStatement(conversion);
  const std::u16string record = RecordStatement(conversion);
  for (const std::u16string* statement : {&write, &record}) {
    query.Reset();
    if (statement == &write)
      arrays.BindWrite(query);
    else
      arrays.BindRecord(query);
    const ParameterArrayOutcome sent = query.ExecuteArray(statement->c_str(), rows.size());
    if (sent.AllSucceeded()) continue;
    outcome.ok = false;
    if (sent.failed_set_known) outcome.failed = sent.failed_set;
    outcome.error = sent.error;
    return outcome;
  }
  return outcome;
}

// How a batch's writing ended.
enum class BatchEnd { Done, Stop };

// Writes one batch: its rows in runs over parameter arrays, one transaction
// for the batch. After any error nothing is committed: the batch is rolled
// back, the rows before the failing one are written again one pair per
// transaction, and the failing row is reported as a failing pair always was
// (a batched converter stops at a database error). Each row's line comes in
// the order the rows were read.
class BatchWriter {
 public:
  BatchWriter(CODBCQuery& query, const TableConversion& conversion, bool batched)
      : query_(query), conversion_(conversion), batched_(batched) {}

  std::int32_t converted = 0;
  std::int32_t processed = 0;

  BatchEnd Write(const std::vector<RowRecord>& rows) {
    rows_ = &rows;
    reported_ = 0;
    std::vector<PendingRow> pending;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (!rows[i].too_long) pending.push_back({i, rows[i].key, NewTexts(conversion_, rows[i], batched_)});
    }
    std::span<const PendingRow> left(pending);
    while (!left.empty()) {
      const std::size_t n = RunLength(left);
      std::span<const PendingRow> run = left.subspan(0, n);
      PairsOutcome sent = SendPairs(query_, conversion_, run);
      if (sent.ok) {
        try {
          query_.Connection()->Commit();
        } catch (const ODBCError_t& error) {
          sent.ok = false;
          sent.error = error;
        }
      }
      if (sent.ok) {
        for (const PendingRow& row : run) Converted(row);
        left = left.subspan(n);
        continue;
      }
      query_.Connection()->Rollback();
      if (LostConnection(sent.error)) {
        // The batch stays as it was; the mode cannot reconnect, and a later
        // run converts it.
        if (batched_) {
          ReportDatabaseError(run.front().key, sent.error);
          return BatchEnd::Stop;
        }
        for (const PendingRow& row : run) Failed(row);
        left = left.subspan(n);
        continue;
      }
      const std::size_t before = sent.failed ? *sent.failed : run.size();
      for (const PendingRow& row : run.subspan(0, before)) {
        if (WriteAlone(row) == BatchEnd::Stop) return BatchEnd::Stop;
      }
      if (sent.failed) {
        const PendingRow& failing = run[*sent.failed];
        if (batched_) {
          ReportBefore(failing.index);
          ReportDatabaseError(failing.key, sent.error);
          return BatchEnd::Stop;
        }
        Failed(failing);
        left = left.subspan(before + 1);
      } else {
        left = left.subspan(n);
      }
    }
    ReportBefore(rows.size());
    return BatchEnd::Done;
  }

 private:
  // The rows left out before `index` (values longer than their buffers).
  void ReportBefore(std::size_t index) {
    for (; reported_ < index; ++reported_) {
      const RowRecord& row = (*rows_)[reported_];
      const ConverterColumn& c = conversion_.columns[*row.too_long];
      PL::Announce(Message(u"%s of %s: [%d] is longer than %d characters and is left as it is.", c.name,
                           conversion_.key, row.key, c.capacity));
      PL::Announce(Message(u"Failed to convert %s: [%d].", conversion_.key, row.key));
      ++processed;
    }
  }
  void Converted(const PendingRow& row) {
    ReportBefore(row.index);
    PL::ConsoleBlankLine();
    PL::ConsoleLine(Message(u"Successfully converted %s: [%d].", conversion_.key, row.key));
    ++converted;
    ++processed;
    reported_ = row.index + 1;
  }
  void Failed(const PendingRow& row) {
    ReportBefore(row.index);
    PL::Announce(Message(u"Failed to convert %s: [%d].", conversion_.key, row.key));
    ++processed;
    reported_ = row.index + 1;
  }
  void ReportDatabaseError(std::int32_t key, const ODBCError_t& error) {
    if (conversion_.batch->key_in_odbc_error)
      PL::Announce(Message(u"Failed to convert %s: [%d] ODBC Error: [%s].", conversion_.key, key, error.Message));
    else
      PL::Announce(Message(u"ODBC Error: %s.", error.Message));
  }

  // One row's pair in a transaction of its own.
  BatchEnd WriteAlone(const PendingRow& row) {
    PairsOutcome sent;
    try {
      sent = SendPairs(query_, conversion_, std::span<const PendingRow>(&row, 1));
      if (sent.ok) query_.Connection()->Commit();
    } catch (const ODBCError_t& error) {
      sent.ok = false;
      sent.error = error;
    }
    if (sent.ok) {
      Converted(row);
      return BatchEnd::Done;
    }
    query_.Connection()->Rollback();
    if (batched_) {
      ReportBefore(row.index);
      ReportDatabaseError(row.key, sent.error);
      return BatchEnd::Stop;
    }
    Failed(row);
    return BatchEnd::Done;
  }

  CODBCQuery& query_;
  const TableConversion& conversion_;
  bool batched_;
  const std::vector<RowRecord>* rows_ = nullptr;
  std::size_t reported_ = 0;
};

// Autocommit is off while a converter writes, so that a batch commits once;
// it is switched on again however the converter ends.
class ConverterTransactions {
 public:
  explicit ConverterTransactions(CODBCQuery& query) : connection_(*query.Connection()) {
    connection_.SetAutocommit(false);
  }
  ConverterTransactions(const ConverterTransactions&) = delete;
  ConverterTransactions& operator=(const ConverterTransactions&) = delete;
  ~ConverterTransactions() {
    connection_.Rollback();
    try {
      connection_.SetAutocommit(true);
    } catch (const ODBCError_t&) {
      // Reported by the next statement, which the connection then refuses.
    }
  }

 private:
  CODBCConn& connection_;
};

// The rate and time left of a table's conversion, on the progress line.
class TableProgress {
 public:
  TableProgress(const TableConversion& conversion, std::int32_t limit) : conversion_(conversion), limit_(limit) {}
  // Before a batch's lines.
  void Pause() { line_.Clear(); }
  void Show(std::int32_t done) {
    const std::string rate =
        plat::ProgressLine::Rate(done, limit_, std::chrono::steady_clock::now() - start_, "rows");
    if (!rate.empty()) line_.Show(plat::ToUtf8(conversion_.table) + ": " + rate, true);
  }

 private:
  const TableConversion& conversion_;
  std::int32_t limit_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  plat::ProgressLine line_;
};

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

// Reads the next batch: up to `top` unconverted rows with keys above
// `after` (all when there is none yet), in key order. `on_row` takes each.
template <class OnRow>
void ReadBatch(CODBCQuery& query, const TableConversion& conversion, int top, std::optional<std::int32_t> after,
               OnRow on_row) {
  ReadBuffers buffers(conversion);
  query.Reset();
  buffers.Bind(query);
  std::int32_t last = after.value_or(0);
  if (after) {
    query.BindIntegerParameter(&last);
    query.BindIntegerParameter(&last);
  }
  const std::u16string read = ReadStatement(conversion, top, after.has_value());
  query.ExecuteDirect(read.c_str());
  while (query.Fetch() == 0) on_row(buffers.Take(query));
}

int RunSinglePass(CODBCQuery& query, const TableConversion& conversion, std::int32_t count) {
  const std::int32_t limit = Limit(count);
  PL::Announce(Message(u"Converting [%d] of [%d] %s records.", limit, count, conversion.noun));

  ConverterTransactions transactions(query);
  BatchWriter writer(query, conversion, false);
  TableProgress progress(conversion, limit);
  std::int32_t read = 0;
  std::optional<std::int32_t> after;
  while (read < limit) {
    std::vector<RowRecord> rows;
    ReadBatch(query, conversion, std::min(limit - read, kBatchRows), after,
              [&](RowRecord row) { rows.push_back(std::move(row)); });
    if (rows.empty()) break;
    read += static_cast<std::int32_t>(rows.size());
    after = rows.back().key;
    progress.Pause();
    writer.Write(rows);
    progress.Show(writer.processed);
  }
  progress.Pause();
  Finish(conversion, writer.converted, count);
  return 0;
}

int RunBatched(CODBCQuery& query, const TableConversion& conversion, std::int32_t count) {
  const BatchTexts& texts = *conversion.batch;
  const std::int32_t limit = Limit(count);
  PL::Announce(Message(u"Converting [%d] of [%d] %s records.", limit, count, conversion.noun));
  // The batch size stays at its first value, so the last batch may take the
  // number processed beyond the limit.
  const std::int32_t batch = std::min(limit, kBatchRows);
  ConverterTransactions transactions(query);
  BatchWriter writer(query, conversion, true);
  TableProgress progress(conversion, limit);
  std::int32_t failed_to_add = 0;
  std::optional<std::int32_t> after;
  while (writer.processed + failed_to_add < limit) {
    std::vector<RowRecord> rows;
    try {
      ReadBatch(query, conversion, batch, after, [&](RowRecord row) {
        after = row.key;
        try {
          rows.push_back(std::move(row));
        } catch (const std::exception&) {
          PL::Announce(Message(u"Failed to add %s: [%d] to %s.", conversion.key, row.key, texts.list));
          ++failed_to_add;
        }
      });
    } catch (const ODBCError_t& error) {
      PL::Announce(Message(u"ODBC Error: %s.", error.Message));
      return 1;
    } catch (...) {
      PL::Announce(Message(u"Failed to query for %s.", texts.query));
      return 1;
    }
    if (rows.empty()) break;
    progress.Pause();
    if (writer.Write(rows) == BatchEnd::Stop) return 1;
    progress.Show(writer.processed + failed_to_add);
  }
  progress.Pause();
  Finish(conversion, writer.converted, count);
  return 0;
}

}  // namespace

std::span<const TableConversion> TableConversions() { return kConversions; }

const TableConversion& ConverterFor(int data_type) { return kConversions[data_type - 1]; }

std::u16string CountStatement(const TableConversion& conversion) {
  return plat::FormatWide(u"SELECT Count(*) FROM %s WHERE %s", conversion.table, NotRecorded(conversion));
}

std::u16string ReadStatement(const TableConversion& conversion, int top, bool after_key) {
  std::u16string columns(conversion.key);
  for (const auto& c : conversion.columns) {
    columns += u',';
    columns += c.name;
  }
  if (!after_key)
    return plat::FormatWide(u"SELECT TOP %d %s FROM %s WHERE %s ORDER BY %s", top, columns, conversion.table,
                            NotRecorded(conversion), conversion.key);
  // The walk goes on after the last key read, and so does the subquery, so
  // neither grows with the rows converted before.
  return plat::FormatWide(
      u"SELECT TOP %d %s FROM %s WHERE %s > ? AND %s NOT IN (SELECT ActualID FROM ConvertData WHERE DataTypeID=%d "
      u"AND ActualID > ?) ORDER BY %s",
      top, columns, conversion.table, conversion.key, conversion.key, conversion.data_type, conversion.key);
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
