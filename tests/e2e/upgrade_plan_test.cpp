// The upgrade plan ("-n") through the built quillet against the stand-in: what
// an administrator sees before an upgrade, and that the run changes nothing:
// the server receives only the read of the database's release record, the
// database file and (with DBLogin already protected) the registry file stay
// byte for byte as they were.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/ProtectionKey.h"
#include "platform/Text.h"
#include "sharedlib/ProtectedString.h"
#include "run/ReleaseRecord.h"
#include "run/RunLock.h"
#include "tests/support/Installation.h"
#include "tests/support/OdbcClient.h"

using namespace testing_support;

namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

const std::string kRecordRead = plat::ToUtf8(kRecordReadStatement);

std::u16string ProtectWith(const std::string& key_file, const std::string& text) {
  setenv(plat::kProtectionKeySetting, key_file.c_str(), 1);
  const std::u16string out = protected_string::Protect(plat::FromUtf8(text));
  unsetenv(plat::kProtectionKeySetting);
  return out;
}

// What the plan lists, reduced to its skeleton: the transaction statements it
// names ("begin transaction"), the steps by number ("12") and the dbVersion
// writes ("dbVersion 1.0.11.0").
std::vector<std::string> Skeleton(const std::string& console) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < console.size()) {
    std::size_t end = console.find('\n', at);
    if (end == std::string::npos) end = console.size();
    const std::string line = console.substr(at, end - at);
    at = end + 1;
    if (const auto p = line.find("send \""); p != std::string::npos) {
      out.push_back(line.substr(p + 6, line.size() - p - 7));
    } else if (line.starts_with("  release step ")) {
      out.push_back(line.substr(15, line.find(',') - 15));
    } else if (const auto d = line.find("dbVersion set to "); d != std::string::npos) {
      out.push_back("dbVersion " + line.substr(d + 17));
    }
  }
  return out;
}

std::vector<std::string> Steps(int from, int to) {
  std::vector<std::string> out;
  for (int n = from; n <= to; ++n) out.push_back(std::to_string(n));
  return out;
}

std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

const std::string kBegin = "begin transaction";
const std::string kCommit = "commit transaction";

struct Case {
  std::string title;
  std::string version;       // dbVersion
  std::string record;        // the SQL literal of row 24 ("" for no row, "-" for no table)
  int exit_code;
  std::vector<std::string> skeleton;  // empty for a run the gate stops
  std::vector<std::string> lines;     // console lines the plan shows
};

}  // namespace

TEST(UpgradePlan, ShowsWhatTheUpgradeWouldDoAndChangesNothing) {
  const std::string agrees = "which agrees with the registry.";
  const Case cases[] = {
      {"the first release",
       "1.0.0.0",
       "",
       0,
       Join({{kBegin}, Steps(1, 9), {kCommit, "dbVersion 1.0.11.0", kBegin}, Steps(10, 23),
             {kCommit, "dbVersion 3.6.1.1", kBegin}, {"24", kCommit, "dbVersion 3.7.0.1", kBegin}, Steps(25, 44),
             {"dbVersion 6.5.0.1", kCommit}}),
       {"Release recorded in the registry (dbVersion): 1.0.0.0",
        "The database has no release record: ServerParameters has no row 24 (releases before 1.0.3.0 do not keep "
        "one). The upgrade goes by the registry.",
        "  release step 1, 1.0.0.0 to 1.0.1.0: \"Begin updating DB to v1.0.1.0\"",
        "  release step 9, 1.0.11.0 to 1.0.17.0: \"Begin updating DB to v1.0.17.0\"",
        "    the update session disconnects and connects again",
        "  release step 44, 6.5.0.0 to 6.5.0.1: \"Begin updating DB to v6.5.0.1\"",
        "Every release step on the way is part of this build.", "The database would end at release 6.5.0.1."}},
      {"the release before the autocommit steps",
       "3.6.1.1",
       "'3.6.1.1'",
       0,
       Join({{kBegin, "23", kCommit, kBegin, "24", kCommit, "dbVersion 3.7.0.1", kBegin}, Steps(25, 44),
             {"dbVersion 6.5.0.1", kCommit}}),
       {"Release recorded in the database (ServerParameters row 24): 3.6.1.1, " + agrees,
        "  release step 23, 3.6.1.1 to 3.7.0.1: \"Begin updating DB to v3.7.0.1\"",
        "    its work runs in autocommit, each statement committing by itself",
        "The database would end at release 6.5.0.1."}},
      {"a three-part record",
       "1.0.17.0",
       "'1.0.17'",
       0,
       Join({{kBegin}, Steps(10, 23), {kCommit, "dbVersion 3.6.1.1", kBegin, "24", kCommit, "dbVersion 3.7.0.1", kBegin},
             Steps(25, 44), {"dbVersion 6.5.0.1", kCommit}}),
       {"Release recorded in the database (ServerParameters row 24): 1.0.17, " + agrees}},
      {"the release before the last",
       "6.5.0.0",
       "'6.5.0.0'",
       0,
       {kBegin, "44", "dbVersion 6.5.0.1", kCommit},
       {"  release step 44, 6.5.0.0 to 6.5.0.1: \"Begin updating DB to v6.5.0.1\"",
        "  the columns TicketBoxes.UnreadMode and TicketBoxes.FromFormat added where missing, in autocommit",
        "The database would end at release 6.5.0.1."}},
      {"the updater's own release", "6.5.0.1", "'6.5.0.1'", 100, {},
       {"Failure - Attempting to update the Database to the same version."}},
      {"a newer release", "6.6.0.0", "'6.6.0.0'", 101, {},
       {"Failure - Attempting to update the Database to an older version."}},
      {"a release off the chain",
       "2.5.0.0",
       "'2.5.0.0'",
       0,
       {kBegin, "dbVersion 6.5.0.1", kCommit},
       {"Release 2.5.0.0 is not on the upgrade chain: no release step would run.",
        "The upgrade would still set dbVersion to 6.5.0.1 and add the two TicketBoxes columns where they are "
        "missing, but leave the rest of the schema as it is and ServerParameters row 24 as it is: the registry "
        "would then say 6.5.0.1 of a database still at 2.5.0.0. If the database is at a release of the chain, set "
        "dbVersion to that release before upgrading."}},
      {"a record that disagrees",
       "4.8.0.0",
       "'4.5.0.0'",
       4,
       {},
       {"The database records release 4.5.0.0 (ServerParameters row 24), but dbVersion says 4.8.0.0. Nothing was "
        "sent. If the database is at 4.5.0.0 (restored from a backup, or dbVersion typed by hand), set dbVersion to "
        "4.5.0.0 and run quillet again."}},
      {"a record that is no release number",
       "4.8.0.0",
       "'4.8'",
       0,
       Join({{kBegin}, Steps(28, 44), {"dbVersion 6.5.0.1", kCommit}}),
       {"Release recorded in the database (ServerParameters row 24): 4.8, which disagrees with the registry "
        "(4.8.0.0)."}},
      {"a NULL record", "6.1.0.0", "NULL", 0, Join({{kBegin}, Steps(42, 44), {"dbVersion 6.5.0.1", kCommit}}),
       {"The database's release record (ServerParameters row 24) is NULL: the upgrade goes by the registry."}},
      {"no ServerParameters table", "6.1.0.0", "-", 0, Join({{kBegin}, Steps(42, 44), {"dbVersion 6.5.0.1", kCommit}}),
       {"The database has no release record: it has no table ServerParameters. The upgrade goes by the registry."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    Installation install;
    install.scenario().Setup("create table TicketBoxes (TicketBoxID int identity(1,1) primary key, Name varchar(50))");
    if (c.record != "-") {
      install.scenario().Setup(
          "create table ServerParameters (ServerParameterID int identity(1,1) primary key, Description "
          "varchar(255), DataValue varchar(255))");
    }
    if (c.record != "-" && !c.record.empty()) {
      install.scenario().Setup(
          "SET IDENTITY_INSERT ServerParameters ON insert into ServerParameters (ServerParameterID, Description, "
          "DataValue) values (24, 'Database Version', " + c.record + ") SET IDENTITY_INSERT ServerParameters OFF");
    }
    const std::string login = install.ConnectionString();
    install.WriteFiles();
    install.registry()
        .SetString("dbVersion", c.version)
        .SetString("DBType", "MSSQL")
        .SetRaw("DBLogin", ProtectWith(install.Path("protection.key"), login))
        .SetDword("DbUseWIA", 0);
    {
      // The database as it stands before the plan (made by its first connection).
      OdbcClient client;
      ASSERT_TRUE(client.Connect(login).ok());
    }
    const std::string database_before = ReadFile(install.database_path());
    install.WriteFiles();
    const std::string registry_before = ReadFile(install.Path("registry.reg"));

    const RunResult r = install.Run({"-n"});
    EXPECT_EQ(r.exit_code, c.exit_code) << r.console << r.errors;
    for (const std::string& line : c.lines) {
      EXPECT_TRUE(Has(r.console, "\n" + line + "\n")) << line << "\n" << r.console;
      EXPECT_TRUE(Has(r.log, "\n" + line + "\n")) << line << "\n" << r.log;
    }
    EXPECT_EQ(Skeleton(r.console), c.skeleton) << r.console;
    if (c.exit_code == 0) {
      EXPECT_TRUE(Has(r.console, "\nAttempting to connect to the Tessaly DB\n"));
      EXPECT_TRUE(Has(r.console, "\nUpgrade plan: this run changes nothing in the database and begins no "
                                 "transaction.\n"));
      EXPECT_FALSE(Has(r.console, "Beginning SQL script"));
    }
    // The server saw only the question whether another run holds the lock and
    // the read of the release record, on the shared connection.
    std::vector<std::string> sent;
    for (const ExecCall& call : install.transcript().Execs()) {
      sent.push_back(call.text);
      EXPECT_EQ(call.connection, 1);
    }
    EXPECT_EQ(sent, (std::vector<std::string>{plat::ToUtf8(kRunLockTestStatement), plat::ToUtf8(kRecordWaitStatement),
                                              kRecordRead, plat::ToUtf8(kRecordWaitEndStatement)}));
    EXPECT_EQ(ReadFile(install.database_path()), database_before);
    EXPECT_EQ(r.registry, registry_before);
  }
}
