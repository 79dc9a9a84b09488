// The table records' statements against the SQL Server stand-in with SQLite
// data: every column of every record written to and read from its own column,
// each parameter bound with its type's convention, the columns an update leaves
// alone, the ticket's identity-insert sequence, and the archive lookup by ID.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "archive/ArchiveReader.h"
#include "archive/TableRecords.h"
#include "platform/Text.h"
#include "sharedlib/CODBCConn.h"
#include "sharedlib/CODBCQuery.h"
#include "tests/standin/Datetime.h"
#include "tests/support/ArchiveLayouts.h"
#include "tests/support/ArchiveWriter.h"
#include "tests/support/Installation.h"

using namespace archive;
using namespace testing_support;

namespace {

// Where each record lives, and which of its table's columns its Update leaves
// as they are.
template <class R>
struct TableOf;

#define TABLE(Record, Table, Key, ...)                                  \
  template <>                                                           \
  struct TableOf<Record> {                                              \
    static constexpr const char* kName = Table;                         \
    static constexpr const char* kKey = Key;                            \
    static std::set<std::string> Kept() { return {__VA_ARGS__}; }       \
  };

TABLE(TicketRecord, "Tickets", "TicketID", "DateCreated", "LockedTime", "UseTickler", "TicklerDateToReopen",
      "FolderID")
TABLE(TicketHistoryRecord, "TicketHistory", "TicketHistoryID", "DateTime")
TABLE(TicketContactRecord, "TicketContacts", "TicketContactID")
TABLE(TicketNoteRecord, "TicketNotes", "TicketNoteID", "DateCreated", "ContactID")
TABLE(ContactRecord, "Contacts", "ContactID", "DateCreated")
TABLE(PersonalDataRecord, "PersonalData", "PersonalDataID")
TABLE(OutboundMessageRecord, "OutboundMessages", "OutboundMessageID", "EmailDateTime")
TABLE(InboundMessageRecord, "InboundMessages", "InboundMessageID", "EmailDateTime", "DateReceived")
TABLE(AttachmentRecord, "Attachments", "AttachmentID")
TABLE(OutboundMessageAttachmentRecord, "OutboundMessageAttachments", "OutboundMessageAttachmentID")
TABLE(OutboundMessageContactRecord, "OutboundMessageContacts", "OutboundMessageContactID")
TABLE(InboundMessageAttachmentRecord, "InboundMessageAttachments", "InboundMessageAttachmentID")
TABLE(NoteAttachmentRecord, "NoteAttachments", "NoteAttachmentID")
#undef TABLE

// The byte columns that are bits in the product's schema; every other byte
// column is a tinyint.
bool IsFlag(const std::string& table, const std::string& column) {
  static const std::set<std::string> flags = {
      "Tickets.AutoReplied",    "Tickets.AgeAlerted", "OutboundMessages.ReplyToIDIsInbound",
      "InboundMessages.ReplyToIDIsInbound", "TicketNotes.IsVoipNote", "Attachments.IsInbound"};
  return flags.count(table + "." + column) != 0;
}

// A time as a datetime column keeps it: rounded to its 1/300 second tick.
std::string TimestampText(const SQL_TIMESTAMP_STRUCT& t) {
  return standin::DatetimeText(standin::DatetimeOf(t.year, t.month, t.day, t.hour, t.minute, t.second, t.fraction));
}

// A time as its parameter sends it: a datetime2 with the record's fraction.
std::string SentTimestamp(const SQL_TIMESTAMP_STRUCT& t) {
  return standin::Datetime2Text(t.year, t.month, t.day, t.hour, t.minute, t.second, t.fraction);
}

// A column's value as the table holds it: nullopt for NULL.
std::optional<std::string> StoredForm(const ColumnRef& c) {
  switch (c.encoding) {
    case Encoding::Byte: return std::to_string(c.byte->value);
    case Encoding::Int32: return std::to_string(c.int32->value);
    case Encoding::Timestamp:
      if (c.timestamp->IsNull()) return std::nullopt;
      return TimestampText(c.timestamp->value);
    case Encoding::String: return plat::ToUtf8(std::u16string(c.chars));
    case Encoding::Text: return plat::ToUtf8(std::u16string(c.text->View()));
  }
  return std::nullopt;
}

// The T-SQL definition of a record's table, from its archived layout.
template <class R>
std::string TableDefinition() {
  using T = TableOf<R>;
  std::string sql = std::string("create table ") + T::kName + " (" + T::kKey + " int identity(1,1) primary key";
  for (const auto& f : LayoutOf<R>().fields) {
    sql += std::string(", ") + f.name + " ";
    switch (f.encoding) {
      case Encoding::Byte: sql += IsFlag(T::kName, f.name) ? "bit null" : "tinyint null"; break;
      case Encoding::Int32: sql += std::string(f.name) == "UseTickler" ? "bit null" : "int null"; break;
      case Encoding::Timestamp: sql += "datetime null"; break;
      case Encoding::String: sql += "nvarchar(" + std::to_string(f.capacity - 1) + ") null"; break;
      case Encoding::Text: sql += "ntext null"; break;
    }
  }
  return sql + ")";
}

// Gives every column of the record a value of its own; `seed` varies them, so
// that a second filling differs from the first in every column.
template <class R>
void Fill(R& record, int seed) {
  int i = 0;
  for (const auto& f : LayoutOf<R>().fields) {
    ++i;
    ColumnRef c = f.column(record);
    switch (c.encoding) {
      case Encoding::Byte:
        // Tinyints above 127 too (taken modulo 256), which a signed byte would not carry.
        c.byte->value = static_cast<std::uint8_t>(IsFlag(TableOf<R>::kName, f.name) ? seed % 2 : 100 * seed + i);
        break;
      case Encoding::Int32:
        c.int32->value = std::string(f.name) == "UseTickler" ? seed % 2 : 1000 * seed + i;
        break;
      case Encoding::Timestamp:
        // Milliseconds that are no tick of a datetime, and a finer fraction,
        // which the binding cuts off (a driver would refuse it).
        c.timestamp->value = SQL_TIMESTAMP_STRUCT{static_cast<SQLSMALLINT>(2000 + seed),
                                                  static_cast<SQLUSMALLINT>(1 + i % 12),
                                                  static_cast<SQLUSMALLINT>(i),
                                                  static_cast<SQLUSMALLINT>(i % 24),
                                                  static_cast<SQLUSMALLINT>(seed),
                                                  static_cast<SQLUSMALLINT>(30),
                                                  535400000u};
        c.timestamp->indicator = TimestampColumn::kPresent;
        break;
      case Encoding::String: {
        std::u16string text = plat::FromUtf8("v" + std::to_string(seed) + " " + f.name + " \xc3\xa9");
        text.resize(std::min(text.size(), c.capacity - 1));
        std::copy(text.begin(), text.end(), c.chars);
        c.chars[text.size()] = 0;
        break;
      }
      case Encoding::Text:
        c.text->Set(plat::FromUtf8("text " + std::to_string(seed) + " of " + f.name + " \xe2\x82\xac"));
        break;
    }
  }
}

// Column names of an INSERT's column list or an UPDATE's SET list, in order;
// an UPDATE's key in the WHERE clause comes last.
std::vector<std::string> MarkedColumns(const std::string& statement) {
  std::vector<std::string> names;
  std::string s = statement;
  const std::size_t into = s.find("INSERT INTO ");
  if (into != std::string::npos) {
    const std::size_t open = s.find('(', into), close = s.find(')', into);
    std::stringstream list(s.substr(open + 1, close - open - 1));
    for (std::string n; std::getline(list, n, ',');) names.push_back(n);
    return names;
  }
  const std::size_t set = s.find(" SET ");
  std::stringstream list(s.substr(set + 5));
  for (std::string item; std::getline(list, item, ',');) {
    const std::size_t where = item.find(" WHERE ");
    if (where != std::string::npos) {
      names.push_back(item.substr(0, item.find('=')));
      item = item.substr(where + 7);
    }
    names.push_back(item.substr(0, item.find('=')));
  }
  return names;
}

class TableRecords : public ::testing::Test {
 public:
  void SetUp() override {
    ForEachRecordType([&](auto record) {
      install_.scenario().Setup(TableDefinition<decltype(record)>());
    });
    install_.scenario().Setup("create table Archives (ArchiveID int identity(1,1) primary key, "
                              "DateCreated datetime null, ArcFilePath nvarchar(255) null)");
    conn_.Connect(plat::FromUtf8(install_.ConnectionString()).c_str());
    query_ = std::make_unique<CODBCQuery>(&conn_, false);
    data_ = install_.data();
  }

  // The row of `table` with this key, column by column.
  std::map<std::string, std::optional<std::string>> Row(const std::string& table, const std::string& key,
                                                        std::int32_t id) const {
    std::map<std::string, std::optional<std::string>> row;
    const auto columns = data_->Query("select name from pragma_table_info('" + table + "')");
    const auto values = data_->Query("select * from " + table + " where " + key + " = " + std::to_string(id));
    if (values.empty()) return row;
    for (std::size_t i = 0; i < columns.size(); ++i) row[*columns[i][0]] = values[0][i];
    return row;
  }

  template <class R>
  std::map<std::string, std::optional<std::string>> RowOf(R& record) const {
    return Row(TableOf<R>::kName, TableOf<R>::kKey, record.*LayoutOf<R>().key);
  }

  // Every column of the row holds the record's value, except the named ones,
  // which hold `other`'s.
  template <class R>
  void ExpectRowHolds(R& record, R* other = nullptr, const std::set<std::string>& fromOther = {}) {
    const auto row = RowOf(record);
    ASSERT_FALSE(row.empty()) << TableOf<R>::kName << " has no row " << record.*LayoutOf<R>().key;
    for (const auto& f : LayoutOf<R>().fields) {
      R& source = fromOther.count(f.name) ? *other : record;
      EXPECT_EQ(row.at(f.name), StoredForm(f.column(source))) << TableOf<R>::kName << "." << f.name;
    }
  }

  // Each parameter of the call is bound by its column's convention and
  // carries the record's value.
  template <class R>
  void ExpectBindings(const ExecCall& call, R& record) {
    const std::string table = TableOf<R>::kName;
    const auto names = MarkedColumns(call.text);
    ASSERT_EQ(call.params.size(), names.size()) << call.text;
    for (std::size_t i = 0; i < names.size(); ++i) {
      const TranscriptLine& p = call.params[i];
      const std::string& name = names[i];
      SCOPED_TRACE(table + "." + name);
      if (name == TableOf<R>::kKey) {
        EXPECT_EQ(p.Field("c-type"), "4");
        EXPECT_EQ(p.Field("value"), std::to_string(record.*LayoutOf<R>().key));
        continue;
      }
      const LayoutField<R>* field = nullptr;
      for (const auto& f : LayoutOf<R>().fields) {
        if (name == f.name) field = &f;
      }
      ASSERT_NE(field, nullptr);
      const ColumnRef c = field->column(record);
      std::string ctype, stype, size;
      switch (c.encoding) {
        case Encoding::Int32: ctype = "4", stype = "4", size = "10"; break;
        case Encoding::String: ctype = "-8", stype = "12", size = "256"; break;
        case Encoding::Text:
          ctype = "-8", stype = "-1", size = std::to_string(std::max<std::size_t>(c.text->View().size() * 2, 1));
          break;
        // SQL_C_TIMESTAMP reaches the driver as SQL_C_TYPE_TIMESTAMP: the
        // driver manager's ODBC 3 form of it.
        case Encoding::Timestamp: ctype = "93", stype = "93", size = "23"; break;
        case Encoding::Byte:
          if (IsFlag(table, name)) ctype = "-7", stype = "-7", size = "1";
          else ctype = "-28", stype = "-6", size = "3";  // SQL_C_UTINYINT: a tinyint is 0 to 255
          break;
      }
      EXPECT_EQ(p.Field("c-type"), ctype);
      EXPECT_EQ(p.Field("sql-type"), stype);
      EXPECT_EQ(p.Field("size"), size);
      if (c.encoding == Encoding::Timestamp) {
        EXPECT_EQ(p.Field("digits"), "3");
        EXPECT_EQ(c.timestamp->value.fraction, 535000000u);  // cut to whole milliseconds
        EXPECT_EQ(p.Field("value"), c.timestamp->IsNull() ? "NULL" : SentTimestamp(c.timestamp->value));
        continue;
      }
      const auto stored = StoredForm(c);
      EXPECT_EQ(p.Field("value"), stored ? *stored : "NULL");
    }
  }

  ExecCall LastCall() const {
    const auto calls = install_.transcript().Execs();
    return calls.empty() ? ExecCall{} : calls.back();
  }
  ExecCall LastCallContaining(const std::string& text) const {
    const auto calls = install_.transcript().Execs();
    for (auto it = calls.rbegin(); it != calls.rend(); ++it) {
      if (it->text.find(text) != std::string::npos) return *it;
    }
    return {};
  }

  Installation install_;
  CODBCConn conn_;
  std::unique_ptr<CODBCQuery> query_;
  std::unique_ptr<SqliteData> data_;
};

// Records written with their own key: every column lands in its column, each
// parameter as its type is bound; then an update from a record that differs in
// every column changes exactly the columns of its SET list.
template <class R>
void WriteWithKeyThenUpdate(TableRecords& t, std::int32_t key) {
  SCOPED_TRACE(TableOf<R>::kName);
  R first;
  Fill(first, 1);
  first.*LayoutOf<R>().key = key;
  first.InsertWithId(*t.query_);
  t.ExpectRowHolds(first);
  t.ExpectBindings(t.LastCallContaining("INSERT INTO"), first);

  R neighbour;
  Fill(neighbour, 3);
  neighbour.*LayoutOf<R>().key = key + 1;
  neighbour.InsertWithId(*t.query_);

  R second;
  Fill(second, 2);
  second.*LayoutOf<R>().key = key;
  EXPECT_EQ(second.Update(*t.query_), 1);
  t.ExpectBindings(t.LastCall(), second);
  t.ExpectRowHolds(second, &first, TableOf<R>::Kept());
  t.ExpectRowHolds(neighbour);

  R missing;
  Fill(missing, 4);
  missing.*LayoutOf<R>().key = key + 50;
  EXPECT_EQ(missing.Update(*t.query_), 0);
}

// Link rows and history rows written with a new key.
template <class R>
void InsertThenUpdate(TableRecords& t) {
  SCOPED_TRACE(TableOf<R>::kName);
  R first;
  Fill(first, 1);
  first.*LayoutOf<R>().key = 999;  // not used: the table gives the key
  const std::int32_t key = first.Insert(*t.query_);
  EXPECT_EQ(first.*LayoutOf<R>().key, key);
  EXPECT_EQ(t.data_->Value(std::string("select max(") + TableOf<R>::kKey + ") from " + TableOf<R>::kName),
            std::to_string(key));
  t.ExpectRowHolds(first);
  const auto calls = t.install_.transcript().Execs();
  ASSERT_GE(calls.size(), 2u);
  t.ExpectBindings(calls[calls.size() - 2], first);
  EXPECT_EQ(calls.back().text, "SELECT @@identity");

  R second;
  Fill(second, 2);
  second.*LayoutOf<R>().key = key;
  EXPECT_EQ(second.Update(*t.query_), 1);
  t.ExpectBindings(t.LastCall(), second);
  t.ExpectRowHolds(second, &first, TableOf<R>::Kept());
}

TEST_F(TableRecords, EveryColumnOfEveryRecordIsWrittenAndUpdatedInItsPlace) {
  WriteWithKeyThenUpdate<TicketRecord>(*this, 500);
  WriteWithKeyThenUpdate<TicketHistoryRecord>(*this, 510);
  WriteWithKeyThenUpdate<TicketNoteRecord>(*this, 520);
  WriteWithKeyThenUpdate<ContactRecord>(*this, 530);
  WriteWithKeyThenUpdate<PersonalDataRecord>(*this, 540);
  WriteWithKeyThenUpdate<OutboundMessageRecord>(*this, 550);
  WriteWithKeyThenUpdate<InboundMessageRecord>(*this, 560);
  WriteWithKeyThenUpdate<AttachmentRecord>(*this, 570);
}

TEST_F(TableRecords, LinkAndHistoryRowsGetTheKeyTheTableGives) {
  // Rows already there, so that the new key is not the first one.
  for (const char* sql : {"insert into TicketContacts (TicketID, ContactID) values (1, 1)",
                          "insert into TicketContacts (TicketID, ContactID) values (1, 2)",
                          "insert into TicketHistory (TicketID) values (1)"}) {
    data_->Exec(sql);
  }
  InsertThenUpdate<TicketContactRecord>(*this);
  EXPECT_EQ(data_->Value("select max(TicketContactID) from TicketContacts"), "3");
  InsertThenUpdate<TicketHistoryRecord>(*this);
  EXPECT_EQ(data_->Value("select max(TicketHistoryID) from TicketHistory"), "2");
  InsertThenUpdate<OutboundMessageAttachmentRecord>(*this);
  InsertThenUpdate<OutboundMessageContactRecord>(*this);
  InsertThenUpdate<InboundMessageAttachmentRecord>(*this);
  InsertThenUpdate<NoteAttachmentRecord>(*this);
}

TEST_F(TableRecords, TicketWrittenWithItsKeyLoadsBackEveryColumn) {
  TicketRecord written;
  Fill(written, 1);
  written.TicketID = 4711;
  written.InsertWithId(*query_);

  TicketRecord loaded;
  loaded.TicketID = 4711;
  ASSERT_EQ(loaded.Load(*query_), 0);
  for (const auto& f : LayoutOf<TicketRecord>().fields) {
    EXPECT_EQ(StoredForm(f.column(loaded)), StoredForm(f.column(written))) << f.name;
  }
  EXPECT_EQ(loaded.UseTickler.value, 1);
  EXPECT_EQ(loaded.TicklerDateToReopen.indicator, 16);

  // The two SET statements go alone; only the INSERT carries parameters.
  const auto calls = install_.transcript().Execs();
  ASSERT_GE(calls.size(), 4u);
  const auto insert = calls.end() - 3;
  EXPECT_EQ(insert[-1].text, "SET IDENTITY_INSERT Tickets ON");
  EXPECT_TRUE(insert[-1].params.empty());
  EXPECT_EQ(insert->text.rfind("INSERT INTO Tickets (TicketID,", 0), 0u);
  EXPECT_EQ(insert->params.size(), 21u);
  EXPECT_EQ(insert[1].text, "SET IDENTITY_INSERT Tickets OFF");
  EXPECT_TRUE(insert[1].params.empty());
  for (auto it = insert - 1; it <= insert + 1; ++it) EXPECT_FALSE(it->Failed()) << it->text;
}

TEST_F(TableRecords, TinyintColumnsCarryZeroTo255BothWays) {
  for (int value : {0, 127, 128, 255}) {
    SCOPED_TRACE(value);
    TicketRecord ticket;
    Fill(ticket, 1);
    ticket.TicketID = 600 + value;
    ticket.IsDeleted.value = static_cast<std::uint8_t>(value);
    ticket.InsertWithId(*query_);
    EXPECT_EQ(Row("Tickets", "TicketID", ticket.TicketID).at("IsDeleted"), std::to_string(value));

    TicketRecord loaded;
    loaded.TicketID = ticket.TicketID;
    ASSERT_EQ(loaded.Load(*query_), 0);
    EXPECT_EQ(loaded.IsDeleted.value, value);
  }
}

TEST_F(TableRecords, NullTimestampIsStoredAsNullAndEmptySubjectAsEmptyText) {
  TicketRecord ticket;
  Fill(ticket, 1);
  ticket.TicketID = 12;
  ticket.TicklerDateToReopen.indicator = SQL_NULL_DATA;
  ticket.Subject.Set(u"");
  ticket.InsertWithId(*query_);

  EXPECT_EQ(data_->Value("select typeof(TicklerDateToReopen) from Tickets where TicketID = 12"), "null");
  EXPECT_EQ(data_->Value("select typeof(Subject) || ':' || Subject from Tickets where TicketID = 12"), "text:");

  TicketRecord loaded;
  loaded.TicketID = 12;
  ASSERT_EQ(loaded.Load(*query_), 0);
  EXPECT_TRUE(loaded.TicklerDateToReopen.IsNull());
  EXPECT_EQ(loaded.Subject.View(), u"");
  EXPECT_EQ(loaded.FolderID.value, ticket.FolderID.value);  // the column after the NULL one
}

TEST_F(TableRecords, TicketUpdateChangesOnlyItsTicketAndNotTheKeptColumns) {
  std::map<std::int32_t, std::map<std::string, std::optional<std::string>>> before;
  for (std::int32_t id : {499, 500, 501}) {
    TicketRecord t;
    Fill(t, 1);
    t.TicketID = id;
    t.InsertWithId(*query_);
    before[id] = Row("Tickets", "TicketID", id);
  }
  TicketRecord archived;
  Fill(archived, 2);
  archived.TicketID = 500;
  archived.TicketCategoryID.value = 7;
  archived.TicklerDateToReopen.indicator = SQL_NULL_DATA;
  EXPECT_EQ(archived.Update(*query_), 1);

  const auto after = Row("Tickets", "TicketID", 500);
  EXPECT_EQ(after.at("TicketCategoryID"), "7");
  EXPECT_EQ(after.at("Subject"), StoredForm(RefOf(archived.Subject)));
  for (const char* kept : {"DateCreated", "LockedTime", "UseTickler", "TicklerDateToReopen", "FolderID"}) {
    EXPECT_EQ(after.at(kept), before[500].at(kept)) << kept;
  }
  EXPECT_EQ(Row("Tickets", "TicketID", 499), before[499]);
  EXPECT_EQ(Row("Tickets", "TicketID", 501), before[501]);
  // TicketCategoryID is the fifteenth parameter and the key the sixteenth.
  const ExecCall call = LastCall();
  ASSERT_EQ(call.params.size(), 16u);
  EXPECT_EQ(call.params[14].Field("value"), "7");
  EXPECT_EQ(call.params[15].Field("value"), "500");
}

TEST_F(TableRecords, LoadOfMissingTicketReturnsOneAndLeavesTheRecord) {
  TicketRecord other;
  Fill(other, 1);
  other.TicketID = 1;
  other.InsertWithId(*query_);

  TicketRecord record;
  Fill(record, 2);
  record.TicketID = 77;
  std::vector<std::optional<std::string>> was;
  for (const auto& f : LayoutOf<TicketRecord>().fields) was.push_back(StoredForm(f.column(record)));

  EXPECT_EQ(record.Load(*query_), 1);
  std::size_t i = 0;
  for (const auto& f : LayoutOf<TicketRecord>().fields) EXPECT_EQ(StoredForm(f.column(record)), was[i++]) << f.name;
  EXPECT_EQ(record.TicketID, 77);
}

TEST_F(TableRecords, EmptyBodyIsBoundWithLengthOneAndStoredEmpty) {
  OutboundMessageRecord message;
  Fill(message, 1);
  message.OutboundMessageID = 30;
  message.Body.Set(u"");
  message.EmailCc.Set(u"cc@example.com");
  message.InsertWithId(*query_);

  const ExecCall call = LastCall();
  const auto names = MarkedColumns(call.text);
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == "Body") {
      EXPECT_EQ(call.params[i].Field("size"), "1");
    }
    if (names[i] == "EmailCc") {
      EXPECT_EQ(call.params[i].Field("size"), "28");
    }
  }
  EXPECT_EQ(message.Body.length, 0);
  EXPECT_EQ(message.EmailCc.length, 28);
  EXPECT_EQ(data_->Value("select typeof(Body) || ':' || Body from OutboundMessages where OutboundMessageID = 30"),
            "text:");
}

TEST_F(TableRecords, NoteTimingColumnsAreWrittenOnlyWhenBothTimesArePresent) {
  struct Case {
    bool start, stop;
    std::size_t insertColumns, updateColumns;
  };
  const Case cases[] = {{true, true, 10, 8}, {true, false, 8, 5}, {false, true, 8, 5}, {false, false, 8, 5}};
  std::int32_t id = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + "/" + std::to_string(c.stop));
    TicketNoteRecord note;
    Fill(note, 1);
    note.TicketNoteID = ++id;
    if (!c.start) note.StartTime.indicator = SQL_NULL_DATA;
    if (!c.stop) note.StopTime.indicator = SQL_NULL_DATA;
    note.InsertWithId(*query_);
    ExecCall call = LastCall();
    EXPECT_EQ(MarkedColumns(call.text).size(), c.insertColumns) << call.text;
    ExpectBindings(call, note);
    const auto row = RowOf(note);
    EXPECT_EQ(row.at("StartTime").has_value(), c.insertColumns == 10);
    EXPECT_EQ(row.at("StopTime").has_value(), c.insertColumns == 10);
    EXPECT_EQ(row.at("ElapsedTime"), StoredForm(RefOf(note.ElapsedTime)));

    TicketNoteRecord changed;
    Fill(changed, 2);
    changed.TicketNoteID = id;
    if (!c.start) changed.StartTime.indicator = SQL_NULL_DATA;
    if (!c.stop) changed.StopTime.indicator = SQL_NULL_DATA;
    EXPECT_EQ(changed.Update(*query_), 1);
    call = LastCall();
    EXPECT_EQ(MarkedColumns(call.text).size(), c.updateColumns) << call.text;
    ExpectBindings(call, changed);
    EXPECT_EQ(RowOf(changed).at("Note"), StoredForm(RefOf(changed.Note)));
    // The short update leaves the elapsed time as it was.
    EXPECT_EQ(RowOf(changed).at("ElapsedTime"), StoredForm(RefOf(c.updateColumns == 8 ? changed.ElapsedTime
                                                                                      : note.ElapsedTime)));
  }
}

TEST_F(TableRecords, FailedTicketInsertStillSwitchesIdentityInsertOff) {
  TicketRecord ticket;
  Fill(ticket, 1);
  ticket.TicketID = 8;
  ticket.InsertWithId(*query_);
  EXPECT_THROW(ticket.InsertWithId(*query_), ODBCError_t);  // the key is taken
  EXPECT_EQ(LastCall().text, "SET IDENTITY_INSERT Tickets OFF");
  EXPECT_FALSE(LastCall().Failed());

  // Another table's identity insert is not refused for the ticket's.
  ContactRecord contact;
  Fill(contact, 1);
  contact.ContactID = 9;
  EXPECT_NO_THROW(contact.InsertWithId(*query_));
  EXPECT_EQ(data_->Value("select count(*) from Contacts where ContactID = 9"), "1");
}

TEST_F(TableRecords, ArchiveIsOpenedByItsId) {
  ArchiveWriter writer;
  TicketRecord ticket;
  Fill(ticket, 1);
  ticket.TicketID = 5;
  writer.Add(ticket);
  TempDir dir;
  const std::string path = dir / "2009.arc";
  WriteFile(path, writer.Build());
  data_->Exec("insert into Archives (ArcFilePath) values ('" + path + "')");
  data_->Exec("insert into Archives (ArcFilePath) values ('" + (dir / "gone.arc") + "')");
  data_->Exec("insert into Archives (ArcFilePath) values (NULL)");

  ArchiveReader reader(query_.get());
  std::u16string found;
  ASSERT_EQ(reader.OpenArchiveById(1, found), ArchiveStatus::Ok);
  EXPECT_EQ(plat::ToUtf8(found), path);
  RecordEntry entry;
  EXPECT_EQ(reader.FindRecord(kTickets, 5, entry), ArchiveStatus::Ok);
  const ExecCall call = LastCall();
  EXPECT_EQ(call.text, "SELECT ArcFilePath FROM Archives WHERE ArchiveID=?");
  ASSERT_EQ(call.params.size(), 1u);
  EXPECT_EQ(call.params[0].Field("c-type"), "4");

  EXPECT_EQ(reader.OpenArchiveById(2, found), ArchiveStatus::OpenFailed);
  EXPECT_EQ(reader.OpenArchiveById(3, found), ArchiveStatus::OpenFailed);
  EXPECT_EQ(reader.OpenArchiveById(4, found), ArchiveStatus::NoArchiveRow);
  EXPECT_FALSE(reader.IsOpen());
  ArchiveReader withoutQuery;
  EXPECT_EQ(withoutQuery.OpenArchiveById(1, found), ArchiveStatus::NoArchiveRow);
}

}  // namespace
