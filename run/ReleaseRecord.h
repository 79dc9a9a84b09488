// The database's own record of its release, ServerParameters row 24: the
// statement that writes it, its read on the shared connection (under the run
// lock), its parse and its comparison with dbVersion. The one place the
// record's form is known.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

class CODBCQuery;

struct ReleaseRecord {
  enum class Kind {
    Value,       // the row holds `value`
    Null,        // the row's DataValue is NULL
    NoRow,       // ServerParameters has no row 24
    NoTable,     // the database has no table ServerParameters
    Locked,      // another transaction holds the row past the wait (1222)
    Unreadable,  // the query failed otherwise; `problem` is the driver's message
  };
  Kind kind = Kind::Unreadable;
  std::u16string value;
  std::u16string problem;
};

// The statements of the read: a bounded wait, the row read with shared locks
// (so that a database with READ_COMMITTED_SNAPSHOT cannot hand back the value
// from before a commit in flight), and the connection's wait set back.
inline constexpr std::u16string_view kRecordWaitStatement = u"SET LOCK_TIMEOUT 10000";
inline constexpr std::u16string_view kRecordReadStatement =
    u"select DataValue from ServerParameters with (READCOMMITTEDLOCK) where ServerParameterID = 24";
inline constexpr std::u16string_view kRecordWaitEndStatement = u"SET LOCK_TIMEOUT -1";

// The statement that sets row 24 to `record`.
std::u16string ReleaseRecordStatement(std::u16string_view record);

// Reads row 24. Never throws for a failed query: the outcome says what was found.
ReleaseRecord ReadReleaseRecord(CODBCQuery& query);

// The record as a release of four parts ("1.0.17" is 1.0.17.0); nothing for
// a record that holds no release number.
std::optional<std::array<int, 4>> RecordRelease(const ReleaseRecord& record);

// Whether a stored record names the same release as `registry` (a text that
// CompareVersion reads). A record that is no release number never agrees.
bool ReleaseRecordAgrees(std::u16string_view registry, std::u16string_view value);

// dbVersion as a release of four parts; nothing for a text that is not one.
std::optional<std::array<int, 4>> RegistryRelease(std::u16string_view registry);
