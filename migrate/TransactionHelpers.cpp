// Failure endings and transaction helpers of the upgrade.
#include "migrate/TransactionHelpers.h"

#include "runcontrol/ProgressLog.h"
#include "runcontrol/RegistryKey.h"
#include "db/UpdateSession.h"
#include "platform/Text.h"
#include "platform/WideFormat.h"

using PL = ProgressLog;

int FailUpdate(UpdateSession& session, RegistryKey& key) { return FailUpdateWith(session, key, session.Message()); }

int FailUpdateWith(UpdateSession& session, RegistryKey& key, std::u16string_view message) {
  if (PL::Verbose) {
    PL::ConsoleBlankLine();
    PL::ConsoleLine(message);
  }
  PL::LogLine(message);
  session.Execute(u"rollback transaction");
  session.Disconnect();
  key.Close();
  PL::CloseLogRun();
  return 4;
}

int TransactionEndedEnding(UpdateSession& session, RegistryKey& key, std::u16string_view statement) {
  return FailUpdateWith(
      session, key,
      plat::FormatWide(u"The server ended the upgrade's transaction after: %s; nothing since the last commit was kept.",
                       statement));
}

int BeginFailureEnding(UpdateSession& session, RegistryKey& key) {
  PL::ReportHeading(session.Message());
  session.Disconnect();
  key.Close();
  PL::CloseLogRun();
  return 4;
}

bool IsTransactionOpen(UpdateSession& session) {
  std::u16string value;
  if (!Succeeded(session.QueryValue(u"select @@TRANCOUNT", value))) return false;
  return plat::WideToInt32(value) != 0;
}

int ResumeTransaction(UpdateSession& session, RegistryKey& key) {
  if (IsTransactionOpen(session)) return 0;
  if (Succeeded(session.Execute(u"begin transaction"))) return 0;
  PL::DebugTrace(u"Failed to begin transaction \n");
  return BeginFailureEnding(session, key);
}

void TraceTranCount(UpdateSession& session) {
  std::u16string value;
  if (Succeeded(session.QueryValue(u"select @@TRANCOUNT", value))) PL::DebugTrace(value + u"\n");
}
