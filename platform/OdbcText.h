// Reading one text column of the current row whole, however long, in pieces:
// each piece is counted by its length indicator, never by a terminator, so a
// value with an embedded NUL character comes back whole.
#pragma once

#include "platform/Odbc.h"

#include <string>

namespace plat {

// Reads column `column` of the statement's current row as UTF-16 text into
// `out` (emptied first). `null` tells a NULL apart from the empty text.
// Returns SQL_SUCCESS when the whole value was read, else the return code of
// the call that failed (its diagnostic is still on the statement).
SQLRETURN GetWholeText(SQLHSTMT statement, SQLUSMALLINT column, std::u16string& out, bool& null);

}  // namespace plat
