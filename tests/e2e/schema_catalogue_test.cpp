// The schema comparison reads what the stand-in keeps and names every way a
// table differs from the written schema.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/Installation.h"
#include "tests/support/OdbcClient.h"
#include "tests/support/SchemaCatalogue.h"

using namespace testing_support;

namespace {

constexpr const char* kWritten = R"(
table Links
column LinkID int not null identity
column Name varchar(50) not null
column Owner int not null
column Created datetime not null
default Owner ((0)) DF_Links_Owner
default Created (getdate()) DF_Links_Created
key PK_Links LinkID
index IX_Owner Owner,Created

table Agents (in part)
column Status int not null
default Status ((5)) unnamed
column Away varchar(125) not null collate Latin1_General_BIN
)";

// One table as written, one in part; and the same with each kind of
// difference. The schema is read twice: from the stand-in's file, and through
// the catalogue views as the checks against a SQL Server read it.
TEST(SchemaCatalogue, NamesEachDifferenceFromTheWrittenSchema) {
  const Schema written = ParseSchema({kWritten});
  struct Case {
    std::vector<std::string> setup;
    std::vector<std::string> differences;
  } cases[] = {
      {{"create table Links (LinkID int identity(1,1) not null, Name varchar(50) not null, Owner int not null "
        "constraint DF_Links_Owner default (0), Created datetime not null constraint DF_Links_Created default "
        "(GetDate()), constraint PK_Links primary key clustered (LinkID))",
        "create index IX_Owner on Links(Owner,Created)",
        "create table Agents (AgentID int identity(1,1) primary key, Name varchar(50) not null)",
        "alter table Agents add Status int not null default (5)",
        "alter table Agents add Away varchar(125) collate Latin1_General_BIN not null default ('Away')"},
       {}},
      {{"create table Links (LinkID int identity(1,1) not null, Name varchar(60) null, Owner int not null "
        "constraint DF_Links_Owner default (1), Created datetime not null default (getdate()), Extra int null, "
        "constraint PK_Link primary key clustered (LinkID))",
        "create index IX_Owner on Links(Owner)",
        "create table Agents (AgentID int identity(1,1) primary key, Name varchar(50) not null)",
        "alter table Agents add Status int not null constraint DF_Agents_Status default (5)"},
       {"table Links has the columns LinkID Name Owner Created Extra, not LinkID Name Owner Created",
        "column Links.Name is varchar(60) null collate ",
        "column Links.Created has the default (getdate()) DF__Links__Creat__", "column Links.Owner has the default "
        "((1)) DF_Links_Owner, not ((0)) DF_Links_Owner",
        "table Links has the key 'PK_Link LinkID', not 'PK_Links LinkID'",
        "index Links.IX_Owner is on Owner, not Owner,Created", "column Agents.Away is missing",
        "column Agents.Status has the default ((5)) DF_Agents_Status, not ((5)) unnamed"}},
  };
  for (const Case& c : cases) {
    Installation install;
    for (const auto& statement : c.setup) install.scenario().Setup(statement);
    install.WriteFiles();
    for (const auto& [name, value] : install.Environment()) setenv(name.c_str(), value.c_str(), 1);
    {
      OdbcClient client;  // the first connection makes the database
      const OdbcOutcome connected = client.Connect(install.ConnectionString());
      ASSERT_TRUE(connected.ok()) << connected.message;
    }
    OdbcClient catalogue;
    ASSERT_TRUE(catalogue.Connect(install.ConnectionString() + ";DATABASE=standin").ok());
    const Schema read[] = {ReadStandinSchema(install.database_path()), ReadServerSchema(catalogue)};
    for (const Schema& schema : read) {
      const std::vector<std::string> found = CompareSchema(written, schema);
      EXPECT_EQ(c.differences.size(), found.size()) << ::testing::PrintToString(found);
      // A server-given name ends in digits no test can know: a difference is
      // matched by its beginning.
      for (const std::string& difference : c.differences) {
        EXPECT_TRUE(
            std::any_of(found.begin(), found.end(), [&](const std::string& f) { return f.starts_with(difference); }))
            << difference << "\nfound: " << ::testing::PrintToString(found);
      }
    }
  }
}

// The written schemas of every group of releases, in chain order, read as one.
TEST(SchemaCatalogue, TheWrittenSchemasOfTheWholeChainRead) {
  const Schema schema = ExpectedSchema(kWholeChain);
  EXPECT_EQ("('4') DF_RoutingRulesAssignToAgentAlg", schema.at("RoutingRules").defaults.at("AssignToAgentAlg"))
      << "a later release's line replaces an earlier one's";
  EXPECT_TRUE(schema.at("AlertMsgs").whole);
  EXPECT_EQ((std::vector<std::string>{"AlertMsgID", "AlertEventID", "AgentID", "Viewed", "DateCreated", "Body",
                                      "Subject", "TicketID"}),
            schema.at("AlertMsgs").column_order);
  EXPECT_TRUE(schema.at("TicketPriorities").gone);
  EXPECT_FALSE(schema.at("Agents").whole);
}

TEST(SchemaCatalogue, AWrittenLineItDoesNotUnderstandIsNamed) {
  try {
    ParseSchema({"table Links\ncolumn LinkID int maybe null\n"});
    FAIL() << "parsed";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string("schema line 2 not understood: column LinkID int maybe null"), e.what());
  }
}

}  // namespace
