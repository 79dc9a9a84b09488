// CODBCQuery, the shared library's statement object: one ODBC statement on a
// CODBCConn, numbering bound parameters and columns automatically in the order
// of the bind calls, and throwing ODBCError_t with the statement's first
// diagnostic record on every failure. Also the timestamp helpers.
#pragma once

#include "platform/Odbc.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "platform/LocalTime.h"
#include "sharedlib/CODBCConn.h"
#include "sharedlib/ODBCError.h"
#include "sharedlib/VantorString.h"

// What a statement run over an array of parameter sets gave back.
struct ParameterArrayOutcome {
  SQLRETURN rc = SQL_SUCCESS;
  SQLULEN sets = 0;
  SQLULEN processed = 0;
  std::vector<SQLUSMALLINT> status;  // one per set, as the driver left it
  // The first set that did not succeed (from 0), when the driver named one.
  SQLULEN failed_set = 0;
  bool failed_set_known = false;
  // The diagnostic that belongs to that set, else the call's first one.
  ODBCError_t error;

  // Every set was processed and succeeded, and so did the call.
  bool AllSucceeded() const;
};

class CODBCQuery {
 public:
  // Creates its own CODBCConn and connects it from the product key's settings.
  CODBCQuery();
  // Works on `connection`, which it deletes at the end when `owns_connection`;
  // a connection without a handle is connected by the first Reset.
  CODBCQuery(CODBCConn* connection, bool owns_connection);
  CODBCQuery(const CODBCQuery&) = delete;
  CODBCQuery& operator=(const CODBCQuery&) = delete;
  // Frees the statement and deletes an owned connection. Never throws.
  virtual ~CODBCQuery();

  // Makes the object ready for a new statement: allocates the statement on
  // first use (connecting first when needed), otherwise closes the cursor and
  // clears every binding.
  void Reset(SQLLEN rows_per_fetch = 1, SQLLEN row_bind_size = 0);
  // Closes the open cursor; with `unbind` also unbinds columns and parameters.
  void Close(bool unbind);

  // Binds input parameter number next-parameter and counts up (also on failure).
  void BindParameter(SQLSMALLINT c_type, SQLSMALLINT sql_type, SQLULEN column_size,
                     SQLSMALLINT decimal_digits, SQLPOINTER value, SQLLEN buffer_length,
                     SQLLEN* length_indicator);
  // Binds result column number next-column and counts up (also on failure).
  void BindColumn(SQLSMALLINT c_type, SQLPOINTER target, SQLLEN buffer_length,
                  SQLLEN* length_indicator);

  // The binding vocabulary of the product's table columns. Parameter values
  // must stay valid until the next Reset; texts end at their terminator.
  void BindIntegerParameter(std::int32_t* value);
  void BindShortTextParameter(const char16_t* text);
  // column_size as the caller counts it (bytes or characters), at least 1.
  void BindLongTextParameter(const char16_t* text, SQLULEN column_size);
  void BindFlagParameter(std::uint8_t* value);
  void BindTinyNumberParameter(std::uint8_t* value);
  // A date and time travels with column size 23 and decimal digits 3, its
  // fraction first cut to whole milliseconds in place: SQL Server's drivers
  // refuse a fraction finer than the decimal digits bound, and a datetime
  // column keeps no finer one. With an indicator, SQL_NULL_DATA sends NULL.
  void BindTimestampParameter(SQL_TIMESTAMP_STRUCT* value, SQLLEN* length_indicator = nullptr);

  void BindIntegerColumn(std::int32_t* target, SQLLEN* length_indicator);
  void BindTextColumn(char16_t* buffer, SQLLEN buffer_bytes, SQLLEN* length_indicator);
  void BindFlagColumn(std::uint8_t* target, SQLLEN* length_indicator);
  void BindTinyNumberColumn(std::uint8_t* target, SQLLEN* length_indicator);
  void BindTimestampColumn(SQL_TIMESTAMP_STRUCT* target, SQLLEN* length_indicator);

  // Arrays of parameter sets, bound column-wise: `values` holds one element
  // of `element_bytes` per set, `indicators` one length per set (the text's
  // bytes, or SQL_NULL_DATA). They must stay valid until the next Reset.
  void BindTextArrayParameter(SQLSMALLINT sql_type, SQLULEN column_size, char16_t* values, SQLLEN element_bytes,
                              SQLLEN* indicators);
  void BindIntegerArrayParameter(std::int32_t* values);

  // Runs `statement` once for each of `sets` parameter sets bound with the
  // array binds above, in one call. Never throws for what the driver
  // reports: the outcome says which sets failed. The statement object is
  // left for single parameter sets again.
  ParameterArrayOutcome ExecuteArray(const char16_t* statement, SQLULEN sets);

  // 0 on success, 100 when the driver reports no data (a searched UPDATE or
  // DELETE that matched no row).
  int ExecuteDirect(const char16_t* statement);
  // 0 when a row was fetched, 1 when there are no more rows.
  int Fetch();
  // Reads the next unbound column of the current row completely into
  // *buffer, growing it as needed (a null *buffer starts as 1024 zero bytes).
  // The buffer comes from calloc and belongs to the caller, who frees it.
  // Returns the last ODBC return code.
  SQLRETURN GetData(SQLSMALLINT c_type, void** buffer, SQLLEN* buffer_bytes,
                    SQLLEN* length_indicator);
  // Reads the next unbound column of the current row whole as UTF-16 text
  // into `out`, counted by its length (an embedded NUL character stays).
  // False for NULL.
  bool GetWholeText(std::u16string& out);
  // Rows affected by the last statement.
  SQLLEN RowCount();
  // The identity value generated by the last insert on this connection.
  std::int32_t GetLastInsertID();

  CODBCConn* Connection() const { return connection_; }

 private:
  [[noreturn]] void ThrowStatementError(std::int32_t code) const;

  CODBCConn* connection_ = nullptr;
  bool owns_connection_ = true;
  SQLHSTMT statement_ = nullptr;
  SQLUSMALLINT next_parameter_ = 1;
  SQLUSMALLINT next_column_ = 1;
  SQLUSMALLINT next_data_column_ = 1;
  SQLLEN rows_per_fetch_ = 1;
  SQLLEN row_bind_size_ = 0;

  // The parameters bound since the last reset, for the statement journal.
  struct BoundParameter {
    SQLUSMALLINT number;
    SQLSMALLINT c_type;
    SQLSMALLINT sql_type;
    SQLULEN column_size;
    SQLPOINTER value;
    SQLLEN* length_indicator;
    SQLLEN element_bytes;  // the step between the elements of an array
  };
  std::vector<BoundParameter> parameters_;
};

// Fills `timestamp` with the current local date and time, fraction 0. The clock
// is the system's unless one is given.
void CurrentTimestamp(SQL_TIMESTAMP_STRUCT& timestamp,
                      const std::function<plat::LocalTime()>& clock = {});

// Sets `text` to the date in the system's short date format, the time without
// seconds, or both joined by one blank. 1 on success, 0 when the system cannot
// format them.
int FormatTimestamp(const SQL_TIMESTAMP_STRUCT& timestamp, VantorString& text, bool date,
                    bool time);
