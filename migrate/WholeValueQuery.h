// A query of one text value read whole, however long, on the update session's
// connection and so inside its transaction. The session's own QueryValue reads
// at most 79 characters; values that are written back must never be cut.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class UpdateSession;

// Runs `statement` on the session's connection and sets `out` to the first
// column of its first row, read in pieces to its end; NULL gives the empty
// text. Returns the ODBC return code: of the fetch (SQL_NO_DATA when no row
// came back, `out` then empty) or of the first call that failed, whose
// diagnostic is then in the session's diagnostic fields.
std::int16_t QueryWholeText(UpdateSession& session, std::u16string_view statement, std::u16string& out);
