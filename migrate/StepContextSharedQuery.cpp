// The parts of the release-step vocabulary that read on the shared query
// object: ObjectID reservation and existence checks. Kept apart so that a build
// links them, and the shared library's query object, only where a step uses them.
#include "migrate/ObjectIds.h"
#include "migrate/StepContext.h"
#include "platform/Odbc.h"
#include "sharedlib/CODBCQuery.h"

namespace {

// True when the SELECT returns a row; the result is closed before returning.
bool ExistsOnSharedQuery(CODBCQuery& query, std::u16string_view select) {
  std::int32_t scratch = 0;
  SQLLEN indicator = 0;
  query.Reset();
  query.BindColumn(SQL_C_LONG, &scratch, sizeof scratch, &indicator);
  const std::u16string text(select);
  query.ExecuteDirect(text.c_str());
  const bool found = query.Fetch() == 0;
  // The statement that depends on the answer changes what was read: the result
  // is closed (and the scratch column unbound) before it is sent.
  query.Close(true);
  return found;
}

}  // namespace

std::int32_t StepContext::ReserveObjectIDs(int n) {
  StopIfInterrupted();
  std::int32_t first = 0;
  if (const int code = ::ReserveObjectIDs(*run().query, n, first); code != 0) throw StepEnded{code};
  return first;
}

bool StepContext::Exists(std::u16string_view select) {
  StopIfInterrupted();
  return ExistsOnSharedQuery(*run().query, select);
}
