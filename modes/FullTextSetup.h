// "-f": creates the full-text catalogues and indexes of the ticket search, one
// statement at a time outside any transaction.
#pragma once

#include "run/MigrationRun.h"

// Returns 0, or FailUpdate's 4 at the first statement that fails.
int RunFullTextSetup(MigrationRun& run);
