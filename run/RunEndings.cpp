// The run endings and transaction helpers of the upgrade and the modes.
#include "run/RunEndings.h"

#include "runcontrol/ProgressLog.h"
#include "runcontrol/RegistryKey.h"
#include "db/UpdateSession.h"
#include "run/MigrationRun.h"
#include "platform/Text.h"
#include "platform/WideFormat.h"

using PL = ProgressLog;

int FailUpdate(MigrationRun& run) { return FailUpdateWith(run, run.session.Message()); }

int FailUpdateWith(MigrationRun& run, std::u16string_view message) {
  if (PL::Verbose) {
    PL::ConsoleBlankLine();
    PL::ConsoleLine(message);
  }
  PL::LogLine(message);
  return run.End(4, Rollback::Always);
}

int TransactionEndedEnding(MigrationRun& run, std::u16string_view statement) {
  return FailUpdateWith(
      run, plat::FormatWide(u"The server ended the upgrade's transaction after: %s; nothing since the last commit "
                            u"was kept.",
                            statement));
}

int BeginFailureEnding(MigrationRun& run) {
  PL::ReportHeading(run.session.Message());
  return run.End(4);
}

bool IsTransactionOpen(UpdateSession& session) {
  std::u16string value;
  if (!Succeeded(session.QueryValue(u"select @@TRANCOUNT", value))) return false;
  return plat::WideToInt32(value) != 0;
}

void TraceTranCount(UpdateSession& session) {
  std::u16string value;
  if (Succeeded(session.QueryValue(u"select @@TRANCOUNT", value))) PL::DebugTrace(value + u"\n");
}

int InterruptedEnding(MigrationRun& run) {
  const bool rolled_back = run.in_transaction && run.session.Connected();
  run.CloseSession(Rollback::IfOpen);
  // The registry holds the start release or the release recorded after the
  // last commit: the release a new run starts from.
  std::u16string recorded;
  ReadRegistryString(run.key, u"dbVersion", recorded);
  if (PL::Verbose) PL::ConsoleBlankLine();
  PL::Announce(u"Upgrade interrupted");
  PL::Announce(rolled_back
                   ? plat::FormatWide(u"The statement in flight was finished and nothing further was sent; the "
                                      u"open transaction was rolled back. dbVersion holds %s: run quillet again to "
                                      u"finish the upgrade.",
                                      recorded)
                   : plat::FormatWide(u"The statement in flight was finished and nothing further was sent; no "
                                      u"transaction was open (what ran outside one stays, and the step looks again "
                                      u"before it acts on the next run). dbVersion holds %s: run quillet again to "
                                      u"finish the upgrade.",
                                      recorded));
  return run.End(4);
}
