// The run lock on the shared connection.
#include "run/RunLock.h"

#include "run/MigrationRun.h"

#include "platform/Odbc.h"

#include "runcontrol/ProgressLog.h"
#include "runcontrol/RegistryKey.h"
#include "platform/Notice.h"
#include "platform/Text.h"
#include "platform/WideFormat.h"
#include "sharedlib/CODBCQuery.h"
#include "sharedlib/ODBCError.h"
#include "sharedlib/VantorException.h"

using PL = ProgressLog;

namespace {

// The one value of `statement`; false with `problem` set when the statement
// fails or answers no row.
bool QueryOneValue(CODBCQuery& shared, std::u16string_view statement, std::u16string& value,
                   std::u16string& problem) {
  try {
    char16_t buffer[64] = {};
    SQLLEN indicator = 0;
    shared.Reset();
    shared.BindColumn(SQL_C_WCHAR, buffer, sizeof buffer, &indicator);
    const std::u16string text(statement);
    shared.ExecuteDirect(text.c_str());
    const bool fetched = shared.Fetch() == 0;
    shared.Close(true);
    if (!fetched) {
      problem = u"the server answered no value";
      return false;
    }
    value = indicator == SQL_NULL_DATA ? std::u16string() : std::u16string(buffer);
    return true;
  } catch (const ODBCError_t& error) {
    problem = error.Message;
    return false;
  } catch (const CVantorException& error) {
    problem = error.Description.Text();
    return false;
  }
}

}  // namespace

RunEnd TakeRunLock(CODBCQuery& shared, RegistryKey& key) {
  std::u16string answer, problem;
  if (QueryOneValue(shared, kRunLockStatement, answer, problem)) {
    if (!answer.empty() && plat::WideToInt32(answer) >= 0) return std::nullopt;
    // No result at all: the request itself failed inside the batch.
    if (answer.empty()) problem = u"sp_getapplock gave no result";
  }
  if (problem.empty()) {
    // sp_getapplock refuses by its result: -1 when another session holds the lock.
    PL::ReportHeading(u"Another quillet run is using this database");
    PL::LogLine(plat::FormatWide(u"The application lock '%s' is held by another session (sp_getapplock answered "
                                 u"%s); nothing was changed. Run quillet again once the other run has ended.",
                                 kRunLockResource, answer));
  } else {
    PL::ReportHeading(problem);
    PL::LogLine(plat::FormatWide(u"The application lock '%s' could not be requested; nothing was changed.",
                                 kRunLockResource));
  }
  return EndRun(key, 4);
}

bool RunLockHeld(CODBCQuery& shared) {
  std::u16string mode, problem;
  return QueryOneValue(shared, kRunLockModeStatement, mode, problem) && mode == u"Exclusive";
}

RunLockState TestRunLock(CODBCQuery& shared, std::u16string& problem) {
  std::u16string answer;
  if (!QueryOneValue(shared, kRunLockTestStatement, answer, problem)) return RunLockState::Unknown;
  return plat::WideToInt32(answer) == 1 ? RunLockState::Free : RunLockState::HeldElsewhere;
}
