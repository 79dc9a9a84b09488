// The database's own record of its release, ServerParameters row 24, read on
// the shared connection under the run lock, and how the run decides where the
// upgrade starts from it, dbVersion and dbVersionPending.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "migrate/ReleaseChain.h"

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

// Reads row 24. Never throws for a failed query: the outcome says what was found.
ReleaseRecord ReadReleaseRecord(CODBCQuery& query);

// The record as a release of four parts ("1.0.17" is 1.0.17.0); nothing for
// a record that holds no release number.
std::optional<std::array<int, 4>> RecordRelease(const ReleaseRecord& record);

// Whether a stored record names the same release as `registry` (a text that
// CompareVersion reads). A record that is no release number never agrees.
bool ReleaseRecordAgrees(std::u16string_view registry, std::u16string_view value);

// Where the upgrade starts, from the records read under the run lock.
struct StartFinding {
  enum class Action {
    ByRegistry,      // dbVersion as read (no usable record, or the two agree)
    Raise,           // row 24 names a later release of the chain: dbVersion follows it
    FinalNotLanded,  // dbVersion 6.5.0.1, dbVersionPending equal to row 24: set back
    FinalLanded,     // dbVersion 6.5.0.1 with dbVersionPending, row 24 at 6.5.0.1: the value goes
    Disagree,        // any other disagreement: the run ends with 4, nothing sent
    Newer,           // row 24 names a release after the chain's end: 101
    Locked,          // row 24 could not be read within the wait: 4
  };
  Action action = Action::ByRegistry;
  std::u16string start;   // the release the upgrade goes on from
  std::u16string record;  // row 24 as four parts ("" when not usable)
};

// `registry` is dbVersion as read and normalised, `pending` dbVersionPending
// when present. Only the chain's releases count as "on the chain": a step's
// starting release, or the chain's end.
StartFinding FindStart(std::u16string_view registry, const std::optional<std::u16string>& pending,
                       const ReleaseRecord& record, std::span<const ReleaseStep> chain);

// The line that tells the administrator the finding (empty for ByRegistry).
std::u16string FindingText(const StartFinding& finding, std::u16string_view registry, bool planned);
