// ServerParameters row 24 on the shared connection.
#include "run/ReleaseRecord.h"

#include "platform/Odbc.h"
#include "platform/WideFormat.h"
#include "runcontrol/Failures.h"
#include "runcontrol/Version.h"
#include "sharedlib/CODBCQuery.h"
#include "sharedlib/ODBCError.h"
#include "sharedlib/VantorException.h"

namespace {
constexpr std::int32_t kInvalidObjectName = 208;  // SQL Server: no such table
constexpr std::int32_t kLockTimeout = 1222;       // SQL Server: lock request time out period exceeded

}  // namespace

std::optional<std::array<int, 4>> RegistryRelease(std::u16string_view registry) {
  try {
    return VersionParts(registry);
  } catch (const WideTextFailure&) {
    return std::nullopt;
  } catch (const NarrowTextFailure&) {
    return std::nullopt;
  }
}

std::u16string ReleaseRecordStatement(std::u16string_view record) {
  return plat::FormatWide(u"update ServerParameters set DataValue = '%s' where ServerParameterId = 24", record);
}

ReleaseRecord ReadReleaseRecord(CODBCQuery& query) {
  ReleaseRecord record;
  try {
    query.Reset();
    query.ExecuteDirect(std::u16string(kRecordWaitStatement).c_str());
    char16_t buffer[256] = {};
    SQLLEN indicator = 0;
    query.Reset();
    query.BindTextColumn(buffer, sizeof buffer, &indicator);
    try {
      query.ExecuteDirect(std::u16string(kRecordReadStatement).c_str());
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
                    : error.NativeError == kLockTimeout     ? ReleaseRecord::Kind::Locked
                                                            : ReleaseRecord::Kind::Unreadable;
      record.problem = error.Message;
    }
    query.Reset();
    query.ExecuteDirect(std::u16string(kRecordWaitEndStatement).c_str());
  } catch (const ODBCError_t& error) {
    if (record.kind == ReleaseRecord::Kind::Unreadable && record.problem.empty()) record.problem = error.Message;
  } catch (const CVantorException& error) {
    if (record.problem.empty()) record.problem = error.Description.Text();
  }
  return record;
}

std::optional<std::array<int, 4>> RecordRelease(const ReleaseRecord& record) {
  if (record.kind != ReleaseRecord::Kind::Value) return std::nullopt;
  return ParseRelease(record.value);
}

bool ReleaseRecordAgrees(std::u16string_view registry, std::u16string_view value) {
  const auto record = ParseRelease(value);
  const auto stored = RegistryRelease(registry);
  return record && stored && *record == *stored;
}
