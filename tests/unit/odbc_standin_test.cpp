// The shared connection and statement object against the SQL Server stand-in:
// long text from a driver that does not report the total length, the identity
// of this connection's last insert, and the connection attempts as the server
// answers them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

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
  ASSERT_TRUE(UpdateSession::Succeeded(session.Connect(connection_)));
  ASSERT_TRUE(UpdateSession::Succeeded(session.Execute(u"insert into Notes (Body) values ('other')")));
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
