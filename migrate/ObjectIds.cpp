// ObjectID reservation and existence checks on the shared query object.
#include "migrate/ObjectIds.h"

#include "platform/Odbc.h"

#include <string>

#include "runcontrol/ProgressLog.h"
#include "platform/WideFormat.h"
#include "sharedlib/CODBCQuery.h"
#include "sharedlib/ODBCError.h"
#include "sharedlib/VantorException.h"

std::int32_t LastObjectID = 0;

int ReserveObjectIDs(CODBCQuery& query, int n, std::int32_t& first) {
  if (LastObjectID == 0) {
    if (ProgressLog::Verbose) ProgressLog::ConsoleLine(u"Get the MAX ObjectID from the Objects table and add 1");
    // MAX over an empty table is one NULL row: the column is bound with an
    // indicator, so the driver can report the NULL, and NULL counts as 0.
    std::int32_t max = 0;
    SQLLEN indicator = 0;
    query.Reset();
    query.BindColumn(SQL_C_LONG, &max, sizeof max, &indicator);
    query.ExecuteDirect(u"SELECT MAX(ObjectID) FROM Objects");
    const int fetched = query.Fetch();
    query.Close(true);  // the inserts that follow go into the table just read
    if (fetched == 0 && indicator != SQL_NULL_DATA) LastObjectID = max;
    if (fetched != 0 || LastObjectID == 0) {
      ProgressLog::Announce(u"Failed to get maxObjectID from Tessaly DB");
      ProgressLog::CloseLogRun();
      return fetched != 0 ? 99 : 2;
    }
  }
  const std::int32_t base = LastObjectID;
  if (ProgressLog::Verbose)
    ProgressLog::ConsoleLine(plat::FormatWide(u"Received MAX ObjectID: %d incrementing to %d", base, base + 1));
  first = base + 1;
  LastObjectID = base + n;
  return 0;
}
