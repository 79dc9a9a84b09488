// Identity values on the stand-in, as SQL Server hands them out: a value is
// used once a row reaches the insert and is never given back (a rollback, a
// transaction the server ends, a lost connection, an insert that fails on a
// key, a foreign key, a NULL or a length); a statement that fails before it
// produces a row uses none; a table made again numbers from its seed; an
// explicit value above the counter raises it for good; TRUNCATE reseeds.
#include <gtest/gtest.h>
#include <sql.h>

#include <string>
#include <vector>

#include "tests/support/Installation.h"
#include "tests/support/OdbcClient.h"

using namespace testing_support;

namespace {

struct Step {
  const char* sql;
  int native = 0;  // the error it must fail with, 0 for none
};

struct IdentityCase {
  const char* name;
  std::vector<Step> steps;  // on one connection, before the probe
  const char* identity;     // @@IDENTITY on that connection afterwards ("" when the connection is gone)
  const char* probe;        // an insert on a connection of its own
  const char* probe_table;
  const char* probe_id;     // the identity value the probe's row gets
};

const char* const kInsertProbe = "insert into Views (Name) values ('probe')";

const IdentityCase kCases[] = {
    {"nothing before", {}, "NULL", kInsertProbe, "Views", "2"},
    {"a rolled-back insert",
     {{"begin transaction"}, {"insert into Views (Name) values ('x')"}, {"rollback transaction"}},
     "2", kInsertProbe, "Views", "3"},
    {"an insert in a transaction the server ends",
     {{"begin transaction"}, {"insert into Views (Name) values ('x')"}, {"select 'the server ends it'", 1205}},
     "2", kInsertProbe, "Views", "3"},
    {"an insert in a transaction whose connection is lost",
     {{"begin transaction"}, {"insert into Views (Name) values ('x')"}, {"select 'the link drops'", 10054}},
     "", kInsertProbe, "Views", "3"},
    {"an insert failing on a unique key (2627)", {{"insert into Views (Name) values ('one')", 2627}}, "2",
     kInsertProbe, "Views", "3"},
    {"an insert failing on a foreign key (547)", {{"insert into Views (Name, KindID) values ('x', 9)", 547}}, "2",
     kInsertProbe, "Views", "3"},
    {"an insert of NULL into a NOT NULL column (515)", {{"insert into Views (Name) values (NULL)", 515}}, "2",
     kInsertProbe, "Views", "3"},
    {"an insert of a value too long (8152)", {{"insert into Views (Name) values ('toolong')", 8152}}, "2",
     kInsertProbe, "Views", "3"},
    {"two rows, the second failing on the key",
     {{"create table Names (Name varchar(5) not null)"},
      {"insert into Names (Name) values ('p') insert into Names (Name) values ('one')"},
      {"insert into Views (Name) select Name from Names", 2627}},
     "3", kInsertProbe, "Views", "4"},
    {"an insert into a missing table (208)", {{"insert into Missing (Name) values ('x')", 208}}, "NULL",
     kInsertProbe, "Views", "2"},
    {"an insert naming a missing column (207)", {{"insert into Views (Nme) values ('x')", 207}}, "NULL",
     kInsertProbe, "Views", "2"},
    {"an insert with a syntax error (102)", {{"insert into Views (Name) values ('x'", 102}}, "NULL", kInsertProbe,
     "Views", "2"},
    {"an explicit value above the counter",
     {{"SET IDENTITY_INSERT Views ON insert into Views (ViewID, Name) values (10, 'x') "
       "SET IDENTITY_INSERT Views OFF"}},
     "10", kInsertProbe, "Views", "11"},
    {"an explicit value above the counter, rolled back",
     {{"begin transaction"},
      {"SET IDENTITY_INSERT Views ON insert into Views (ViewID, Name) values (10, 'x') "
       "SET IDENTITY_INSERT Views OFF"},
      {"rollback transaction"}},
     "10", kInsertProbe, "Views", "11"},
    {"truncate table", {{"insert into Views (Name) values ('x')"}, {"truncate table Views"}}, "2", kInsertProbe,
     "Views", "1"},
    {"a table made and filled in a rolled-back transaction, made again",
     {{"begin transaction"},
      {"create table Fresh (FreshID int identity(1,1) primary key, N int null)"},
      {"insert into Fresh (N) values (1) insert into Fresh (N) values (2)"},
      {"rollback transaction"},
      {"create table Fresh (FreshID int identity(1,1) primary key, N int null)"}},
     "2", "insert into Fresh (N) values (3)", "Fresh", "1"},
    {"a table dropped and made again",
     {{"insert into Views (Name) values ('x')"},
      {"drop table Views"},
      {"create table Views (ViewID int identity(1,1) primary key, Name varchar(5) not null)"}},
     "2", kInsertProbe, "Views", "1"},
    {"a renamed table",
     {{"begin transaction"},
      {"insert into Views (Name) values ('x')"},
      {"rollback transaction"},
      {"exec sp_rename 'Views', 'Panes'"}},
     "2", "insert into Panes (Name) values ('probe')", "Panes", "3"},
};

// Kinds and the Views that refer to them, each with one row; a rule that ends
// the transaction as a deadlock does, and one that drops the connection.
void Describe(StandinScenario& scenario) {
  scenario.Setup("create table Kinds (KindID int identity(1,1) primary key, Name varchar(10) not null)")
      .Setup("insert into Kinds (Name) values ('a')")
      .Setup("create table Views (ViewID int identity(1,1) primary key, Name varchar(5) not null, KindID int null, "
             "constraint UQ_Views_Name unique (Name), "
             "constraint FK_Views_Kinds foreign key (KindID) references Kinds(KindID))")
      .Setup("insert into Views (Name) values ('one')")
      .Rule("match = exact \"select 'the server ends it'\"\nanswer = error 40001 1205 \"Transaction (Process ID "
            "53) was deadlocked on lock resources with another process and has been chosen as the deadlock "
            "victim. Rerun the transaction.\"\nends-transaction = yes")
      .Rule("match = exact \"select 'the link drops'\"\nanswer = lost-connection 08S01 10054 "
            "\"[Stand-in]Communication link failure\"");
}

TEST(StandinIdentity, AValueOnceUsedIsNeverGivenBack) {
  for (const IdentityCase& c : kCases) {
    SCOPED_TRACE(c.name);
    Installation fresh;
    Describe(fresh.scenario());
    OdbcClient one, two;
    ASSERT_TRUE(one.Connect(fresh.ConnectionString()).ok());
    for (const Step& step : c.steps) {
      const OdbcOutcome o = one.Exec(step.sql);
      EXPECT_EQ(step.native, o.ok() ? 0 : o.native) << step.sql << ": " << o.message;
    }
    if (*c.identity) {
      EXPECT_EQ(c.identity, one.Value("select @@identity"));
      EXPECT_EQ("0", one.Value("select @@trancount"));
    }
    ASSERT_TRUE(two.Connect(fresh.ConnectionString()).ok());
    const OdbcOutcome probe = two.Exec(c.probe);
    ASSERT_TRUE(probe.ok()) << probe.message;
    EXPECT_EQ(c.probe_id, two.Value("select @@identity"));
    EXPECT_EQ("1", two.Value(std::string("select count(*) from ") + c.probe_table + " where " +
                             (c.probe_table == std::string("Fresh") ? "FreshID" : "ViewID") + " = " + c.probe_id));
  }
}

// Another process shares the counters: its insert, undone when it ends
// without a commit, still used its value.
TEST(StandinIdentity, AnotherProcessesUndoneInsertUsedItsValue) {
  Installation install;
  Describe(install.scenario());
  const RunResult other = install.RunProgram(
      QUILLET_SESSION_CLIENT, {install.ConnectionString(), "exec:begin transaction",
                               "exec:insert into Views (Name) values ('x')", "query:select @@identity"});
  ASSERT_EQ(0, other.exit_code) << other.errors;
  EXPECT_EQ("0 0 \n0 0 \n0 0 2\n", other.console);
  OdbcClient c;
  ASSERT_TRUE(c.Connect(install.ConnectionString()).ok());
  EXPECT_EQ("0", c.Value("select count(*) from Views where Name = 'x'"));
  ASSERT_TRUE(c.Exec(kInsertProbe).ok());
  EXPECT_EQ("3", c.Value("select ViewID from Views where Name = 'probe'"));
}

}  // namespace
