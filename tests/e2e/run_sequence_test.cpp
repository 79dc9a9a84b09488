// The run sequence from the shared connection to the dispatch, through the
// built quillet against the stand-in: the version gate and where it stands,
// the connection string and its masked display, the session's connection with
// its one retry, and the dispatch as far as this build carries it.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/Text.h"
#include "sharedlib/ProtectedString.h"
#include "tests/support/Installation.h"
#include "tests/support/ResourceDll.h"

using namespace testing_support;

namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

const std::string kStars(50, '*');

class RunSequence : public ::testing::Test {
 protected:
  void SetUp() override { Fresh(); }

  // A new installation (the cases of one test each get their own).
  void Fresh() {
    install_ = std::make_unique<Installation>();
    // The tables the end of an upgrade touches: the column repairs need
    // TicketBoxes, as every product database has it.
    install_->scenario()
        .Setup("create table ServerParameters (ServerParameterID int identity(1,1) primary key, "
               "Description nvarchar(255), DataValue nvarchar(255))")
        .Setup("create table TicketBoxes (TicketBoxID int identity(1,1) primary key, Name nvarchar(50) null)");
  }

  // The product's settings for a database recorded at `version`, with the
  // connection string in the clear as a fresh install leaves it.
  void Settings(const std::string& version, const std::string& extra = "") {
    install_->registry()
        .SetString("dbVersion", version)
        .SetString("DBLogin", install_->ConnectionString() + extra)
        .SetString("DBType", "MSSQL");
  }
  RunResult Run(const std::vector<std::string>& args = {}) {
    install_->WriteFiles();
    return install_->Run(args);
  }
  // The connection attempts the stand-in saw, in order, as "<ODBC version>:<rc>".
  std::vector<std::string> Attempts() const {
    std::vector<std::string> out;
    for (const auto& line : install_->transcript().Events("connect"))
      out.push_back(line.Field("odbc") + ":" + line.Field("rc"));
    return out;
  }

  std::unique_ptr<Installation> install_;
};

TEST_F(RunSequence, SameOrNewerReleaseStopsAtTheGateAfterTheSharedConnection) {
  struct Case {
    std::string version;
    std::string line;
    int exit_code;
  } cases[] = {
      {"6.5.0.1", "Failure - Attempting to update the Database to the same version.", 100},
      {"6.5.0.2", "Failure - Attempting to update the Database to an older version.", 101},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    Fresh();
    Settings(c.version);
    const RunResult r = Run();
    EXPECT_EQ(r.exit_code, c.exit_code) << r.console << r.errors;
    EXPECT_TRUE(r.console.ends_with("\nFound Database version : " + c.version + "\n\n" + c.line + "\n"))
        << r.console;
    EXPECT_TRUE(r.log.ends_with("Found Database version : " + c.version + "\n" + c.line + "\n\n" +
                                kStars + "\n\n"))
        << r.log;
    EXPECT_FALSE(Has(r.log, "Getting DB connection string"));
    // Only the shared connection (ODBC 3) was opened, and it was closed again.
    EXPECT_EQ(Attempts(), (std::vector<std::string>{"3:0"}));
    EXPECT_EQ(install_->transcript().Events("disconnect").size(), 1u);
  }
}

TEST_F(RunSequence, ExportAtTheSameReleaseIsNotStoppedByTheGate) {
  Settings("6.5.0.1");
  const RunResult r = Run({"-e"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_FALSE(Has(r.console, "Failure - "));
  EXPECT_TRUE(Has(r.console, "Getting DB connection string from the Tessaly Registry\n"));
  EXPECT_TRUE(Has(r.console, "Successfully connected to the Tessaly DB\n"));
  EXPECT_EQ(Attempts(), (std::vector<std::string>{"3:0", "2:0"}));
}

TEST_F(RunSequence, UpgradeConnectsBothSessionsAndShowsTheMaskedConnectionString) {
  Settings("2.5.0.0", ";UID=tessaly;PWD={Se;cr}}et};Pwd=Other#2");
  const RunResult r = Run();
  const std::string shown = "Found DSN : " + install_->ConnectionString() +
                            ";UID=tessaly;PWD=********;Pwd=********";
  EXPECT_TRUE(Has(r.console, "\nReady to start updating the Database.\n"
                             "\nGetting DB connection string from the Tessaly Registry\n"
                             "\n" + shown + "\n"
                             "\nAttempting to connect to the Tessaly DB\n"
                             "\nSuccessfully connected to the Tessaly DB\n"))
      << r.console;
  EXPECT_FALSE(Has(r.console, "Se;cr") || Has(r.console, "Other#2"));
  EXPECT_FALSE(Has(r.log, "Found DSN") || Has(r.log, "Se;cr") || Has(r.log, "Other#2"));
  EXPECT_TRUE(Has(r.log, "Ready to start updating the Database.\n"
                         "Getting DB connection string from the Tessaly Registry\n"
                         "Attempting to connect to the Tessaly DB\n"
                         "Successfully connected to the Tessaly DB\n"))
      << r.log;
  // The shared connection protected the clear connection string on first use.
  EXPECT_FALSE(Has(r.registry, "PWD="));
  EXPECT_TRUE(Has(r.registry, "\"DbUseWIA\"=dword:00000000"));
  EXPECT_EQ(Attempts(), (std::vector<std::string>{"3:0", "2:0"}));
  // 2.5.0.0 is on no step of the chain: the upgrade only records the new release.
  EXPECT_EQ(r.exit_code, 0) << r.console;
  EXPECT_TRUE(r.console.ends_with("\nBeginning SQL script\nUpdate Successful\n")) << r.console;
}

TEST_F(RunSequence, SilentRunShowsNoConnectionString) {
  Settings("2.5.0.0", ";PWD=Hidden");
  const RunResult r = Run({"-s"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.console,
            "\nGetting DB connection string from the Tessaly Registry\n"
            "\nAttempting to connect to the Tessaly DB\n"
            "\nSuccessfully connected to the Tessaly DB\n");
}

TEST_F(RunSequence, FirstSessionAttemptFailsAndTheDecipheredRetrySucceedsQuietly) {
  // Before 2.0.0.0 the run takes dbLogin as stored. The shared connection has
  // protected it by then, so the first attempt fails (the driver manager finds
  // no driver in the protected text) and the retry, deciphered, connects.
  Settings("1.5.0.0");  // before 2.0.0.0 and on no step of the chain
  const RunResult r = Run();
  EXPECT_TRUE(Has(r.console, "\nAttempting to connect to the Tessaly DB\n"
                             "\nFirst DB connection attempt failed... trying again\n"
                             "\nBeginning SQL script\nUpdate Successful\n"))
      << r.console;
  EXPECT_FALSE(Has(r.console, "Successfully connected"));
  EXPECT_FALSE(Has(r.log, "Successfully connected"));
  // The string as held is protected: its control characters are shown escaped.
  const auto dsn = r.console.find("Found DSN : ");
  ASSERT_NE(dsn, std::string::npos);
  const std::string shown = r.console.substr(dsn, r.console.find('\n', dsn) - dsn);
  EXPECT_TRUE(Has(shown, "\\x")) << shown;
  for (const char c : shown) EXPECT_GE(static_cast<unsigned char>(c), 0x20) << shown;
  // The first attempt's own failure is told before the retry.
  EXPECT_TRUE(Has(r.errors, "quillet: the first connection attempt failed: SQLSTATE IM002")) << r.errors;
  EXPECT_TRUE(Has(r.log, "First DB connection attempt failed... trying again\n"
                         "Beginning SQL script\nUpdate Successful\n"));
  // The shared connection, then the retry: the first attempt never reached a driver.
  EXPECT_EQ(Attempts(), (std::vector<std::string>{"3:0", "2:0"}));
}

TEST_F(RunSequence, TwoFailedSessionAttemptsEndWithTheSecondAttemptsMessage) {
  Settings("1.0.17.0");
  install_->scenario().FailConnect("2", "08001", 17, "SQL Server does not exist or access denied.");
  const RunResult r = Run();
  EXPECT_EQ(r.exit_code, 3);
  const std::string ending = "First DB connection attempt failed... trying again\n\n"
                             "[Stand-in][SQL Server]SQL Server does not exist or access denied.\n";
  EXPECT_TRUE(r.console.ends_with(ending)) << r.console;
  EXPECT_TRUE(r.log.ends_with("First DB connection attempt failed... trying again\n"
                              "[Stand-in][SQL Server]SQL Server does not exist or access denied.\n\n" +
                              kStars + "\n\n"))
      << r.log;
  EXPECT_EQ(Attempts(), (std::vector<std::string>{"3:0", "2:-1"}));
}

TEST_F(RunSequence, FromRelease2000TheRetryDeciphersOnceMoreAndCannotReachTheServer) {
  // The first attempt fails at the server; the retry's text has been
  // deciphered twice, so it is the driver manager that answers.
  Settings("6.1.0.0");
  install_->scenario().FailConnect("2", "08001", 17, "SQL Server does not exist or access denied.");
  const RunResult r = Run();
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_TRUE(r.console.ends_with("\nFirst DB connection attempt failed... trying again\n\n"
                                  "[unixODBC][Driver Manager]Data source name not found and no default "
                                  "driver specified\n"))
      << r.console;
  EXPECT_EQ(Attempts(), (std::vector<std::string>{"3:0", "2:-1"}));
}

TEST_F(RunSequence, ConversionIsRefusedFromRelease6500) {
  Settings("6.5.0.0");
  const RunResult r = Run({"-c"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(r.console.ends_with("\nSuccessfully connected to the Tessaly DB\n\n"
                                  "Data can only be converted if database version is less than 6.5.0.0.\n"))
      << r.console;
  EXPECT_FALSE(Has(r.console, "Found DSN"));
  EXPECT_TRUE(r.log.ends_with("Successfully connected to the Tessaly DB\n"
                              "Data can only be converted if database version is less than 6.5.0.0\n"))
      << r.log;
}

TEST_F(RunSequence, MalformedRecordedVersionsEndAfterTheSharedConnection) {
  struct Case {
    std::string version;
    std::string line;
  } cases[] = {{"6.5", "Invalid Version Number"}, {"6", "Unknown Exception"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    Fresh();
    Settings(c.version);
    const RunResult r = Run();
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.console.ends_with("Found Database version : " + c.version + "\n" + c.line + "\n"))
        << r.console;
    EXPECT_EQ(Attempts(), (std::vector<std::string>{"3:0"}));
  }
}

TEST_F(RunSequence, UnreadableConnectionStringEndsWithExitTwo) {
  // "DBLogin" and "dbLogin" are one value: an oversized one passes the shared
  // connection's read but not the run's 256-character buffer.
  Settings("6.1.0.0", ";APP=" + std::string(300, 'x'));
  const RunResult r = Run();
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_TRUE(r.console.ends_with("Getting DB connection string from the Tessaly Registry\n\n"
                                  "Failed to access registry value dbLogin\n"))
      << r.console;
}

TEST_F(RunSequence, SharedConnectionFailureEndsInTheTopLevelHandler) {
  std::string error;
  const std::string dll = BuildResourceDll(
      install_->folder(), "strings.dll",
      "LANGUAGE 0, 0\nSTRINGTABLE\nBEGIN\n  111 \"No login\"\n  113 \"Unsupported database type\"\nEND\n",
      error);
  ASSERT_FALSE(dll.empty()) << error;
  Settings("6.1.0.0");
  install_->registry().SetString("DBType", "Oracle").SetString("ResourceDLL", dll);
  const RunResult r = Run();
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(r.console.ends_with("Found Database version : 6.1.0.0\nUnknown Exception\n")) << r.console;
  EXPECT_TRUE(Has(r.errors, "code 526: Unsupported database type")) << r.errors;
}

}  // namespace
