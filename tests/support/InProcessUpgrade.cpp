// The migration driver in the test process.
#include "tests/support/InProcessUpgrade.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>

#include "db/UpdateSession.h"
#include "migrate/MigrationDriver.h"
#include "migrate/ObjectIds.h"
#include "platform/Text.h"
#include "run/RunLock.h"
#include "runcontrol/ProgressLog.h"
#include "runcontrol/RegistryKey.h"
#include "sharedlib/CODBCConn.h"
#include "sharedlib/CODBCQuery.h"
#include "sharedlib/ODBCError.h"
#include "tests/support/CapturedOutput.h"

namespace testing_support {

namespace {
constexpr const char* kResource4 = "Updating Database version in ServerParameters table";
constexpr const char* kDebugTrace = "TESSALY_DEBUG_TRACE";
}  // namespace

void HoldRunLock(CODBCQuery& shared, RegistryKey& key) {
  const std::optional<int> refused = TakeRunLock(shared, key);
  EXPECT_FALSE(refused.has_value()) << "the run lock was refused";
}

InProcessRun UpgradeInProcess(Installation& install, const std::string& from, std::span<const ReleaseStep> chain,
                              const InProcessOptions& options) {
  InProcessRun r;
  if (options.record_start) install.registry().SetString("dbVersion", from);
  install.WriteFiles();
  if (options.fresh_files) {
    std::ofstream(install.transcript_path(), std::ios::trunc).close();
    std::ofstream(install.Path("quillet.log"), std::ios::trunc).close();
  }
  for (const auto& [name, value] : install.Environment()) setenv(name.c_str(), value.c_str(), 1);
  if (options.debug_trace) setenv(kDebugTrace, "1", 1);
  const std::u16string connection = plat::FromUtf8(install.ConnectionString());
  LastObjectID = 0;  // a new process
  std::string thrown;
  {
    CapturedOutput output(install.folder());
    try {
      ProgressLog::OpenLog(install.Path("quillet.log").c_str());
      ProgressLog::Verbose = true;
      RegistryKey key;
      EXPECT_TRUE(key.Open(kProductKeyPath));
      UpdateSession session;
      if (options.session_first) {
        EXPECT_EQ(0, session.Connect(connection));
      }
      CODBCConn shared;
      shared.Connect(connection.c_str());
      CODBCQuery query(&shared, false);
      HoldRunLock(query, key);
      if (!options.session_first) {
        EXPECT_EQ(0, session.Connect(connection));
      }
      MigrationRun run{&query, session, key, connection, plat::FromUtf8(from), plat::FromUtf8(kResource4)};
      r.exit_code = RunMigration(run, chain);
      session.Disconnect();
    } catch (const ODBCError_t& e) {
      // An error on the shared connection ends a run of the program in its
      // last-resort handler; here it ends the test, with the output shown.
      thrown = "ODBC error " + std::to_string(e.Code) + " " + plat::ToUtf8(std::u16string(e.Message));
      r.exit_code = -1;
    }
    ProgressLog::CloseLog();
    output.Restore();
    r.console = output.console;
    r.trace = output.errors;
  }
  if (options.debug_trace) unsetenv(kDebugTrace);
  LastObjectID = 0;
  if (!thrown.empty()) {
    ADD_FAILURE() << thrown << "\n" << r.console;
    return r;
  }
  r.log = ReadFile(install.Path("quillet.log"));
  r.registry = ReadFile(install.Path("registry.reg"));
  r.transcript = install.transcript();
  return r;
}

}  // namespace testing_support
