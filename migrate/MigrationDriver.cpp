// The upgrade walk over the release chain.
#include "migrate/MigrationDriver.h"

#include <string>

#include "runcontrol/DsnMask.h"
#include "runcontrol/ProgressLog.h"
#include "runcontrol/RegistryKey.h"
#include "runcontrol/Version.h"
#include "db/UpdateSession.h"
#include "migrate/ObjectIds.h"
#include "migrate/RunLock.h"
#include "migrate/StepContext.h"
#include "migrate/TransactionHelpers.h"
#include "platform/Console.h"
#include "platform/Interrupt.h"
#include "platform/Registry.h"
#include "platform/Text.h"
#include "platform/WideFormat.h"

namespace {

using PL = ProgressLog;
using plat::FormatWide;

// What the walk knows beyond the borrowed run: which release dbVersion holds,
// and what the open transaction carries, so that a commit whose outcome the
// session cannot tell can be judged from the database.
struct Walk {
  MigrationRun& run;
  std::u16string recorded;        // the release dbVersion holds, as far as this run knows
  bool pending_work = false;      // a step finished since the last "begin transaction"
  std::u16string pending_record;  // row 24 as the last such step left it ("" when it has none)
};

bool Matches(const ReleaseStep& step, const std::u16string& version) { return StepRunsAt(step, version); }

bool Built(const ReleaseStep& step) { return StepBuilt(step); }

// The value a step leaves in ServerParameters row 24: its target, except that
// the inline releases before 2.0.0.3 record three parts ("1.0.17" for
// 1.0.17.0) and those before 1.0.3.0, which precede the row, none ("").
std::u16string RecordText(const ReleaseStep& step) {
  const std::u16string target(step.target);
  if (step.frame == StepFrame::Standard || CompareVersion(2, 0, 0, 3, target) <= 0) return target;
  if (CompareVersion(1, 0, 3, 0, target) > 0) return {};
  return target.substr(0, target.rfind(u'.'));
}

// Found before anything is sent: a run that stopped at the missing step would
// leave the segments committed before it without their later work.
int CannotUpgrade(MigrationRun& run, const ReleaseStep& missing) {
  PL::ReportHeading(FormatWide(
      u"This build cannot upgrade from %s: release step %s is not part of it. Nothing was changed.", run.version,
      missing.target));
  run.session.Disconnect();
  run.connected = false;
  run.key.Close();
  PL::CloseLogRun();
  return 4;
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
  run.session.Execute(u"rollback transaction");
  run.session.Disconnect();
  run.connected = false;
  run.key.Close();
  PL::CloseLogRun();
  return 4;
}

// The run lock, asked on the shared connection before each commit and each
// write of dbVersion: a run that lost it (the shared connection dropped, or a
// driver reconnected it by itself) may be racing another run. It rolls back
// what is open and ends with 4.
int LockLostEnding(MigrationRun& run) {
  if (run.connected && run.in_transaction) run.session.Execute(u"rollback transaction");
  run.in_transaction = false;
  if (run.connected) run.session.Disconnect();
  run.connected = false;
  ReportProblem(kRunLockLost);
  plat::WriteStandardErrorLine("quillet: " + plat::ToUtf8(kRunLockLost));
  run.key.Close();
  PL::CloseLogRun();
  return 4;
}

// 0 while the run holds its lock, else the lock-lost ending.
int CheckRunLock(MigrationRun& run) {
  if (run.query != nullptr && RunLockHeld(*run.query)) return 0;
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
  if (run.connected && run.in_transaction) run.session.Execute(u"rollback transaction");
  run.in_transaction = false;
  if (run.connected) run.session.Disconnect();
  run.connected = false;
  run.key.Close();
  PL::CloseLogRun();
  return 4;
}

// The safe points between statements: an interrupted upgrade ends here.
bool Interrupted() { return plat::InterruptRequested(); }

// Begins a new upgrade transaction after a commit; 0 or the begin-failure ending.
int BeginAgain(Walk& w, std::u16string_view trace) {
  MigrationRun& run = w.run;
  if (run.in_transaction) return 0;
  if (Interrupted()) return InterruptedEnding(run);
  PL::DebugTrace(trace);
  if (!Succeeded(run.session.Execute(u"begin transaction"))) return BeginFailureEnding(run.session, run.key);
  run.in_transaction = true;
  w.pending_work = false;
  w.pending_record.clear();
  return 0;
}

// After a commit inside the chain the database holds everything up to the
// release the step runs at (and, for the reconnecting step, its first half):
// dbVersion follows when it records an older release, so that a later failure
// leaves a registry from which the run can start again. A refused write ends
// the run with 2, nothing left open.
int RecordCommittedRelease(Walk& w, const ReleaseStep& step) {
  MigrationRun& run = w.run;
  if (!CommitMovesRecordedRelease(step, w.recorded)) return 0;
  const std::u16string release = RunsAtText(step);
  if (const int code = CheckRunLock(run)) return code;
  const ReleaseWrite written = WriteReleaseForward(run.key, release);
  if (written.refused) return RegistryAheadEnding(run, written.found, release);
  if (const long rc = written.rc; rc != 0) {
    PL::Announce(u"Failed to update registry value dbVersion");
    PL::Announce(FormatWide(
        u"The database is at %s but dbVersion could not be written: set dbVersion to %s before running again.",
        release, release));
    ReportRegistryReason(rc);
    if (run.connected) run.session.Disconnect();
    run.connected = false;
    run.key.Close();
    PL::CloseLogRun();
    return 2;
  }
  w.recorded = release;
  return 0;
}

// Whether the last transaction reached the database although the session was
// lost at its commit: the shared connection (committed data only) must find
// the version record that the transaction's last step wrote.
bool CommitLanded(const Walk& w) {
  if (w.pending_record.empty() || w.run.query == nullptr) return false;
  std::u16string value;
  return ReadCommittedText(*w.run.query, u"select DataValue from ServerParameters where ServerParameterID = 24",
                           value) &&
         value == w.pending_record;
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
  if (answered || !CommitLanded(w)) return FailUpdateWith(run.session, run.key, message);
  ReportProblem(message);
  ReportProblem(FormatWide(u"The connection was lost at the commit; the database holds release %s, so the commit "
                           u"was made. Run the upgrade again to go on from there.",
                           w.pending_record));
  run.session.Disconnect();
  run.connected = false;
  run.in_transaction = false;
  if (const int code = RecordCommittedRelease(w, step)) return code;
  run.key.Close();
  PL::CloseLogRun();
  return 4;
}

// Commits the open transaction; a failed commit ends the run (see
// SegmentCommitFailed). `committed` tells whether a commit was made.
int CommitOpenTransaction(Walk& w, const ReleaseStep& step, bool& committed) {
  MigrationRun& run = w.run;
  committed = false;
  if (!run.in_transaction) return 0;
  if (Interrupted()) return InterruptedEnding(run);
  if (const int code = CheckRunLock(run)) return code;
  std::u16string ignored;
  run.session.QueryValue(u"select @@TRANCOUNT", ignored);
  if (!Succeeded(run.session.Execute(u"commit transaction"))) return SegmentCommitFailed(w, step);
  run.in_transaction = false;
  committed = true;
  return 0;
}

// Runs a body; a failure ending inside it has already reported and cleaned up.
int RunBody(MigrationRun& run, StepBody body) {
  StepContext context(run);
  try {
    body(context);
  } catch (const StepEnded& ended) {
    return ended.code;
  }
  return 0;
}

void Heading(const ReleaseStep& step) { PL::ReportHeading(u"Begin updating DB to v" + std::u16string(step.target)); }

// The end of a step: the standard version record where the frame asks for it,
// the new current version and the finish lines.
int FinishStep(Walk& w, const ReleaseStep& step) {
  MigrationRun& run = w.run;
  if (Interrupted()) return InterruptedEnding(run);
  if (step.frame == StepFrame::Standard) {
    PL::ReportProgress(run.resource4);
    const std::u16string record =
        FormatWide(u"update ServerParameters set DataValue = '%s' where ServerParameterId = 24", step.target);
    if (!Succeeded(run.session.Execute(record))) return FailUpdate(run.session, run.key);
  }
  run.version = std::u16string(step.target);
  w.pending_work = true;
  w.pending_record = RecordText(step);
  if (PL::Verbose) {
    PL::ConsoleBlankLine();
    PL::ConsoleLine(u"Finished updating DB to v" + std::u16string(step.target));
  }
  PL::LogLine(FormatWide(u"Database updated to version - %s", step.target));
  return 0;
}

// The step that commits, disconnects and connects again between its halves.
// The reconnect and begin run on every upgrade, whether the first half ran or not.
int RunReconnectingStep(Walk& w, const ReleaseStep& step) {
  MigrationRun& run = w.run;
  if (Matches(step, run.version)) {
    Heading(step);
    if (!Built(step)) return StepNotBuilt(run, step);
    if (const int code = RunBody(run, step.body)) return code;
    if (Interrupted()) return InterruptedEnding(run);
    if (const int code = CheckRunLock(run)) return code;
    if (!Succeeded(run.session.Execute(u"commit transaction"))) return SegmentCommitFailed(w, step);
    run.session.Disconnect();
    run.in_transaction = false;
    run.connected = false;
    if (const int code = RecordCommittedRelease(w, step)) return code;
  }
  if (!run.connected) {
    if (Interrupted()) return InterruptedEnding(run);
    if (!Succeeded(run.session.Connect(run.connection))) {
      // A driver may quote the connection string in its message.
      PL::ReportHeading(MaskPasswordsInText(run.session.Message()));
      run.key.Close();
      PL::CloseLogRun();
      return 3;
    }
    run.connected = true;
  }
  if (const int code = BeginAgain(w, u"Begin Transaction Line 2550\n")) return code;
  if (Matches(step, run.version)) {
    if (const int code = RunBody(run, step.second_body)) return code;
    return FinishStep(w, step);
  }
  return 0;
}

int RunStep(Walk& w, const ReleaseStep& step) {
  MigrationRun& run = w.run;
  if (step.segment == Segment::CommitAndReconnect) return RunReconnectingStep(w, step);
  if (!Matches(step, run.version)) return 0;
  if (step.trace_before_heading) TraceTranCount(run.session);
  Heading(step);
  if (!Built(step)) return StepNotBuilt(run, step);
  bool committed = false;
  switch (step.segment) {
    case Segment::InTransaction:
      if (const int code = RunBody(run, step.body)) return code;
      break;
    case Segment::Autocommit:
      // Everything up to the release this step runs at is committed here.
      if (const int code = CommitOpenTransaction(w, step, committed)) return code;
      if (committed)
        if (const int code = RecordCommittedRelease(w, step)) return code;
      if (const int code = RunBody(run, step.body)) return code;
      if (const int code = BeginAgain(w, u"Begin Transaction")) return code;
      break;
    case Segment::AutocommitThenBegin:
      // As for the autocommit step: the commit holds everything up to the
      // release this step runs at, and dbVersion follows, so that the release
      // record of the database and dbVersion agree after a later failure. A
      // run from there repeats the autocommit work, which looks before it acts.
      if (const int code = CommitOpenTransaction(w, step, committed)) return code;
      if (committed)
        if (const int code = RecordCommittedRelease(w, step)) return code;
      if (const int code = RunBody(run, step.body)) return code;
      if (const int code = BeginAgain(w, u"Begin Transaction")) return code;
      if (const int code = RunBody(run, step.second_body)) return code;
      break;
    case Segment::CommitAndReconnect:
      break;
  }
  return FinishStep(w, step);
}

// The end of a run whose last transaction did not reach the database: dbVersion
// goes back to the release the database holds. 4, or 2 when that write is
// refused and the registry is left ahead of the database.
int EndUncommitted(Walk& w) {
  MigrationRun& run = w.run;
  ReportProblem(u"The upgrade was not committed.");
  run.session.Disconnect();
  run.connected = false;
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
    run.key.Close();
    PL::CloseLogRun();
    return 2;
  }
  run.key.Close();
  PL::CloseLogRun();
  return 4;
}

// A "commit transaction" at the finish that failed. 0 when the work is in the
// database all the same (the run goes on), otherwise the run's exit code.
int CommitFailed(Walk& w) {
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
    return 0;
  }
  if (CommitLanded(w)) {
    ReportProblem(FormatWide(u"The connection was lost at the commit; the database holds release %s, so the "
                             u"upgrade was committed.",
                             w.pending_record));
    return 0;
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

int Finish(Walk& w) {
  MigrationRun& run = w.run;
  // The last safe point: once dbVersion says 6.5.0.1 the run commits and
  // finishes whatever arrives.
  if (Interrupted()) return InterruptedEnding(run);
  plat::ChangeInterruptNotices(
      "quillet: interrupt received: the upgrade is being committed and will finish.\n",
      "quillet: second interrupt: quillet ends now; the next run finds out from the database whether the upgrade "
      "was committed.\n");
  if (const int code = CheckRunLock(run)) return code;
  PL::ReportProgress(u"Update Successful");
  // dbVersionPending keeps the release the database held until the commit is
  // confirmed: a run cut off in the commit leaves what the next run needs to
  // tell whether it landed.
  const ReleaseWrite written = WriteFinalRelease(run.key, u"6.5.0.1", w.recorded);
  if (written.refused) return RegistryAheadEnding(run, written.found, u"6.5.0.1");
  if (const long rc = written.rc; rc != 0) {
    PL::Announce(u"Failed to update registry value dbVersion");
    ReportRegistryReason(rc);
    run.session.Execute(u"rollback transaction");
    run.in_transaction = false;
    run.session.Disconnect();
    run.connected = false;
    run.key.Close();
    PL::CloseLogRun();
    return 2;
  }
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
    if (const int code = CommitFailed(w)) return code;
  }
  run.in_transaction = false;
  if (const long rc = RemovePendingRelease(run.key); rc != 0)
    plat::WriteStandardErrorLine("quillet: the upgrade is committed, but dbVersionPending could not be removed (" +
                                 plat::LastRegistryProblem() + "); the next run removes it.");
  // The upgrade is committed; the repairs run in autocommit. A failing one
  // does not undo it, but is told.
  for (const ColumnRepair& repair : kColumnRepairs) {
    if (!Succeeded(run.session.Execute(repair.statement))) {
      ReportProblem(FormatWide(u"The upgrade is committed; the column TicketBoxes.%s could not be added: %s",
                               repair.column, run.session.Message()));
    }
  }
  if (Interrupted()) ReportProblem(u"The interrupt came after the upgrade was committed; the upgrade was finished.");
  run.session.Disconnect();
  run.connected = false;
  run.key.Close();
  PL::CloseLogRun();
  return 0;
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
  if (const ReleaseStep* missing = FirstMissingStep(chain, run.version)) return CannotUpgrade(run, *missing);
  const InterruptWatch watch;
  Walk w{run, run.version, false, {}};
  PL::ReportHeading(u"Beginning SQL script");
  if (!Succeeded(run.session.Execute(u"begin transaction"))) {
    PL::DebugTrace(u"Failed to begin transaction \n");
    return BeginFailureEnding(run.session, run.key);
  }
  TraceTranCount(run.session);
  run.in_transaction = true;
  for (const ReleaseStep& step : chain) {
    if (Interrupted()) return InterruptedEnding(run);
    if (const int code = RunStep(w, step)) return code;
  }
  return Finish(w);
}
