// "-i": gives the date columns of a new install their getdate() defaults and
// creates two indexes, one statement at a time outside any transaction.
#pragma once

#include "run/MigrationRun.h"

// Returns 0, or FailUpdate's 4 at the first default that fails or an index
// creation that fails other than because the index exists (1913).
int RunInstallDefaults(MigrationRun& run);
