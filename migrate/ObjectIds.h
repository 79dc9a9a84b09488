// ObjectIDs for new rows of the Objects table, handed out from the highest one
// in the database (read once per run), and existence checks, both on the
// shared query object outside the upgrade transaction.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class CODBCQuery;

// The highest ObjectID handed out in this run; 0 until the first reservation.
extern std::int32_t LastObjectID;

// Reserves n consecutive ObjectIDs and sets `first` to the first of them.
// Returns 0, or 99 when the maximum query gives no row, or 2 when the maximum
// is NULL or 0 (an empty Objects table); both after announcing "Failed to get
// maxObjectID from Tessaly DB" and closing the log section.
int ReserveObjectIDs(CODBCQuery& query, int n, std::int32_t& first);

// True when the SELECT returns a row; the result is closed before returning.
bool ExistsOnSharedQuery(CODBCQuery& query, std::u16string_view select);

// The first column of the SELECT's first row as text (at most 255 characters),
// read on the shared query object, which sees committed data only. False when
// no row came back, the value is NULL or the query failed in any way (its
// error is not thrown: the caller asks because it cannot trust the session).
bool ReadCommittedText(CODBCQuery& query, std::u16string_view select, std::u16string& value);
