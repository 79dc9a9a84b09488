// ObjectIDs for new rows of the Objects table, handed out from the highest one
// in the database (read once per run) on the shared query object, outside the
// upgrade transaction.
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
