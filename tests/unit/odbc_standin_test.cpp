// The shared connection and statement object against the SQL Server stand-in:
// long text from a driver that does not report the total length, the identity
// of this connection's last insert, and the connection attempts as the server
// answers them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "db/UpdateSession.h"
#include "platform/ProtectionKey.h"
#include "platform/Text.h"
#include "sharedlib/CODBCConn.h"
#include "sharedlib/CODBCQuery.h"
#include "tests/support/Installation.h"

using namespace testing_support;

namespace {

class StandinQuery : public ::testing::Test {
 protected:
  void SetUp() override {
    install_.scenario().Setup(
        "create table Notes (NoteID int identity(1,1) primary key, Body ntext null)");
  }
  // Connects the shared connection with the scenario's connection string.
  void Connect() {
    connection_ = plat::FromUtf8(install_.ConnectionString());
    conn_.Connect(connection_.c_str());
    query_ = std::make_unique<CODBCQuery>(&conn_, false);
  }
  int Insert(const char16_t* body) {
    query_->Reset();
    query_->BindLongTextParameter(body, std::char_traits<char16_t>::length(body) * 2);
    return query_->ExecuteDirect(u"insert into Notes (Body) values (?)");
  }

  Installation install_;
  std::u16string connection_;
  CODBCConn conn_;
  std::unique_ptr<CODBCQuery> query_;
};

TEST_F(StandinQuery, LongTextWithoutTotalLengthGrowsByPieces) {
  install_.scenario().NoTotal();
  Connect();
  std::u16string body;
  for (int i = 0; i < 5000; ++i) body.push_back(static_cast<char16_t>(u'A' + i % 26));
  ASSERT_EQ(Insert(body.c_str()), 0);

  query_->Reset();
  ASSERT_EQ(query_->ExecuteDirect(u"select Body from Notes"), 0);
  ASSERT_EQ(query_->Fetch(), 0);
  void* buffer = nullptr;
  SQLLEN size = 0, indicator = 0;
  EXPECT_EQ(query_->GetData(SQL_C_WCHAR, &buffer, &size, &indicator), SQL_SUCCESS);
  EXPECT_EQ(std::u16string(static_cast<char16_t*>(buffer)), body);
  // 1024 bytes, then 1024 more at a time until text and terminator fit.
  EXPECT_EQ(size % 1024, 0);
  EXPECT_GE(size, 10002);
  EXPECT_LT(size, 10002 + 1024);
  std::free(buffer);
}

TEST_F(StandinQuery, LastInsertIdBelongsToThisConnection) {
  Connect();
  ASSERT_EQ(Insert(u"first"), 0);
  EXPECT_EQ(query_->GetLastInsertID(), 1);

  // An insert through the update session happens on another connection.
  UpdateSession session;
  ASSERT_TRUE(plat::Succeeded(session.Connect(connection_)));
  ASSERT_TRUE(plat::Succeeded(session.Execute(u"insert into Notes (Body) values ('other')")));
  EXPECT_EQ(query_->GetLastInsertID(), 1);
  session.Disconnect();

  ASSERT_EQ(Insert(u"third"), 0);
  EXPECT_EQ(query_->GetLastInsertID(), 3);
}

TEST_F(StandinQuery, LastInsertIdWithoutAnyInsertIsAnError) {
  Connect();
  try {
    query_->GetLastInsertID();
    FAIL() << "no error";
  } catch (const ODBCError_t& e) {
    EXPECT_EQ(e.Code, 513);
  }
}

// SQL Server's driver sends a call with parameters bound through
// sp_executesql, and a SET IDENTITY_INSERT inside it ends with that call.
TEST_F(StandinQuery, IdentityInsertOfAParameterisedCallEndsWithTheCall) {
  Connect();
  std::int32_t id = 5;
  auto insert_with_key = [&]() {
    query_->Reset();
    query_->BindIntegerParameter(&id);
    query_->ExecuteDirect(u"insert into Notes (NoteID, Body) values (?, 'kept')");
  };

  query_->Reset();
  query_->BindIntegerParameter(&id);  // bound, though the statement has no marker
  ASSERT_EQ(query_->ExecuteDirect(u"SET IDENTITY_INSERT Notes ON"), 0);
  try {
    insert_with_key();
    FAIL() << "inserted an explicit key";
  } catch (const ODBCError_t& e) {
    EXPECT_EQ(e.NativeError, 544);
  }

  // Sent without parameters, the setting stays for the connection.
  query_->Reset();
  ASSERT_EQ(query_->ExecuteDirect(u"SET IDENTITY_INSERT Notes ON"), 0);
  insert_with_key();
  // Within one parameterised batch it holds to the batch's end.
  id = 6;
  query_->Reset();
  query_->BindIntegerParameter(&id);
  ASSERT_EQ(query_->ExecuteDirect(u"SET IDENTITY_INSERT Notes OFF SET IDENTITY_INSERT Notes ON "
                                  u"insert into Notes (NoteID, Body) values (?, 'batch')"),
            0);
  query_->Reset();
  ASSERT_EQ(query_->ExecuteDirect(u"SET IDENTITY_INSERT Notes OFF"), 0);
  EXPECT_EQ(install_.data()->Value("select group_concat(NoteID || Body) from Notes"), "5kept,6batch");
}

// A tinyint holds 0 to 255: the statement object's tiny numbers reach the
// server as those numbers (unsigned) and read back as they are, and a literal
// outside the range is refused as SQL Server refuses it.
TEST_F(StandinQuery, TinyNumbersFromZeroTo255AndLiteralsOutsideTheRange) {
  install_.scenario().Setup("create table Levels (LevelID int identity(1,1) primary key, Level tinyint null)");
  Connect();
  const int values[] = {0, 127, 128, 255};
  for (int value : values) {
    std::uint8_t level = static_cast<std::uint8_t>(value);
    query_->Reset();
    query_->BindTinyNumberParameter(&level);
    ASSERT_EQ(query_->ExecuteDirect(u"insert into Levels (Level) values (?)"), 0);
  }
  const auto data = install_.data();
  EXPECT_EQ(data->Value("select group_concat(Level) from Levels"), "0,127,128,255");
  for (const auto& call : install_.transcript().Execs()) {
    if (call.text.rfind("insert", 0) != 0) continue;
    ASSERT_EQ(call.params.size(), 1u);
    EXPECT_EQ(call.params[0].Field("c-type"), "-28");  // SQL_C_UTINYINT
    EXPECT_EQ(call.params[0].Field("sql-type"), "-6");
  }
  std::uint8_t read = 0;
  SQLLEN indicator = 0;
  query_->Reset();
  query_->BindTinyNumberColumn(&read, &indicator);
  ASSERT_EQ(query_->ExecuteDirect(u"select Level from Levels order by LevelID"), 0);
  for (int value : values) {
    ASSERT_EQ(query_->Fetch(), 0);
    EXPECT_EQ(read, value);
  }
  EXPECT_EQ(query_->Fetch(), 1);

  struct Case {
    const char16_t* statement;
    const char* value;
  } refused[] = {
      {u"insert into Levels (Level) values (256)", "256"},
      {u"insert into Levels (Level) values (-1)", "-1"},
      {u"insert into Levels values (256)", "256"},
      {u"insert into dbo.[Levels] ([Level]) values (7), (-1)", "-1"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(plat::ToUtf8(c.statement));
    query_->Reset();
    try {
      query_->ExecuteDirect(c.statement);
      ADD_FAILURE() << "accepted";
    } catch (const ODBCError_t& e) {
      EXPECT_EQ(std::u16string(e.State), u"22003");
      EXPECT_EQ(e.NativeError, 220);
      EXPECT_EQ(plat::ToUtf8(e.Message), std::string("[Stand-in][SQL Server]Arithmetic overflow error for data "
                                                     "type tinyint, value = ") + c.value + ".");
    }
  }
  EXPECT_EQ(data->Value("select count(*) from Levels"), "4");
  query_->Reset();
  ASSERT_EQ(query_->ExecuteDirect(u"insert into Levels (Level) values (255) insert into Levels values (0)"), 0);
  EXPECT_EQ(data->Value("select group_concat(Level) from Levels where LevelID > 4"), "255,0");
}

// Microsoft's drivers check every parameter against what it was bound with
// when the statement executes, and refuse it before anything reaches the
// server: a fraction finer than the decimal digits (22008), no valid date
// (22007), a text longer than its column size (22001, in code-page bytes for
// the character types, in UTF-16 units for the national ones), a number
// outside its SQL type (22003).
TEST_F(StandinQuery, TheDriverRefusesAParameterThatDoesNotFitItsBinding) {
  install_.scenario().Setup("create table Sink (V ntext null)");
  Connect();
  auto at = [](SQLUINTEGER fraction, SQLUSMALLINT month = 5, SQLUSMALLINT day = 6, SQLSMALLINT year = 2008) {
    return SQL_TIMESTAMP_STRUCT{year, month, day, 7, 8, 9, fraction};
  };
  struct Case {
    const char* what;
    SQLSMALLINT c_type, sql_type;
    SQLULEN size;
    SQLSMALLINT digits;
    SQL_TIMESTAMP_STRUCT time;
    std::u16string text;
    std::int64_t number;
    const char* state;  // empty: sent
  };
  const Case cases[] = {
      {"milliseconds bound as 19/0", SQL_C_TIMESTAMP, SQL_TYPE_TIMESTAMP, 19, 0, at(3000000), {}, 0, "22008"},
      {"whole seconds bound as 19/0", SQL_C_TIMESTAMP, SQL_TYPE_TIMESTAMP, 19, 0, at(0), {}, 0, ""},
      {"milliseconds bound as 23/3", SQL_C_TIMESTAMP, SQL_TYPE_TIMESTAMP, 23, 3, at(997000000), {}, 0, ""},
      {"a finer fraction bound as 23/3", SQL_C_TIMESTAMP, SQL_TYPE_TIMESTAMP, 23, 3, at(3333333), {}, 0, "22008"},
      {"100 ns bound as 27/7", SQL_C_TIMESTAMP, SQL_TYPE_TIMESTAMP, 27, 7, at(3333300), {}, 0, ""},
      {"nanoseconds bound as 27/7", SQL_C_TIMESTAMP, SQL_TYPE_TIMESTAMP, 27, 7, at(3333333), {}, 0, "22008"},
      {"a 13th month", SQL_C_TIMESTAMP, SQL_TYPE_TIMESTAMP, 23, 3, at(0, 13), {}, 0, "22007"},
      {"29 February 2009", SQL_C_TIMESTAMP, SQL_TYPE_TIMESTAMP, 23, 3, at(0, 2, 29, 2009), {}, 0, "22007"},
      {"six characters as varchar(5)", SQL_C_WCHAR, SQL_VARCHAR, 5, 0, {}, u"abcdef", 0, "22001"},
      {"five characters as varchar(5), one of them not ASCII", SQL_C_WCHAR, SQL_VARCHAR, 5, 0, {}, u"\u00e4bcde", 0,
       ""},
      {"four characters as text of size 3", SQL_C_WCHAR, SQL_LONGVARCHAR, 3, 0, {}, u"abcd", 0, "22001"},
      {"a surrogate pair as nvarchar(2)", SQL_C_WCHAR, SQL_WVARCHAR, 2, 0, {}, u"\U0001F600", 0, ""},
      {"a surrogate pair and a letter as nvarchar(2)", SQL_C_WCHAR, SQL_WVARCHAR, 2, 0, {}, u"\U0001F600a", 0,
       "22001"},
      {"256 as tinyint", SQL_C_LONG, SQL_TINYINT, 3, 0, {}, {}, 256, "22003"},
      {"-1 as tinyint", SQL_C_LONG, SQL_TINYINT, 3, 0, {}, {}, -1, "22003"},
      {"255 as tinyint", SQL_C_LONG, SQL_TINYINT, 3, 0, {}, {}, 255, ""},
      {"40000 as smallint", SQL_C_LONG, SQL_SMALLINT, 5, 0, {}, {}, 40000, "22003"},
      {"2 as bit", SQL_C_LONG, SQL_BIT, 1, 0, {}, {}, 2, "22003"},
      {"3000000000 as int", SQL_C_SBIGINT, SQL_INTEGER, 10, 0, {}, {}, 3000000000LL, "22003"},
      {"the lowest int", SQL_C_SBIGINT, SQL_INTEGER, 10, 0, {}, {}, -2147483648LL, ""},
  };
  int sent = 0, refused = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SQL_TIMESTAMP_STRUCT time = c.time;
    std::u16string text = c.text;
    std::int32_t number32 = static_cast<std::int32_t>(c.number);
    std::int64_t number64 = c.number;
    SQLPOINTER value = c.c_type == SQL_C_TIMESTAMP ? static_cast<SQLPOINTER>(&time)
                       : c.c_type == SQL_C_WCHAR   ? static_cast<SQLPOINTER>(text.data())
                       : c.c_type == SQL_C_LONG    ? static_cast<SQLPOINTER>(&number32)
                                                   : static_cast<SQLPOINTER>(&number64);
    query_->Reset();
    query_->BindParameter(c.c_type, c.sql_type, c.size, c.digits, value, 0, nullptr);
    try {
      query_->ExecuteDirect(u"insert into Sink (V) values (?)");
      EXPECT_EQ(std::string(c.state), "") << "sent";
      ++sent;
    } catch (const ODBCError_t& e) {
      EXPECT_EQ(plat::ToUtf8(e.State), c.state) << plat::ToUtf8(e.Message);
      ++refused;
    }
  }
  // What the driver refused never reached the server.
  EXPECT_EQ(install_.data()->Value("select count(*) from Sink"), std::to_string(sent));
  int inserts = 0;
  for (const auto& call : install_.transcript().Execs()) inserts += call.text.rfind("insert into Sink", 0) == 0;
  EXPECT_EQ(inserts, sent);
  EXPECT_EQ(static_cast<int>(install_.transcript().Events("refused").size()), refused);
}

// A timestamp parameter travels as datetime2. From compatibility level 130 on
// SQL Server compares a datetime column with it exactly, so that a stored
// .003, .537 or .997 (1/300 second ticks: .0033333..., .5366666...,
// .9966666...) equals no parameter of three decimal digits; below 130 the
// datetime compares by the milliseconds it shows. CAST(? AS datetime) compares
// as datetime on every level, and the vocabulary's binding cuts a finer
// fraction (a driver's .5366667) to milliseconds that round to the same tick.
TEST(StandinDatetime, ATimestampParameterMatchesADatetimeColumnAsTheCompatibilityLevelSays) {
  struct Level {
    int level;
    std::vector<std::string> plain;  // the stored milliseconds that `=?` finds
  };
  const std::vector<std::string> stored = {"000", "003", "537", "997", "010"};
  for (const Level& l : {Level{160, {"000", "010"}}, Level{130, {"000", "010"}},
                         Level{120, {"000", "003", "537", "997", "010"}},
                         Level{100, {"000", "003", "537", "997", "010"}}}) {
    SCOPED_TRACE(l.level);
    Installation install;
    install.scenario().CompatibilityLevel(l.level).Setup(
        "create table Stamps (StampID int identity(1,1) primary key, At datetime null)");
    for (const std::string& ms : stored)
      install.scenario().Setup("insert into Stamps (At) values ('2008-05-06 07:08:09." + ms + "')");
    CODBCConn conn;
    conn.Connect(plat::FromUtf8(install.ConnectionString()).c_str());
    CODBCQuery query(&conn, false);
    // The milliseconds of the rows the statement finds for a parameter.
    auto found = [&](const char16_t* statement, SQLUINTEGER fraction) {
      SQL_TIMESTAMP_STRUCT at{2008, 5, 6, 7, 8, 9, fraction};
      std::int32_t id = 0;
      SQLLEN indicator = 0;
      query.Reset();
      query.BindTimestampParameter(&at);
      query.BindIntegerColumn(&id, &indicator);
      query.ExecuteDirect(statement);
      std::vector<std::string> ms;
      while (query.Fetch() == 0) ms.push_back(stored[static_cast<std::size_t>(id - 1)]);
      return ms;
    };
    std::vector<std::string> plain, cast;
    for (const std::string& ms : stored) {
      const SQLUINTEGER fraction = static_cast<SQLUINTEGER>(std::stoul(ms)) * 1000000u;
      for (const std::string& hit : found(u"select StampID from Stamps where At=?", fraction)) plain.push_back(hit);
      for (const std::string& hit : found(u"select StampID from Stamps where At=CAST(? AS datetime)", fraction))
        cast.push_back(hit);
    }
    EXPECT_EQ(plain, l.plain);
    EXPECT_EQ(cast, stored);
    // .535 is no tick: as datetime it is .537; as datetime2 it is no stored value.
    EXPECT_TRUE(found(u"select StampID from Stamps where At=?", 535000000u).empty());
    EXPECT_EQ(found(u"select StampID from Stamps where At=CAST(? AS datetime)", 535000000u),
              (std::vector<std::string>{"537"}));
    // Another driver's reading of .537, finer than a millisecond.
    EXPECT_EQ(found(u"select StampID from Stamps where At=CAST(? AS datetime)", 536666667u),
              (std::vector<std::string>{"537"}));
  }
}

class StandinConnect : public ::testing::Test {
 protected:
  void SetUp() override {
    install_.scenario().Setup("create table T (A int)");
  }
  // The product key naming the scenario, protected as the product keeps it.
  void Registry() {
    install_.registry().SetString("DBLogin", install_.ConnectionString()).SetString("DBType", "MSSQL");
    install_.WriteFiles();
    for (const auto& [name, value] : install_.Environment()) setenv(name.c_str(), value.c_str(), 1);
    conn_.SetPause([this](std::uint32_t ms) { pauses_.push_back(ms); });
  }
  void TearDown() override {
    for (const auto& [name, value] : install_.Environment()) unsetenv(name.c_str());
  }

  Installation install_;
  CODBCConn conn_;
  std::vector<std::uint32_t> pauses_;
};

TEST_F(StandinConnect, ServerThatAcceptsTheThirdAttempt) {
  install_.scenario().FailConnect("1-2", "08001", 17, "SQL Server does not exist or access denied.");
  Registry();
  conn_.Connect();
  EXPECT_NE(conn_.ConnectionHandle(), nullptr);
  EXPECT_EQ(pauses_, (std::vector<std::uint32_t>{5000, 5000}));
  const auto attempts = install_.transcript().Events("connect");
  ASSERT_EQ(attempts.size(), 3u);
  EXPECT_EQ(attempts[2].Field("rc"), "0");
  EXPECT_EQ(attempts[2].Field("odbc"), "3");
  EXPECT_EQ(attempts[2].Field("access-mode"), "read-only");
}

TEST_F(StandinConnect, ServerThatNeverAcceptsReportsTheLastAttempt) {
  install_.scenario()
      .FailConnect("1-3", "08001", 17, "SQL Server does not exist or access denied.")
      .FailConnect("4", "28000", 18456, "Login failed for user 'tessaly'.");
  Registry();
  try {
    conn_.Connect();
    FAIL() << "connected";
  } catch (const ODBCError_t& e) {
    EXPECT_EQ(e.Code, 512);
    EXPECT_EQ(std::u16string(e.State), u"28000");
    EXPECT_EQ(e.NativeError, 18456);
    EXPECT_EQ(plat::ToUtf8(e.Message), "[Stand-in][SQL Server]Login failed for user 'tessaly'.");
  }
  EXPECT_EQ(pauses_, (std::vector<std::uint32_t>{5000, 5000, 5000}));
  EXPECT_EQ(install_.transcript().Events("connect").size(), 4u);
}

}  // namespace
