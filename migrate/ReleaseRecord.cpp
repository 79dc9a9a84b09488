// ServerParameters row 24 on the shared query object.
#include "migrate/ReleaseRecord.h"

#include <algorithm>
#include <array>

#include "platform/Odbc.h"
#include "runcontrol/Failures.h"
#include "runcontrol/Version.h"
#include "sharedlib/CODBCQuery.h"

namespace {
constexpr std::int32_t kInvalidObjectName = 208;  // SQL Server: no such table
}

ReleaseRecord ReadReleaseRecord(CODBCQuery& query) {
  ReleaseRecord record;
  try {
    char16_t buffer[256] = {};
    SQLLEN indicator = 0;
    query.Reset();
    query.BindTextColumn(buffer, sizeof buffer, &indicator);
    query.ExecuteDirect(u"select DataValue from ServerParameters where ServerParameterID = 24");
    if (query.Fetch() != 0) {
      record.kind = ReleaseRecord::Kind::NoRow;
    } else if (indicator == SQL_NULL_DATA) {
      record.kind = ReleaseRecord::Kind::Null;
    } else {
      record.kind = ReleaseRecord::Kind::Value;
      record.value = buffer;
    }
    query.Close(true);
  } catch (const ODBCError_t& error) {
    record.kind = error.NativeError == kInvalidObjectName ? ReleaseRecord::Kind::NoTable
                                                          : ReleaseRecord::Kind::Unreadable;
    record.problem = error.Message;
  }
  return record;
}

bool ReleaseRecordAgrees(std::u16string_view registry, std::u16string_view value) {
  std::u16string record(value);
  // Releases before 2.0.0.3 record three parts.
  if (std::count(record.begin(), record.end(), u'.') == 2) record += u".0";
  try {
    const std::array<int, 4> parts = VersionParts(registry);
    return CompareVersion(parts[0], parts[1], parts[2], parts[3], record) == 0;
  } catch (const WideTextFailure&) {
    return false;
  } catch (const NarrowTextFailure&) {
    return false;
  }
}
