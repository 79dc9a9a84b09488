// The stand-in keeps SQL Server's constraints and refuses what SQL Server
// refuses: each case runs one batch on a fresh database and checks the first
// diagnostic record and then the data or the catalogue, never a rule.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include "tests/support/Installation.h"
#include "tests/support/OdbcClient.h"

using namespace testing_support;

namespace {

const char* const kSchema[] = {
    "create table Parents (ParentID int identity(1,1) primary key, Code varchar(10) not null)",
    "create table Children (ChildID int identity(1,1) primary key, ParentID int not null, "
    "Flag bit default 0 not null, Note varchar(20) null)",
    "alter table Children add constraint FK_ChildrenParents foreign key (ParentID) references Parents(ParentID)",
    "create unique index IX_Code on Parents(Code)",
    "create index IX_Note on Children(Note)",
    "insert into Parents (Code) values ('a')",
    "insert into Parents (Code) values ('b')",
    "insert into Children (ParentID, Note) values (1, 'eighteen characters')",
    "create table Loose (LooseID int identity(1,1) primary key, ParentID int null, Stamp datetime null, "
    "Memo varchar(20) null)",
    "insert into Loose (ParentID, Memo) values (7, 'eighteen characters')",
};

struct Case {
  const char* what;
  const char* batch;
  int native;           // of the batch's last statement; 0: it succeeds
  int rc;               // SQL_SUCCESS or SQL_SUCCESS_WITH_INFO when it succeeds
  const char* check;    // a query afterwards
  const char* expected;  // its first value
};

TEST(StandinConstraints, RefusesWhatSqlServerRefusesAndKeepsWhatItKeeps) {
  const Case cases[] = {
      {"a missing constraint", "alter table Children drop constraint FK_Nothing", 3728, 0,
       "select count(*) from sysobjects where xtype = 'F'", "1"},
      {"an unnamed default cannot be dropped by a made-up name", "alter table Children drop constraint DF_ChildrenFlag",
       3728, 0, "select count(*) from sys.default_constraints where name like 'DF__Children__Flag__%'", "1"},
      {"a second default on a column", "alter table Children add constraint DF_Again default (1) for Flag", 1781, 0,
       "select count(*) from sys.default_constraints", "1"},
      {"a name already taken", "alter table Loose add constraint Parents default (0) for ParentID", 2714, 0,
       "select count(*) from sysobjects where xtype = 'D'", "1"},
      {"a second primary key", "alter table Parents add constraint PK_Again primary key (Code)", 1779, 0,
       "select count(*) from information_schema.table_constraints where table_name = 'Parents'", "1"},
      {"a foreign key to a column that is no key",
       "alter table Loose add constraint FK_Code foreign key (ParentID) references Children(ParentID)", 1776, 0,
       "select count(*) from sysobjects where name = 'FK_Code'", "0"},
      {"an orphan row under a new foreign key",
       "alter table Loose add constraint FK_LooseParents foreign key (ParentID) references Parents(ParentID)", 547, 0,
       "select count(*) from sysobjects where name = 'FK_LooseParents'", "0"},
      {"an insert without a parent", "insert into Children (ParentID) values (9)", 547, 0,
       "select count(*) from Children", "1"},
      {"an update away from the parent", "update Children set ParentID = 9", 547, 0,
       "select ParentID from Children", "1"},
      {"a delete of a parent that has children", "delete from Parents where ParentID = 1", 547, 0,
       "select count(*) from Parents", "2"},
      {"a delete of a parent without children", "delete from Parents where ParentID = 2", 0, 0,
       "select count(*) from Parents", "1"},
      {"a drop of a referenced table", "drop table Parents", 3726, 0, "select count(*) from sys.tables", "3"},
      {"the child goes first", "drop table Children drop table Parents", 0, 0, "select count(*) from sysobjects",
       "2"},
      {"a duplicate primary key names the key", "set identity_insert Parents on "
       "insert into Parents (ParentID, Code) values (1, 'c')", 2627, 0, "select count(*) from Parents", "2"},
      {"a duplicate in a unique index names the index", "insert into Parents (Code) values ('a')", 2601, 0,
       "select count(*) from Parents", "2"},
      {"identity insert without the identity column",
       "set identity_insert Parents on insert into Parents (Code) values ('c')", 545, 0,
       "select count(*) from Parents", "2"},
      {"identity insert on for a second table", "set identity_insert Parents on set identity_insert Children on",
       8107, 0, "select count(*) from Parents", "2"},
      {"identity insert for a missing table", "set identity_insert Nowhere on", 1088, 0,
       "select count(*) from Parents", "2"},
      {"ALTER COLUMN of a missing column", "alter table Children alter column Nothing int null", 4924, 0,
       "select count(*) from Children", "1"},
      {"ALTER COLUMN changing the type under a default", "alter table Children alter column Flag tinyint not null",
       5074, 0, "select data_type from information_schema.columns where column_name = 'Flag'", "bit"},
      {"ALTER COLUMN changing only the nullability under a default", "alter table Children alter column Flag bit null",
       0, 0, "select is_nullable from information_schema.columns where column_name = 'Flag'", "YES"},
      {"ALTER COLUMN of a key column", "alter table Children alter column ParentID bigint not null", 5074, 0,
       "select data_type from information_schema.columns where column_name = 'ParentID' and table_name = 'Children'",
       "int"},
      {"ALTER COLUMN growing an indexed varchar", "alter table Children alter column Note varchar(30) null", 0, 0,
       "select character_maximum_length from information_schema.columns where column_name = 'Note'", "30"},
      {"ALTER COLUMN changing an indexed column's type", "alter table Children alter column Note nvarchar(30) null",
       5074, 0, "select data_type from information_schema.columns where column_name = 'Note'", "varchar"},
      {"ALTER COLUMN to a shorter type over longer data", "alter table Loose alter column Memo varchar(5) null", 8152,
       0, "select character_maximum_length from information_schema.columns where column_name = 'Memo'", "20"},
      {"ALTER COLUMN keeps the new type", "alter table Loose alter column ParentID bigint not null", 0, 0,
       "select data_type from information_schema.columns where column_name = 'ParentID' and table_name = 'Loose' and "
       "is_nullable = 'NO'",
       "bigint"},
      {"IF EXISTS ... DROP INDEX ... WITH (ONLINE = OFF) drops",
       "IF EXISTS (SELECT * FROM sys.indexes WHERE object_id = OBJECT_ID(N'[dbo].[Children]') AND name = N'IX_Note') "
       "DROP INDEX [IX_Note] ON [dbo].[Children] WITH ( ONLINE = OFF )",
       0, 0, "select count(*) from sys.indexes where name = 'IX_Note'", "0"},
      {"IF NOT EXISTS skips when the object is there",
       "IF NOT EXISTS (SELECT * FROM sys.indexes WHERE name = N'IX_Note') DROP INDEX [IX_Note] ON [Children]", 0, 0,
       "select count(*) from sys.index_columns c join sys.indexes i on i.index_id = c.index_id where i.name = 'IX_Note'",
       "1"},
      {"a renamed table keeps its keys and the foreign keys to it", "exec sp_rename 'Parents', 'Elders'", 0,
       SQL_SUCCESS_WITH_INFO,
       "select count(*) from information_schema.table_constraints where table_name = 'Elders'", "1"},
      {"the foreign key follows the renamed table", "exec sp_rename 'Parents', 'Elders' "
       "insert into Children (ParentID) values (9)", 547, 0, "select count(*) from Children", "1"},
      {"a renamed column keeps its default", "exec sp_rename 'Children.Flag', 'Marked', 'COLUMN'", 0,
       SQL_SUCCESS_WITH_INFO,
       "select count(*) from sys.default_constraints d join sys.columns c on c.object_id = d.parent_object_id and "
       "c.column_id = d.parent_column_id where c.name = 'Marked'",
       "1"},
      {"a renamed index", "exec sp_rename 'Children.IX_Note', 'IX_Remark', 'INDEX'", 0, SQL_SUCCESS_WITH_INFO,
       "select name from sys.indexes where name like 'IX_R%'", "IX_Remark"},
      {"a column added with getdate() fills the rows", "alter table Loose add Added datetime default (getdate()) not null",
       0, 0, "select count(*) from Loose where Added is not null", "1"},
      {"a default added later fills new rows", "alter table Loose add constraint DF_LooseStamp default (getdate()) for "
       "Stamp insert into Loose (ParentID) values (null)",
       0, 0, "select count(*) from Loose where Stamp is not null", "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Installation install;
    for (const char* statement : kSchema) install.scenario().Setup(statement);
    OdbcClient client;
    ASSERT_TRUE(client.Connect(install.ConnectionString()).ok());
    std::vector<OdbcOutcome> results = client.ExecAll(c.batch);
    ASSERT_FALSE(results.empty());
    const OdbcOutcome& last = results.back();
    if (c.native == 0) {
      EXPECT_EQ(c.rc, last.rc) << last.message;
    } else {
      EXPECT_EQ(SQL_ERROR, last.rc);
      EXPECT_EQ(c.native, last.native) << last.message;
    }
    EXPECT_EQ(c.expected, client.Value(c.check));
  }
}

// The records after the first, as SQL Server sends them.
TEST(StandinConstraints, ALTER_COLUMN_NamesEachDependentThenFails) {
  Installation install;
  for (const char* statement : kSchema) install.scenario().Setup(statement);
  OdbcClient client;
  ASSERT_TRUE(client.Connect(install.ConnectionString()).ok());
  const OdbcOutcome refused = client.Exec("alter table Children alter column Flag tinyint not null");
  EXPECT_EQ(5074, refused.native);
  EXPECT_NE(std::string::npos, refused.message.find("The object 'DF__Children__Flag__")) << refused.message;
  EXPECT_NE(std::string::npos, refused.message.find("' is dependent on column 'Flag'.")) << refused.message;
}

}  // namespace
