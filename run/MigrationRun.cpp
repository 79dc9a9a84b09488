// The ending of a run.
#include "run/MigrationRun.h"

#include "db/UpdateSession.h"
#include "runcontrol/ProgressLog.h"
#include "runcontrol/RegistryKey.h"

void MigrationRun::CloseSession(Rollback rollback) {
  if (rollback == Rollback::Always || (rollback == Rollback::IfOpen && in_transaction && session.Connected()))
    session.Execute(u"rollback transaction");
  in_transaction = false;
  if (session.Connected()) session.Disconnect();
}

int MigrationRun::End(int code, Rollback rollback) {
  CloseSession(rollback);
  return EndRun(key, code);
}

int EndRun(RegistryKey& key, int code) {
  key.Close();
  ProgressLog::CloseLogRun();
  return code;
}
