// The run lock on the update session.
#include "migrate/RunLock.h"

#include "runcontrol/ProgressLog.h"
#include "runcontrol/RegistryKey.h"
#include "db/UpdateSession.h"
#include "platform/Text.h"
#include "platform/WideFormat.h"

using PL = ProgressLog;

int TakeRunLock(UpdateSession& session, RegistryKey& key, int exit_code) {
  std::u16string answer;
  const std::int16_t rc = session.QueryValue(kRunLockStatement, answer);
  if (UpdateSession::Succeeded(rc) && !answer.empty() && plat::WideToInt32(answer) >= 0) return -1;
  if (UpdateSession::Succeeded(rc)) {
    // sp_getapplock refuses by its result: -1 when another session holds the lock.
    PL::ReportHeading(u"Another quillet run is using this database");
    PL::LogLine(plat::FormatWide(u"The application lock '%s' is held by another session (sp_getapplock answered "
                                 u"%s); nothing was changed. Run quillet again once the other run has ended.",
                                 kRunLockResource, answer));
  } else {
    PL::ReportHeading(session.Message());
    PL::LogLine(plat::FormatWide(u"The application lock '%s' could not be requested; nothing was changed.",
                                 kRunLockResource));
  }
  session.Disconnect();
  key.Close();
  PL::CloseLogRun();
  return exit_code;
}
