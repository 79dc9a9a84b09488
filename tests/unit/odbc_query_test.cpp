// The shared statement object against a real third-party driver (SQLite ODBC):
// automatic parameter and column numbering, no-data and row counts, long text
// read in growing pieces, NULL columns, errors, and the timestamp helpers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/Text.h"
#include "sharedlib/CODBCConn.h"
#include "sharedlib/CODBCQuery.h"
#include "tests/support/Process.h"

using testing_support::TempDir;

namespace {

const char16_t kSqliteDriver[] = u"/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";

class SqliteQuery : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string db = dir_ / "query.db";
    connection_string_ = u"DRIVER=" + std::u16string(kSqliteDriver) + u";Database=" +
                         std::u16string(db.begin(), db.end());
    conn_.Connect(connection_string_.c_str());
    query_ = std::make_unique<CODBCQuery>(&conn_, false);
    Exec(u"CREATE TABLE Items (ItemID INTEGER PRIMARY KEY, Name VARCHAR(256), Body TEXT, Flag BIT)");
  }

  int Exec(const char16_t* sql) {
    query_->Reset();
    return query_->ExecuteDirect(sql);
  }

  // The one text value a statement selects, read through GetData.
  std::u16string SelectText(const char16_t* sql) {
    Exec(sql);
    EXPECT_EQ(query_->Fetch(), 0);
    void* buffer = nullptr;
    SQLLEN size = 0, indicator = 0;
    query_->GetData(SQL_C_WCHAR, &buffer, &size, &indicator);
    std::u16string text = indicator == SQL_NULL_DATA ? u"<null>" : static_cast<char16_t*>(buffer);
    std::free(buffer);
    return text;
  }

  TempDir dir_;
  std::u16string connection_string_;
  CODBCConn conn_;
  std::unique_ptr<CODBCQuery> query_;
};

TEST_F(SqliteQuery, ParametersAreNumberedInBindOrderAndFromOneAfterReset) {
  std::int32_t id = 7;
  const char16_t name[] = u"seven";
  query_->Reset();
  query_->BindIntegerParameter(&id);        // parameter 1
  query_->BindShortTextParameter(name);     // parameter 2
  EXPECT_EQ(query_->ExecuteDirect(u"INSERT INTO Items (ItemID, Name) VALUES (?, ?)"), 0);

  std::int32_t wanted = 7;
  char16_t found[64] = {};
  SQLLEN found_len = 0;
  query_->Reset();
  query_->BindIntegerParameter(&wanted);    // parameter 1 again
  query_->BindTextColumn(found, sizeof found, &found_len);
  query_->ExecuteDirect(u"SELECT Name FROM Items WHERE ItemID = ?");
  ASSERT_EQ(query_->Fetch(), 0);
  EXPECT_EQ(std::u16string(found), u"seven");
  EXPECT_EQ(found_len, 10);
  EXPECT_EQ(query_->Fetch(), 1);  // after the last row: 1, no error
  EXPECT_EQ(query_->Fetch(), 1);
}

TEST_F(SqliteQuery, UpdateOfNoRowGivesNoDataAndRowCountCountsUpdatedRows) {
  for (const char16_t* sql : {u"INSERT INTO Items (ItemID, Name) VALUES (1, 'a')",
                              u"INSERT INTO Items (ItemID, Name) VALUES (2, 'b')",
                              u"INSERT INTO Items (ItemID, Name) VALUES (3, 'c')"})
    ASSERT_EQ(Exec(sql), 0);
  EXPECT_EQ(Exec(u"UPDATE Items SET Name = 'x' WHERE ItemID = 99"), 100);
  EXPECT_EQ(Exec(u"UPDATE Items SET Name = 'x' WHERE ItemID <= 3"), 0);
  EXPECT_EQ(query_->RowCount(), 3);
}

TEST_F(SqliteQuery, LongTextGrowsOneBufferToTheWholeColumn) {
  std::u16string body;
  for (int i = 0; i < 5000; ++i) body.push_back(static_cast<char16_t>(u'a' + i % 26));
  std::int32_t id = 1;
  query_->Reset();
  query_->BindIntegerParameter(&id);
  query_->BindLongTextParameter(body.c_str(), body.size() * 2);
  ASSERT_EQ(query_->ExecuteDirect(u"INSERT INTO Items (ItemID, Body) VALUES (?, ?)"), 0);

  Exec(u"SELECT Body, Name FROM Items");
  ASSERT_EQ(query_->Fetch(), 0);
  void* buffer = nullptr;
  SQLLEN size = 0, indicator = 0;
  EXPECT_TRUE(plat::Succeeded(query_->GetData(SQL_C_WCHAR, &buffer, &size, &indicator)));
  EXPECT_EQ(indicator, 10000);
  EXPECT_EQ(size, 10002);
  EXPECT_EQ(std::u16string(static_cast<char16_t*>(buffer)), body);

  // The next column is NULL: the same buffer of the same size, the indicator
  // says NULL (what the driver writes into the buffer is its own business).
  void* const kept = buffer;
  query_->GetData(SQL_C_WCHAR, &buffer, &size, &indicator);
  EXPECT_EQ(indicator, SQL_NULL_DATA);
  EXPECT_EQ(buffer, kept);
  EXPECT_EQ(size, 10002);
  std::free(buffer);
}

TEST_F(SqliteQuery, ShortTextFitsTheFirstBuffer) {
  Exec(u"INSERT INTO Items (ItemID, Name) VALUES (1, 'short')");
  EXPECT_EQ(SelectText(u"SELECT Name FROM Items"), u"short");
}

TEST_F(SqliteQuery, BindingVocabularyRoundTrips) {
  std::int32_t id = 5;
  const char16_t name[] = u"flagged";
  std::uint8_t flag = 1;
  SQL_TIMESTAMP_STRUCT stamp{2024, 1, 31, 13, 45, 10, 0};
  Exec(u"CREATE TABLE Kinds (ID INTEGER, Name VARCHAR(256), Flag BIT, Tiny TINYINT, Stamp TIMESTAMP)");
  std::uint8_t tiny = 42;
  query_->Reset();
  query_->BindIntegerParameter(&id);
  query_->BindShortTextParameter(name);
  query_->BindFlagParameter(&flag);
  query_->BindTinyNumberParameter(&tiny);
  query_->BindTimestampParameter(&stamp);
  ASSERT_EQ(query_->ExecuteDirect(u"INSERT INTO Kinds VALUES (?, ?, ?, ?, ?)"), 0);

  std::int32_t got_id = 0;
  char16_t got_name[256] = {};
  std::uint8_t got_flag = 0, got_tiny = 0;
  SQL_TIMESTAMP_STRUCT got_stamp{};
  SQLLEN ind[5] = {};
  query_->Reset();
  query_->BindIntegerColumn(&got_id, &ind[0]);
  query_->BindTextColumn(got_name, sizeof got_name, &ind[1]);
  query_->BindFlagColumn(&got_flag, &ind[2]);
  query_->BindTinyNumberColumn(&got_tiny, &ind[3]);
  query_->BindTimestampColumn(&got_stamp, &ind[4]);
  query_->ExecuteDirect(u"SELECT ID, Name, Flag, Tiny, Stamp FROM Kinds");
  ASSERT_EQ(query_->Fetch(), 0);
  EXPECT_EQ(got_id, 5);
  EXPECT_EQ(std::u16string(got_name), u"flagged");
  EXPECT_EQ(got_flag, 1);
  EXPECT_EQ(got_tiny, 42);
  EXPECT_EQ(got_stamp.year, 2024);
  EXPECT_EQ(got_stamp.month, 1);
  EXPECT_EQ(got_stamp.day, 31);
  EXPECT_EQ(got_stamp.hour, 13);
  EXPECT_EQ(got_stamp.minute, 45);
  EXPECT_EQ(got_stamp.second, 10);
}

// A tinyint holds 0 to 255: each value is stored as that number (not as a
// signed byte's negative), and reads back whether the program or a statement
// wrote it.
TEST_F(SqliteQuery, TinyNumbersFromZeroTo255SurviveAWriteAndARead) {
  Exec(u"CREATE TABLE Levels (ID INTEGER, Level TINYINT)");
  for (std::int32_t value : {0, 127, 128, 255}) {
    SCOPED_TRACE(value);
    std::int32_t id = value;
    std::uint8_t level = static_cast<std::uint8_t>(value);
    query_->Reset();
    query_->BindIntegerParameter(&id);
    query_->BindTinyNumberParameter(&level);
    ASSERT_EQ(query_->ExecuteDirect(u"INSERT INTO Levels (ID, Level) VALUES (?, ?)"), 0);
    const std::u16string literal = plat::FromUtf8(std::to_string(value));
    Exec((u"INSERT INTO Levels (ID, Level) VALUES (1000 + " + literal + u", " + literal + u")").c_str());

    for (std::int32_t row : {value, 1000 + value}) {
      std::int32_t stored = -1, wanted = row;
      SQLLEN stored_ind = 0, read_ind = 0;
      std::uint8_t read = 0;
      query_->Reset();
      query_->BindIntegerParameter(&wanted);
      query_->BindIntegerColumn(&stored, &stored_ind);
      query_->BindTinyNumberColumn(&read, &read_ind);
      query_->ExecuteDirect(u"SELECT CAST(Level AS INTEGER), Level FROM Levels WHERE ID = ?");
      ASSERT_EQ(query_->Fetch(), 0) << row;
      EXPECT_EQ(stored, value) << row;
      EXPECT_EQ(read, value) << row;
      EXPECT_EQ(read_ind, 1) << row;
    }
  }
}

TEST_F(SqliteQuery, FailuresCarryTheStatementDiagnosticAndLeaveTheObjectUsable) {
  query_->Reset();
  try {
    query_->ExecuteDirect(u"SELECT * FROM NoSuchTable");
    FAIL() << "no error";
  } catch (const ODBCError_t& e) {
    EXPECT_EQ(e.Code, 513);
    EXPECT_EQ(std::char_traits<char16_t>::length(e.State), 5u);
    EXPECT_NE(std::u16string(e.Message).find(u"NoSuchTable"), std::u16string::npos);
  }
  // A failed bind still uses up its column number.
  std::int32_t a = 0, b = 0;
  query_->Reset();
  try {
    query_->BindColumn(9999, &a, 4, nullptr);
    FAIL() << "no error";
  } catch (const ODBCError_t& e) {
    EXPECT_EQ(e.Code, 513);
    EXPECT_EQ(std::u16string(e.State), u"HY003");
  }
  query_->BindIntegerColumn(&b, nullptr);
  query_->ExecuteDirect(u"SELECT 1, 2");
  ASSERT_EQ(query_->Fetch(), 0);
  EXPECT_EQ(b, 2);
  EXPECT_EQ(Exec(u"INSERT INTO Items (ItemID) VALUES (1)"), 0);
}

TEST_F(SqliteQuery, ReadOnlyAccessModeIsOnlyAHint) {
  // The shared connection asks for read-only access; the product's drivers
  // treat it as a hint and the library writes through it.
  EXPECT_EQ(Exec(u"INSERT INTO Items (ItemID) VALUES (10)"), 0);
  EXPECT_EQ(Exec(u"DELETE FROM Items WHERE ItemID = 10"), 0);
  EXPECT_EQ(query_->RowCount(), 1);
}

TEST(Timestamps, CurrentTimestampTakesTheLocalClockWithoutFraction) {
  SQL_TIMESTAMP_STRUCT ts{};
  ts.fraction = 99;
  CurrentTimestamp(ts, [] { return plat::LocalTime{2023, 12, 24, 18, 5, 59, 987}; });
  EXPECT_EQ(ts.year, 2023);
  EXPECT_EQ(ts.month, 12);
  EXPECT_EQ(ts.day, 24);
  EXPECT_EQ(ts.hour, 18);
  EXPECT_EQ(ts.minute, 5);
  EXPECT_EQ(ts.second, 59);
  EXPECT_EQ(ts.fraction, 0u);
}

TEST(Timestamps, FormatTimestampUsesTheShortDateAndTimeWithoutSeconds) {
  setenv("LC_ALL", "C", 1);  // read at the first formatting
  // The test process runs in the "C" locale: %m/%d/%y and %H:%M.
  const SQL_TIMESTAMP_STRUCT ts{2024, 1, 31, 9, 7, 45, 0};
  VantorString text;
  EXPECT_EQ(FormatTimestamp(ts, text, true, true), 1);
  EXPECT_EQ(text.Text(), u"01/31/24 09:07");
  EXPECT_EQ(FormatTimestamp(ts, text, true, false), 1);
  EXPECT_EQ(text.Text(), u"01/31/24");
  EXPECT_EQ(FormatTimestamp(ts, text, false, true), 1);
  EXPECT_EQ(text.Text(), u"09:07");

  const SQL_TIMESTAMP_STRUCT bad_date{2023, 2, 29, 9, 7, 45, 0};
  const SQL_TIMESTAMP_STRUCT bad_time{2024, 2, 29, 24, 0, 0, 0};
  EXPECT_EQ(FormatTimestamp(bad_date, text, true, true), 0);
  EXPECT_EQ(FormatTimestamp(bad_time, text, true, true), 0);
  EXPECT_EQ(FormatTimestamp(bad_time, text, true, false), 1);
}

}  // namespace
