// The migration driver in the test process.
#include "tests/support/InProcessUpgrade.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "db/UpdateSession.h"
#include "migrate/MigrationDriver.h"
#include "migrate/ObjectIds.h"
#include "run/RunLock.h"
#include "platform/Text.h"
#include "runcontrol/ProgressLog.h"
#include "runcontrol/RegistryKey.h"
#include "sharedlib/CODBCConn.h"
#include "sharedlib/CODBCQuery.h"
#include "sharedlib/ODBCError.h"

namespace testing_support {

namespace {
constexpr const char* kResource4 = "Updating Database version in ServerParameters table";
}  // namespace

void HoldRunLock(CODBCQuery& shared, RegistryKey& key) {
  const std::optional<int> refused = TakeRunLock(shared, key);
  EXPECT_FALSE(refused.has_value()) << "the run lock was refused";
}

InProcessRun UpgradeInProcess(Installation& install, const std::string& from, std::span<const ReleaseStep> chain) {
  InProcessRun r;
  install.registry().SetString("dbVersion", from);
  install.WriteFiles();
  for (const auto& [name, value] : install.Environment()) setenv(name.c_str(), value.c_str(), 1);
  const std::u16string connection = plat::FromUtf8(install.ConnectionString());
  LastObjectID = 0;  // a new process
  testing::internal::CaptureStdout();
  try {
    ProgressLog::OpenLog(install.Path("quillet.log").c_str());
    ProgressLog::Verbose = true;
    RegistryKey key;
    EXPECT_TRUE(key.Open(kProductKeyPath));
    CODBCConn shared;
    shared.Connect(connection.c_str());
    CODBCQuery query(&shared, false);
    HoldRunLock(query, key);
    UpdateSession session;
    EXPECT_EQ(0, session.Connect(connection));
    MigrationRun run{&query, session, key, connection, plat::FromUtf8(from), plat::FromUtf8(kResource4)};
    r.exit_code = RunMigration(run, chain);
    session.Disconnect();
    ProgressLog::CloseLog();
  } catch (const ODBCError_t& e) {
    ProgressLog::CloseLog();
    ADD_FAILURE() << "ODBC error " << e.Code << " " << plat::ToUtf8(std::u16string(e.Message)) << "\n"
                  << testing::internal::GetCapturedStdout();
    LastObjectID = 0;
    return r;
  }
  r.console = testing::internal::GetCapturedStdout();
  r.log = ReadFile(install.Path("quillet.log"));
  r.registry = ReadFile(install.Path("registry.reg"));
  r.transcript = install.transcript();
  LastObjectID = 0;
  return r;
}

}  // namespace testing_support
