// The stand-in driver as an ODBC 3 application (the shared connection) sees it
// through the driver manager: rules, fault sweeps, batches, the T-SQL forms it
// translates, cursors, identity insert, the lock check between connections,
// long data and the transcript.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include "tests/support/Installation.h"
#include "tests/support/OdbcClient.h"

using namespace testing_support;

namespace {

class Standin : public ::testing::Test {
 protected:
  void SetUp() override {
    install.scenario().Setup(
        "create table [Agents] ([AgentID] int identity(1,1) not null, [Name] nvarchar(50) null, "
        "[Notes] ntext null, constraint [PK_Agents] primary key clustered ([AgentID]) on [PRIMARY]) on [PRIMARY]");
    install.scenario().Setup(
        "insert into Agents (Name) values (N'Ann') insert into Agents (Name) values (N'Bob') "
        "insert into Agents (Name) values (N'Cy')");
  }
  std::string cs() { return install.ConnectionString(); }
  Installation install;
};

TEST_F(Standin, NoRowUpdateIsNoDataForOdbc3AndSuccessForOdbc2) {
  OdbcClient v3(3), v2(2);
  ASSERT_TRUE(v3.Connect(cs()).ok());
  ASSERT_TRUE(v2.Connect(cs()).ok());
  EXPECT_EQ(SQL_NO_DATA, v3.Exec("update Agents set Name = 'x' where AgentID = 99").rc);
  EXPECT_EQ(SQL_NO_DATA, v3.Exec("delete from Agents where AgentID = 99").rc);
  EXPECT_EQ(SQL_SUCCESS, v2.Exec("update Agents set Name = 'x' where AgentID = 99").rc);
  OdbcOutcome one = v3.Exec("update Agents set Name = 'Ann' where AgentID = 1");
  EXPECT_EQ(SQL_SUCCESS, one.rc);
  EXPECT_EQ(1, one.row_count);
}

TEST_F(Standin, RulesAnswerBeforeTheData) {
  install.scenario()
      .Rule("match = exact \"select Name from Agents where AgentID = 1\"\nanswer = rows\n"
            "columns = Name text, Code int\nrow = \"Zed\", 7\nrow = NULL, NULL")
      .Rule("match = prefix \"insert into Audit\"\nanswer = count 4")
      .Rule("match = regex \"^drop table [A-Za-z]+$\"\nanswer = error 42000 3701 \"Cannot drop it.\"")
      .Rule("match = exact \"select 1\"\ncall = 2\nanswer = no-data")
      .Rule("match = exact \"select 2\"\ncalls = 2-\nanswer = error 42000 50000 \"from the second call on\"")
      .Rule("match = exact \"select 3\"\nconnection = 2\nanswer = count 9");
  OdbcClient one, two;
  ASSERT_TRUE(one.Connect(cs()).ok());
  ASSERT_TRUE(two.Connect(cs()).ok());

  OdbcOutcome rows = one.Exec("select Name from Agents where AgentID = 1");
  ASSERT_EQ(2u, rows.rows.size());
  EXPECT_EQ("Zed", rows.rows[0][0]);
  EXPECT_EQ("7", rows.rows[0][1]);
  EXPECT_FALSE(rows.rows[1][0].has_value());
  EXPECT_EQ(4, one.Exec("insert into Audit values (1)").row_count);
  OdbcOutcome err = one.Exec("drop table Agents");
  EXPECT_EQ(SQL_ERROR, err.rc);
  EXPECT_EQ("42000", err.state);
  EXPECT_EQ(3701, err.native);
  EXPECT_EQ("[Stand-in][SQL Server]Cannot drop it.", err.message);
  EXPECT_EQ("3", one.Value("select count(*) from Agents")) << "the rule answered; the table is still there";

  EXPECT_EQ(SQL_SUCCESS, one.Exec("select 1").rc);
  EXPECT_EQ(SQL_NO_DATA, one.Exec("select 1").rc);
  EXPECT_EQ(SQL_SUCCESS, one.Exec("select 1").rc);
  EXPECT_EQ(SQL_SUCCESS, one.Exec("select 2").rc);
  EXPECT_EQ(50000, one.Exec("select 2").native);
  EXPECT_EQ(50000, two.Exec("select 2").native);
  EXPECT_EQ(-1, one.Exec("select 3").row_count);
  EXPECT_EQ(9, two.Exec("select 3").row_count);

  auto execs = install.transcript().Execs(1);
  ASSERT_FALSE(execs.empty());
  EXPECT_EQ("rule line ", execs[0].results[0].Field("note").substr(0, 10));
}

TEST_F(Standin, FaultSweepFailsTheNthStatementOfAConnection) {
  install.scenario().Rule("match = any\nconnection = 1\ncall = 3\nanswer = error 08S01 10054 \"[Stand-in]gone\"");
  OdbcClient c;
  ASSERT_TRUE(c.Connect(cs()).ok());
  EXPECT_TRUE(c.Exec("select 1").ok());
  // a batch counts each of its statements
  auto batch = c.ExecAll("update Agents set Name = 'A' where AgentID = 1 update Agents set Name = 'B' where AgentID = 2");
  ASSERT_EQ(2u, batch.size());
  EXPECT_TRUE(batch[0].ok());
  EXPECT_EQ(10054, batch[1].native);
  EXPECT_EQ("[Stand-in]gone", batch[1].message);
  EXPECT_TRUE(c.Exec("select 1").ok());
}

TEST_F(Standin, LostConnectionFailsEveryLaterCall) {
  install.scenario().Rule("match = prefix \"update\"\nanswer = lost-connection");
  OdbcClient c;
  ASSERT_TRUE(c.Connect(cs()).ok());
  ASSERT_TRUE(c.Exec("begin transaction").ok());
  ASSERT_TRUE(c.Exec("insert into Agents (Name) values ('Dee')").ok());
  OdbcOutcome lost = c.Exec("update Agents set Name = 'x'");
  EXPECT_EQ("08S01", lost.state);
  OdbcOutcome after = c.Exec("select 1");
  EXPECT_EQ("08S01", after.state);
  c.Disconnect();
  EXPECT_EQ("3", install.data()->Value("select count(*) from Agents")) << "the open transaction was rolled back";
  EXPECT_EQ(1u, install.transcript().Events("lost").size());
}

TEST_F(Standin, ErrorThatEndsTheTransactionRollsItBack) {
  install.scenario().Rule("match = prefix \"alter table\"\nanswer = error 42000 4922 \"ALTER TABLE failed.\"\nends-transaction = yes");
  OdbcClient c;
  ASSERT_TRUE(c.Connect(cs()).ok());
  ASSERT_TRUE(c.Exec("begin transaction").ok());
  ASSERT_TRUE(c.Exec("delete from Agents where AgentID = 2").ok());
  EXPECT_EQ(4922, c.Exec("alter table Agents add X int").native);
  EXPECT_EQ("0", c.Value("select @@TRANCOUNT"));
  EXPECT_EQ("3", c.Value("select count(*) from Agents"));
  EXPECT_EQ(3903, c.Exec("rollback transaction").native);
}

TEST_F(Standin, ConnectionAttemptsFollowTheScenario) {
  install.scenario().FailConnect("1-3", "08001", 17, "SQL Server does not exist or access denied.");
  OdbcClient c;
  for (int attempt = 1; attempt <= 3; ++attempt) {
    OdbcOutcome o = c.Connect(cs());
    EXPECT_EQ(SQL_ERROR, o.rc);
    EXPECT_EQ("08001", o.state);
    EXPECT_EQ(17, o.native);
    EXPECT_EQ("[Stand-in][SQL Server]SQL Server does not exist or access denied.", o.message);
  }
  EXPECT_TRUE(c.Connect(cs()).ok());
  auto connects = install.transcript().Events("connect");
  ASSERT_EQ(4u, connects.size());
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(1, connects[i].connection) << "retries on one handle are one connection";
    EXPECT_EQ(i + 1, connects[i].IntField("attempt"));
  }
  EXPECT_EQ(17, connects[0].IntField("native"));
  EXPECT_EQ("0", connects[3].Field("rc"));
}

TEST_F(Standin, BatchReportsEachStatementThroughMoreResults) {
  OdbcClient c;
  ASSERT_TRUE(c.Connect(cs()).ok());
  // The SET statements give no result of their own, as on SQL Server: the
  // results are the insert's count, the update's, the error, the rows.
  auto results = c.ExecAll(
      "SET IDENTITY_INSERT Agents ON insert into Agents (AgentID,Name) values (10,'Ten') "
      "SET IDENTITY_INSERT Agents OFF update Agents set Name = 'all' create table Agents (X int) "
      "select Name from Agents where AgentID = 10");
  ASSERT_EQ(4u, results.size());
  EXPECT_EQ(1, results[0].row_count);
  EXPECT_EQ(4, results[1].row_count);
  EXPECT_EQ(SQL_ERROR, results[2].rc);
  EXPECT_EQ("42S01", results[2].state);
  EXPECT_EQ(2714, results[2].native);
  EXPECT_EQ("[Stand-in][SQL Server]There is already an object named 'Agents' in the database.", results[2].message);
  ASSERT_EQ(1u, results[3].rows.size());
  EXPECT_EQ("all", results[3].rows[0][0]);
}

TEST_F(Standin, ErrorAfterStatementsWithoutResultIsTheFirstResult) {
  OdbcClient c;
  ASSERT_TRUE(c.Connect(cs()).ok());
  // The insert's failure reaches SQLExecDirect itself, not a later SQLMoreResults.
  OdbcOutcome failed = c.Exec(
      "SET IDENTITY_INSERT Agents ON insert into Agents (AgentID,Name) values (1,'Taken') "
      "SET IDENTITY_INSERT Agents OFF");
  EXPECT_EQ(SQL_ERROR, failed.rc);
  EXPECT_EQ(2627, failed.native);
  EXPECT_TRUE(c.Exec("SET IDENTITY_INSERT Agents ON SET IDENTITY_INSERT Agents OFF").ok());
}

// SQL Server compiles a batch before it runs any of it.
TEST_F(Standin, BatchThatDoesNotCompileRunsNothing) {
  OdbcClient c;
  ASSERT_TRUE(c.Connect(cs()).ok());
  struct Case {
    const char* batch;
    int native;
    const char* message;
  };
  const Case cases[] = {
      {"update Agents set Name = 'a' where AgentID = 1 update Agents set Name = 'b' where AgentID = = 2", 102,
       "Incorrect syntax near '='."},
      {"update Agents set Name = 'a' where AgentID = 1 update Agents set where", 156,
       "Incorrect syntax near the keyword 'where'."},
      // the column the first statement adds does not exist when the batch is compiled
      {"alter table Agents add Rank int null update Agents set Rank = 1 where AgentID = 1", 207,
       "Invalid column name 'Rank'."},
      {"update Agents set Name = 'a' where AgentID = 1 select [Nmae] from Agents", 207, "Invalid column name 'Nmae'."},
      {"update Agents set Name = 'a' where AgentID = 1 select @missing", 137,
       "Must declare the scalar variable \"@missing\"."},
  };
  for (const Case& k : cases) {
    auto results = c.ExecAll(k.batch);
    ASSERT_EQ(1u, results.size()) << k.batch;
    EXPECT_EQ(k.native, results[0].native) << k.batch;
    EXPECT_EQ(std::string("[Stand-in][SQL Server]") + k.message, results[0].message) << k.batch;
    EXPECT_EQ("Ann", c.Value("select Name from Agents where AgentID = 1")) << k.batch;
  }
  EXPECT_EQ("0", c.Value("select count(*) from information_schema.columns where column_name = 'Rank'"));

  // A missing table is found when its statement runs: the batch stops there.
  auto deferred = c.ExecAll("update Agents set Name = 'a' where AgentID = 1 select * from Missing "
                            "update Agents set Name = 'b' where AgentID = 2");
  ASSERT_EQ(2u, deferred.size());
  EXPECT_EQ(208, deferred[1].native);
  EXPECT_EQ("a", c.Value("select Name from Agents where AgentID = 1"));
  EXPECT_EQ("Bob", c.Value("select Name from Agents where AgentID = 2"));
  auto created = c.ExecAll("create table Fresh (A int) insert into Fresh (A) values (1) create index IX_A on Fresh (A)");
  ASSERT_EQ(1u, created.size()) << "only the INSERT is a result of its own";
  EXPECT_TRUE(created[0].ok()) << created[0].message;
  EXPECT_EQ(1, created[0].row_count);
}

// Sizes, conversions and bit as SQL Server's columns keep them.
TEST_F(Standin, ColumnsKeepTheirTypesAndSizes) {
  install.scenario().Setup(
      "create table Keys (KeyID int identity(1,1) primary key, Password varchar(10) null, Wide nvarchar(3) null, "
      "Flag bit null, Level int null, Seen datetime null, Code char(4) null) "
      "insert into Keys (Password) values ('secret')");
  OdbcClient c;
  ASSERT_TRUE(c.Connect(cs()).ok());
  // too long: the statement ends, the batch goes on
  auto longer = c.ExecAll(
      "update Keys set Level = 4 update Keys set Password = 'abcdefghijk' where KeyID = 1 update Keys set Level = 5");
  ASSERT_EQ(3u, longer.size());
  EXPECT_EQ(8152, longer[1].native);
  EXPECT_EQ("22001", longer[1].state);
  EXPECT_EQ("[Stand-in][SQL Server]String or binary data would be truncated.", longer[1].message);
  EXPECT_TRUE(longer[2].ok());
  EXPECT_EQ("secret", c.Value("select Password from Keys"));
  EXPECT_EQ(8152, c.Exec("insert into Keys (Wide) values (N'abcd')").native) << "nvarchar counts characters";
  // varchar counts a byte of code page 1252 per character, nvarchar UTF-16 units
  EXPECT_TRUE(c.Exec("update Keys set Password = 'K\xC3\xB6ln-K\xC3\xB6ln!', Wide = N'\xC3\xA9t\xC3\xA9'").ok());
  EXPECT_EQ(8152, c.Exec("update Keys set Wide = N'\xF0\x9F\x98\x80\xF0\x9F\x98\x80'").native)
      << "two characters outside the BMP are four units";
  ASSERT_TRUE(c.Exec("update Keys set Flag = 7, Code = 'ab'").ok());
  EXPECT_EQ("1", c.Value("select Flag from Keys"));
  EXPECT_EQ("ab  ", c.Value("select Code from Keys")) << "char is padded to its size";

  // a text that does not convert ends the batch and its transaction
  ASSERT_TRUE(c.Exec("begin transaction").ok());
  auto bad = c.ExecAll("update Keys set Level = 6 update Keys set Level = 'abc' update Keys set Level = 7");
  ASSERT_EQ(2u, bad.size());
  EXPECT_EQ(245, bad[1].native);
  EXPECT_EQ("[Stand-in][SQL Server]Conversion failed when converting the varchar value 'abc' to data type int.",
            bad[1].message);
  EXPECT_EQ("0", c.Value("select @@TRANCOUNT"));
  EXPECT_EQ("5", c.Value("select Level from Keys"));
  EXPECT_EQ(241, c.Exec("update Keys set Seen = 'yesterday'").native);
  EXPECT_TRUE(c.Exec("update Keys set Seen = '2024-02-29 13:45:00.123', Level = ' 12 '").ok());
  EXPECT_EQ("12", c.Value("select Level from Keys"));

  // the checks follow the table's columns as they change
  ASSERT_TRUE(c.Exec("alter table Keys drop column Code").ok());
  ASSERT_TRUE(c.Exec("alter table Keys add Note varchar(2) null").ok());
  EXPECT_EQ(8152, c.Exec("update Keys set Note = 'abc'").native);
  EXPECT_EQ(8152, c.Exec("update Keys set Password = 'abcdefghijk'").native);

  // + by data type precedence
  EXPECT_EQ("ab", c.Value("select 'a' + 'b'"));
  EXPECT_EQ("3", c.Value("select 1 + '2'"));
  EXPECT_EQ(245, c.Exec("select 'a' + 1").native);
  OdbcOutcome text = c.Exec("select Notes + 'x' from Agents");
  EXPECT_EQ(402, text.native);
  EXPECT_EQ("[Stand-in][SQL Server]The data types ntext and varchar are incompatible in the add operator.",
            text.message);
  EXPECT_EQ("K\xC3\xB6ln-K\xC3\xB6ln!/x", c.Value("select Password + '/' + 'x' from Keys"));
}

// The database's collation: case-insensitive, trailing blanks ignored by =.
TEST_F(Standin, CharacterColumnsCompareAsTheDatabaseCollationDoes) {
  install.scenario().Setup(
      "create table Methods (ID int identity(1,1) primary key, Description varchar(50) not null, "
      "Folded varchar(10) collate SQL_Latin1_General_CP1_CI_AI null, Exact varchar(10) collate Latin1_General_BIN null) "
      "create unique index IX_Description on Methods (Description) "
      "insert into Methods (Description, Folded, Exact) values ('external email ', 'Caf\xC3\xA9', 'Abc')");
  OdbcClient c;
  ASSERT_TRUE(c.Connect(cs()).ok());
  EXPECT_EQ("1", c.Value("select count(*) from Methods where Description = 'External Email'"));
  EXPECT_EQ("0", c.Value("select count(*) from Methods where Description like 'External Email  '"))
      << "LIKE does not pad";
  OdbcOutcome duplicate = c.Exec("insert into Methods (Description) values ('EXTERNAL EMAIL')");
  EXPECT_EQ(SQL_ERROR, duplicate.rc) << "the unique index compares under the collation";
  EXPECT_EQ("23000", duplicate.state);
  EXPECT_EQ("1", c.Value("select count(*) from Methods where Folded = 'CAFE'")) << "accent-insensitive";
  EXPECT_EQ("0", c.Value("select count(*) from Methods where Exact = 'abc'")) << "binary";
  EXPECT_EQ("1", c.Value("select count(*) from Methods where Exact = 'Abc  '")) << "= ignores trailing blanks";
}

// Variables live for their batch; sp_executesql runs a text as a batch of its own.
TEST_F(Standin, BatchVariablesAndTheTextsTheyRun) {
  OdbcClient c;
  ASSERT_TRUE(c.Connect(cs()).ok());
  auto last_value = [&](const std::string& batch) -> std::string {
    auto results = c.ExecAll(batch);
    if (results.empty() || results.back().rows.empty() || !results.back().rows[0][0]) return "(none)";
    return *results.back().rows[0][0];
  };
  EXPECT_EQ("5", last_value("declare @n int set @n = 4 select @n + 1"));
  EXPECT_EQ("Bo", last_value("declare @s varchar(2) set @s = (select Name from Agents where AgentID = 2) select @s"))
      << "an assignment to a variable keeps what fits";
  EXPECT_EQ(137, c.Exec("select @n").native) << "gone with its batch";
  auto run = c.ExecAll("declare @q nvarchar(max) set @q = N'update Agents set Name = ''Dan'' where AgentID = ' + "
                       "'3' exec sp_executesql @q");
  ASSERT_EQ(1u, run.size()) << "the UPDATE that sp_executesql runs is the batch's only result";
  EXPECT_TRUE(run[0].ok()) << run[0].message;
  EXPECT_EQ("Dan", c.Value("select Name from Agents where AgentID = 3"));
  EXPECT_EQ(SQL_ERROR, c.Exec("SET NOCOUNT ON").rc) << "an option the stand-in does not imitate";
  EXPECT_TRUE(c.Exec("SET XACT_ABORT OFF").ok());
}

TEST_F(Standin, IdentityInsertAndIdentityPerConnection) {
  OdbcClient one, two;
  ASSERT_TRUE(one.Connect(cs()).ok());
  ASSERT_TRUE(two.Connect(cs()).ok());
  EXPECT_EQ("NULL", one.Value("select @@identity"));
  OdbcOutcome refused = one.Exec("insert into Agents (AgentID, Name) values (20, 'Explicit')");
  EXPECT_EQ(544, refused.native);
  EXPECT_EQ("[Stand-in][SQL Server]Cannot insert explicit value for identity column in table 'Agents' when "
            "IDENTITY_INSERT is set to OFF.",
            refused.message);
  ASSERT_TRUE(one.Exec("SET IDENTITY_INSERT Agents ON").ok());
  ASSERT_TRUE(one.Exec("insert into Agents (AgentID, Name) values (20, 'Explicit')").ok());
  EXPECT_EQ(8101, one.Exec("insert into Agents values (21, 'No list')").native);
  ASSERT_TRUE(one.Exec("SET IDENTITY_INSERT Agents OFF").ok());
  EXPECT_EQ("20", one.Value("select @@identity"));
  ASSERT_TRUE(two.Exec("insert into Agents values ('Implicit', NULL)").ok());
  EXPECT_EQ("21", two.Value("SELECT @@IDENTITY"));
  EXPECT_EQ("20", one.Value("select @@identity")) << "each connection has its own";
  auto plain = one.ExecAll("create table Plain (A int) SET IDENTITY_INSERT Plain ON");
  ASSERT_EQ(1u, plain.size());  // the create table gives no result of its own
  EXPECT_EQ(8106, plain[0].native);
}

// SQL Server makes a batch's declarations when it compiles the batch: a rule
// that answers a DECLARE stands in for its run, and the variable still exists
// for the statements after it.
TEST_F(Standin, ADeclarationThatARuleAnswersStillDeclaresItsVariable) {
  install.scenario().Rule("match = prefix \"DECLARE @r\"\nanswer = error 42000 50000 \"refused by rule\"");
  OdbcClient c;
  ASSERT_TRUE(c.Connect(cs()).ok());
  const auto results = c.ExecAll("SELECT 1; DECLARE @r int; SET @r = 5; SELECT @r");
  ASSERT_EQ(3u, results.size());
  EXPECT_EQ(50000, results[1].native) << results[1].message;
  ASSERT_FALSE(results[2].rows.empty()) << results[2].native << " " << results[2].message;
  EXPECT_EQ("5", results[2].rows[0][0].value_or("NULL"));
}

TEST_F(Standin, TranslatesTopGetdateBracketsAndUnicodeLiterals) {
  OdbcClient c;
  ASSERT_TRUE(c.Connect(cs()).ok());
  EXPECT_EQ("Cy", c.Value("select top 1 [Name] from [dbo].[Agents] order by AgentID desc"));
  EXPECT_EQ("1", c.Value("select count(*) from Agents where Name = N'Ann'"));
  std::string now = c.Value("select getdate()");
  EXPECT_EQ(23u, now.size()) << now;  // 2024-01-31 12:34:56.789
  ASSERT_TRUE(c.Exec("update Agents set Notes = N'K\xC3\xB6ln' where AgentID = 2").ok());
  EXPECT_EQ("K\xC3\xB6ln", c.Value("select isnull(Notes, 'none') from Agents where AgentID = 2"));
  EXPECT_EQ("none", c.Value("select isnull(Notes, 'none') from Agents where AgentID = 3"));
}

// A datetime keeps ticks of 1/300 second: what an INSERT, an UPDATE or a
// conversion from text gives it is rounded to .000, .003 or .007 in the last
// digit of the milliseconds, .999 to the next second. Datetimes compare as
// times, whatever form their text has: a row written without milliseconds is
// the same time with a zero fraction.
TEST_F(Standin, DatetimeKeepsTicksOfAThreeHundredthOfASecondAndComparesAsTime) {
  install.scenario().Setup("create table Times (TimeID int identity(1,1) primary key, At datetime null)");
  install.scenario().Setup("insert into Times (At) values ('2008-05-06 07:08:09')");
  OdbcClient c;
  ASSERT_TRUE(c.Connect(cs()).ok());
  const std::pair<const char*, const char*> cases[] = {
      {"2008-05-06 07:08:09.535", "2008-05-06 07:08:09.537"},
      {"2008-05-06 07:08:09.998", "2008-05-06 07:08:09.997"},
      {"2008-05-06 07:08:09.999", "2008-05-06 07:08:10.000"},
      {"2008-12-31 23:59:59.999", "2009-01-01 00:00:00.000"},
      {"2008-05-06 07:08:09.001", "2008-05-06 07:08:09.000"},
      {"2008-05-06 07:08:09.002", "2008-05-06 07:08:09.003"},
      {"2008-05-06 07:08:09.005", "2008-05-06 07:08:09.007"},
      {"20080506 07:08:09", "2008-05-06 07:08:09.000"},
      {"2008/05/06 7:08", "2008-05-06 07:08:00.000"},
  };
  for (const auto& [written, kept] : cases) {
    SCOPED_TRACE(written);
    EXPECT_EQ(kept, c.Value(std::string("select CAST('") + written + "' AS datetime)"));
    ASSERT_TRUE(c.Exec(std::string("insert into Times (At) values ('") + written + "')").ok());
    EXPECT_EQ(kept, c.Value("select At from Times where TimeID = (select max(TimeID) from Times)"));
    ASSERT_TRUE(c.Exec(std::string("update Times set At = '") + written + "' where TimeID = 1").ok());
    EXPECT_EQ(kept, c.Value("select At from Times where TimeID = 1"));
  }
  ASSERT_TRUE(c.Exec("update Times set At = '2008-05-06 07:08:09' where TimeID = 1").ok());
  EXPECT_EQ("2008-05-06 07:08:09.000", c.Value("select At from Times where TimeID = 1"));
  EXPECT_EQ("1", c.Value("select TimeID from Times where At = '2008-05-06 07:08:09.000'"));
  EXPECT_EQ("1", c.Value("select TimeID from Times where At = '20080506 07:08:09'"));
  EXPECT_EQ("1", c.Value("select TimeID from Times where At = '2008-05-06 07:08:09.001'"))
      << "the text converts to datetime: .001 is the tick .000";
  EXPECT_EQ("4", c.Value("select count(*) from Times where At > '2008-05-06 07:08:09' and At < '20080506 07:08:10'"))
      << ".003, .007, .537 and .997, not as texts";
  EXPECT_EQ("2008-05-06 07:08:00.000", c.Value("select min(At) from Times"));
  EXPECT_EQ(241, c.Exec("select CAST('yesterday' AS datetime)").native);
}

TEST_F(Standin, ServerCursorWalksTheRows) {
  OdbcClient c;
  ASSERT_TRUE(c.Connect(cs()).ok());
  ASSERT_TRUE(c.Exec("declare i_cursor cursor for select AgentID from Agents order by AgentID").ok());
  ASSERT_TRUE(c.Exec("open i_cursor").ok());
  EXPECT_EQ("1", c.Value("fetch next from i_cursor"));
  EXPECT_EQ("2", c.Value("fetch next from i_cursor"));
  EXPECT_EQ("0", c.Value("select @@FETCH_STATUS"));
  EXPECT_EQ("3", c.Value("fetch next from i_cursor"));
  OdbcOutcome end = c.Exec("fetch next from i_cursor");
  EXPECT_TRUE(end.ok());
  EXPECT_TRUE(end.rows.empty());
  EXPECT_EQ("-1", c.Value("select @@FETCH_STATUS"));
  ASSERT_TRUE(c.Exec("close i_cursor").ok());
  EXPECT_EQ(16917, c.Exec("fetch next from i_cursor").native);
  ASSERT_TRUE(c.Exec("deallocate i_cursor").ok());
  EXPECT_EQ(16916, c.Exec("open i_cursor").native);
}

// The column repair form: COL_LENGTH is NULL for a missing column (and table);
// the block runs only then, so the repair can be sent again and again.
TEST_F(Standin, ColumnRepairAddsAMissingColumnAndLeavesAnExistingOne) {
  OdbcClient c;
  ASSERT_TRUE(c.Connect(cs()).ok());
  const std::string repair =
      "IF COL_LENGTH('Agents','Level') IS NULL BEGIN ALTER TABLE Agents ADD Level INT DEFAULT 0 NOT NULL END";
  ASSERT_TRUE(c.Exec(repair).ok());
  EXPECT_EQ("3", c.Value("select count(*) from Agents where Level = 0"));
  ASSERT_TRUE(c.Exec("update Agents set Level = 5 where AgentID = 1").ok());
  EXPECT_TRUE(c.Exec(repair).ok()) << "the column is there: nothing runs";
  EXPECT_EQ("5", c.Value("select Level from Agents where AgentID = 1"));
  EXPECT_TRUE(c.Exec("if col_length('agents','NAME') is null begin alter table Agents add Name int end").ok())
      << "names compare without case";
  EXPECT_TRUE(c.Exec("IF COL_LENGTH('Agents','Level') IS NOT NULL BEGIN update Agents set Level = 7 END").ok());
  EXPECT_EQ("3", c.Value("select count(*) from Agents where Level = 7"));
  EXPECT_EQ("yes", c.Value("IF COL_LENGTH('Missing','c') IS NULL BEGIN select 'yes' END")) << "a missing table";
  OdbcOutcome failed = c.Exec("IF COL_LENGTH('Missing','c') IS NULL BEGIN ALTER TABLE Missing ADD c INT END");
  EXPECT_EQ(SQL_ERROR, failed.rc);
  EXPECT_NE(std::string::npos, failed.message.find("Cannot find the object \"Missing\"")) << failed.message;
  // In a batch the IF ... END is one statement; the column it adds does not
  // exist when the batch is compiled, so a use of it in the same batch fails.
  EXPECT_EQ(207, c.Exec("IF COL_LENGTH('Agents','Rank') IS NULL BEGIN ALTER TABLE Agents ADD Rank INT NULL END "
                        "update Agents set Rank = 1 where AgentID = 2").native);
  ASSERT_TRUE(c.Exec("IF COL_LENGTH('Agents','Rank') IS NULL BEGIN ALTER TABLE Agents ADD Rank INT NULL END "
                     "select 1").ok());
  EXPECT_EQ("0", c.Value("select count(*) from Agents where Rank = 1"));
  const auto execs = install.transcript().Execs(1);
  ASSERT_GE(execs.size(), 2u);
  EXPECT_EQ(2u, execs[execs.size() - 2].results.size());
}

// sysobjects, information_schema.tables and .columns, sys.indexes and
// sysindexes answer from the data, with SQL Server's type names and lengths.
TEST_F(Standin, CatalogueDescribesTheTablesAsCreated) {
  install.scenario().Setup(
      "create table Kinds (KindID int identity(1,1) primary key, Code varchar(20) not null, Title nvarchar(40) null, "
      "Body text null, Wide ntext null, Memo varchar(max) null, Flag bit default 1 not null, Level tinyint, "
      "Seen datetime default getdate() null, Label varchar(10) default 'new' null) "
      "create index IX_Kinds_Code on Kinds (Code)");
  OdbcClient c;
  const OdbcOutcome connected = c.Connect(cs());
  ASSERT_TRUE(connected.ok()) << connected.message;
  ASSERT_TRUE(c.Exec("alter table Kinds add Extra int null").ok());
  OdbcOutcome tables = c.Exec("SELECT name, xtype FROM sysobjects WHERE type='u' ORDER BY name");
  ASSERT_TRUE(tables.ok()) << tables.message;
  ASSERT_EQ(2u, tables.rows.size());
  EXPECT_EQ("Agents", tables.rows[0][0]);
  EXPECT_EQ("Kinds", tables.rows[1][0]);
  EXPECT_EQ("U", tables.rows[1][1]);

  OdbcOutcome columns = c.Exec(
      "SELECT column_name,column_default,is_nullable,data_type,character_maximum_length,ordinal_position FROM "
      "information_schema.columns WHERE table_name='kinds' ORDER BY ordinal_position");
  ASSERT_TRUE(columns.ok()) << columns.message;
  auto row = [](const std::vector<std::optional<std::string>>& r) {
    std::string out;
    for (const auto& v : r) out += (v ? *v : "NULL") + "|";
    return out;
  };
  const std::vector<std::string> expected = {
      "KindID|NULL|NO|int|NULL|1|",         "Code|NULL|NO|varchar|20|2|",
      "Title|NULL|YES|nvarchar|40|3|",      "Body|NULL|YES|text|2147483647|4|",
      "Wide|NULL|YES|ntext|1073741823|5|",  "Memo|NULL|YES|varchar|-1|6|",
      "Flag|((1))|NO|bit|NULL|7|",          "Level|NULL|YES|tinyint|NULL|8|",
      "Seen|(getdate())|YES|datetime|NULL|9|", "Label|('new')|YES|varchar|10|10|",
      "Extra|NULL|YES|int|NULL|11|"};
  std::vector<std::string> got;
  for (const auto& r : columns.rows) got.push_back(row(r));
  EXPECT_EQ(expected, got);

  EXPECT_EQ("BASE TABLE", c.Value("select table_type from INFORMATION_SCHEMA.TABLES where table_name = 'Kinds'"));
  EXPECT_EQ("IX_Kinds_Code", c.Value("select i.name from sys.indexes i join sysobjects o on o.id = i.object_id "
                                     "where o.name = 'Kinds'"));
  EXPECT_EQ("IX_Kinds_Code", c.Value("select name from sysindexes where id = (select id from sysobjects where "
                                     "name = 'Kinds')"));

  // The catalogue of a table another connection's open transaction created
  // would wait on SQL Server (under LOCK_TIMEOUT 0: 1222 at once); the
  // catalogue of the others does not.
  OdbcClient writer;
  ASSERT_TRUE(writer.Connect(cs()).ok());
  ASSERT_TRUE(c.Exec("SET LOCK_TIMEOUT 0").ok());
  ASSERT_TRUE(writer.Exec("begin transaction").ok());
  ASSERT_TRUE(writer.Exec("create table Staging (A int)").ok());
  EXPECT_EQ(1222, c.Exec("select name from sysobjects where type = 'U'").native);
  EXPECT_EQ(1222, c.Exec("select column_name from information_schema.columns where table_name = 'Staging'").native);
  EXPECT_EQ(1222, c.Exec("IF COL_LENGTH('Staging','A') IS NULL BEGIN select 1 END").native);
  EXPECT_EQ("AgentID", c.Value("select column_name from information_schema.columns where table_name = 'Agents' "
                               "and ordinal_position = 1"));
  EXPECT_EQ("A", writer.Value("select column_name from information_schema.columns where table_name = 'Staging'"));
  ASSERT_TRUE(writer.Exec("rollback transaction").ok());
  EXPECT_EQ("0", c.Value("select count(*) from information_schema.tables where table_name = 'Staging'"));
}

// The lock check: a read on one connection that would see something else
// inside another connection's open transaction would wait on SQL Server;
// under LOCK_TIMEOUT 0 it gets 1222 at once (without it, within one process,
// the wait fails: tests/e2e/standin_locks_test.cpp).
TEST_F(Standin, ReadsThatWouldWaitOnAnOpenTransactionFailWithLockTimeout) {
  OdbcClient writer, reader;
  ASSERT_TRUE(writer.Connect(cs()).ok());
  ASSERT_TRUE(reader.Connect(cs()).ok());
  ASSERT_TRUE(reader.Exec("SET LOCK_TIMEOUT 0").ok());
  ASSERT_TRUE(writer.Exec("begin transaction").ok());
  ASSERT_TRUE(writer.Exec("update Agents set Name = 'Bea' where AgentID = 2").ok());
  ASSERT_TRUE(writer.Exec("create table Staging (A int)").ok());

  EXPECT_EQ("Ann", reader.Value("select Name from Agents where AgentID = 1")) << "an untouched row";
  EXPECT_EQ(1222, reader.Exec("select count(*) from Agents").native) << "a scan meets the changed row";
  OdbcOutcome blocked = reader.Exec("select Name from Agents where AgentID = 2");
  EXPECT_EQ("HYT00", blocked.state);
  EXPECT_EQ(1222, blocked.native);
  EXPECT_EQ("[Stand-in][SQL Server]Lock request time out period exceeded.", blocked.message);
  EXPECT_EQ(1222, reader.Exec("select * from Staging").native) << "an object the transaction created";
  EXPECT_EQ(1222, reader.Exec("insert into Agents (Name) values ('Eve')").native) << "a write";
  EXPECT_EQ("Bea", writer.Value("select Name from Agents where AgentID = 2")) << "the writer sees its own change";

  ASSERT_TRUE(writer.Exec("commit transaction").ok());
  EXPECT_EQ("Bea", reader.Value("select Name from Agents where AgentID = 2"));
  EXPECT_EQ("0", reader.Value("select count(*) from Staging"));
  auto results = install.transcript().Events("result", 2);
  bool noted = false;
  for (const auto& r : results) noted = noted || r.Field("note") == "lock-conflict with connection 1";
  EXPECT_TRUE(noted);
}

// A character value stored in a char, varchar or text column is held in the
// code page of the database's collation, as Windows' best-fit conversion
// gives it: the character where the code page has it, else its best fit, else
// '?' (one for each UTF-16 unit). A Unicode literal or an nvarchar value is
// converted when it is stored; a varchar literal or parameter already when the
// server receives it. nvarchar keeps every character.
TEST_F(Standin, VarcharColumnsHoldTheCodePageOfTheCollation) {
  install.scenario().Setup(
      "create table Texts (ID int identity(1,1) primary key, V varchar(20) null, N nvarchar(20) null, "
      "T text null, C char(3) null)");
  struct Case {
    const char* collation;
    const char* given;
    const char* kept;  // in a varchar column
  } cases[] = {
      {"SQL_Latin1_General_CP1_CI_AS", "Caf\xC3\xA9", "Caf\xC3\xA9"},         // in code page 1252
      {"SQL_Latin1_General_CP1_CI_AS", "\xE2\x82\xAC 5", "\xE2\x82\xAC 5"},   // the euro sign is 0x80
      {"SQL_Latin1_General_CP1_CI_AS", "\xC4\x81", "a"},                      // a with macron: its best fit
      {"SQL_Latin1_General_CP1_CI_AS", "\xC5\x90rs", "Ors"},                  // O with double acute
      {"SQL_Latin1_General_CP1_CI_AS", "\xEF\xBC\xA1", "A"},                  // fullwidth A
      {"SQL_Latin1_General_CP1_CI_AS", "\xE2\x96\x93", "\xC2\xA6"},           // dark shade: the broken bar
      {"SQL_Latin1_General_CP1_CI_AS", "\xE2\x98\x83", "?"},                  // a snowman has none
      {"SQL_Latin1_General_CP1_CI_AS", "\xF0\x9F\x98\x80", "??"},             // two UTF-16 units, two '?'
      {"Cyrillic_General_CI_AS", "\xD0\x9A\xD0\xB0\xD1\x84\xD0\xB5", "\xD0\x9A\xD0\xB0\xD1\x84\xD0\xB5"},
      {"Cyrillic_General_CI_AS", "Caf\xC3\xA9", "Cafe"},                      // 1251 has no e acute
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.collation) + " " + c.given);
    Installation here;
    here.scenario().Collation(c.collation).Setup(
        "create table Texts (ID int identity(1,1) primary key, V varchar(20) null, N nvarchar(20) null, "
        "T text null)");
    OdbcClient client;
    ASSERT_TRUE(client.Connect(here.ConnectionString()).ok());
    const std::string unicode = std::string("N'") + c.given + "'";
    ASSERT_TRUE(client.Exec("insert into Texts (V, N, T) values (" + unicode + ", " + unicode + ", " + unicode + ")").ok());
    ASSERT_TRUE(client.Exec(std::string("insert into Texts (N) values ('") + c.given + "')").ok());
    ASSERT_TRUE(client.ExecWith("insert into Texts (V, N) values (?, ?)", {c.given, c.given}).ok());
    EXPECT_EQ(client.Value("select V from Texts where ID = 1"), c.kept);
    EXPECT_EQ(client.Value("select N from Texts where ID = 1"), c.given);
    EXPECT_EQ(client.Value("select T from Texts where ID = 1"), c.kept);
    EXPECT_EQ(client.Value("select N from Texts where ID = 2"), c.kept) << "a varchar literal";
    EXPECT_EQ(client.Value("select V from Texts where ID = 3"), c.kept) << "a varchar parameter";
    EXPECT_EQ(client.Value("select N from Texts where ID = 3"), c.kept) << "a varchar parameter";
    // what the data file keeps
    EXPECT_EQ(here.data()->Value("select V from Texts where ID = 1"), c.kept);
  }
  // A varchar column counts the code page's bytes.
  OdbcClient c;
  ASSERT_TRUE(c.Connect(cs()).ok());
  EXPECT_TRUE(c.Exec("insert into Texts (C) values (N'\xC4\x81\xC4\x81\xC4\x81')").ok());
  EXPECT_EQ(c.Exec("insert into Texts (C) values (N'ab\xF0\x9F\x98\x80')").native, 8152) << "a, b, ? and ?";
  EXPECT_EQ(c.Value("select C from Texts"), "aaa");
}

// What SQL Server answers, and what it ends, for DROP TABLE of a table that
// is not there (3701: the statement), ADD of a NOT NULL column without a
// default to a table with rows (4901: the statement, nothing added) and a
// subquery of more than one row used as an expression (512: the statement,
// nothing changed). The batch and the transaction go on.
TEST_F(Standin, MissingTablesNotNullColumnsAndSubqueriesOfSeveralRows) {
  install.scenario().Setup("create table Empty (A int null)");
  const std::string k512 =
      "Subquery returned more than 1 value. This is not permitted when the subquery follows =, !=, <, <= , >, >= or "
      "when the subquery is used as an expression.";
  struct Case {
    std::string statement;
    std::string state;
    int native;
    std::string message;
  } cases[] = {
      {"drop table Missing", "42S02", 3701,
       "Cannot drop the table 'Missing', because it does not exist or you do not have permission."},
      {"drop table dbo.Missing", "42S02", 3701,
       "Cannot drop the table 'dbo.Missing', because it does not exist or you do not have permission."},
      {"alter table Agents add Code int null, Level int not null", "42000", 4901,
       "ALTER TABLE only allows columns to be added that can contain nulls, or have a DEFAULT definition specified, "
       "or the column being added is an identity or timestamp column, or alternatively if none of the previous "
       "conditions are satisfied the table must be empty to allow addition of this column. Column 'Level' cannot be "
       "added to non-empty table 'Agents' because it does not satisfy these conditions."},
      {"update Agents set Name = (select Name from Agents where AgentID > 1)", "21000", 512, k512},
      {"delete from Agents where Name = (select Name from Agents where AgentID > 1)", "21000", 512, k512},
      {"select AgentID, (select Name from Agents a where a.AgentID >= Agents.AgentID) from Agents", "21000", 512, k512},
      {"DECLARE @n nvarchar(50) SET @n = (select Name from Agents where AgentID > 1) SELECT @n", "21000", 512, k512},
  };
  OdbcClient c;
  ASSERT_TRUE(c.Connect(cs()).ok());
  for (const Case& k : cases) {
    SCOPED_TRACE(k.statement);
    ASSERT_TRUE(c.Exec("begin transaction").ok());
    const OdbcOutcome o = c.Exec(k.statement + " select 'next'");
    EXPECT_EQ(o.state, k.state);
    EXPECT_EQ(o.native, k.native);
    EXPECT_EQ(o.message, "[Stand-in][SQL Server]" + k.message);
    // the batch went on (the driver manager reports only the first failure)
    const ExecCall call = install.transcript().Execs().back();
    EXPECT_EQ(call.results.back().Field("rc"), "0");
    EXPECT_EQ(call.results.back().Field("result-rows"), "1");
    EXPECT_EQ(c.Value("select @@TRANCOUNT"), "1");
    EXPECT_EQ(c.Value("select count(*) from Agents where Name in ('Ann', 'Bob', 'Cy')"), "3") << "nothing changed";
    ASSERT_TRUE(c.Exec("rollback transaction").ok());
  }
  EXPECT_EQ(c.Value("select count(*) from information_schema.columns where table_name = 'Agents'"), "3");
  // What SQL Server allows: a NOT NULL column added to an empty table, and a
  // subquery of one row.
  EXPECT_TRUE(c.Exec("alter table Empty add B int not null").ok());
  EXPECT_TRUE(c.Exec("update Agents set Name = (select Name from Agents where AgentID = 1) where AgentID = 3").ok());
  EXPECT_EQ(c.Value("select (select max(AgentID) from Agents)"), "3");
  EXPECT_EQ(c.Value("select Name from Agents where AgentID = 3"), "Ann");
}

// SQLEndTran's faults, as a rule scripts them for a test: the commit fails
// and the transaction stays open (or is rolled back), or the connection is
// lost at it, before the commit or after it landed.
TEST_F(Standin, ACommitCallFailsAsTheEndTranRuleSays) {
  struct Case {
    const char* rule;
    const char* state;
    int trancount;      // after the failed call
    bool lost;
    const char* kept;   // what another connection reads afterwards
  } cases[] = {
      {"answer = error HY000 3930 \"The current transaction cannot be committed.\"", "HY000", 1, false, "Bob"},
      {"answer = error 40001 1205 \"Chosen as the deadlock victim.\"\nends-transaction = yes", "40001", 0, false,
       "Bob"},
      {"answer = lost-connection", "08S01", 0, true, "Bob"},
      {"answer = lost-connection\nruns-first = yes", "08S01", 0, true, "Bea"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    Installation here;
    here.scenario()
        .Setup("create table Agents (AgentID int identity(1,1) primary key, Name nvarchar(50) null)")
        .Setup("insert into Agents (Name) values (N'Ann') insert into Agents (Name) values (N'Bob')")
        .Rule(std::string("match = end-tran commit\n") + c.rule);
    OdbcClient pair;
    ASSERT_TRUE(pair.Connect(here.ConnectionString()).ok());
    ASSERT_EQ(SQLSetConnectAttrW(pair.connection(), SQL_ATTR_AUTOCOMMIT,
                                 reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), SQL_IS_UINTEGER),
              SQL_SUCCESS);
    ASSERT_TRUE(pair.Exec("update Agents set Name = 'Bea' where AgentID = 2").ok());
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, pair.connection(), SQL_COMMIT), SQL_ERROR);
    SQLWCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    SQLGetDiagRecW(SQL_HANDLE_DBC, pair.connection(), 1, state, &native, nullptr, 0, &length);
    EXPECT_EQ(std::string(state, state + 5), c.state);
    const TranscriptLine end = here.transcript().Events("end-tran", 1).back();
    EXPECT_EQ(end.IntField("trancount", -1), c.trancount);
    EXPECT_TRUE(end.Field("note").starts_with("rule line ")) << end.Field("note");
    EXPECT_EQ(!here.transcript().Events("lost", 1).empty(), c.lost);
    if (!c.lost) SQLEndTran(SQL_HANDLE_DBC, pair.connection(), SQL_ROLLBACK);
    EXPECT_EQ(here.data()->Value("select Name from Agents where AgentID = 2"), c.kept);
  }
}

TEST_F(Standin, TransactionSeesWhatOthersCommitted) {
  OdbcClient one, two;
  ASSERT_TRUE(one.Connect(cs()).ok());
  ASSERT_TRUE(two.Connect(cs()).ok());
  ASSERT_TRUE(one.Exec("begin transaction").ok());
  EXPECT_EQ("3", one.Value("select count(*) from Agents"));
  ASSERT_TRUE(two.Exec("insert into Agents (Name) values ('Dee')").ok());
  EXPECT_EQ("4", one.Value("select count(*) from Agents"));
  ASSERT_TRUE(one.Exec("delete from Agents where Name = 'Dee'").ok());
  ASSERT_TRUE(one.Exec("commit transaction").ok());
  EXPECT_EQ("3", two.Value("select count(*) from Agents"));
}

TEST_F(Standin, OtherProcessesSeeOnlyCommittedData) {
  OdbcClient writer;
  ASSERT_TRUE(writer.Connect(cs()).ok());
  ASSERT_TRUE(writer.Exec("begin transaction").ok());
  ASSERT_TRUE(writer.Exec("update Agents set Name = 'Bea' where AgentID = 2").ok());
  // The changed row waits (LOCK_TIMEOUT 0: not at all); the others are read as committed.
  RunResult before = install.RunProgram(QUILLET_SESSION_CLIENT,
                                        {install.ConnectionString(), "exec:SET LOCK_TIMEOUT 0",
                                         "query:select Name from Agents where AgentID = 2",
                                         "query:select Name from Agents where AgentID = 3"});
  EXPECT_EQ(0, before.exit_code) << before.errors;
  EXPECT_TRUE(before.console.ends_with(" 1222 \n0 0 Cy\n")) << before.console;
  ASSERT_TRUE(writer.Exec("commit transaction").ok());
  RunResult after = install.RunProgram(QUILLET_SESSION_CLIENT,
                                       {install.ConnectionString(), "query:select Name from Agents where AgentID = 2",
                                        "exec:update Agents set Name = 'Cyd' where AgentID = 3"});
  EXPECT_EQ("0 0 Bea\n0 0 \n", after.console);
  EXPECT_EQ("Cyd", writer.Value("select Name from Agents where AgentID = 3"));
  auto processes = install.transcript().Events("process");
  EXPECT_EQ(3u, processes.size()) << "each process announces itself";
}

class LongData : public Standin {
 protected:
  void Fill() {
    std::string text;
    for (int i = 0; i < 5000; ++i) text += static_cast<char>('a' + i % 26);
    expected = std::u16string(text.begin(), text.end());
    install.scenario().Setup("update Agents set Notes = '" + text + "' where AgentID = 1");
  }
  std::u16string expected;
};

TEST_F(LongData, ComesInPiecesWithTheRemainingLength) {
  Fill();
  OdbcClient c;
  ASSERT_TRUE(c.Connect(cs()).ok());
  auto pieces = c.ReadPieces("select Notes from Agents where AgentID = 1", 1024);
  ASSERT_EQ(10u, pieces.size());  // 511 characters per piece
  std::u16string all;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    long remaining = 10000 - static_cast<long>(i) * 1022;
    EXPECT_EQ(remaining, pieces[i].indicator) << i;
    EXPECT_EQ(i + 1 < pieces.size() ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS, pieces[i].rc) << i;
    all += pieces[i].text;
  }
  EXPECT_EQ(expected, all);
}

TEST_F(LongData, ReportsNoTotalWhenTheScenarioAsks) {
  Fill();
  install.scenario().NoTotal();
  OdbcClient c;
  ASSERT_TRUE(c.Connect(cs()).ok());
  auto pieces = c.ReadPieces("select Notes from Agents where AgentID = 1", 1024);
  ASSERT_EQ(10u, pieces.size());
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) EXPECT_EQ(SQL_NO_TOTAL, pieces[i].indicator);
  EXPECT_EQ(10000 - 9 * 1022, pieces.back().indicator);
  EXPECT_EQ(SQL_SUCCESS, pieces.back().rc);
}

TEST_F(Standin, SchemaOnlyAcceptsDefinitionsAndRecordsThem) {
  install.scenario().SchemaOnly();
  OdbcClient c;
  ASSERT_TRUE(c.Connect(cs()).ok());
  EXPECT_TRUE(c.Exec("ALTER TABLE Agents ADD CONSTRAINT DF_Agents_Name DEFAULT ('x') FOR Name").ok());
  EXPECT_TRUE(c.Exec("create table Agents (X int)").ok());
  EXPECT_EQ("3", c.Value("select count(*) from Agents"));
  auto execs = install.transcript().Execs(1);
  ASSERT_GE(execs.size(), 2u);
  EXPECT_EQ("schema-only", execs[0].results[0].Field("note"));
}

TEST_F(Standin, TranscriptRecordsParametersAndOutcomes) {
  OdbcClient c;
  ASSERT_TRUE(c.Connect(cs() + ";UID=sa;PWD=secret").ok());
  ASSERT_TRUE(c.ExecWith("update Agents set Name = ? where Name = ?", {std::nullopt, std::string("Bob")}).ok());
  c.Disconnect();
  auto log = install.transcript();
  auto execs = log.Execs(1);
  ASSERT_EQ(1u, execs.size());
  ASSERT_EQ(2u, execs[0].params.size());
  EXPECT_EQ("-8", execs[0].params[0].Field("c-type"));
  EXPECT_EQ("12", execs[0].params[0].Field("sql-type"));
  EXPECT_EQ("256", execs[0].params[0].Field("size"));
  EXPECT_EQ("NULL", execs[0].params[0].Field("value"));
  EXPECT_EQ("Bob", execs[0].params[1].Field("value"));
  EXPECT_EQ("1", execs[0].results[0].Field("rows"));
  EXPECT_EQ("0", execs[0].results[0].Field("trancount"));
  std::string dsn = log.Events("connect")[0].Field("dsn");
  EXPECT_NE(std::string::npos, dsn.find("PWD=***"));
  EXPECT_EQ(std::string::npos, dsn.find("secret"));
  EXPECT_EQ(1u, log.Events("disconnect").size());
  EXPECT_EQ("NULL", install.data()->Value("select Name from Agents where AgentID = 2"));
}

TEST_F(Standin, BrokenScenarioFailsTheConnectionNamingTheLine) {
  WriteFile(install.scenario_path(), "database = x.sqlite\n[rule]\nmatch = exact \"a\"\nanswer = maybe\n");
  OdbcClient c;
  OdbcOutcome o = c.Connect(std::string("DRIVER=") + QUILLET_STANDIN_DRIVER + ";SCENARIO=" + install.scenario_path());
  EXPECT_EQ(SQL_ERROR, o.rc);
  EXPECT_EQ("08001", o.state);
  EXPECT_NE(std::string::npos, o.message.find("line 4: unknown answer")) << o.message;
}

}  // namespace
