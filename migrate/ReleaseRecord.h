// The database's own record of its release, ServerParameters row 24, read on
// the shared query object (committed data, outside the upgrade's transaction),
// and how it compares with the release that the registry records. The upgrade
// goes by the registry alone; this record is shown to the administrator.
#pragma once

#include <string>
#include <string_view>

class CODBCQuery;

struct ReleaseRecord {
  enum class Kind {
    Value,       // the row holds `value`
    Null,        // the row's DataValue is NULL
    NoRow,       // ServerParameters has no row 24
    NoTable,     // the database has no table ServerParameters
    Unreadable,  // the query failed otherwise; `problem` is the driver's message
  };
  Kind kind = Kind::Unreadable;
  std::u16string value;
  std::u16string problem;
};

// Reads row 24. Never throws for a failed query: the outcome says what was found.
ReleaseRecord ReadReleaseRecord(CODBCQuery& query);

// Whether a stored record names the same release as `registry` (a text that
// CompareVersion reads): CompareVersion finds them equal, a record of three
// parts ("1.0.17") counting its fourth as 0. A record that is no release
// number never agrees.
bool ReleaseRecordAgrees(std::u16string_view registry, std::u16string_view value);
