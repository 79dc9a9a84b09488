// The upgrade walk over the release chain.
#include "migrate/MigrationDriver.h"

#include "runcontrol/ProgressLog.h"
#include "runcontrol/RegistryKey.h"
#include "runcontrol/Version.h"
#include "db/UpdateSession.h"
#include "migrate/StepContext.h"
#include "migrate/TransactionHelpers.h"
#include "platform/WideFormat.h"

namespace {

using PL = ProgressLog;

bool Matches(const ReleaseStep& step, const std::u16string& version) {
  return CompareVersion(step.runs_at[0], step.runs_at[1], step.runs_at[2], step.runs_at[3], version) == 0;
}

bool Built(const ReleaseStep& step) {
  if (!step.body) return false;
  const bool needs_second = step.segment == Segment::CommitAndReconnect ||
                            step.segment == Segment::AutocommitThenBegin;
  return !needs_second || step.second_body;
}

// A step whose work this build does not carry: nothing may record a release
// that did not run, so the open transaction is rolled back and the run ends.
int StepNotBuilt(MigrationRun& run, const ReleaseStep& step) {
  PL::Announce(plat::FormatWide(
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

// Begins a new upgrade transaction after a commit; 0 or the begin-failure ending.
int BeginAgain(MigrationRun& run, std::u16string_view trace) {
  if (run.in_transaction) return 0;
  PL::DebugTrace(trace);
  if (!Succeeded(run.session.Execute(u"begin transaction"))) return BeginFailureEnding(run.session, run.key);
  run.in_transaction = true;
  return 0;
}

void CommitOpenTransaction(MigrationRun& run) {
  if (!run.in_transaction) return;
  std::u16string ignored;
  run.session.QueryValue(u"select @@TRANCOUNT", ignored);
  run.session.Execute(u"commit transaction");
  run.in_transaction = false;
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
int FinishStep(MigrationRun& run, const ReleaseStep& step) {
  if (step.frame == StepFrame::Standard) {
    PL::ReportProgress(run.resource4);
    const std::u16string record = plat::FormatWide(
        u"update ServerParameters set DataValue = '%s' where ServerParameterId = 24", step.target);
    if (!Succeeded(run.session.Execute(record))) return FailUpdate(run.session, run.key);
  }
  run.version = std::u16string(step.target);
  if (PL::Verbose) {
    PL::ConsoleBlankLine();
    PL::ConsoleLine(u"Finished updating DB to v" + std::u16string(step.target));
  }
  PL::LogLine(plat::FormatWide(u"Database updated to version - %s", step.target));
  return 0;
}

// The step that commits, disconnects and connects again between its halves.
// The reconnect and begin run on every upgrade, whether the first half ran or not.
int RunReconnectingStep(MigrationRun& run, const ReleaseStep& step) {
  if (Matches(step, run.version)) {
    Heading(step);
    if (!Built(step)) return StepNotBuilt(run, step);
    if (const int code = RunBody(run, step.body)) return code;
    run.session.Execute(u"commit transaction");
    run.session.Disconnect();
    run.in_transaction = false;
    run.connected = false;
  }
  if (!run.connected) {
    if (!Succeeded(run.session.Connect(run.connection))) {
      PL::ReportHeading(run.session.Message());
      run.key.Close();
      PL::CloseLogRun();
      return 3;
    }
    run.connected = true;
  }
  if (const int code = BeginAgain(run, u"Begin Transaction Line 2550\n")) return code;
  if (Matches(step, run.version)) {
    if (const int code = RunBody(run, step.second_body)) return code;
    return FinishStep(run, step);
  }
  return 0;
}

int RunStep(MigrationRun& run, const ReleaseStep& step) {
  if (step.segment == Segment::CommitAndReconnect) return RunReconnectingStep(run, step);
  if (!Matches(step, run.version)) return 0;
  if (step.trace_before_heading) TraceTranCount(run.session);
  Heading(step);
  if (!Built(step)) return StepNotBuilt(run, step);
  switch (step.segment) {
    case Segment::InTransaction:
      if (const int code = RunBody(run, step.body)) return code;
      break;
    case Segment::Autocommit:
      CommitOpenTransaction(run);
      if (const int code = RunBody(run, step.body)) return code;
      if (const int code = BeginAgain(run, u"Begin Transaction")) return code;
      break;
    case Segment::AutocommitThenBegin:
      CommitOpenTransaction(run);
      if (const int code = RunBody(run, step.body)) return code;
      if (const int code = BeginAgain(run, u"Begin Transaction")) return code;
      if (const int code = RunBody(run, step.second_body)) return code;
      break;
    case Segment::CommitAndReconnect:
      break;
  }
  return FinishStep(run, step);
}

int Finish(MigrationRun& run) {
  PL::ReportProgress(u"Update Successful");
  if (WriteRegistryString(run.key, u"dbVersion", u"6.5.0.1") != 0) {
    PL::Announce(u"Failed to update registry value dbVersion");
    run.key.Close();
    PL::CloseLogRun();
    return 2;
  }
  std::u16string ignored;
  run.session.QueryValue(u"select @@TRANCOUNT", ignored);
  run.session.Execute(u"commit transaction");
  run.in_transaction = false;
  run.session.Execute(
      u"IF COL_LENGTH('TicketBoxes','UnreadMode') IS NULL BEGIN ALTER TABLE TicketBoxes ADD UnreadMode INT "
      u"DEFAULT 0 NOT NULL END");
  run.session.Execute(
      u"IF COL_LENGTH('TicketBoxes','FromFormat') IS NULL BEGIN ALTER TABLE TicketBoxes ADD FromFormat INT "
      u"DEFAULT 0 NOT NULL END");
  run.session.Disconnect();
  run.connected = false;
  run.key.Close();
  PL::CloseLogRun();
  return 0;
}

}  // namespace

int RunMigration(MigrationRun& run, std::span<const ReleaseStep> chain) {
  PL::ReportHeading(u"Beginning SQL script");
  if (!Succeeded(run.session.Execute(u"begin transaction"))) {
    PL::DebugTrace(u"Failed to begin transaction \n");
    return BeginFailureEnding(run.session, run.key);
  }
  TraceTranCount(run.session);
  run.in_transaction = true;
  for (const ReleaseStep& step : chain) {
    if (const int code = RunStep(run, step)) return code;
  }
  return Finish(run);
}
