// Where the upgrade starts: the decision from dbVersion, dbVersionPending and
// the database's release record, all read under the run lock.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "migrate/ReleaseChain.h"
#include "run/ReleaseRecord.h"

// Where the upgrade starts, from the records read under the run lock.
struct StartFinding {
  enum class Action {
    ByRegistry,      // dbVersion as read (no usable record, or the two agree)
    Raise,           // row 24 names a later release of the chain: dbVersion follows it
    FinalNotLanded,  // dbVersion 6.5.0.1, dbVersionPending equal to row 24: set back
    FinalLanded,     // dbVersion 6.5.0.1 with dbVersionPending, row 24 at 6.5.0.1: the value goes
    Disagree,        // any other disagreement: the run ends with 4, nothing sent
    Newer,           // row 24 names a release after the chain's end: 101
    Locked,          // row 24 could not be read within the wait: 4
  };
  Action action = Action::ByRegistry;
  std::u16string start;   // the release the upgrade goes on from
  std::u16string record;  // row 24 as four parts ("" when not usable)
};

// `registry` is dbVersion as read and normalised, `pending` dbVersionPending
// when present. Only the chain's releases count as "on the chain": a step's
// starting release, or the chain's end.
StartFinding FindStart(std::u16string_view registry, const std::optional<std::u16string>& pending,
                       const ReleaseRecord& record, std::span<const ReleaseStep> chain);

// The line that tells the administrator the finding (empty for ByRegistry).
std::u16string FindingText(const StartFinding& finding, std::u16string_view registry, bool planned);
