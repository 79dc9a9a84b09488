// Failure endings and transaction helpers of the upgrade.
#include "migrate/TransactionHelpers.h"

#include "runcontrol/ProgressLog.h"
#include "runcontrol/RegistryKey.h"
#include "db/UpdateSession.h"
#include "platform/Text.h"

using PL = ProgressLog;

int FailUpdate(UpdateSession& session, RegistryKey& key) {
  const std::u16string message = session.Message();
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
