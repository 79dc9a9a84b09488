#include "db/UpdateSession.h"

#include "platform/Odbc.h"

#include <string>

#include "platform/OdbcText.h"
#include "platform/StatementJournal.h"
#include "platform/Text.h"

namespace {

SQLWCHAR* W(char16_t* text) { return reinterpret_cast<SQLWCHAR*>(text); }

}  // namespace

std::int16_t UpdateSession::Connect(std::u16string_view connectionString) {
  char16_t local[1024];
  plat::CopyToBuffer(local, 1024, connectionString);

  SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &Environment);
  if (!plat::Succeeded(rc)) return rc;
  rc = SQLSetEnvAttr(Environment, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC2), SQL_IS_INTEGER);
  if (!plat::Succeeded(rc)) return rc;
  rc = SQLAllocHandle(SQL_HANDLE_DBC, Environment, &Connection);
  if (!plat::Succeeded(rc)) {
    ReadConnectionDiagnostic();
    return rc;
  }
  // A hint under the ODBC standard; the statements of the migration still run.
  rc = SQLSetConnectOptionW(Connection, SQL_ACCESS_MODE, SQL_MODE_READ_ONLY);
  if (!plat::Succeeded(rc)) {
    ReadConnectionDiagnostic();
    return rc;
  }
  // A server that takes the network connection and never answers ends the
  // attempt after this long; a driver that refuses the option keeps its own.
  if (login_timeout_ != 0) SQLSetConnectOptionW(Connection, SQL_LOGIN_TIMEOUT, login_timeout_);
  char16_t completed[1024];
  SQLSMALLINT completed_length = 0;
  rc = SQLDriverConnectW(Connection, nullptr, W(local), SQL_NTS, W(completed), 1024, &completed_length,
                         SQL_DRIVER_NOPROMPT);
  if (!plat::Succeeded(rc)) {
    ReadConnectionDiagnostic();
    plat::journal::ConnectFailed(Connection, "update session");
  } else {
    plat::journal::Connected(Connection, "update session");
    connected_ = true;
  }
  return rc;
}

// SQLINTEGER is long on Windows and int with unixODBC: read into it, keep 32 bits.
void UpdateSession::ReadConnectionDiagnostic() {
  SQLINTEGER native = NativeError;
  SQLGetDiagRecW(SQL_HANDLE_DBC, Connection, 1, W(SqlState), &native, W(MessageText), 512, &MessageLength);
  NativeError = static_cast<std::int32_t>(native);
}

void UpdateSession::ReadStatementDiagnostic(SQLHSTMT statement) {
  SQLINTEGER native = NativeError;
  SQLGetDiagRecW(SQL_HANDLE_STMT, statement, 1, W(SqlState), &native, W(MessageText), 512, &MessageLength);
  NativeError = static_cast<std::int32_t>(native);
}

std::int16_t UpdateSession::Execute(std::u16string_view statement) { return Execute(statement, {}); }

std::int16_t UpdateSession::Execute(std::u16string_view statement, std::span<const plat::HiddenPart> hidden) {
  BatchNativeErrors.clear();
  SQLHSTMT handle = SQL_NULL_HSTMT;
  SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_STMT, Connection, &handle);
  if (!plat::Succeeded(rc)) return rc;
  std::u16string text(statement);
  plat::journal::Call journal(Connection, statement, hidden);
  SQLRETURN result = SQLExecDirectW(handle, W(text.data()), SQL_NTS);
  bool failed = false;
  if (!plat::Succeeded(result)) {
    ReadStatementDiagnostic(handle);
    BatchNativeErrors.push_back(NativeError);
    failed = true;
  }
  journal.Outcome(handle, result);
  // SQL Server's driver reports the outcome of the second and later statements
  // of a batch only here; an error among them fails the batch.
  for (;;) {
    SQLRETURN more = SQLMoreResults(handle);
    if (more == SQL_NO_DATA || more == SQL_INVALID_HANDLE) break;
    if (plat::Succeeded(more)) {
      journal.Outcome(handle, more);
      continue;
    }
    char16_t state[6] = {};
    SQLINTEGER native = 0;
    char16_t message[512] = {};
    SQLSMALLINT length = 0;
    SQLGetDiagRecW(SQL_HANDLE_STMT, handle, 1, W(state), &native, W(message), 512, &length);
    std::u16string_view st(state);
    // A driver without batch results, or a lost connection: no further results.
    if (st == u"IM001") break;
    journal.Outcome(handle, more);
    if (!failed) {
      plat::CopyToBuffer(SqlState, 6, st);
      plat::CopyToBuffer(MessageText, 512, message);
      NativeError = native;
      MessageLength = length;
      result = more == SQL_ERROR ? SQL_ERROR : more;
      failed = true;
    }
    BatchNativeErrors.push_back(native);
    if (more != SQL_ERROR || st.substr(0, 2) == u"08") break;
  }
  journal.End();
  SQLFreeHandle(SQL_HANDLE_STMT, handle);
  return result;
}

bool UpdateSession::FailedOnlyWith(std::int32_t native) const {
  if (BatchNativeErrors.empty()) return false;
  for (std::int32_t n : BatchNativeErrors) {
    if (n != native) return false;
  }
  return true;
}

std::int16_t UpdateSession::QueryValue(std::u16string_view statement, char16_t* out) {
  SQLHSTMT handle = SQL_NULL_HSTMT;
  SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_STMT, Connection, &handle);
  if (!plat::Succeeded(rc)) return rc;
  std::u16string text(statement);
  plat::journal::Call journal(Connection, statement);
  rc = SQLExecDirectW(handle, W(text.data()), SQL_NTS);
  // After a failed execution the fetch fails too (the driver manager refuses
  // it as out of sequence); its code is returned, but the diagnostic fields
  // keep the server's reason for the failure, which is what must be reported.
  const bool executed = plat::Succeeded(rc);
  if (!executed) ReadStatementDiagnostic(handle);
  journal.Outcome(handle, rc);
  journal.End();
  SQLRETURN fetch = SQLFetch(handle);
  if (executed && (fetch == SQL_ERROR || fetch == SQL_SUCCESS_WITH_INFO)) ReadStatementDiagnostic(handle);
  if (plat::Succeeded(fetch)) {
    char16_t value[80] = {};
    SQLLEN indicator = 0;
    SQLGetData(handle, 1, SQL_C_WCHAR, value, sizeof value, &indicator);
    if (indicator == SQL_NULL_DATA) value[0] = 0;
    value[79] = 0;
    plat::CopyToBuffer(out, 80, value);
  } else if (executed) {
    ReadStatementDiagnostic(handle);
  }
  SQLFreeHandle(SQL_HANDLE_STMT, handle);
  return fetch;
}

void UpdateSession::Disconnect() {
  connected_ = false;
  if (Connection != nullptr) {
    plat::journal::Disconnecting(Connection);
    SQLDisconnect(Connection);
    SQLFreeHandle(SQL_HANDLE_DBC, Connection);
    Connection = nullptr;
  }
  if (Environment != nullptr) {
    SQLFreeHandle(SQL_HANDLE_ENV, Environment);
    Environment = nullptr;
  }
}

std::int16_t UpdateSession::QueryValue(std::u16string_view statement, std::u16string& out) {
  char16_t value[80] = {};
  const std::int16_t rc = QueryValue(statement, value);
  if (plat::Succeeded(rc)) out = value;
  return rc;
}

std::int16_t UpdateSession::QueryWholeText(std::u16string_view statement, std::u16string& out) {
  out.clear();
  SQLHSTMT handle = SQL_NULL_HSTMT;
  SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_STMT, Connection, &handle);
  if (!plat::Succeeded(rc)) return rc;
  // Frees the statement handle however the query ends.
  struct Free {
    SQLHSTMT handle;
    ~Free() { SQLFreeHandle(SQL_HANDLE_STMT, handle); }
  } free_handle{handle};
  std::u16string text(statement);
  plat::journal::Call journal(Connection, statement);
  rc = SQLExecDirectW(handle, W(text.data()), SQL_NTS);
  if (!plat::Succeeded(rc)) ReadStatementDiagnostic(handle);
  journal.Outcome(handle, rc);
  journal.End();
  if (!plat::Succeeded(rc)) return rc;
  rc = SQLFetch(handle);
  if (rc == SQL_NO_DATA) return rc;
  if (!plat::Succeeded(rc)) {
    ReadStatementDiagnostic(handle);
    return rc;
  }
  bool null = false;
  rc = plat::GetWholeText(handle, 1, out, null);
  if (!plat::Succeeded(rc)) ReadStatementDiagnostic(handle);
  return rc;
}
