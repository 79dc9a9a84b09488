// The plan of an upgrade ("-n"): the script the driver would run from the
// recorded release, shown and logged without sending any statement that
// changes the database or any transaction statement.
#pragma once

#include <span>
#include <string>

#include "run/MigrationRun.h"
#include "migrate/ReleaseChain.h"
#include "migrate/UpgradeScript.h"

// Shows and logs the plan for run.version with the database's own release
// record (row 24, read on the shared query object), then disconnects the
// session, closes the key and the log section. Returns 0 when the upgrade
// could run, 4 when a step on the way is not part of this build.
int ShowUpgradePlan(MigrationRun& run, std::span<const ReleaseStep> chain = ProductReleaseChain());
