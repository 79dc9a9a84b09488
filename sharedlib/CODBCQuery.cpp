// The shared statement object and the timestamp helpers.
#include "sharedlib/CODBCQuery.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/DateFormat.h"
#include "platform/OdbcText.h"
#include "platform/StatementJournal.h"

namespace {

constexpr SQLLEN kFirstGetDataBytes = 1024;
constexpr SQLLEN kNoTotalGrowthBytes = 1024;

SQLWCHAR* Sql(const char16_t* text) {
  return reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(text));
}

// The byte offset at which the rest of a column continues in a buffer of
// `bytes`: over the terminator of the piece already read.
SQLLEN ContinuationOffset(SQLLEN bytes) { return (bytes / 2 - 1) * 2; }

// A zero-filled copy of `old_bytes` of `buffer` in a new block of `new_bytes`;
// the old block is released. Null when memory runs out (the old block stays).
void* Grow(void* buffer, SQLLEN old_bytes, SQLLEN new_bytes) {
  void* grown = std::calloc(static_cast<std::size_t>(new_bytes), 1);
  if (!grown) return nullptr;
  std::memcpy(grown, buffer, static_cast<std::size_t>(std::min(old_bytes, new_bytes)));
  std::free(buffer);
  return grown;
}

}  // namespace

CODBCQuery::CODBCQuery() {
  connection_ = new (std::nothrow) CODBCConn();
  if (!connection_) throw MakeODBCError(kOdbcAllocFailed);
  owns_connection_ = true;
  try {
    connection_->Connect();
  } catch (...) {
    delete connection_;
    connection_ = nullptr;
    throw;
  }
}

CODBCQuery::CODBCQuery(CODBCConn* connection, bool owns_connection)
    : connection_(connection), owns_connection_(owns_connection) {
  if (!connection_) throw MakeODBCError(kOdbcAllocFailed);
}

CODBCQuery::~CODBCQuery() {
  if (statement_) {
    SQLFreeHandle(SQL_HANDLE_STMT, statement_);
    statement_ = nullptr;
  }
  next_parameter_ = 1;
  next_column_ = 1;
  if (owns_connection_) delete connection_;
  connection_ = nullptr;
}

void CODBCQuery::ThrowStatementError(std::int32_t code) const {
  throw MakeODBCError(code, SQL_HANDLE_STMT, statement_);
}

void CODBCQuery::Reset(SQLLEN rows_per_fetch, SQLLEN row_bind_size) {
  if (statement_) {
    Close(true);
    return;
  }
  if (!connection_->ConnectionHandle()) connection_->Connect();
  if (!plat::Succeeded(SQLAllocHandle(SQL_HANDLE_STMT, connection_->ConnectionHandle(), &statement_))) {
    statement_ = nullptr;
    ODBCError_t error = MakeODBCError(kOdbcAllocFailed);
    connection_->GetDiagnostics(error);
    throw error;
  }
  if (!plat::Succeeded(SQLSetStmtAttr(statement_, SQL_ATTR_ROW_ARRAY_SIZE,
                                    reinterpret_cast<SQLPOINTER>(rows_per_fetch), 0)))
    ThrowStatementError(kOdbcStatementAttrFailed);
  rows_per_fetch_ = rows_per_fetch;
  row_bind_size_ = row_bind_size;
}

void CODBCQuery::Close(bool unbind) {
  if (!statement_) return;  // nothing was ever opened
  if (!plat::Succeeded(SQLFreeStmt(statement_, SQL_CLOSE))) ThrowStatementError(kOdbcCloseFailed);
  if (!unbind) return;
  if (next_column_ > 1) {
    if (!plat::Succeeded(SQLFreeStmt(statement_, SQL_UNBIND))) ThrowStatementError(kOdbcCloseFailed);
    next_column_ = 1;
  }
  if (next_parameter_ > 1) {
    if (!plat::Succeeded(SQLFreeStmt(statement_, SQL_RESET_PARAMS)))
      ThrowStatementError(kOdbcCloseFailed);
    next_parameter_ = 1;
    parameters_.clear();
  }
}

void CODBCQuery::BindParameter(SQLSMALLINT c_type, SQLSMALLINT sql_type, SQLULEN column_size,
                               SQLSMALLINT decimal_digits, SQLPOINTER value, SQLLEN buffer_length,
                               SQLLEN* length_indicator) {
  const SQLUSMALLINT number = next_parameter_++;
  if (!plat::Succeeded(SQLBindParameter(statement_, number, SQL_PARAM_INPUT, c_type, sql_type,
                                      column_size, decimal_digits, value, buffer_length,
                                      length_indicator)))
    ThrowStatementError(kOdbcStatementFailed);
  parameters_.push_back({number, c_type, sql_type, column_size, value, length_indicator, buffer_length});
}

void CODBCQuery::BindTextArrayParameter(SQLSMALLINT sql_type, SQLULEN column_size, char16_t* values,
                                        SQLLEN element_bytes, SQLLEN* indicators) {
  BindParameter(SQL_C_WCHAR, sql_type, std::max<SQLULEN>(column_size, 1), 0, values, element_bytes, indicators);
}

void CODBCQuery::BindIntegerArrayParameter(std::int32_t* values) {
  BindParameter(SQL_C_LONG, SQL_INTEGER, 10, 0, values, sizeof(std::int32_t), nullptr);
  parameters_.back().element_bytes = sizeof(std::int32_t);
}

bool ParameterArrayOutcome::AllSucceeded() const {
  if (!plat::Succeeded(rc) || processed != sets) return false;
  for (const SQLUSMALLINT s : status) {
    if (s != SQL_PARAM_SUCCESS && s != SQL_PARAM_SUCCESS_WITH_INFO) return false;
  }
  return true;
}

ParameterArrayOutcome CODBCQuery::ExecuteArray(const char16_t* statement, SQLULEN sets) {
  ParameterArrayOutcome outcome;
  outcome.sets = sets;
  outcome.status.assign(sets, SQL_PARAM_UNUSED);
  auto attribute = [&](SQLINTEGER attr, SQLPOINTER value) {
    if (!plat::Succeeded(SQLSetStmtAttr(statement_, attr, value, 0))) ThrowStatementError(kOdbcStatementAttrFailed);
  };
  attribute(SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(sets));
  attribute(SQL_ATTR_PARAM_STATUS_PTR, outcome.status.data());
  attribute(SQL_ATTR_PARAMS_PROCESSED_PTR, &outcome.processed);

  plat::journal::Call journal(connection_->ConnectionHandle(), statement);
  for (SQLULEN set = 0; set < sets; ++set) {
    if (sets > 1) journal.ParameterSet(static_cast<int>(set + 1));
    for (const BoundParameter& p : parameters_) {
      const SQLLEN step = static_cast<SQLLEN>(set) * p.element_bytes;
      const void* value = p.value ? static_cast<const char*>(p.value) + step : nullptr;
      const SQLLEN* indicator = p.length_indicator ? p.length_indicator + set : nullptr;
      journal.Parameter(p.number, p.c_type, p.sql_type, p.column_size, value, indicator, false);
    }
  }
  outcome.rc = SQLExecDirectW(statement_, Sql(statement), SQL_NTS);
  // The diagnostics first: the journal's own calls on the statement clear them.
  for (SQLULEN set = 0; set < sets; ++set) {
    if (outcome.status[set] != SQL_PARAM_SUCCESS && outcome.status[set] != SQL_PARAM_SUCCESS_WITH_INFO) {
      outcome.failed_set = set;
      outcome.failed_set_known = true;
      break;
    }
  }
  if (!outcome.failed_set_known && outcome.processed < sets && plat::Succeeded(outcome.rc)) {
    outcome.failed_set = outcome.processed;
    outcome.failed_set_known = true;
  }
  if (!outcome.AllSucceeded()) {
    outcome.error = MakeODBCError(kOdbcStatementFailed, SQL_HANDLE_STMT, statement_);
    // The record of the failing set, where the driver numbers its records.
    for (SQLSMALLINT record = 1; outcome.failed_set_known; ++record) {
      SQLLEN row = 0;
      if (!plat::Succeeded(SQLGetDiagField(SQL_HANDLE_STMT, statement_, record, SQL_DIAG_ROW_NUMBER, &row, 0, nullptr)))
        break;
      if (row == static_cast<SQLLEN>(outcome.failed_set + 1)) {
        ReadDiagnostic(outcome.error, SQL_HANDLE_STMT, statement_, record);
        break;
      }
    }
  }
  journal.Outcome(statement_, outcome.rc);
  journal.ArrayOutcome(outcome.processed, outcome.status);
  journal.End();

  attribute(SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1));
  attribute(SQL_ATTR_PARAM_STATUS_PTR, nullptr);
  attribute(SQL_ATTR_PARAMS_PROCESSED_PTR, nullptr);
  return outcome;
}

void CODBCQuery::BindColumn(SQLSMALLINT c_type, SQLPOINTER target, SQLLEN buffer_length,
                            SQLLEN* length_indicator) {
  const SQLUSMALLINT number = next_column_++;
  if (!plat::Succeeded(SQLBindCol(statement_, number, c_type, target, buffer_length, length_indicator)))
    ThrowStatementError(kOdbcStatementFailed);
}

void CODBCQuery::BindIntegerParameter(std::int32_t* value) {
  BindParameter(SQL_C_LONG, SQL_INTEGER, 10, 0, value, 0, nullptr);
}

void CODBCQuery::BindShortTextParameter(const char16_t* text) {
  BindParameter(SQL_C_WCHAR, SQL_VARCHAR, 256, 0, const_cast<char16_t*>(text), 0, nullptr);
}

void CODBCQuery::BindLongTextParameter(const char16_t* text, SQLULEN column_size) {
  BindParameter(SQL_C_WCHAR, SQL_LONGVARCHAR, std::max<SQLULEN>(column_size, 1), 0,
                const_cast<char16_t*>(text), 0, nullptr);
}

void CODBCQuery::BindFlagParameter(std::uint8_t* value) {
  BindParameter(SQL_C_BIT, SQL_BIT, 1, 0, value, 0, nullptr);
}

// SQL Server's tinyint holds 0 to 255, so it travels as the unsigned C type:
// SQL_C_TINYINT is signed and would turn 128 to 255 into negative numbers.
void CODBCQuery::BindTinyNumberParameter(std::uint8_t* value) {
  BindParameter(SQL_C_UTINYINT, SQL_TINYINT, 3, 0, value, 0, nullptr);
}

void CODBCQuery::BindTimestampParameter(SQL_TIMESTAMP_STRUCT* value, SQLLEN* length_indicator) {
  value->fraction -= value->fraction % 1000000;
  BindParameter(SQL_C_TIMESTAMP, SQL_TYPE_TIMESTAMP, 23, 3, value, 0, length_indicator);
}

void CODBCQuery::BindIntegerColumn(std::int32_t* target, SQLLEN* length_indicator) {
  BindColumn(SQL_C_LONG, target, 4, length_indicator);
}

void CODBCQuery::BindTextColumn(char16_t* buffer, SQLLEN buffer_bytes, SQLLEN* length_indicator) {
  BindColumn(SQL_C_WCHAR, buffer, buffer_bytes, length_indicator);
}

void CODBCQuery::BindFlagColumn(std::uint8_t* target, SQLLEN* length_indicator) {
  BindColumn(SQL_C_BIT, target, 1, length_indicator);
}

void CODBCQuery::BindTinyNumberColumn(std::uint8_t* target, SQLLEN* length_indicator) {
  BindColumn(SQL_C_UTINYINT, target, 1, length_indicator);
}

void CODBCQuery::BindTimestampColumn(SQL_TIMESTAMP_STRUCT* target, SQLLEN* length_indicator) {
  BindColumn(SQL_C_TIMESTAMP, target, 16, length_indicator);
}

int CODBCQuery::ExecuteDirect(const char16_t* statement) {
  plat::journal::Call journal(connection_->ConnectionHandle(), statement);
  for (const BoundParameter& p : parameters_)
    journal.Parameter(p.number, p.c_type, p.sql_type, p.column_size, p.value, p.length_indicator, false);
  const SQLRETURN rc = SQLExecDirectW(statement_, Sql(statement), SQL_NTS);
  journal.Outcome(statement_, rc);
  journal.End();
  if (rc == SQL_NO_DATA) return SQL_NO_DATA;
  if (!plat::Succeeded(rc)) ThrowStatementError(kOdbcStatementFailed);
  return 0;
}

int CODBCQuery::Fetch() {
  const SQLRETURN rc = SQLFetch(statement_);
  if (rc == SQL_NO_DATA) return 1;
  if (!plat::Succeeded(rc)) ThrowStatementError(kOdbcStatementFailed);
  next_data_column_ = next_column_;
  return 0;
}

SQLRETURN CODBCQuery::GetData(SQLSMALLINT c_type, void** buffer, SQLLEN* buffer_bytes,
                              SQLLEN* length_indicator) {
  if (!*buffer) {
    *buffer = std::calloc(static_cast<std::size_t>(kFirstGetDataBytes), 1);
    if (!*buffer) throw MakeODBCError(kOdbcGetDataFailed);
    *buffer_bytes = kFirstGetDataBytes;
  }
  SQLRETURN rc = SQLGetData(statement_, next_data_column_, c_type, *buffer, *buffer_bytes,
                            length_indicator);
  if (!plat::Succeeded(rc)) ThrowStatementError(kOdbcGetDataFailed);

  if (*length_indicator == SQL_NO_TOTAL && rc == SQL_SUCCESS_WITH_INFO) {
    // The driver does not say how long the column is: grow by 1024 bytes a piece.
    while (rc == SQL_SUCCESS_WITH_INFO) {
      const SQLLEN grown_bytes = *buffer_bytes + kNoTotalGrowthBytes;
      void* grown = Grow(*buffer, *buffer_bytes, grown_bytes);
      if (!grown) throw MakeODBCError(kOdbcGetDataFailed);
      *buffer = grown;
      const SQLLEN offset = ContinuationOffset(*buffer_bytes);
      *buffer_bytes = grown_bytes;
      rc = SQLGetData(statement_, next_data_column_, c_type, static_cast<char*>(grown) + offset,
                      grown_bytes - offset, length_indicator);
      if (rc == SQL_NO_DATA) {
        // The piece before was the last one after all.
        rc = SQL_SUCCESS;
        break;
      }
      if (!plat::Succeeded(rc)) ThrowStatementError(kOdbcGetDataFailed);
    }
  } else if (*length_indicator >= 0 && rc == SQL_SUCCESS_WITH_INFO &&
             *length_indicator + 2 > *buffer_bytes) {
    // The column is longer than the buffer: one read of exactly the rest.
    const SQLLEN grown_bytes = *length_indicator + 2;
    void* grown = Grow(*buffer, *buffer_bytes, grown_bytes);
    if (!grown) throw MakeODBCError(kOdbcGetDataFailed);
    *buffer = grown;
    const SQLLEN offset = ContinuationOffset(*buffer_bytes);
    *buffer_bytes = grown_bytes;
    rc = SQLGetData(statement_, next_data_column_, c_type, static_cast<char*>(grown) + offset,
                    grown_bytes - offset, length_indicator);
    if (!plat::Succeeded(rc)) ThrowStatementError(kOdbcGetDataFailed);
    if (*length_indicator >= 0) *length_indicator += offset;
  }
  ++next_data_column_;
  return rc;
}

bool CODBCQuery::GetWholeText(std::u16string& out) {
  bool null = false;
  if (!plat::Succeeded(plat::GetWholeText(statement_, next_data_column_, out, null)))
    ThrowStatementError(kOdbcGetDataFailed);
  ++next_data_column_;
  return !null;
}

SQLLEN CODBCQuery::RowCount() {
  SQLLEN rows = 0;
  if (!plat::Succeeded(SQLRowCount(statement_, &rows))) ThrowStatementError(kOdbcRowCountFailed);
  return rows;
}

std::int32_t CODBCQuery::GetLastInsertID() {
  std::int32_t id = 0;
  Reset(1, 0);
  BindColumn(SQL_C_LONG, &id, 4, nullptr);
  ExecuteDirect(u"SELECT @@identity");
  if (Fetch() == 1) ThrowStatementError(kOdbcStatementFailed);
  return id;
}

void CurrentTimestamp(SQL_TIMESTAMP_STRUCT& timestamp, const std::function<plat::LocalTime()>& clock) {
  const plat::LocalTime now = clock ? clock() : plat::CurrentLocalTime();
  timestamp.year = static_cast<SQLSMALLINT>(now.year);
  timestamp.month = static_cast<SQLUSMALLINT>(now.month);
  timestamp.day = static_cast<SQLUSMALLINT>(now.day);
  timestamp.hour = static_cast<SQLUSMALLINT>(now.hour);
  timestamp.minute = static_cast<SQLUSMALLINT>(now.minute);
  timestamp.second = static_cast<SQLUSMALLINT>(now.second);
  timestamp.fraction = 0;
}

int FormatTimestamp(const SQL_TIMESTAMP_STRUCT& timestamp, VantorString& text, bool date, bool time) {
  plat::LocalTime t;
  t.year = timestamp.year;
  t.month = timestamp.month;
  t.day = timestamp.day;
  t.hour = timestamp.hour;
  t.minute = timestamp.minute;
  t.second = timestamp.second;
  std::u16string date_text;
  std::u16string time_text;
  if (date && !plat::FormatShortDate(t, date_text)) return 0;
  if (time && !plat::FormatTimeWithoutSeconds(t, time_text)) return 0;
  std::u16string result = date_text;
  if (date && time) result += u' ';
  result += time_text;
  text = VantorString(result);
  return 1;
}
