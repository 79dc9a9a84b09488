// The maintenance modes -e, -f and -i as an administrator runs them: the built
// quillet against the stand-in, with what it prints, logs, writes and sends.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "run/RunLock.h"
#include "platform/Text.h"
#include "tests/support/Installation.h"
#include "tests/support/Process.h"

using namespace testing_support;

namespace {

// The update session's statements; the run lock is the shared
// connection's first statement, which a mode that changes data sends first.
std::vector<std::string> AfterRunLock(const TranscriptLog& transcript) {
  const std::vector<std::string> shared = transcript.Texts(1);
  EXPECT_FALSE(shared.empty());
  if (!shared.empty()) {
    EXPECT_EQ(shared.front(), plat::ToUtf8(kRunLockStatement));
  }
  return transcript.Texts(2);
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class MaintenanceModes : public ::testing::Test {
 protected:
  void SetUp() override {
    install_.registry()
        .SetString("dbVersion", "6.5.0.1")
        .SetString("DBLogin", install_.ConnectionString())
        .SetString("DBType", "MSSQL");
  }
  RunResult Run(const std::string& sw) { return install_.Run({sw}); }
  std::vector<std::string> SessionTexts() const {
    // The shared connection is connection 1, the update session connection 2.
    return AfterRunLock(install_.transcript());
  }
  Installation install_;
};

// A catalogue answer: one rule whose result set holds the rows given.
std::string Rows(const std::string& statement, const std::string& columns, const std::vector<std::string>& rows) {
  std::string rule = "match = exact " + ScenarioQuote(statement) + "\nanswer = rows\ncolumns = " + columns;
  for (const auto& row : rows) rule += "\nrow = " + row;
  return rule;
}

const std::string kTables = "SELECT name FROM sysobjects WHERE type='u' ORDER BY name";
std::string ColumnsOf(const std::string& table) {
  return "SELECT column_name,column_default,is_nullable,data_type,character_maximum_length FROM "
         "information_schema.columns WHERE table_name='" + table + "' ORDER BY ordinal_position";
}
const std::string kColumnKinds =
    "column_name nvarchar, column_default nvarchar, is_nullable nvarchar, data_type nvarchar, "
    "character_maximum_length int";

}  // namespace

TEST_F(MaintenanceModes, ExportWritesEveryTableWithItsTypedColumns) {
  install_.scenario()
      .Rule(Rows(kTables, "name nvarchar", {"\"Agents\"", "\"Caf\xC3\xA9\xD0\x96s\""}))
      .Rule(Rows(ColumnsOf("Agents"), kColumnKinds,
                 {"\"Name\", NULL, \"NO\", \"varchar\", 50",  // not an identity, still the key line
                  "\"AgentID\", NULL, \"NO\", \"int\", NULL",
                  "\"Notes\", NULL, \"YES\", \"varchar\", -1",   // varchar(max)
                  "\"Photo\", NULL, \"YES\", \"image\", NULL",
                  "\"Active\", \"((1))\", \"NO\", \"bit\", NULL",
                  "\"Level\", NULL, \"YES\", \"tinyint\", NULL",
                  "\"Seen\", NULL, \"YES\", \"datetime\", NULL",
                  "\"Body\", NULL, \"YES\", \"text\", 2147483647",
                  "\"Nick\", NULL, \"YES\", \"nvarchar\", 20"}))
      .Rule(Rows(ColumnsOf("Caf\xC3\xA9\xD0\x96s"), kColumnKinds, {"\"Id\", NULL, \"NO\", \"int\", NULL"}));
  const RunResult first = Run("-e");
  EXPECT_EQ(first.exit_code, 1) << first.console << first.errors;
  const std::string document =
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
      "<root>\n"
      "   <table name=\"Agents\">\n"
      "      <column name=\"Name\" type=\"VARCHAR(50)\" primarykey=\"1\" identity=\"1\"></column>\n"
      "      <column name=\"AgentID\" type=\"INTEGER\"></column>\n"
      "      <column name=\"Notes\" type=\"VARCHAR(-1)\" allownulls=\"1\"></column>\n"
      "      <column name=\"Photo\" type=\"\" allownulls=\"1\"></column>\n"
      "      <column name=\"Active\" type=\"BIT\"></column>\n"
      "      <column name=\"Level\" type=\"TINYINT\" allownulls=\"1\"></column>\n"
      "      <column name=\"Seen\" type=\"DATETIME\" allownulls=\"1\"></column>\n"
      "      <column name=\"Body\" type=\"TEXT\" allownulls=\"1\"></column>\n"
      "      <column name=\"Nick\" type=\"\" allownulls=\"1\"></column>\n"
      "   </table>\n"
      "   <table name=\"Caf\xE9&#1046;s\">\n"  // the character above U+00FF as a reference
      "      <column name=\"Id\" type=\"INTEGER\" primarykey=\"1\" identity=\"1\"></column>\n"
      "   </table>\n"
      "</root>\n";
  EXPECT_EQ(ReadFile(install_.Path("Tessaly-schema.xml")), document);
  // The console shows the table and column lines whole, without the table ends.
  EXPECT_TRUE(Has(first.console, "\nGetting tables from database\n   <table name=\"Agents\">\n"
                                 "      <column name=\"Name\" type=\"VARCHAR(50)\" primarykey=\"1\" identity=\"1\"></column>\n"));
  EXPECT_TRUE(Has(first.console, "   <table name=\"Caf\xC3\xA9\xD0\x96s\">\n      <column name=\"Id\""));
  EXPECT_FALSE(Has(first.console, "</table>"));
  // A second export appends a second document.
  EXPECT_EQ(Run("-e").exit_code, 1);
  EXPECT_EQ(ReadFile(install_.Path("Tessaly-schema.xml")), document + document);
}

// Without rules: the stand-in's catalogue describes the tables the set-up created.
TEST_F(MaintenanceModes, ExportReadsTheCatalogueOfTheTablesAsCreated) {
  install_.scenario().Setup(
      "create table Boxes (BoxID int identity(1,1) primary key, Title varchar(max) null)\n"
      "create table Agents (AgentID int identity(1,1) primary key, [Name] [varchar](50) not null, "
      "Active bit default 1 not null, Level tinyint null, Seen datetime null, Body text null, Nick nvarchar(20) null)\n"
      "alter table Agents add Added datetime default getdate() not null\n");
  const RunResult r = Run("-e");
  EXPECT_EQ(r.exit_code, 1) << r.console << r.errors;
  EXPECT_EQ(ReadFile(install_.Path("Tessaly-schema.xml")),
            "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
            "<root>\n"
            "   <table name=\"Agents\">\n"
            "      <column name=\"AgentID\" type=\"INTEGER\" primarykey=\"1\" identity=\"1\"></column>\n"
            "      <column name=\"Name\" type=\"VARCHAR(50)\"></column>\n"
            "      <column name=\"Active\" type=\"BIT\"></column>\n"
            "      <column name=\"Level\" type=\"TINYINT\" allownulls=\"1\"></column>\n"
            "      <column name=\"Seen\" type=\"DATETIME\" allownulls=\"1\"></column>\n"
            "      <column name=\"Body\" type=\"TEXT\" allownulls=\"1\"></column>\n"
            "      <column name=\"Nick\" type=\"\" allownulls=\"1\"></column>\n"
            "      <column name=\"Added\" type=\"DATETIME\"></column>\n"
            "   </table>\n"
            "   <table name=\"Boxes\">\n"
            "      <column name=\"BoxID\" type=\"INTEGER\" primarykey=\"1\" identity=\"1\"></column>\n"
            "      <column name=\"Title\" type=\"VARCHAR(-1)\" allownulls=\"1\"></column>\n"
            "   </table>\n"
            "</root>\n");
  const auto execs = install_.transcript().Execs(1);
  ASSERT_GE(execs.size(), 3u);  // the tables, then the columns of each
  for (const auto& exec : execs) {
    EXPECT_EQ(exec.results.at(0).Field("note"), "") << exec.text << ": answered by the data, not a rule";
  }
}

namespace {
// Parses every document of an export file on its own with Python's XML parser
// and prints, one a line in UTF-8, each table name and each of its column
// names (indented by two blanks); a document that does not parse fails.
const char* kParseDocuments = R"(
import sys, xml.etree.ElementTree as ET
data = open(sys.argv[1], 'rb').read()
declaration = b'<?xml '
starts = [i for i in range(len(data)) if data.startswith(declaration, i)]
out = []
for n, start in enumerate(starts):
    end = starts[n + 1] if n + 1 < len(starts) else len(data)
    root = ET.fromstring(data[start:end])
    out.append('document')
    for table in root.findall('table'):
        out.append(table.get('name'))
        out += ['  ' + column.get('name') for column in table.findall('column')]
sys.stdout.buffer.write(('\n'.join(out) + '\n').encode('utf-8'))
)";
}  // namespace

// Names that hold XML's specials, a tab, or characters the 8-bit file cannot
// hold: each document parses back to the names the catalogue holds, and the
// console shows them as they are.
TEST_F(MaintenanceModes, ExportEscapesNamesSoThatEveryDocumentParses) {
  install_.scenario().Setup(
      "create table [R&D <Notes>] ([Say \"hi\"] int identity(1,1) primary key, [O'Brien] varchar(20) null)\n"
      "create table [Caf\xC3\xA9] ([a\tb] int not null, [x>y&z] bit null, [\xD0\x96\xF0\x9F\x98\x80] int null)\n"
      "create table Plain (Id int not null)\n");
  ASSERT_EQ(Run("-e").exit_code, 1);
  const RunResult second = Run("-e");
  EXPECT_EQ(second.exit_code, 1) << second.console << second.errors;
  const std::string file = ReadFile(install_.Path("Tessaly-schema.xml"));
  // The escapes as written; a plain name gives its line unchanged.
  for (const char* line : {
           "   <table name=\"Caf\xE9\">\n"
           "      <column name=\"a&#9;b\" type=\"INTEGER\" primarykey=\"1\" identity=\"1\"></column>\n"
           "      <column name=\"x&gt;y&amp;z\" type=\"BIT\" allownulls=\"1\"></column>\n"
           "      <column name=\"&#1046;&#128512;\" type=\"INTEGER\" allownulls=\"1\"></column>\n",
           "   <table name=\"Plain\">\n"
           "      <column name=\"Id\" type=\"INTEGER\" primarykey=\"1\" identity=\"1\"></column>\n   </table>\n",
           "   <table name=\"R&amp;D &lt;Notes&gt;\">\n"
           "      <column name=\"Say &quot;hi&quot;\" type=\"INTEGER\" primarykey=\"1\" identity=\"1\"></column>\n"
           "      <column name=\"O&apos;Brien\" type=\"VARCHAR(20)\" allownulls=\"1\"></column>\n"}) {
    EXPECT_TRUE(Has(file, line)) << line << "\nin\n" << file;
  }
  const std::string names =
      "document\n"
      "Caf\xC3\xA9\n  a\tb\n  x>y&z\n  \xD0\x96\xF0\x9F\x98\x80\n"
      "Plain\n  Id\n"
      "R&D <Notes>\n  Say \"hi\"\n  O'Brien\n";
  const ProcessResult parsed = RunProcess("/usr/bin/python3", {"-c", kParseDocuments, install_.Path("Tessaly-schema.xml")}, {});
  EXPECT_EQ(parsed.exit_code, 0) << parsed.err;
  EXPECT_EQ(parsed.out, names + names);
  EXPECT_TRUE(Has(second.console, "   <table name=\"R&D <Notes>\">\n      <column name=\"Say \"hi\"\""))
      << second.console;
  EXPECT_TRUE(Has(second.console, "      <column name=\"\xD0\x96\xF0\x9F\x98\x80\" type=\"INTEGER\" allownulls=\"1\">"));
}

TEST_F(MaintenanceModes, ExportOfADatabaseWithoutUserTablesHasOnlyTheRootLines) {
  install_.scenario().Rule(Rows(kTables, "name nvarchar", {}));
  EXPECT_EQ(Run("-e").exit_code, 1);
  EXPECT_EQ(ReadFile(install_.Path("Tessaly-schema.xml")),
            "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<root>\n</root>\n");
}

namespace {
const char* kFullTextProgress[] = {
    "Add Tickets_CAT FullText Catalog",          "Add Tickets FullText Index",
    "Add InboundMessages_CAT FullText Catalog",  "Add InboundMessages FullText Index",
    "Add OutboundMessages_CAT FullText Catalog", "Add OutboundMessages FullText Index",
};
// The index statements look the key's name up and run a built statement
// (the run lock's own batch variable runs as the server runs it).
const char* kFullTextRules[] = {
    "match = regex \"^DECLARE @(keyName|query) \"\nanswer = success",
    "match = regex \"^set @(keyName|query) \"\nanswer = success",
    "match = exact \"exec sp_executesql @query\"\nanswer = success",
};
}  // namespace

TEST_F(MaintenanceModes, FullTextSetUpCreatesThreeCataloguesAndIndexes) {
  install_.scenario().SchemaOnly();
  for (const char* rule : kFullTextRules) install_.scenario().Rule(rule);
  const RunResult r = Run("-f");
  EXPECT_EQ(r.exit_code, 0) << r.console;
  std::string lines;
  for (const char* line : kFullTextProgress) lines += std::string(line) + "\n";
  EXPECT_TRUE(r.console.ends_with("Successfully connected to the Tessaly DB\n" + lines)) << r.console;
  EXPECT_TRUE(Has(r.log, "Successfully connected to the Tessaly DB\n" + lines));
  const auto texts = SessionTexts();
  ASSERT_EQ(texts.size(), 6u);
  EXPECT_EQ(texts[0], "CREATE FULLTEXT CATALOG [Tickets_CAT] WITH ACCENT_SENSITIVITY = ON");
  EXPECT_TRUE(texts[5].starts_with("DECLARE @keyName varchar(max) set @keyName = (SELECT CONSTRAINT_NAME FROM "
                                   "INFORMATION_SCHEMA.TABLE_CONSTRAINTS WHERE TABLE_NAME = 'OutboundMessages'"));
  for (const auto& t : texts) EXPECT_FALSE(Has(t, "transaction"));
}

TEST_F(MaintenanceModes, FullTextSetUpStopsAtAnExistingCatalogue) {
  install_.scenario().SchemaOnly().Rule(
      "match = exact \"CREATE FULLTEXT CATALOG [Tickets_CAT] WITH ACCENT_SENSITIVITY = ON\"\n"
      "answer = error 42000 7689 \"A full-text catalog named 'Tickets_CAT' already exists in this database.\"");
  const RunResult r = Run("-f");
  EXPECT_EQ(r.exit_code, 4);
  EXPECT_TRUE(r.console.ends_with("Add Tickets_CAT FullText Catalog\n\n[Stand-in][SQL Server]A full-text catalog "
                                  "named 'Tickets_CAT' already exists in this database.\n"))
      << r.console;
  EXPECT_EQ(SessionTexts(), (std::vector<std::string>{
                                "CREATE FULLTEXT CATALOG [Tickets_CAT] WITH ACCENT_SENSITIVITY = ON",
                                "rollback transaction"}));
}

TEST_F(MaintenanceModes, InstallDefaultsAddTwentySixDefaultsAndTwoIndexes) {
  install_.scenario().SchemaOnly();
  const RunResult r = Run("-i");
  EXPECT_EQ(r.exit_code, 0) << r.console;
  const auto texts = SessionTexts();
  ASSERT_EQ(texts.size(), 28u);
  EXPECT_EQ(texts[0], "ALTER TABLE AlertMsgs ADD CONSTRAINT [DF_AlertMsgs_DateCreated] DEFAULT (getdate()) FOR [DateCreated]");
  EXPECT_EQ(texts[15], "ALTER TABLE Log ADD CONSTRAINT [DF_Log_LogTime] DEFAULT (getdate()) FOR [LogTime]");
  EXPECT_EQ(texts[25], "ALTER TABLE Email ADD CONSTRAINT [DF_Email_DateCreated] DEFAULT (getdate()) FOR [DateCreated]");
  EXPECT_EQ(texts[27], "CREATE INDEX IX_TicketStateID ON Tickets(TicketStateID,IsDeleted,TicketCategoryID)");
  EXPECT_TRUE(Has(r.console, "\nModify default value for AlertMsgs DateCreated\n"));
  EXPECT_TRUE(r.console.ends_with("Modify default value for Email DateCreated\n"
                                  "Create IX_IsDeleted Index on InboundMessages\n"
                                  "Create IX_TicketStateID Index on Tickets\n"));
  int progress = 0;
  for (std::size_t at = 0; (at = r.log.find("\nModify default value for ", at)) != std::string::npos; ++at) ++progress;
  EXPECT_EQ(progress, 26);
}

// On tables that are there, without rules: the first run adds the defaults,
// the second stops at its first default, whose name is taken.
TEST_F(MaintenanceModes, InstallDefaultsRunTwiceStopsTheSecondTimeAtItsFirstDefault) {
  const std::map<std::string, std::vector<std::string>> tables = {
      {"AlertMsgs", {"DateCreated"}}, {"AgeAlerts", {"DateCreated", "DateEdited"}},
      {"AutoMessages", {"DateCreated", "DateEdited"}}, {"AutoResponses", {"DateCreated", "DateEdited"}},
      {"ReportCustom", {"DateCreated", "DateEdited"}}, {"ReportResults", {"DateRan"}},
      {"ReportScheduled", {"DateCreated", "DateEdited"}}, {"WaterMarkAlerts", {"DateCreated", "DateEdited"}},
      {"AgentActivityLog", {"ActivityDate"}}, {"Log", {"LogTime"}}, {"AutoActions", {"DateCreated"}},
      {"TicketLinks", {"DateCreated"}}, {"UIDLData", {"UIDLDate"}}, {"Bypass", {"DateCreated"}},
      {"AgentSessions", {"CreateTime", "LastAuto"}}, {"BrowserSessions", {"LastRequest", "CreateTime"}},
      {"SessionMonitors", {"CheckIn"}}, {"Email", {"DateCreated"}},
      {"InboundMessages", {"IsDeleted", "DateReceived"}}, {"Tickets", {"TicketStateID", "IsDeleted", "TicketCategoryID"}}};
  for (const auto& [table, columns] : tables) {
    std::string create = "create table " + table + " (" + table + "ID int identity(1,1) primary key";
    for (const auto& column : columns) create += ", " + column + " datetime null";
    install_.scenario().Setup(create + ")");
  }
  const RunResult first = Run("-i");
  EXPECT_EQ(first.exit_code, 0) << first.console;
  const RunResult second = Run("-i");
  EXPECT_EQ(second.exit_code, 4) << second.console;
  EXPECT_TRUE(second.console.ends_with("Modify default value for AlertMsgs DateCreated\n\n[Stand-in][SQL Server]There "
                                       "is already an object named 'DF_AlertMsgs_DateCreated' in the database.\n"))
      << second.console;
}

TEST_F(MaintenanceModes, InstallDefaultsPassOverIndexesThatExistButStopAtAnExistingDefault) {
  struct Case { std::string rule; int exit_code; std::size_t statements; } cases[] = {
      {"match = prefix \"CREATE INDEX IX_\"\nanswer = error 42S11 1913 \"The operation failed because an index "
       "or statistics with that name already exists.\"", 0, 28},
      {"match = exact \"ALTER TABLE Log ADD CONSTRAINT [DF_Log_LogTime] DEFAULT (getdate()) FOR [LogTime]\"\n"
       "answer = error 42S01 2714 \"There is already an object named 'DF_Log_LogTime' in the database.\"", 4, 16},
  };
  for (const auto& c : cases) {
    Installation install;
    install.registry()
        .SetString("dbVersion", "6.5.0.1")
        .SetString("DBLogin", install.ConnectionString())
        .SetString("DBType", "MSSQL");
    install.scenario().SchemaOnly().Rule(c.rule);
    const RunResult r = install.Run({"-i"});
    EXPECT_EQ(r.exit_code, c.exit_code) << r.console;
    auto texts = AfterRunLock(install.transcript());
    if (c.exit_code == 4) {
      ASSERT_FALSE(texts.empty());
      EXPECT_EQ(texts.back(), "rollback transaction");
      texts.pop_back();
    }
    EXPECT_EQ(texts.size(), c.statements);
  }
}
