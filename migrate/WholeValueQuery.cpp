// Whole-value query on the update session's connection handle.
#include "migrate/WholeValueQuery.h"

#include "platform/Odbc.h"

#include "db/UpdateSession.h"
#include "platform/StatementJournal.h"

namespace {

SQLWCHAR* W(char16_t* text) { return reinterpret_cast<SQLWCHAR*>(text); }

void ReadDiagnostic(UpdateSession& session, SQLHSTMT handle) {
  SQLINTEGER native = session.NativeError;
  SQLGetDiagRecW(SQL_HANDLE_STMT, handle, 1, W(session.SqlState), &native, W(session.MessageText), 512,
                 &session.MessageLength);
  session.NativeError = static_cast<std::int32_t>(native);
}

// Frees the statement handle however the query ends.
struct StatementHandle {
  SQLHSTMT handle = SQL_NULL_HSTMT;
  ~StatementHandle() {
    if (handle != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, handle);
  }
};

bool Ok(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

}  // namespace

std::int16_t QueryWholeText(UpdateSession& session, std::u16string_view statement, std::u16string& out) {
  out.clear();
  StatementHandle stmt;
  SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_STMT, session.Connection, &stmt.handle);
  if (!Ok(rc)) return rc;
  std::u16string text(statement);
  plat::journal::Call journal(session.Connection, statement);
  rc = SQLExecDirectW(stmt.handle, W(text.data()), SQL_NTS);
  if (!Ok(rc)) ReadDiagnostic(session, stmt.handle);
  journal.Outcome(stmt.handle, rc);
  journal.End();
  if (!Ok(rc)) return rc;
  rc = SQLFetch(stmt.handle);
  if (rc == SQL_NO_DATA) return rc;
  if (!Ok(rc)) {
    ReadDiagnostic(session, stmt.handle);
    return rc;
  }
  // Piece by piece: each call fills the buffer (less its terminator) until
  // the value's end, reported as SQL_SUCCESS, or SQL_NO_DATA after the last.
  char16_t piece[256];
  for (;;) {
    SQLLEN indicator = 0;
    rc = SQLGetData(stmt.handle, 1, SQL_C_WCHAR, piece, sizeof piece, &indicator);
    if (rc == SQL_NO_DATA) return SQL_SUCCESS;
    if (!Ok(rc)) {
      ReadDiagnostic(session, stmt.handle);
      out.clear();
      return rc;
    }
    if (indicator == SQL_NULL_DATA) {
      out.clear();
      return SQL_SUCCESS;
    }
    constexpr SQLLEN kPieceChars = sizeof piece / sizeof piece[0] - 1;
    const SQLLEN available = indicator == SQL_NO_TOTAL ? kPieceChars : indicator / SQLLEN(sizeof(char16_t));
    const SQLLEN taken = available < kPieceChars ? available : kPieceChars;
    out.append(piece, static_cast<std::size_t>(taken));
    if (rc == SQL_SUCCESS) return SQL_SUCCESS;
  }
}
