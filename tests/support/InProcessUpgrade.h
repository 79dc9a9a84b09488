// The migration driver run in the test process over a part of the release
// chain, as one run of the program would run it: the shared query object
// connects and takes the run lock, the update session connects, and the driver
// walks the chain; the console, standard error, log, registry file and
// transcript are kept for the test to look at. This is the one place the tests
// build a run of the driver.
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
  std::string console, trace, log, registry;  // trace: standard error
  TranscriptLog transcript;
};

// How a test wants the run made; the defaults are one plain run.
struct InProcessOptions {
  // dbVersion is set to the start release first; off, the registry file keeps
  // what the test (or an earlier run) left in it.
  bool record_start = true;
  // The transcript and the log of earlier runs are cleared first.
  bool fresh_files = false;
  // TESSALY_DEBUG_TRACE is set for the run (the trace goes to standard error).
  bool debug_trace = false;
  // The update session connects before the shared connection, so that it keeps
  // the first connection number.
  bool session_first = false;
};

// The run lock on the shared connection, as the run sequence takes it before
// handing the run to the driver; fails the test when it is refused.
void HoldRunLock(CODBCQuery& shared, RegistryKey& key);

// Runs `chain` from release `from` on the installation's database. An ODBC
// error of the shared connection fails the test with the run's output and
// gives exit code -1.
InProcessRun UpgradeInProcess(Installation& install, const std::string& from, std::span<const ReleaseStep> chain,
                              const InProcessOptions& options = {});

}  // namespace testing_support
