// The migration driver: walks the release chain inside the upgrade transaction,
// with the transaction segments of the chain, then records 6.5.0.1, commits and
// repairs two columns.
#pragma once

#include <span>

#include "run/MigrationRun.h"
#include "migrate/ReleaseChain.h"

// Runs the upgrade from run.version; returns the exit code (0, 2, 3, 4, or a
// step's own non-zero result). `chain` defaults to the product's chain. A run
// that would reach a step whose work is not built ends with 4 before sending
// anything; dbVersion follows the commits inside the chain and is set back
// when the final commit does not reach the database.
int RunMigration(MigrationRun& run, std::span<const ReleaseStep> chain = ProductReleaseChain());
