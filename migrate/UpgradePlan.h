// The plan of an upgrade ("-n"): what the driver would do from the recorded
// release, worked out from the same chain and segment kinds that the driver
// walks, shown and logged without sending any statement that changes the
// database or any transaction statement.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "migrate/MigrationRun.h"
#include "migrate/ReleaseChain.h"

struct PlanEntry {
  enum class Kind {
    Send,      // a transaction statement the upgrade sends: `text`
    Step,      // a release step runs: `step`
    Autocommit,  // the work that follows runs in autocommit
    Reconnect,   // the update session disconnects and connects again
    Registry,    // dbVersion is written with `text`
    Repairs,     // the two column repairs after the final commit
  };
  Kind kind;
  const ReleaseStep* step = nullptr;
  std::u16string text;
  bool in_step = false;  // belongs to the release step listed before it
};

struct UpgradePlan {
  std::vector<PlanEntry> entries;          // in the order the upgrade would reach them
  const ReleaseStep* missing = nullptr;    // the first step on the way this build lacks
  bool on_chain = false;                   // some step runs at the recorded release
  std::u16string end_release;              // the release the database would be at
};

// The upgrade from `version` (normalised) over `chain`, as the driver walks it.
UpgradePlan PlanUpgrade(std::span<const ReleaseStep> chain, const std::u16string& version);

// Shows and logs the plan for run.version with the database's own release
// record (row 24, read on the shared query object), then disconnects the
// session, closes the key and the log section. Returns 0 when the upgrade
// could run, 4 when a step on the way is not part of this build.
int ShowUpgradePlan(MigrationRun& run, std::span<const ReleaseStep> chain = ProductReleaseChain());
