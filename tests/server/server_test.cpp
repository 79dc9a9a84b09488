// The whole upgrade and the modes against a SQL Server: each case loads its
// start state into a scratch database as plain T-SQL through ODBC, runs the
// built quillet with its own registry file and key file on that database,
// and checks the outcome through the server's own catalogue views and plain
// SELECTs. scripts/test-server runs it; the settings come from the
// environment:
//
//   TESSALY_TEST_MSSQL           the connection string (server and login), as
//                                DBLogin would hold it; without it every test is
//                                skipped
//   TESSALY_TEST_MSSQL_DATABASE  an existing empty database to use instead of
//                                creating one (its user objects are dropped
//                                between cases, the database itself never)
//   TESSALY_TEST_MSSQL_KEEP=1    the scratch database is not dropped at the end
//   TESSALY_TEST_MSSQL_RESULTS   the folder for each run's statement journal,
//                                console and log (default: server-results in
//                                the working folder)
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Text.h"
#include "sharedlib/ProtectedString.h"
#include "tests/support/Installation.h"
#include "tests/support/OdbcClient.h"
#include "tests/support/ProductSchema.h"
#include "tests/support/SchemaCatalogue.h"
#include "tests/support/WholeChain.h"
#include "tests/support/WholeChain.h"

using namespace testing_support;

namespace {

constexpr int kWholeRunSeconds = 600;
constexpr const char* kCollation = "SQL_Latin1_General_CP1_CI_AS";

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The connection string with its DATABASE= keyword replaced (or added).
// Values in braces may hold semicolons.
std::string WithDatabase(const std::string& connection, const std::string& database) {
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i < connection.size()) {
    std::size_t j = i;
    while (j < connection.size() && connection[j] != ';') {
      if (connection[j] == '{') {
        const std::size_t close = connection.find('}', j);
        j = close == std::string::npos ? connection.size() : close;
      }
      if (j < connection.size()) ++j;
    }
    parts.push_back(connection.substr(i, j - i));
    i = j + 1;
  }
  std::string out;
  for (const std::string& part : parts) {
    std::string key = part.substr(0, part.find('='));
    key.erase(0, key.find_first_not_of(' '));
    if (part.empty() || Upper(key) == "DATABASE") continue;
    out += part + ";";
  }
  return out + "DATABASE=" + database;
}

// The scratch database of the run: created here (and dropped at the end
// unless kept), or the one the administrator named, emptied between cases.
class ScratchDatabase {
 public:
  enum class State { Empty, Loaded, Finished };

  static ScratchDatabase& Get() {
    static ScratchDatabase instance;
    return instance;
  }

  bool configured() const { return !server_.empty(); }
  const std::string& name() const { return name_; }
  const std::string& collation() const { return collation_; }
  std::string ConnectionString() const { return WithDatabase(server_, name_); }
  const std::string& results() const { return results_; }
  State state = State::Empty;

  // Connects to the scratch database, creating it at the first use.
  void Open() {
    if (opened_ || !problem_.empty()) return;
    if (name_.empty()) {
      std::random_device random;
      char suffix[16];
      std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random()));
      name_ = std::string("quillet_test_") + suffix;
      OdbcClient master;
      const OdbcOutcome c = master.Connect(WithDatabase(server_, "master"));
      if (!c.ok()) return Refuse("cannot connect to master: " + c.message);
      const OdbcOutcome made = master.Exec("CREATE DATABASE [" + name_ + "] COLLATE " + kCollation);
      if (!made.ok()) {
        return Refuse("CREATE DATABASE " + name_ + " failed (" + made.message +
                      "); give an existing empty database with --database NAME");
      }
      created_ = true;
      std::fprintf(stderr, "quillet: created the scratch database %s\n", name_.c_str());
    }
    const OdbcOutcome c = client_.Connect(ConnectionString());
    if (!c.ok()) return Refuse("cannot connect to " + name_ + ": " + c.message);
    opened_ = true;
    const std::string current = client_.Value("SELECT DB_NAME()");
    if (Upper(current) != Upper(name_)) return Refuse("the connection is in database " + current + ", not " + name_);
    collation_ = client_.Value("SELECT CAST(DATABASEPROPERTYEX(DB_NAME(), 'Collation') AS varchar(128))");
    if (!created_) {
      const std::string objects = client_.Value("SELECT count(*) FROM sys.objects WHERE is_ms_shipped = 0");
      if (objects != "0") {
        return Refuse("database " + name_ + " holds " + objects +
                      " user objects: name an empty database (its user objects are dropped between cases)");
      }
    }
  }

  // Why the cases cannot run ("" when they can).
  const std::string& problem() const { return problem_; }
  OdbcClient& client() { return client_; }

  // Drops every user object: foreign keys first, then views, procedures,
  // functions and tables.
  void Clear() {
    for (const auto& row : Rows("SELECT f.name, t.name FROM sys.foreign_keys f "
                                "JOIN sys.tables t ON t.object_id = f.parent_object_id")) {
      Exec("ALTER TABLE [" + row[1] + "] DROP CONSTRAINT [" + row[0] + "]");
    }
    const std::pair<const char*, const char*> kinds[] = {
        {"'V'", "VIEW"}, {"'P'", "PROCEDURE"}, {"'FN','IF','TF'", "FUNCTION"}, {"'U'", "TABLE"}};
    for (const auto& [types, kind] : kinds) {
      for (const auto& row :
           Rows(std::string("SELECT name FROM sys.objects WHERE is_ms_shipped = 0 AND type IN (") + types + ")")) {
        Exec(std::string("DROP ") + kind + " [" + row[0] + "]");
      }
    }
    if (fulltext_) {
      for (const auto& row : Rows("SELECT name FROM sys.fulltext_catalogs")) Exec("DROP FULLTEXT CATALOG [" + row[0] + "]");
    }
    state = State::Empty;
  }
  void UsedFullText() { fulltext_ = true; }

  // Runs each statement by itself, as the fixtures hold them (one a line).
  void Load(const std::vector<std::string>& statements) {
    for (const std::string& statement : statements) {
      const std::vector<OdbcOutcome> all = client_.ExecAll(statement);
      for (const OdbcOutcome& o : all) {
        if (!o.ok()) {
          ADD_FAILURE() << "the fixture statement failed (" << o.state << " " << o.native << " " << o.message
                        << "): " << statement;
          return;
        }
      }
    }
    state = State::Loaded;
  }

  OdbcOutcome Exec(const std::string& sql) {
    const OdbcOutcome o = client_.Exec(sql);
    EXPECT_TRUE(o.ok()) << sql << ": " << o.state << " " << o.native << " " << o.message;
    return o;
  }
  std::vector<std::vector<std::string>> Rows(const std::string& sql) {
    const OdbcOutcome o = Exec(sql);
    std::vector<std::vector<std::string>> rows;
    for (const auto& row : o.rows) {
      std::vector<std::string> texts;
      for (const auto& v : row) texts.push_back(v.value_or("NULL"));
      rows.push_back(texts);
    }
    return rows;
  }
  // The first column of every row, joined by `separator`.
  std::string Column(const std::string& sql, const std::string& separator = " ") {
    std::string out;
    for (const auto& row : Rows(sql)) out += (out.empty() ? "" : separator) + row.at(0);
    return out;
  }

  // Drops the database this run created, unless it is to be kept.
  void Finish() {
    client_.Disconnect();
    if (!created_) return;
    if (keep_) {
      std::fprintf(stderr, "quillet: the scratch database %s is kept\n", name_.c_str());
      return;
    }
    OdbcClient master;
    if (!master.Connect(WithDatabase(server_, "master")).ok()) {
      std::fprintf(stderr, "quillet: cannot connect to master to drop %s\n", name_.c_str());
      return;
    }
    const OdbcOutcome single = master.Exec("ALTER DATABASE [" + name_ + "] SET SINGLE_USER WITH ROLLBACK IMMEDIATE");
    const OdbcOutcome dropped = master.Exec("DROP DATABASE [" + name_ + "]");
    if (!single.ok() || !dropped.ok()) {
      std::fprintf(stderr, "quillet: the scratch database %s was not dropped: %s%s\n", name_.c_str(),
                   single.message.c_str(), dropped.message.c_str());
    }
  }

 private:
  ScratchDatabase()
      : server_(Env("TESSALY_TEST_MSSQL")), name_(Env("TESSALY_TEST_MSSQL_DATABASE")),
        keep_(Env("TESSALY_TEST_MSSQL_KEEP") == "1"), results_(Env("TESSALY_TEST_MSSQL_RESULTS")) {
    if (results_.empty()) results_ = "server-results";
    mkdir(results_.c_str(), 0755);
    char real[4096];
    if (realpath(results_.c_str(), real) != nullptr) results_ = real;
  }
  void Refuse(const std::string& why) {
    problem_ = why;
    std::fprintf(stderr, "quillet: %s\n", why.c_str());
  }

  std::string server_, name_;
  bool keep_ = false;
  std::string results_;
  std::string collation_;
  bool created_ = false, opened_ = false, fulltext_ = false;
  std::string problem_;
  OdbcClient client_;
};

class ServerEnvironment : public ::testing::Environment {
 public:
  void TearDown() override {
    if (ScratchDatabase::Get().configured()) ScratchDatabase::Get().Finish();
  }
};

// One installation of the product on the scratch database: its registry
// file, key file and working folder, each run's journal, console and log
// kept in the results folder.
class Site {
 public:
  Site(const std::string& label, const std::string& version) : label_(label) {
    SetUpAsInstalled(install_, version, ScratchDatabase::Get().ConnectionString());
  }
  Installation& install() { return install_; }

  RunResult Run(const std::vector<std::string>& args, const std::string& input = "") {
    const std::string base = ScratchDatabase::Get().results() + "/" + label_ + "-" + std::to_string(++runs_);
    install_.SetEnvironment("TESSALY_SQL_JOURNAL", base + ".journal");
    RunResult r = install_.Run(args, input, kWholeRunSeconds);
    install_.KeepRegistryFile();  // a second run starts where this one left the registry
    std::string line = "quillet";
    for (const auto& a : args) line += " " + a;
    WriteFile(base + ".console", line + "\nexit code " + std::to_string(r.exit_code) + "\n" + r.console +
                                     (r.errors.empty() ? "" : "\n-- standard error\n" + r.errors));
    WriteFile(base + ".log", r.log);
    return r;
  }

 private:
  std::string label_;
  int runs_ = 0;
  Installation install_;
};

class ServerChecks : public ::testing::Test {
 protected:
  void SetUp() override {
    ScratchDatabase& db = ScratchDatabase::Get();
    if (!db.configured()) GTEST_SKIP() << "TESSALY_TEST_MSSQL names no SQL Server (scripts/test-server sets it)";
    db.Open();
    if (!db.problem().empty()) GTEST_FAIL() << db.problem();
  }
  ScratchDatabase& db() { return ScratchDatabase::Get(); }
  bool OwnCollation() const { return Upper(ScratchDatabase::Get().collation()) == Upper(kCollation); }

  // The start of a whole upgrade: the 1.0.0.0 schema and the start rows.
  void LoadWholeChainStart(const std::vector<std::string>& more = {}) {
    db().Clear();
    std::vector<std::string> statements = WholeChainStart();
    statements.insert(statements.end(), more.begin(), more.end());
    db().Load(statements);
  }

  std::string Record() { return db().Column("SELECT DataValue FROM ServerParameters WHERE ServerParameterID = 24"); }

  // The schema through the catalogue against the written one, each
  // difference a line; the collations are not compared in a database of
  // another collation.
  void ExpectTheFinalSchema() {
    Schema expected = ExpectedSchema(kWholeChain);
    Schema actual = ReadServerSchema(db().client());
    if (!OwnCollation()) {
      for (Schema* s : {&expected, &actual})
        for (auto& [name, table] : *s)
          for (auto& [column, c] : table.columns) c.collation.clear();
    }
    const std::vector<std::string> differences = CompareSchema(expected, actual);
    std::string text;
    for (const auto& d : differences) text += "\n  " + d;
    EXPECT_TRUE(differences.empty()) << "the catalogue differs from tests/fixtures/expected-schema:" << text;
  }

  std::string Deciphered(const std::string& sql) {
    std::u16string text = plat::FromUtf8(db().Column(sql));
    DecryptString(text);
    return plat::ToUtf8(text);
  }

  // What the releases did with the start rows.
  void ExpectTheRowsMoved() {
    namespace wc = whole_chain;
    EXPECT_EQ(wc::kAgentPassword, Deciphered("SELECT Password FROM Agents WHERE AgentID = 1"));
    EXPECT_EQ("NULL", db().Column("SELECT Password FROM Agents WHERE AgentID = 2"));
    EXPECT_EQ(wc::kDestinationPassword, Deciphered("SELECT AuthPass FROM MessageDestinations"));
    EXPECT_EQ(wc::kSourcePassword, Deciphered("SELECT AuthPassword FROM MessageSources"));
    EXPECT_EQ("a.txt b.txt c.png d.txt e.txt", db().Column("SELECT FileName FROM Attachments ORDER BY FileName"));
    EXPECT_EQ("2 1 0 0", db().Column("SELECT AssignToAgentAlg FROM RoutingRules ORDER BY RoutingRuleID"));
    EXPECT_EQ("0 0|1 0|0 1|1 1|0 2|1 2",
              db().Column("SELECT CAST(UnreadMode AS varchar(10)) + ' ' + CAST(FromFormat AS varchar(10)) "
                          "FROM TicketBoxes ORDER BY TicketBoxID",
                          "|"));
    EXPECT_EQ("5 Offline|5 Offline",
              db().Column("SELECT CAST(StatusID AS varchar(10)) + ' ' + StatusText FROM Agents ORDER BY AgentID", "|"));
    EXPECT_EQ("SU:MO:TU:WE:TH:FR:SA", db().Column("SELECT DataValue FROM ServerParameters WHERE ServerParameterID = 1"));
    EXPECT_EQ("0", db().Column("SELECT count(*) FROM ServerParameters WHERE ServerParameterID IN (44, 45)"));
    EXPECT_EQ("1 prefers mail",
              db().Column("SELECT CAST(ContactID AS varchar(10)) + ' ' + CAST(Note AS varchar(100)) FROM ContactNotes"));
  }

  // A database at 6.5.0.1: the one the whole upgrade finished when it is
  // still there, else upgraded now.
  void NeedFinishedDatabase() {
    if (db().state == ScratchDatabase::State::Finished) return;
    LoadWholeChainStart();
    Site site("upgrade-for-reuse", "1.0.0.0");
    const RunResult r = site.Run({});
    ASSERT_EQ(r.exit_code, 0) << r.console << r.errors;
    db().state = ScratchDatabase::State::Finished;
  }
};

// -n on the start database shows the whole chain and changes nothing.
TEST_F(ServerChecks, PlanOfTheStartDatabaseChangesNothing) {
  LoadWholeChainStart();
  Site site("plan-before", "1.0.0.0");
  const RunResult r = site.Run({"-n"});
  EXPECT_EQ(r.exit_code, 0) << r.console << r.errors;
  EXPECT_TRUE(Has(r.console, "ServerParameters has no row 24")) << r.console;
  EXPECT_TRUE(Has(r.console, "The database would end at release 6.5.0.1.")) << r.console;
  EXPECT_TRUE(Has(r.registry, "\"dbVersion\"=\"1.0.0.0\"")) << r.registry;
  EXPECT_EQ("", Record());
  EXPECT_EQ("0", db().Column("SELECT count(*) FROM sys.tables WHERE name = 'Attachments'"));
}

TEST_F(ServerChecks, WholeUpgradeFrom1000) {
  if (db().state != ScratchDatabase::State::Loaded) LoadWholeChainStart();
  Site site("whole-upgrade", "1.0.0.0");
  const RunResult r = site.Run({});
  ASSERT_EQ(r.exit_code, 0) << r.console << r.errors;
  db().state = ScratchDatabase::State::Finished;
  EXPECT_TRUE(Has(r.registry, "\"dbVersion\"=\"6.5.0.1\"")) << r.registry;
  EXPECT_EQ("6.5.0.1", Record());
  ExpectTheFinalSchema();
  ExpectTheRowsMoved();
}

// -n of a database at the updater's own release stops at the gate.
TEST_F(ServerChecks, PlanOfAFinishedDatabaseStopsAtTheSameRelease) {
  NeedFinishedDatabase();
  Site site("plan-after", "6.5.0.1");
  const RunResult r = site.Run({"-n"});
  EXPECT_EQ(r.exit_code, 100) << r.console << r.errors;
  EXPECT_TRUE(Has(r.console, "Failure - Attempting to update the Database to the same version.")) << r.console;
}

// -e writes every table of the catalogue with its columns in order.
TEST_F(ServerChecks, ExportMatchesTheCatalogue) {
  NeedFinishedDatabase();
  Site site("export", "6.5.0.1");
  const RunResult r = site.Run({"-e"});
  EXPECT_EQ(r.exit_code, 1) << r.console << r.errors;
  const Schema schema = ReadServerSchema(db().client());
  std::vector<std::string> tables;
  for (const auto& [name, table] : schema) tables.push_back(name);
  std::sort(tables.begin(), tables.end(), [](const std::string& a, const std::string& b) { return Upper(a) < Upper(b); });
  const std::map<std::string, std::string> types = {{"int", "INTEGER"}, {"bit", "BIT"}, {"tinyint", "TINYINT"},
                                                    {"datetime", "DATETIME"}, {"text", "TEXT"}};
  std::string expected = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<root>\n";
  for (const std::string& name : tables) {
    const SchemaTable& t = schema.at(name);
    expected += "   <table name=\"" + name + "\">\n";
    for (std::size_t i = 0; i < t.column_order.size(); ++i) {
      const SchemaColumn& c = t.columns.at(t.column_order[i]);
      std::string type;
      if (c.type.starts_with("varchar(")) type = "VARCHAR" + c.type.substr(7);
      if (types.count(c.type)) type = types.at(c.type);
      if (type == "VARCHAR(max)") type = "VARCHAR(-1)";
      expected += "      <column name=\"" + t.column_order[i] + "\" type=\"" + type + "\"" +
                  (i == 0 ? " primarykey=\"1\" identity=\"1\"" : c.nullable ? " allownulls=\"1\"" : "") +
                  "></column>\n";
    }
    expected += "   </table>\n";
  }
  expected += "</root>\n";
  EXPECT_EQ(ReadFile(site.install().Path("Tessaly-schema.xml")), expected);
}

// -f where the server has full-text search; skipped with its own answer otherwise.
TEST_F(ServerChecks, FullTextSetUp) {
  const std::string installed = db().Column("SELECT FULLTEXTSERVICEPROPERTY('IsFullTextInstalled')");
  if (installed != "1") {
    GTEST_SKIP() << "the server answers FULLTEXTSERVICEPROPERTY('IsFullTextInstalled') = " << installed
                 << ": full-text search is not installed";
  }
  NeedFinishedDatabase();
  db().UsedFullText();
  Site site("fulltext", "6.5.0.1");
  const RunResult r = site.Run({"-f"});
  EXPECT_EQ(r.exit_code, 0) << r.console << r.errors;
  EXPECT_EQ("InboundMessages_CAT OutboundMessages_CAT Tickets_CAT",
            db().Column("SELECT name FROM sys.fulltext_catalogs ORDER BY name"));
  EXPECT_EQ("InboundMessages OutboundMessages Tickets",
            db().Column("SELECT t.name FROM sys.fulltext_indexes i JOIN sys.tables t ON t.object_id = i.object_id "
                        "ORDER BY t.name"));
}

// -i adds the new-install defaults and indexes; the second run stops at the
// first default, whose name the first run took.
TEST_F(ServerChecks, InstallDefaultsAndTheirSecondRun) {
  NeedFinishedDatabase();
  // A new install's tables come without the defaults -i adds; the finished
  // upgrade made some of them, which go first.
  const std::vector<std::pair<std::string, std::string>> added = {
      {"AlertMsgs", "DateCreated"},       {"AgeAlerts", "DateCreated"},      {"AgeAlerts", "DateEdited"},
      {"AutoMessages", "DateCreated"},    {"AutoMessages", "DateEdited"},    {"AutoResponses", "DateCreated"},
      {"AutoResponses", "DateEdited"},    {"ReportCustom", "DateCreated"},   {"ReportCustom", "DateEdited"},
      {"ReportResults", "DateRan"},       {"ReportScheduled", "DateCreated"}, {"ReportScheduled", "DateEdited"},
      {"WaterMarkAlerts", "DateCreated"}, {"WaterMarkAlerts", "DateEdited"}, {"AgentActivityLog", "ActivityDate"},
      {"Log", "LogTime"},                 {"AutoActions", "DateCreated"},    {"TicketLinks", "DateCreated"},
      {"UIDLData", "UIDLDate"},           {"Bypass", "DateCreated"},         {"AgentSessions", "CreateTime"},
      {"AgentSessions", "LastAuto"},      {"BrowserSessions", "LastRequest"}, {"BrowserSessions", "CreateTime"},
      {"SessionMonitors", "CheckIn"},     {"Email", "DateCreated"}};
  const auto default_of = [&](const std::string& table, const std::string& column) {
    return db().Rows("SELECT d.name, d.definition FROM sys.default_constraints d "
                     "JOIN sys.columns c ON c.object_id = d.parent_object_id AND c.column_id = d.parent_column_id "
                     "WHERE d.parent_object_id = OBJECT_ID('" + table + "') AND c.name = '" + column + "'");
  };
  for (const auto& [table, column] : added) {
    for (const auto& row : default_of(table, column))
      db().Exec("ALTER TABLE [" + table + "] DROP CONSTRAINT [" + row[0] + "]");
  }
  for (const char* index : {"InboundMessages.IX_IsDeleted", "Tickets.IX_TicketStateID"}) {
    const std::string table = std::string(index).substr(0, std::string(index).find('.'));
    const std::string name = std::string(index).substr(table.size() + 1);
    if (db().Column("SELECT count(*) FROM sys.indexes WHERE object_id = OBJECT_ID('" + table + "') AND name = '" +
                    name + "'") == "1")
      db().Exec("DROP INDEX " + std::string(index));
  }
  db().state = ScratchDatabase::State::Loaded;
  Site site("install-defaults", "6.5.0.1");
  const RunResult first = site.Run({"-i"});
  EXPECT_EQ(first.exit_code, 0) << first.console << first.errors;
  for (const auto& [table, column] : added) {
    const auto found = default_of(table, column);
    EXPECT_EQ(found, (std::vector<std::vector<std::string>>{{"DF_" + table + "_" + column, "(getdate())"}}))
        << table << "." << column;
  }
  EXPECT_EQ("TicketStateID,IsDeleted,TicketCategoryID",
            db().Column("SELECT c.name FROM sys.indexes i "
                        "JOIN sys.index_columns ic ON ic.object_id = i.object_id AND ic.index_id = i.index_id "
                        "JOIN sys.columns c ON c.object_id = ic.object_id AND c.column_id = ic.column_id "
                        "WHERE i.object_id = OBJECT_ID('Tickets') AND i.name = 'IX_TicketStateID' "
                        "ORDER BY ic.key_ordinal",
                        ","));
  const RunResult second = site.Run({"-i"});
  EXPECT_EQ(second.exit_code, 4) << second.console << second.errors;
  EXPECT_TRUE(Has(second.console, "There is already an object named 'DF_AlertMsgs_DateCreated' in the database."))
      << second.console;
}

// A start database holding the table 3.8.0.0 creates: the run fails in
// 3.8.0.0 after 3.7.0.1 committed, and a re-run after the table is gone
// finishes the chain.
TEST_F(ServerChecks, FailureAfterACommitAndItsRestart) {
  LoadWholeChainStart({"create table VoipDialingCodes (Code int null)"});
  Site site("failure-and-restart", "1.0.0.0");
  const RunResult failed = site.Run({});
  EXPECT_EQ(failed.exit_code, 4) << failed.console << failed.errors;
  EXPECT_TRUE(Has(failed.registry, "\"dbVersion\"=\"3.7.0.1\"")) << failed.registry;
  EXPECT_EQ("3.7.0.1", Record());
  db().Exec("DROP TABLE VoipDialingCodes");
  const RunResult again = site.Run({});
  ASSERT_EQ(again.exit_code, 0) << again.console << again.errors;
  db().state = ScratchDatabase::State::Finished;
  EXPECT_TRUE(Has(again.registry, "\"dbVersion\"=\"6.5.0.1\"")) << again.registry;
  EXPECT_EQ("6.5.0.1", Record());
  ExpectTheFinalSchema();
}

// Two upgrades started together: one runs, the other meets the run lock
// and changes nothing.
TEST_F(ServerChecks, TwoUpgradesAtOnce) {
  LoadWholeChainStart();
  Site a("two-at-once-a", "1.0.0.0"), b("two-at-once-b", "1.0.0.0");
  auto first = std::async(std::launch::async, [&] { return a.Run({}); });
  auto second = std::async(std::launch::async, [&] { return b.Run({}); });
  const RunResult ra = first.get(), rb = second.get();
  const RunResult& winner = ra.exit_code == 0 ? ra : rb;
  const RunResult& loser = ra.exit_code == 0 ? rb : ra;
  EXPECT_EQ(winner.exit_code, 0) << ra.console << rb.console;
  EXPECT_EQ(loser.exit_code, 4) << loser.console << loser.errors;
  EXPECT_TRUE(Has(loser.console, "Another quillet run is using this database")) << loser.console;
  EXPECT_TRUE(Has(loser.registry, "\"dbVersion\"=\"1.0.0.0\"")) << loser.registry;
  EXPECT_EQ("6.5.0.1", Record());
  db().state = ScratchDatabase::State::Finished;
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new ServerEnvironment);
  return RUN_ALL_TESTS();
}
