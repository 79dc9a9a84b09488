// The update session against three databases through the real driver manager:
// the stand-in (SQL Server's behaviour, with the transcript showing what was
// sent), the SQLite ODBC driver and FreeTDS aimed at a closed port.
#include "db/UpdateSession.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "platform/Text.h"
#include "tests/support/Installation.h"

using namespace testing_support;

namespace {

std::string Utf8(const char16_t* text) { return plat::ToUtf8(text); }

class UpdateSessionOnStandin : public ::testing::Test {
 protected:
  void SetUp() override {
    install.scenario().Setup(
        "create table agents (AgentID int identity(1,1) primary key, Name nvarchar(200) null, Email nvarchar(80) null)");
    for (int i = 1; i <= 12; ++i) {
      install.scenario().Setup("insert into agents (Name) values ('agent " + std::to_string(i) + "')");
    }
  }
  std::int16_t Connect() { return session.Connect(plat::FromUtf8(install.ConnectionString())); }
  Installation install;
  UpdateSession session;
};

TEST_F(UpdateSessionOnStandin, ConnectsAsOdbc2ApplicationWithReadOnlyHint) {
  ASSERT_EQ(0, Connect()) << Utf8(session.MessageText);
  session.Disconnect();
  auto connects = install.transcript().Events("connect");
  ASSERT_EQ(1u, connects.size());
  EXPECT_EQ("2", connects[0].Field("odbc"));
  EXPECT_EQ("read-only", connects[0].Field("access-mode"));
  EXPECT_EQ("0", connects[0].Field("rc"));
}

TEST_F(UpdateSessionOnStandin, QueryValueReadsFirstColumnAsText) {
  ASSERT_EQ(0, Connect());
  char16_t out[80] = u"unchanged";
  EXPECT_EQ(0, session.QueryValue(u"select count(*) from agents", out));
  EXPECT_EQ(u"12", std::u16string(out));
  EXPECT_EQ(0, session.QueryValue(u"select Email from agents where AgentID = 3", out));
  EXPECT_EQ(u"", std::u16string(out)) << "NULL gives an empty text";
  // a value longer than the buffer is cut to 79 characters
  std::u16string long_name(100, u'x');
  ASSERT_EQ(0, session.Execute(u"update agents set Name = '" + long_name + u"' where AgentID = 1"));
  EXPECT_EQ(0, session.QueryValue(u"select Name from agents where AgentID = 1", out));
  EXPECT_EQ(std::u16string(79, u'x'), std::u16string(out));
  session.Disconnect();
}

TEST_F(UpdateSessionOnStandin, QueryValueWithoutRowReturnsNoDataAndLeavesOutAlone) {
  ASSERT_EQ(0, Connect());
  char16_t out[80] = u"before";
  EXPECT_EQ(100, session.QueryValue(u"select Name from agents where AgentID = 99", out));
  EXPECT_EQ(u"before", std::u16string(out));
  session.Disconnect();
}

TEST_F(UpdateSessionOnStandin, FailingQueryReturnsTheFailedFetchAndKeepsTheServersReason) {
  ASSERT_EQ(0, Connect());
  char16_t out[80] = u"before";
  std::int16_t rc = session.QueryValue(u"select Name from nosuchtable", out);
  // the execution failed with 208; the driver manager refuses the fetch that
  // follows, whose code is returned, but the diagnostic fields keep the
  // server's reason, not the driver manager's "Function sequence error"
  EXPECT_EQ(SQL_ERROR, rc);
  EXPECT_EQ(u"before", std::u16string(out));
  EXPECT_EQ(u"S0002", std::u16string(session.SqlState));
  EXPECT_EQ(208, session.NativeError);
  EXPECT_EQ("[Stand-in][SQL Server]Invalid object name 'nosuchtable'.", Utf8(session.MessageText));
  session.Disconnect();
}

TEST_F(UpdateSessionOnStandin, UpdateMatchingNoRowSucceedsUnderOdbc2) {
  ASSERT_EQ(0, Connect());
  EXPECT_EQ(0, session.Execute(u"update agents set Name = 'x' where AgentID = 999"));
  EXPECT_EQ(0, session.Execute(u"delete from agents where AgentID = 999"));
  session.Disconnect();
}

TEST_F(UpdateSessionOnStandin, ErrorFillsDiagnosticFieldsWhichStayAfterSuccess) {
  ASSERT_EQ(0, Connect());
  EXPECT_EQ(-1, session.Execute(u"update agents set Name = 'x' where"));
  // the driver manager of an ODBC 2 application reports 42000 as 37000
  EXPECT_EQ(u"37000", std::u16string(session.SqlState));
  EXPECT_EQ(156, session.NativeError);
  EXPECT_EQ("[Stand-in][SQL Server]Incorrect syntax near the keyword 'where'.", Utf8(session.MessageText));
  EXPECT_EQ(static_cast<int>(plat::WideLength(session.MessageText)), session.MessageLength);
  EXPECT_EQ(0, session.Execute(u"update agents set Name = 'x' where AgentID = 1"));
  EXPECT_EQ(156, session.NativeError) << "a success leaves the last failure in place";
  session.Disconnect();
}

TEST_F(UpdateSessionOnStandin, BatchFailsWhenALaterStatementFails) {
  ASSERT_EQ(0, Connect());
  std::int16_t rc = session.Execute(
      u"insert into agents (Name) values ('thirteen') insert into nosuch (a) values (1) "
      u"update agents set Name = 'x' where AgentID = 2");
  EXPECT_EQ(-1, rc);
  EXPECT_EQ(208, session.NativeError);
  EXPECT_EQ("[Stand-in][SQL Server]Invalid object name 'nosuch'.", Utf8(session.MessageText));
  EXPECT_EQ(std::vector<std::int32_t>{208}, session.BatchNativeErrors);
  session.Disconnect();
  auto execs = install.transcript().Execs(1);
  ASSERT_EQ(1u, execs.size());
  ASSERT_EQ(2u, execs[0].results.size()) << "a missing object ends the batch";
  EXPECT_EQ(0, execs[0].results[0].IntField("rc"));
  EXPECT_EQ(208, execs[0].results[1].IntField("native"));
  EXPECT_EQ("13", install.data()->Value("select count(*) from agents"));
}

TEST_F(UpdateSessionOnStandin, ToleratedErrorIsToleratedOnlyWhenItIsTheOnlyKindInTheBatch) {
  install.scenario().Setup("create index IX_agents_Name on agents (Name)");
  ASSERT_EQ(0, Connect());
  EXPECT_EQ(-1, session.Execute(u"alter table agents add Phone nvarchar(20) null "
                                u"create index IX_agents_Name on agents (Name) create index IX_agents_Email on agents (Email)"));
  EXPECT_EQ(1913, session.NativeError);
  EXPECT_EQ(
      "[Stand-in][SQL Server]The operation failed because an index or statistics with name 'IX_agents_Name' "
      "already exists on table 'agents'.",
      Utf8(session.MessageText));
  EXPECT_TRUE(session.FailedOnlyWith(1913));
  EXPECT_TRUE(install.data()->Value("select count(*) from sqlite_master where name = 'agents.IX_agents_Email'") == "1")
      << "the statement after a tolerated error still ran";

  EXPECT_EQ(-1, session.Execute(u"update agents set Phone = '1' where AgentID = 1 "
                                u"create index IX_agents_Name on agents (Name) alter table agents add Name nvarchar(5)"));
  EXPECT_EQ(1913, session.NativeError) << "the first failure is described";
  EXPECT_EQ((std::vector<std::int32_t>{1913, 2705}), session.BatchNativeErrors);
  EXPECT_FALSE(session.FailedOnlyWith(1913));
  EXPECT_FALSE(session.FailedOnlyWith(2705));
  session.Disconnect();
}

// When the first statement of a batch fails, the driver manager puts the
// statement back into its initial state and answers SQLMoreResults itself with
// SQL_NO_DATA: the outcomes after it cannot be read through unixODBC.
TEST_F(UpdateSessionOnStandin, DriverManagerHidesResultsAfterAFailingFirstStatement) {
  install.scenario().Setup("create index IX_agents_Name on agents (Name)");
  ASSERT_EQ(0, Connect());
  EXPECT_EQ(-1, session.Execute(u"create index IX_agents_Name on agents (Name) alter table agents add Name nvarchar(5)"));
  EXPECT_EQ(std::vector<std::int32_t>{1913}, session.BatchNativeErrors);
  session.Disconnect();
  auto execs = install.transcript().Execs(1);
  ASSERT_EQ(1u, execs.size());
  ASSERT_EQ(2u, execs[0].results.size()) << "the server ran both statements";
  EXPECT_EQ(2705, execs[0].results[1].IntField("native"));
}

TEST_F(UpdateSessionOnStandin, TranscriptShowsStatementsInsideOneTransaction) {
  ASSERT_EQ(0, Connect());
  ASSERT_EQ(0, session.Execute(u"begin transaction"));
  ASSERT_EQ(0, session.Execute(u"update agents set Name = 'a' where AgentID = 1"));
  char16_t out[80] = {};
  ASSERT_EQ(0, session.QueryValue(u"select @@TRANCOUNT", out));
  EXPECT_EQ(u"1", std::u16string(out));
  ASSERT_EQ(0, session.Execute(u"rollback transaction"));
  session.Disconnect();
  auto log = install.transcript();
  EXPECT_TRUE(log.InsideOneTransaction(1, {"begin transaction", "update agents set Name = 'a' where AgentID = 1",
                                           "select @@TRANCOUNT"}));
  EXPECT_FALSE(log.InsideOneTransaction(1, {"begin transaction", "rollback transaction"}));
  EXPECT_EQ("agent 1", install.data()->Value("select Name from agents where AgentID = 1"));
}

TEST_F(UpdateSessionOnStandin, ConnectFailureFillsDiagnosticFromConnection) {
  install.scenario().FailConnect("1", "08001", 17, "SQL Server does not exist or access denied.");
  EXPECT_EQ(-1, Connect());
  EXPECT_EQ(u"08001", std::u16string(session.SqlState));
  EXPECT_EQ(17, session.NativeError);
  EXPECT_EQ("[Stand-in][SQL Server]SQL Server does not exist or access denied.", Utf8(session.MessageText));
  // the next attempt on the same object succeeds
  EXPECT_EQ(0, Connect());
  session.Disconnect();
}

TEST_F(UpdateSessionOnStandin, DisconnectTwiceIsHarmless) {
  ASSERT_EQ(0, Connect());
  session.Disconnect();
  session.Disconnect();
  EXPECT_EQ(nullptr, session.Connection);
  EXPECT_EQ(nullptr, session.Environment);
  UpdateSession never_connected;
  never_connected.Disconnect();
  EXPECT_EQ(1u, install.transcript().Events("disconnect").size());
}

// ----- the SQLite ODBC driver: a real third-party driver -----

class UpdateSessionOnSqliteOdbc : public ::testing::Test {
 protected:
  void SetUp() override {
    SqliteData db(dir / "agents.db");
    db.Exec("create table agents (AgentID integer primary key, Name text)");
    for (int i = 1; i <= 12; ++i) db.Exec("insert into agents (Name) values ('agent " + std::to_string(i) + "')");
  }
  std::u16string ConnectionString() {
    return plat::FromUtf8(std::string("DRIVER=") + QUILLET_SQLITE_ODBC_DRIVER + ";Database=" + (dir / "agents.db"));
  }
  TempDir dir;
  UpdateSession session;
};

TEST_F(UpdateSessionOnSqliteOdbc, CountsUpdatesAndReportsErrors) {
  ASSERT_EQ(0, session.Connect(ConnectionString())) << Utf8(session.MessageText);
  char16_t out[80] = {};
  EXPECT_EQ(0, session.QueryValue(u"select count(*) from agents", out));
  EXPECT_EQ(u"12", std::u16string(out));
  EXPECT_EQ(0, session.Execute(u"update agents set Name = 'x' where AgentID = 999"));
  EXPECT_EQ(-1, session.Execute(u"selec * from agents"));
  EXPECT_EQ(5u, plat::WideLength(session.SqlState));
  EXPECT_NE(0, session.NativeError);
  EXPECT_NE(std::string::npos, Utf8(session.MessageText).find("syntax error")) << Utf8(session.MessageText);
  session.Disconnect();
}

// ----- FreeTDS, the real SQL Server driver, aimed at a closed port -----

int ClosedLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);  // bound but never listening: the port refuses connections
  return ntohs(a.sin_port);
}

TEST(UpdateSessionOnFreeTds, ConnectToClosedPortFailsWithTheDriversDiagnostic) {
  UpdateSession session;
  std::string cs = std::string("DRIVER=") + QUILLET_FREETDS_DRIVER + ";SERVER=127.0.0.1;PORT=" +
                   std::to_string(ClosedLoopbackPort()) + ";DATABASE=Tessaly;UID=u;PWD=p;TDS_Version=7.4;LoginTimeout=5";
  auto start = std::chrono::steady_clock::now();
  std::int16_t rc = session.Connect(plat::FromUtf8(cs));
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(-1, rc);
  // FreeTDS's first record (its HY000, which the driver manager of an ODBC 2
  // application reports as S1000); the second would be 08S01 native 20009
  EXPECT_EQ(u"S1000", std::u16string(session.SqlState)) << Utf8(session.MessageText);
  EXPECT_EQ("[FreeTDS][SQL Server]Unable to connect to data source", Utf8(session.MessageText));
  EXPECT_LT(elapsed, std::chrono::seconds(10));
  session.Disconnect();
}

}  // namespace
