// The migration driver run in the test process over a part of the release
// chain, as one run of the program would run it: the shared query object
// connects first, then the update session; the console, log, registry file and
// transcript are kept for the test to look at.
#pragma once

#include <span>
#include <string>

#include "migrate/ReleaseChain.h"
#include "tests/support/Installation.h"

namespace testing_support {

struct InProcessRun {
  int exit_code = -1;
  std::string console, log, registry;
  TranscriptLog transcript;
};

// Runs `chain` from release `from` on the installation's database, with
// dbVersion set to `from`. An ODBC error of the shared connection fails the
// test with the run's output and gives exit code -1.
InProcessRun UpgradeInProcess(Installation& install, const std::string& from, std::span<const ReleaseStep> chain);

}  // namespace testing_support
