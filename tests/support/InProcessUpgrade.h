// The migration driver run in the test process over a part of the release
// chain, as one run of the program would run it: the shared query object
// connects first and takes the run lock, then the update session; the console, log, registry file and
// transcript are kept for the test to look at.
#pragma once

#include <span>
#include <string>

#include "migrate/ReleaseChain.h"
#include "tests/support/Installation.h"

class CODBCQuery;
class RegistryKey;

namespace testing_support {

struct InProcessRun {
  int exit_code = -1;
  std::string console, log, registry;
  TranscriptLog transcript;
};

// Runs `chain` from release `from` on the installation's database, with
// dbVersion set to `from`. An ODBC error of the shared connection fails the
// test with the run's output and gives exit code -1.
// The run lock on the shared connection, as the run sequence takes it before
// handing the run to the driver; fails the test when it is refused.
void HoldRunLock(CODBCQuery& shared, RegistryKey& key);

InProcessRun UpgradeInProcess(Installation& install, const std::string& from, std::span<const ReleaseStep> chain);

}  // namespace testing_support
