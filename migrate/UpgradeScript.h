// The upgrade as an ordered script of actions, built once from the chain and
// the release the upgrade starts at. The driver runs it, the plan ("-n")
// prints it, and the fault sweep derives from it where the commits, the
// reconnection and the writes of dbVersion fall. Which steps run, where a
// transaction is committed and begun and which release dbVersion is set to
// after each commit are all known before anything is sent: only the bodies'
// statements depend on what the database answers.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "migrate/ReleaseChain.h"

struct ScriptAction {
  enum class Kind {
    Begin,           // "begin transaction"
    Step,            // a step's heading: the step runs
    Body,            // a step's body, inside the open transaction
    AutocommitBody,  // a step's body in autocommit, each statement committing by itself
    FinishStep,      // the step's standard version record (where its frame asks) and its closing lines
    Commit,          // "commit transaction" inside the chain
    Disconnect,      // the update session disconnects (Connect follows)
    Connect,         // the update session connects again
    RecordRelease,   // dbVersion set to `release`, which the commit before holds
    FinalRecord,     // dbVersion set to 6.5.0.1, the release held before kept as dbVersionPending
    FinalCommit,     // the final "commit transaction"
    Repairs,         // the two TicketBoxes columns added where missing, in autocommit
  };
  Kind kind;
  const ReleaseStep* step = nullptr;  // the step the action belongs to; nullptr before the first and at the finish
  std::u16string release;             // RecordRelease, FinalRecord: the release written
  StepBody body = nullptr;            // Body, AutocommitBody
  bool first = false;                 // Begin: the run's first
  bool count_first = false;           // Commit: "select @@TRANCOUNT" goes before it
  std::u16string_view trace;          // Begin after the first: the debugger trace line before it
};

struct UpgradeScript {
  std::vector<ScriptAction> actions;     // in the order the upgrade reaches them
  const ReleaseStep* missing = nullptr;  // the first step on the way this build lacks: the run
                                         // sends nothing, and the actions are the steps up to it
  bool on_chain = false;                 // some step runs at the start release
  std::u16string end_release;            // the release the database ends at
};

// The release every upgrade ends at.
inline constexpr std::u16string_view kFinalRelease = u"6.5.0.1";

// The script of the upgrade from `start` (normalised) over `chain`.
UpgradeScript BuildUpgradeScript(std::span<const ReleaseStep> chain, std::u16string_view start);
