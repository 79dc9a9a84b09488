// Whole-text reads of one column in pieces.
#include "platform/OdbcText.h"

namespace plat {

SQLRETURN GetWholeText(SQLHSTMT statement, SQLUSMALLINT column, std::u16string& out, bool& null) {
  out.clear();
  null = false;
  // Each call fills the buffer (less its terminator) until the value's end,
  // reported as SQL_SUCCESS, or SQL_NO_DATA after the last piece.
  char16_t piece[4096];
  constexpr SQLLEN kPieceChars = sizeof piece / sizeof piece[0] - 1;
  for (;;) {
    SQLLEN indicator = 0;
    const SQLRETURN rc = SQLGetData(statement, column, SQL_C_WCHAR, piece, sizeof piece, &indicator);
    if (rc == SQL_NO_DATA) return SQL_SUCCESS;
    if (!Succeeded(rc)) {
      out.clear();
      return rc;
    }
    if (indicator == SQL_NULL_DATA) {
      out.clear();
      null = true;
      return SQL_SUCCESS;
    }
    const SQLLEN available = indicator == SQL_NO_TOTAL ? kPieceChars : indicator / SQLLEN(sizeof(char16_t));
    const SQLLEN taken = available < kPieceChars ? available : kPieceChars;
    out.append(piece, static_cast<std::size_t>(taken));
    if (rc == SQL_SUCCESS) return SQL_SUCCESS;
  }
}

}  // namespace plat
