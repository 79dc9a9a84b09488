// The driver's side of a bound input parameter, as Microsoft's ODBC drivers
// for SQL Server (17, 18, SQL Server Native Client) treat it when the
// statement executes: what they refuse before anything reaches the server
// (a timestamp that is no valid time or whose fraction is finer than the
// binding's decimal digits, a text longer than its column size, a number
// outside its SQL type's range) and what a timestamp sends.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <optional>
#include <string>

#include "tests/standin/Values.h"

namespace standin {

// A timestamp bound as SQL_TYPE_TIMESTAMP (or SQL_TIMESTAMP): 22007 when it is
// no valid date and time, 22008 when its fraction has more digits than the
// binding's decimal digits (at most 7, datetime2's). Nothing for other SQL types.
std::optional<Diagnostic> CheckTimestamp(const SQL_TIMESTAMP_STRUCT& t, SQLSMALLINT sql_type, SQLSMALLINT digits);

// What a timestamp parameter sends: as SQL_TYPE_TIMESTAMP a datetime2 (the
// text of Datetime2Text), which is how Microsoft's drivers send every
// timestamp; as any other type the text with milliseconds.
std::string TimestampValue(const SQL_TIMESTAMP_STRUCT& t, SQLSMALLINT sql_type);

// A value as it is sent (a wide text bound as a character type already in the
// database's code page): 22001 when a text is longer than the column size (in
// bytes for SQL_CHAR, SQL_VARCHAR and SQL_LONGVARCHAR, in characters for the
// national types); 22003 when a number from a numeric C type is outside the
// range of SQL_TINYINT (0 to 255, SQL Server's tinyint), SQL_SMALLINT,
// SQL_INTEGER or SQL_BIT (0 and 1; a fraction between 0 and 2 other than 1
// is 22001).
std::optional<Diagnostic> CheckSentValue(SQLSMALLINT c_type, SQLSMALLINT sql_type, SQLULEN column_size,
                                         const Value& value);

}  // namespace standin
