// The stand-in's T-SQL layer: how batches split into statements and how
// statements become SQLite text, and the scenario parser's errors.
#include <gtest/gtest.h>

#include "tests/standin/Scenario.h"
#include "tests/standin/ScalarSubqueries.h"
#include "tests/standin/Translate.h"

using standin::SplitBatch;
using standin::ToSqlite;
using standin::CheckScalarSubqueries;

namespace {

struct SplitCase {
  const char* batch;
  std::vector<std::string> statements;
};

TEST(StandinBatch, SplitsWhereSqlServerSeesNewStatements) {
  const SplitCase cases[] = {
      {"SET IDENTITY_INSERT ServerParameters ON insert into ServerParameters (ServerParameterID,Description,DataValue) "
       "values (25,'Force HTTPS','0') SET IDENTITY_INSERT ServerParameters OFF",
       {"SET IDENTITY_INSERT ServerParameters ON",
        "insert into ServerParameters (ServerParameterID,Description,DataValue) values (25,'Force HTTPS','0')",
        "SET IDENTITY_INSERT ServerParameters OFF"}},
      {"ALTER TABLE RoutingRules DROP CONSTRAINT DF_X ALTER TABLE RoutingRules ADD CONSTRAINT DF_X DEFAULT ('4') FOR A",
       {"ALTER TABLE RoutingRules DROP CONSTRAINT DF_X", "ALTER TABLE RoutingRules ADD CONSTRAINT DF_X DEFAULT ('4') FOR A"}},
      {"update t set a = 1 where b = 'select' delete from t where c in (select c from u)",
       {"update t set a = 1 where b = 'select'", "delete from t where c in (select c from u)"}},
      {"insert into t (a) select a from u insert into t values (1) select 2",
       {"insert into t (a) select a from u", "insert into t values (1)", "select 2"}},
      {"declare i_cursor cursor for select agentid from agents open i_cursor",
       {"declare i_cursor cursor for select agentid from agents", "open i_cursor"}},
      {"create table a (x int references b (y) on delete cascade on update set null) begin transaction",
       {"create table a (x int references b (y) on delete cascade on update set null)", "begin transaction"}},
      {"select 1; select 2;", {"select 1", "select 2"}},
      // an IF runs to the END of its block, or to the end of the statement it guards
      {"IF COL_LENGTH('T','c') IS NULL BEGIN ALTER TABLE T ADD c INT DEFAULT 0 NOT NULL END select 1",
       {"IF COL_LENGTH('T','c') IS NULL BEGIN ALTER TABLE T ADD c INT DEFAULT 0 NOT NULL END", "select 1"}},
      {"if 1 = 1 begin update t set a = case when b = 1 then 2 end delete from t end else begin select 1 end "
       "begin transaction",
       {"if 1 = 1 begin update t set a = case when b = 1 then 2 end delete from t end else begin select 1 end",
        "begin transaction"}},
      {"if 1 = 1 update t set a = 1 select 2", {"if 1 = 1 update t set a = 1", "select 2"}},
      {"  ", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.statements, SplitBatch(c.batch)) << c.batch;
}

// Blanks do not matter to SQLite: runs become one blank, none around ( ) , ;
std::string Squeeze(const std::string& s) {
  std::string out;
  for (char c : s) {
    bool blank = c == ' ';
    if (blank && (out.empty() || out.back() == ' ' || out.back() == '(' || out.back() == ',' || out.back() == ';')) continue;
    if ((c == ')' || c == ',' || c == '(' || c == ';') && !out.empty() && out.back() == ' ') out.pop_back();
    out += c;
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

struct RewriteCase {
  const char* tsql;
  const char* sqlite;
};

TEST(StandinBatch, RewritesTsqlForSqlite) {
  const RewriteCase cases[] = {
      {"select top 5 [Name] from dbo.[Agents] order by 1", "select \"Name\" from \"Agents\" order by 1 LIMIT 5"},
      {"select TOP (1) a from t", "select a from t LIMIT 1"},
      {"insert into t values (N'it''s', getdate())",
       "insert into t values ('it''s', strftime('%Y-%m-%d %H:%M:%f','now','localtime'))"},
      {"select isnull(a, 0), len(b) from t", "select ifnull(a, 0), length(b) from t"},
      {"create table t (a datetime default getdate())",
       "create table t (a datetime COLLATE standin_datetime default (strftime('%Y-%m-%d %H:%M:%f','now','localtime')))"},
      // a datetime converts as SQL Server converts it, not as SQLite's CAST
      {"select a from t where a=CAST(? AS datetime) and b = cast(c as [DateTime])",
       "select a from t where a=standin_datetime(?) and b = standin_datetime(c)"},
      {"select cast(a as int), cast(cast(b as datetime) as nvarchar(30)) from t",
       "select cast(a as int), cast(standin_datetime(b) as nvarchar(30)) from t"},
      {"create table t (id int identity(1,1) not null primary key, b nvarchar(max))",
       "create table t(id INTEGER PRIMARY KEY AUTOINCREMENT not null,b nvarchar(-1) COLLATE standin_ci_as)"},
      // the catalogue: the session's views
      {"SELECT column_name FROM INFORMATION_SCHEMA.COLUMNS c join [sys].[Indexes] i on 1=1 where table_name='T'",
       "SELECT column_name FROM \"information_schema.columns\" c join \"sys.indexes\" i on 1=1 where table_name='T'"},
      {"select name from dbo.sysobjects where type='u'", "select name from sysobjects where type='u'"},
      {"create table [T] ([ID] int identity(1,1) not null, [N] ntext null, "
       "constraint [PK_T] primary key clustered ([ID]) on [PRIMARY]) on [PRIMARY]",
       "create table \"T\"(\"ID\" INTEGER PRIMARY KEY AUTOINCREMENT not null,\"N\" ntext COLLATE standin_ci_as null)"},
      {"alter table t add a int null, b nvarchar(10)", "alter table t ADD COLUMN a int null;alter table t ADD COLUMN b nvarchar(10) COLLATE standin_ci_as;"},
      {"create nonclustered index IX on t (a)", "create index \"t.IX\" on t (a)"},
      // index names belong to their table
      {"create unique index IX_A on dbo.T(a, b)", "create unique index \"T.IX_A\" on T(a, b)"},
      {"drop index TicketContacts.IX_TicketID", "drop index \"TicketContacts.IX_TicketID\""},
      {"DROP INDEX IX_A ON T", "DROP INDEX \"T.IX_A\""},
      {"DROP INDEX [IX_A] ON [dbo].[T] WITH ( ONLINE = OFF )", "DROP INDEX \"T.IX_A\""},
      // existing rows get NULL in a nullable column with a default, the default otherwise
      {"alter table T add c int default 0", "alter table T ADD COLUMN c int default 0;UPDATE T SET c = NULL;"},
      {"alter table T add c int default 0 not null", "alter table T ADD COLUMN c int default 0 not null;"},
      {"alter table T add c int default 0 with values", "alter table T ADD COLUMN c int default 0;"},
      {"ALTER TABLE T ADD c int NOT NULL CONSTRAINT DF_Tc DEFAULT 0",
       "ALTER TABLE T ADD COLUMN c int NOT NULL CONSTRAINT DF_Tc DEFAULT 0;"},
      // bracketed type names keep their size; character columns compare under a collation
      {"create table T ([A] [varchar](50) NOT NULL, [B] [nvarchar](max) NULL, [C] [int] NULL)",
       "create table T(\"A\" varchar(50) COLLATE standin_ci_as NOT NULL,\"B\" nvarchar(-1) COLLATE standin_ci_as NULL,"
       "\"C\" int NULL)"},
      {"create table T (a varchar(10) COLLATE SQL_Latin1_General_CP1_CI_AI null, b char(2) collate Latin1_General_BIN2)",
       "create table T(a varchar(10) COLLATE standin_ci_ai null,b char(2) collate standin_bin)"},
      {"alter table T add c nvarchar(20) null", "alter table T ADD COLUMN c nvarchar(20) COLLATE standin_ci_as null;"},
      // + joins or adds by the values' types
      {"select 'a' + b + 'c' from t", "select standin_plus(standin_plus('a', b), 'c') from t"},
      {"select a * 2 + f(b, c) - 1 + (d + e) from t",
       "select standin_plus(standin_plus(a * 2, f(b, c)) - 1, (standin_plus(d, e))) from t"},
      {"update t set n = -1 + t.c where x = +1", "update t set n = standin_plus(-1, t.c) where x = +1"},
      // READCOMMITTEDLOCK asks for how the stand-in always reads
      {"SELECT DataValue FROM ServerParameters WITH (READCOMMITTEDLOCK) WHERE ServerParameterID = 24",
       "SELECT DataValue FROM ServerParameters WHERE ServerParameterID = 24"},
  };
  for (const auto& c : cases) EXPECT_EQ(Squeeze(c.sqlite), Squeeze(ToSqlite(c.tsql))) << c.tsql;
}

TEST(StandinBatch, ClassifiesServerHandledStatements) {
  using K = standin::Statement::Kind;
  EXPECT_EQ(K::BeginTran, standin::Classify("begin transaction").kind);
  EXPECT_EQ(K::CommitTran, standin::Classify("COMMIT TRANSACTION").kind);
  EXPECT_EQ(K::RollbackTran, standin::Classify("rollback tran").kind);
  auto ii = standin::Classify("SET IDENTITY_INSERT [dbo].[Objects] ON");
  EXPECT_EQ(K::IdentityInsert, ii.kind);
  EXPECT_EQ("Objects", ii.name);
  EXPECT_TRUE(ii.on);
  auto fetch = standin::Classify("fetch next from i_cursor");
  EXPECT_EQ(K::FetchCursor, fetch.kind);
  EXPECT_EQ("i_cursor", fetch.name);
  auto ins = standin::Classify("insert into dbo.Agents (AgentID, [Name]) values (1, 'a')");
  EXPECT_EQ("Agents", ins.insert_table);
  EXPECT_EQ((std::vector<std::string>{"agentid", "name"}), ins.insert_columns);
  EXPECT_TRUE(standin::Classify("update Agents set a = 1").searched_change);
  EXPECT_TRUE(standin::Classify("DROP TABLE x").definition);

  auto rename = standin::Classify("Exec sp_rename 'NewT', 'T'");
  EXPECT_EQ(K::Rename, rename.kind);
  EXPECT_EQ("NewT", rename.name);
  EXPECT_EQ("T", rename.target);
  auto column = standin::Classify("exec sp_rename 'T.a', 'b', 'COLUMN'");
  EXPECT_EQ(K::Rename, column.kind);
  EXPECT_EQ("T.a", column.name);
  EXPECT_EQ("COLUMN", column.constraint_type);
  auto help = standin::Classify("sp_help CustomDictionary");
  EXPECT_EQ(K::Help, help.kind);
  EXPECT_EQ("CustomDictionary", help.name);
  EXPECT_EQ(K::Truncate, standin::Classify("truncate table stylesheets").kind);
  auto df = standin::Classify("alter table T add constraint DF_T_a default ('0') for a");
  EXPECT_EQ(K::AddConstraint, df.kind);
  EXPECT_EQ("T", df.name);
  EXPECT_EQ("DF_T_a", df.constraint);
  EXPECT_EQ("default", df.constraint_type);
  EXPECT_EQ((std::vector<std::string>{"a"}), df.columns);
  EXPECT_EQ("('0')", df.select);
  auto several = standin::Classify("ALTER TABLE T ADD CONSTRAINT DF_T_a DEFAULT (getdate()) FOR a, CONSTRAINT DF_T_b "
                                   "DEFAULT ('') FOR b, CONSTRAINT PK_T PRIMARY KEY CLUSTERED (k)");
  ASSERT_EQ(3u, several.parts.size());
  EXPECT_EQ("DF_T_b", several.parts[1].constraint);
  EXPECT_EQ((std::vector<std::string>{"b"}), several.parts[1].columns);
  EXPECT_EQ("('')", several.parts[1].select);
  EXPECT_EQ("primary key", several.parts[2].constraint_type);
  auto unnamed = standin::Classify("ALTER TABLE Folders ADD DEFAULT (0) FOR ParentID, PRIMARY KEY CLUSTERED (FolderID)");
  ASSERT_EQ(2u, unnamed.parts.size());
  EXPECT_EQ("", unnamed.parts[0].constraint);
  EXPECT_EQ((std::vector<std::string>{"FolderID"}), unnamed.parts[1].columns);
  auto fk = standin::Classify("alter table L add constraint FK_L_P foreign key (PID) references dbo.P(ID)");
  EXPECT_EQ(K::AddConstraint, fk.kind);
  EXPECT_EQ("foreign key", fk.constraint_type);
  EXPECT_EQ((std::vector<std::string>{"PID"}), fk.columns);
  EXPECT_EQ("P", fk.ref_table);
  EXPECT_EQ((std::vector<std::string>{"ID"}), fk.ref_columns);
  auto drop = standin::Classify("alter table T drop constraint FK_X");
  EXPECT_EQ(K::DropConstraint, drop.kind);
  EXPECT_EQ("FK_X", drop.constraint);
  auto col = standin::Classify("alter table T  alter column c tinyint not null");
  EXPECT_EQ(K::AlterColumn, col.kind);
  EXPECT_EQ((std::vector<std::string>{"c"}), col.columns);
  EXPECT_TRUE(col.not_null);
  EXPECT_EQ(K::Sql, standin::Classify("alter table T add c int").kind);

  auto repair = standin::Classify(
      "IF COL_LENGTH('dbo.TicketBoxes','UnreadMode') IS NULL BEGIN ALTER TABLE TicketBoxes ADD UnreadMode INT "
      "DEFAULT 0 NOT NULL END");
  EXPECT_EQ(K::IfColumn, repair.kind);
  EXPECT_EQ("TicketBoxes", repair.name);
  EXPECT_EQ("UnreadMode", repair.target);
  EXPECT_FALSE(repair.not_null);
  EXPECT_EQ("ALTER TABLE TicketBoxes ADD UnreadMode INT DEFAULT 0 NOT NULL", repair.select);
  auto present = standin::Classify("if col_length('T', 'c') is not null begin alter table T drop column c end");
  EXPECT_EQ(K::IfColumn, present.kind);
  EXPECT_TRUE(present.not_null);
  EXPECT_EQ("alter table T drop column c", present.select);
  EXPECT_EQ(K::Sql, standin::Classify("if col_length('T', 'c') > 4 begin select 1 end").kind);

  auto exists = standin::Classify(
      "IF EXISTS (SELECT * FROM sys.indexes WHERE object_id = OBJECT_ID(N'[dbo].[T]') AND name = N'IX') "
      "DROP INDEX [IX] ON [dbo].[T] WITH ( ONLINE = OFF )");
  EXPECT_EQ(K::IfExists, exists.kind);
  EXPECT_FALSE(exists.not_null);
  EXPECT_EQ("SELECT * FROM sys.indexes WHERE object_id = OBJECT_ID(N'[dbo].[T]') AND name = N'IX'", exists.select);
  EXPECT_EQ("DROP INDEX [IX] ON [dbo].[T] WITH ( ONLINE = OFF )", exists.target);
  auto missing = standin::Classify("if not exists (select 1 from sysobjects where name = 'T') begin select 2 end");
  EXPECT_EQ(K::IfExists, missing.kind);
  EXPECT_TRUE(missing.not_null);
  EXPECT_EQ("select 2", missing.target);
  EXPECT_EQ(K::Sql, standin::Classify("if exists (select 1) select 2 else select 3").kind);

  auto altered = standin::Classify("alter table T alter column c [varchar](50) not null");
  EXPECT_EQ(K::AlterColumn, altered.kind);
  EXPECT_EQ("[varchar](50)", altered.target);
  EXPECT_TRUE(altered.not_null);
  auto getdate_default = standin::Classify("alter table T add constraint DF_T_c default (getdate()) for c");
  EXPECT_EQ("(getdate())", getdate_default.select);
  auto declare = standin::Classify("DECLARE @keyName varchar(max), @n int = 4");
  EXPECT_EQ(K::DeclareVariable, declare.kind);
  ASSERT_EQ(2u, declare.variables.size());
  EXPECT_EQ("@keyname", declare.variables[0].name);
  EXPECT_EQ("varchar(max)", declare.variables[0].type);
  EXPECT_EQ("4", declare.variables[1].init);
  auto set = standin::Classify("set @q = N'x' + @k");
  EXPECT_EQ(K::SetVariable, set.kind);
  EXPECT_EQ("@q", set.name);
  EXPECT_EQ("N'x' + @k", set.select);
  EXPECT_EQ(K::ExecuteText, standin::Classify("exec sp_executesql @query").kind);
  EXPECT_EQ(K::SetOption, standin::Classify("SET NOCOUNT ON").kind);
}

TEST(StandinBatch, SplitsDeclarationsAndTheirUse) {
  EXPECT_EQ((std::vector<std::string>{"DECLARE @k varchar(max)", "set @k = (SELECT a FROM t)",
                                      "exec sp_executesql @k"}),
            SplitBatch("DECLARE @k varchar(max) set @k = (SELECT a FROM t) exec sp_executesql @k"));
}

TEST(StandinScenario, MalformedLinesAreNamed) {
  const std::pair<const char*, const char*> cases[] = {
      {"database = a\n[rule]\nmatch = exact \"x\"\n", "line 2: rule without answer"},
      {"database = a\n[rule]\nmatch = near \"x\"\nanswer = no-data\n", "line 3: unknown match kind: near"},
      {"database = a\n[connect]\nattempts = 3-1\nanswer = ok\n", "line 3: bad range: 3-1"},
      {"database = a\n[rule]\nmatch = any\nanswer = error 4200 1 \"m\"\n", "line 4: SQLSTATE must have 5 characters"},
      {"database = a\n[rule]\nmatch = any\nanswer = rows\ncolumns = a int\nrow = 1, 2\n", "line 6: row does not match"},
      {"[setup]\nselect 1\n", "no database given"},
      {"database = a\ncompatibility-level = 125\n", "line 2: compatibility-level is one of 80, 90, 100"},
  };
  for (const auto& [text, error] : cases) {
    try {
      standin::ParseScenario(text, "/x/s.txt");
      ADD_FAILURE() << "accepted: " << text;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string::npos, std::string(e.what()).find(error)) << e.what();
    }
  }
}

TEST(StandinScenario, ReadsSettingsRulesAndSetup) {
  auto sc = standin::ParseScenario(
      "# a comment\ndatabase = data.sqlite\ntranscript = /t/log.txt\nlong-data = no-total\ncompatibility-level = 100\n"
      "[connect]\nattempts = 1-3\nanswer = error 08001 17 \"gone\"\n"
      "[rule]\nmatch = prefix \"select\"\nconnection = 2\ncalls = 4-\nanswer = error 42000 1913 \"[X]exists\"\n"
      "ends-transaction = yes\n[setup]\ncreate table [a] (x int)\n",
      "/work/s.txt");
  EXPECT_EQ("/work/data.sqlite", sc.database);
  EXPECT_EQ("/t/log.txt", sc.transcript);
  EXPECT_TRUE(sc.no_total);
  EXPECT_EQ(100, sc.compatibility_level);
  EXPECT_EQ(160, standin::ParseScenario("database = a\n", "/x/s.txt").compatibility_level) << "SQL Server 2022's";
  ASSERT_EQ(1u, sc.connects.size());
  EXPECT_TRUE(sc.connects[0].attempts.Contains(3));
  EXPECT_FALSE(sc.connects[0].attempts.Contains(4));
  EXPECT_EQ("[Stand-in][SQL Server]gone", sc.connects[0].error.message);
  ASSERT_EQ(1u, sc.rules.size());
  EXPECT_EQ(2, sc.rules[0].connection);
  EXPECT_TRUE(sc.rules[0].calls.Contains(40));
  EXPECT_FALSE(sc.rules[0].calls.Contains(3));
  EXPECT_EQ("[X]exists", sc.rules[0].answer.error.message) << "a message with its own prefix keeps it";
  EXPECT_TRUE(sc.rules[0].answer.ends_transaction);
  EXPECT_EQ("create table [a] (x int)\n", sc.setup);
}

// A subquery used as an expression asks for its one value (512 when there
// are more); one that gives one row at most, or is no expression, stays.
TEST(StandinBatch, ScalarSubqueriesAskForTheirSingleValue) {
  const RewriteCase cases[] = {
      {"update T set a = (select b from U where c = 1)", "update T set a = (select standin_single(b) from U where c = 1)"},
      {"select x, (select distinct b from U where U.k = T.k) from T",
       "select x, (select standin_single(distinct b) from U where U.k = T.k) from T"},
      {"select ifnull((select b from U), 0)", "select ifnull((select standin_single(b) from U), 0)"},
      {"delete from T where a = (select b from U)", "delete from T where a = (select standin_single(b) from U)"},
      // one row at most, several columns, or no expression
      {"select (select max(b) from U)", "select (select max(b) from U)"},
      {"select (select b from U limit 1)", "select (select b from U limit 1)"},
      {"select (select 1)", "select (select 1)"},
      {"select * from T where a in (select b from U)", "select * from T where a in (select b from U)"},
      {"select * from T where exists (select b from U)", "select * from T where exists (select b from U)"},
      {"select * from (select b from U) x, (select c from V) y", "select * from (select b from U) x, (select c from V) y"},
      {"insert into T (a) select b from U", "insert into T (a) select b from U"},
  };
  for (const auto& c : cases) EXPECT_EQ(Squeeze(c.sqlite), Squeeze(CheckScalarSubqueries(c.tsql))) << c.tsql;
}

}  // namespace
