// The fixed chain of release steps from 1.0.0.0 to 6.5.0.1: for each step the
// release it runs at, its target, its body, how its version record is written
// and how it sits in the upgrade transaction. The one place the chain is kept.
#pragma once

#include <span>
#include <string>
#include <string_view>

class StepContext;

using StepBody = void (*)(StepContext&);

// How a step's version record is written: inline steps carry their own record
// statement (three-part values up to 1.2.2.0); procedure steps get the
// standard record (resource-4 line and row 24 set to the target).
enum class StepFrame { Inline, Standard };

enum class Segment {
  InTransaction,         // inside the one upgrade transaction
  CommitAndReconnect,    // body, commit, disconnect; then (on every run) reconnect
                         // and begin again; then second_body at the same release
  Autocommit,            // commit before the body, which runs in autocommit; begin after
  AutocommitThenBegin,   // body in autocommit, then begin, then second_body inside
};

struct ReleaseStep {
  int number;
  int runs_at[4];             // the predecessor release the current version must equal
  std::u16string_view target;
  // What the step leaves in ServerParameters row 24: its target, except that
  // the inline releases before 2.0.0.3 record three parts ("1.0.17" for
  // 1.0.17.0) and those before 1.0.3.0, which precede the row, nothing ("").
  // The step's body writes it, and a run that cannot tell whether its commit
  // landed looks for it.
  std::u16string_view record;
  StepFrame frame;
  Segment segment;
  StepBody body;              // nullptr while the step's work is not part of this build
  StepBody second_body = nullptr;
  bool trace_before_heading = false;  // "select @@TRANCOUNT" to the trace before the heading
};

// The product's chain, in order.
std::span<const ReleaseStep> ProductReleaseChain();

// Whether the step runs at `version`: CompareVersion of the release it runs
// at with the text is exactly 0.
bool StepRunsAt(const ReleaseStep& step, std::u16string_view version);
// Whether the step's work is part of this build (both halves where it has two).
bool StepBuilt(const ReleaseStep& step);
// The release the step runs at, as text ("1.0.11.0").
std::u16string RunsAtText(const ReleaseStep& step);
// After a commit inside the chain at `step`, whether dbVersion, holding
// `recorded`, moves to the release the step runs at: only forwards.
bool CommitMovesRecordedRelease(const ReleaseStep& step, std::u16string_view recorded);
// The first step on the way from `version` whose work this build does not
// carry; nullptr when every step that would run is built.
const ReleaseStep* FirstMissingStep(std::span<const ReleaseStep> chain, std::u16string version);
