// The upgrade: the script of the chain from the start release, run action by
// action.
#include "migrate/MigrationDriver.h"

#include <optional>
#include <string>

#include "runcontrol/DsnMask.h"
#include "runcontrol/ProgressLog.h"
#include "runcontrol/RegistryKey.h"
#include "runcontrol/Version.h"
#include "db/UpdateSession.h"
#include "run/ReleaseRecord.h"
#include "run/RunEnd.h"
#include "run/RunEndings.h"
#include "run/RunLock.h"
#include "migrate/StepContext.h"
#include "migrate/UpgradeScript.h"
#include "platform/Console.h"
#include "platform/Interrupt.h"
#include "platform/Registry.h"
#include "platform/Text.h"
#include "platform/WideFormat.h"

namespace {

using PL = ProgressLog;
using plat::FormatWide;
using Kind = ScriptAction::Kind;

// What the walk knows beyond the borrowed run: which release dbVersion holds,
// and what the open transaction carries, so that a commit whose outcome the
// session cannot tell can be judged from the database.
struct Walk {
  MigrationRun& run;
  std::u16string recorded;        // the release dbVersion holds, as far as this run knows
  bool pending_work = false;      // a step finished since the last "begin transaction"
  std::u16string_view pending_record;  // row 24 as the last such step left it ("" when it has none)
};

// Found before anything is sent: a run that stopped at the missing step would
// leave the segments committed before it without their later work.
int CannotUpgrade(MigrationRun& run, const ReleaseStep& missing) {
  PL::ReportHeading(FormatWide(
      u"This build cannot upgrade from %s: release step %s is not part of it. Nothing was changed.", run.version,
      missing.target));
  return run.End(4);
}

// Console (when verbose) after an empty line, and log.
void ReportProblem(std::u16string_view text) {
  if (PL::Verbose) {
    PL::ConsoleBlankLine();
    PL::ConsoleLine(text);
  }
  PL::LogLine(text);
}

// The system's reason for a refused registry write, on standard error.
void ReportRegistryReason(long rc) {
  const std::string problem = plat::LastRegistryProblem();
  plat::WriteStandardErrorLine("quillet: dbVersion could not be written: " +
                               (problem.empty() ? "error " + std::to_string(rc) : problem));
}

// A step whose work this build does not carry: nothing may record a release
// that did not run, so the open transaction is rolled back and the run ends.
// (The check before the walk finds such a step first.)
int StepNotBuilt(MigrationRun& run, const ReleaseStep& step) {
  PL::Announce(FormatWide(
      u"The update to v%s is not part of this build of the updater; the open transaction was "
      u"rolled back and dbVersion was left unchanged.",
      step.target));
  return run.End(4, Rollback::Always);
}

// The run lock, asked on the shared connection before each commit and each
// write of dbVersion: a run that lost it (the shared connection dropped, or a
// driver reconnected it by itself) may be racing another run. It rolls back
// what is open and ends with 4.
int LockLostEnding(MigrationRun& run) {
  run.CloseSession(Rollback::IfOpen);
  ReportProblem(kRunLockLost);
  plat::WriteStandardErrorLine("quillet: " + plat::ToUtf8(kRunLockLost));
  return run.End(4);
}

// Nothing while the run holds its lock, else the lock-lost ending.
RunEnd CheckRunLock(MigrationRun& run) {
  if (run.query != nullptr && RunLockHeld(*run.query)) return std::nullopt;
  return LockLostEnding(run);
}

// dbVersion found holding a later release than the one this run has
// committed: something other than this run wrote it. Nothing is written over
// it and the run ends; the next run compares it with the database's record.
int RegistryAheadEnding(MigrationRun& run, std::u16string_view found, std::u16string_view release) {
  const std::u16string text = FormatWide(
      u"dbVersion holds %s, a later release than %s, which this run has committed; it was left as it is and the "
      u"run stops. Find out what wrote it before running quillet again.",
      found, release);
  ReportProblem(text);
  plat::WriteStandardErrorLine("quillet: " + plat::ToUtf8(text));
  return run.End(4, Rollback::IfOpen);
}

// The safe points between statements: an interrupted upgrade ends here.
bool Interrupted() { return plat::InterruptRequested(); }

// After a commit inside the chain the database holds everything up to the
// release the step runs at (and, for the reconnecting step, its first half):
// dbVersion follows when it records an older release, so that a later failure
// leaves a registry from which the run can start again. A refused write ends
// the run with 2, nothing left open.
RunEnd RecordCommittedRelease(Walk& w, const ReleaseStep& step) {
  MigrationRun& run = w.run;
  if (!CommitMovesRecordedRelease(step, w.recorded)) return std::nullopt;
  const std::u16string release = RunsAtText(step);
  if (const RunEnd end = CheckRunLock(run)) return end;
  const ReleaseWrite written = WriteReleaseForward(run.key, release);
  if (written.refused) return RegistryAheadEnding(run, written.found, release);
  if (const long rc = written.rc; rc != 0) {
    PL::Announce(u"Failed to update registry value dbVersion");
    PL::Announce(FormatWide(
        u"The database is at %s but dbVersion could not be written: set dbVersion to %s before running again.",
        release, release));
    ReportRegistryReason(rc);
    return run.End(2);
  }
  w.recorded = release;
  return std::nullopt;
}

// Whether the last transaction reached the database although the session was
// lost at its commit: the shared connection (committed data only) must find
// the version record that the transaction's last step wrote.
bool CommitLanded(const Walk& w) {
  if (w.pending_record.empty() || w.run.query == nullptr) return false;
  const ReleaseRecord record = ReadReleaseRecord(*w.run.query);
  return record.kind == ReleaseRecord::Kind::Value && record.value == w.pending_record;
}

// A "commit transaction" inside the chain that failed. A refused commit ends
// the run as a failing statement does. A lost session cannot tell whether the
// commit landed: when the shared connection finds the release record that the
// transaction's last step wrote, it did, and dbVersion follows it before the
// run ends, so that a re-run starts where the database is. 4, or 2 when that
// write is refused.
int SegmentCommitFailed(Walk& w, const ReleaseStep& step) {
  MigrationRun& run = w.run;
  const std::u16string message = run.session.Message();
  std::u16string count;
  const bool answered = Succeeded(run.session.QueryValue(u"select @@TRANCOUNT", count));
  if (answered || !CommitLanded(w)) return FailUpdateWith(run, message);
  ReportProblem(message);
  ReportProblem(FormatWide(u"The connection was lost at the commit; the database holds release %s, so the commit "
                           u"was made. Run the upgrade again to go on from there.",
                           w.pending_record));
  run.CloseSession();
  if (const RunEnd end = RecordCommittedRelease(w, step)) return *end;
  return run.End(4);
}

// A "commit transaction" inside the chain; a failed commit ends the run (see
// SegmentCommitFailed).
RunEnd Commit(Walk& w, const ScriptAction& a) {
  MigrationRun& run = w.run;
  if (Interrupted()) return InterruptedEnding(run);
  if (const RunEnd end = CheckRunLock(run)) return end;
  if (a.count_first) {
    std::u16string ignored;
    run.session.QueryValue(u"select @@TRANCOUNT", ignored);
  }
  if (!Succeeded(run.session.Execute(u"commit transaction"))) return SegmentCommitFailed(w, *a.step);
  run.in_transaction = false;
  return std::nullopt;
}

// Begins a transaction: the run's first, or a new one after a commit.
RunEnd Begin(Walk& w, const ScriptAction& a) {
  MigrationRun& run = w.run;
  if (a.first) {
    PL::ReportHeading(u"Beginning SQL script");
    if (!Succeeded(run.session.Execute(u"begin transaction"))) {
      PL::DebugTrace(u"Failed to begin transaction \n");
      return BeginFailureEnding(run);
    }
    TraceTranCount(run.session);
  } else {
    if (Interrupted()) return InterruptedEnding(run);
    PL::DebugTrace(a.trace);
    if (!Succeeded(run.session.Execute(u"begin transaction"))) return BeginFailureEnding(run);
  }
  run.in_transaction = true;
  w.pending_work = false;
  w.pending_record = {};
  return std::nullopt;
}

// The update session connects again after the reconnecting step's commit.
RunEnd Connect(MigrationRun& run) {
  if (Interrupted()) return InterruptedEnding(run);
  if (!Succeeded(run.session.Connect(run.connection))) {
    // A driver may quote the connection string in its message.
    PL::ReportHeading(MaskPasswordsInText(run.session.Message()));
    return run.End(3);
  }
  return std::nullopt;
}

// Runs a body; a failure ending inside it has already reported and cleaned up.
RunEnd RunBody(MigrationRun& run, const ScriptAction& a) {
  StepContext context(run, *a.step);
  try {
    a.body(context);
  } catch (const StepEnded& ended) {
    return ended.code;
  }
  return std::nullopt;
}

// A step's heading; a step whose work this build lacks ends the run here.
RunEnd StepHeading(MigrationRun& run, const ReleaseStep& step) {
  if (Interrupted()) return InterruptedEnding(run);
  if (step.trace_before_heading) TraceTranCount(run.session);
  PL::ReportHeading(u"Begin updating DB to v" + std::u16string(step.target));
  if (!StepBuilt(step)) return StepNotBuilt(run, step);
  return std::nullopt;
}

// The end of a step: the standard version record where the frame asks for it,
// the new current version and the finish lines.
RunEnd FinishStep(Walk& w, const ReleaseStep& step) {
  MigrationRun& run = w.run;
  if (Interrupted()) return InterruptedEnding(run);
  if (step.frame == StepFrame::Standard) {
    PL::ReportProgress(run.resource4);
    if (!Succeeded(run.session.Execute(ReleaseRecordStatement(step.record)))) return FailUpdate(run);
  }
  run.version = std::u16string(step.target);
  w.pending_work = true;
  w.pending_record = step.record;
  if (PL::Verbose) {
    PL::ConsoleBlankLine();
    PL::ConsoleLine(u"Finished updating DB to v" + std::u16string(step.target));
  }
  PL::LogLine(FormatWide(u"Database updated to version - %s", step.target));
  return std::nullopt;
}

// The end of a run whose last transaction did not reach the database: dbVersion
// goes back to the release the database holds. 4, or 2 when that write is
// refused and the registry is left ahead of the database.
int EndUncommitted(Walk& w) {
  MigrationRun& run = w.run;
  ReportProblem(u"The upgrade was not committed.");
  run.CloseSession();
  // Only the 6.5.0.1 this run wrote is set back.
  const ReleaseWrite written = SetReleaseBack(run.key, u"6.5.0.1", w.recorded);
  if (written.refused) {
    plat::WriteStandardErrorLine("quillet: dbVersion was not set back to " + plat::ToUtf8(w.recorded) +
                                 ": it holds " + plat::ToUtf8(written.found) +
                                 " now, which this run did not write; the next run compares it with the database.");
  }
  if (const long rc = written.rc; rc != 0) {
    PL::Announce(u"Failed to update registry value dbVersion");
    PL::Announce(FormatWide(u"The database is at %s but dbVersion says 6.5.0.1: set dbVersion to %s by hand before "
                            u"running again.",
                            w.recorded, w.recorded));
    ReportRegistryReason(rc);
    return run.End(2);
  }
  return run.End(4);
}

// A "commit transaction" at the finish that failed. Nothing when the work is
// in the database all the same (the run goes on), otherwise the run's end.
RunEnd CommitFailed(Walk& w) {
  MigrationRun& run = w.run;
  const std::u16string message = run.session.Message();
  std::u16string count;
  const bool answered = Succeeded(run.session.QueryValue(u"select @@TRANCOUNT", count));
  if (answered && plat::WideToInt32(count) > 0) {
    // Refused, and the transaction is still open: undo it.
    ReportProblem(message);
    run.session.Execute(u"rollback transaction");
    return EndUncommitted(w);
  }
  if (answered) {
    // The transaction had ended before the commit (3902): what ran since was
    // committed statement by statement, not as one whole.
    ReportProblem(message);
    ReportProblem(u"The server had ended the upgrade's transaction before the commit; what ran since the last "
                  u"commit was not kept as one transaction.");
    run.session.Execute(u"rollback transaction");
    return EndUncommitted(w);
  }
  // The session is lost: it cannot say whether the commit landed.
  ReportProblem(message);
  if (!w.pending_work) {
    ReportProblem(u"The connection was lost at the commit, with nothing left to commit.");
    return std::nullopt;
  }
  if (CommitLanded(w)) {
    ReportProblem(FormatWide(u"The connection was lost at the commit; the database holds release %s, so the "
                             u"upgrade was committed.",
                             w.pending_record));
    return std::nullopt;
  }
  ReportProblem(u"The connection was lost at the commit, and the upgrade is not in the database.");
  return EndUncommitted(w);
}

struct ColumnRepair {
  std::u16string_view column;
  std::u16string_view statement;
};

constexpr ColumnRepair kColumnRepairs[] = {
    {u"UnreadMode",
     u"IF COL_LENGTH('TicketBoxes','UnreadMode') IS NULL BEGIN ALTER TABLE TicketBoxes ADD UnreadMode INT DEFAULT 0 "
     u"NOT NULL END"},
    {u"FromFormat",
     u"IF COL_LENGTH('TicketBoxes','FromFormat') IS NULL BEGIN ALTER TABLE TicketBoxes ADD FromFormat INT DEFAULT 0 "
     u"NOT NULL END"},
};

// dbVersion set to 6.5.0.1 before the final commit.
RunEnd FinalRecord(Walk& w) {
  MigrationRun& run = w.run;
  // The last safe point: once dbVersion says 6.5.0.1 the run commits and
  // finishes whatever arrives.
  if (Interrupted()) return InterruptedEnding(run);
  plat::ChangeInterruptNotices(
      "quillet: interrupt received: the upgrade is being committed and will finish.\n",
      "quillet: second interrupt: quillet ends now; the next run finds out from the database whether the upgrade "
      "was committed.\n");
  if (const RunEnd end = CheckRunLock(run)) return end;
  PL::ReportProgress(u"Update Successful");
  // dbVersionPending keeps the release the database held until the commit is
  // confirmed: a run cut off in the commit leaves what the next run needs to
  // tell whether it landed.
  const ReleaseWrite written = WriteFinalRelease(run.key, kFinalRelease, w.recorded);
  if (written.refused) return RegistryAheadEnding(run, written.found, kFinalRelease);
  if (const long rc = written.rc; rc != 0) {
    PL::Announce(u"Failed to update registry value dbVersion");
    ReportRegistryReason(rc);
    return run.End(2, Rollback::Always);
  }
  return std::nullopt;
}

RunEnd FinalCommit(Walk& w) {
  MigrationRun& run = w.run;
  if (!RunLockHeld(*run.query)) {
    ReportProblem(kRunLockLost);
    plat::WriteStandardErrorLine("quillet: " + plat::ToUtf8(kRunLockLost));
    run.session.Execute(u"rollback transaction");
    run.in_transaction = false;
    return EndUncommitted(w);
  }
  std::u16string ignored;
  run.session.QueryValue(u"select @@TRANCOUNT", ignored);
  if (!Succeeded(run.session.Execute(u"commit transaction"))) {
    if (const RunEnd end = CommitFailed(w)) return end;
  }
  run.in_transaction = false;
  if (const long rc = RemovePendingRelease(run.key); rc != 0)
    plat::WriteStandardErrorLine("quillet: the upgrade is committed, but dbVersionPending could not be removed (" +
                                 plat::LastRegistryProblem() + "); the next run removes it.");
  return std::nullopt;
}

// The upgrade is committed; the repairs run in autocommit. A failing one
// does not undo it, but is told.
void Repairs(MigrationRun& run) {
  for (const ColumnRepair& repair : kColumnRepairs) {
    if (!Succeeded(run.session.Execute(repair.statement))) {
      ReportProblem(FormatWide(u"The upgrade is committed; the column TicketBoxes.%s could not be added: %s",
                               repair.column, run.session.Message()));
    }
  }
}

// The end of a run that finished.
int Finished(MigrationRun& run) {
  if (Interrupted()) ReportProblem(u"The interrupt came after the upgrade was committed; the upgrade was finished.");
  return run.End(0);
}

RunEnd RunAction(Walk& w, const ScriptAction& a) {
  MigrationRun& run = w.run;
  switch (a.kind) {
    case Kind::Begin: return Begin(w, a);
    case Kind::Step: return StepHeading(run, *a.step);
    case Kind::Body:
    case Kind::AutocommitBody: return RunBody(run, a);
    case Kind::FinishStep: return FinishStep(w, *a.step);
    case Kind::Commit: return Commit(w, a);
    case Kind::Disconnect:
      run.CloseSession();
      return std::nullopt;
    case Kind::Connect: return Connect(run);
    case Kind::RecordRelease: return RecordCommittedRelease(w, *a.step);
    case Kind::FinalRecord: return FinalRecord(w);
    case Kind::FinalCommit: return FinalCommit(w);
    case Kind::Repairs:
      Repairs(run);
      return std::nullopt;
  }
  return std::nullopt;
}

// Watches for the operator's interrupt for the length of the walk.
class InterruptWatch {
 public:
  InterruptWatch() {
    plat::WatchInterrupts(
        "quillet: interrupt received: the upgrade stops after the statement in flight and rolls back what is not "
        "committed. Interrupt again to abandon it at once.\n",
        "quillet: second interrupt: the upgrade is abandoned now; the server discards its open transaction.\n");
  }
  ~InterruptWatch() { plat::StopWatchingInterrupts(); }
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;
};

}  // namespace

int RunMigration(MigrationRun& run, std::span<const ReleaseStep> chain) {
  const UpgradeScript script = BuildUpgradeScript(chain, run.version);
  if (script.missing) return CannotUpgrade(run, *script.missing);
  const InterruptWatch watch;
  Walk w{run, run.version, false, {}};
  for (const ScriptAction& a : script.actions)
    if (const RunEnd end = RunAction(w, a)) return *end;
  return Finished(run);
}
