// ODBCError_t, the error record that CODBCConn and CODBCQuery throw: the
// library's code and the first diagnostic record of the handle that failed.
#pragma once

#include "platform/Odbc.h"

#include <cstdint>
#include <string_view>

// The library's error codes.
inline constexpr std::int32_t kOdbcConnectFailed = 512;        // all connection attempts failed
inline constexpr std::int32_t kOdbcStatementFailed = 513;      // bind, execute, fetch, last identity
inline constexpr std::int32_t kOdbcLoginUnreadable = 514;      // "DBLogin" could not be read
inline constexpr std::int32_t kOdbcAllocFailed = 515;          // a handle or the connection object
inline constexpr std::int32_t kOdbcVersionFailed = 516;        // ODBC version of the environment
inline constexpr std::int32_t kOdbcAccessModeFailed = 517;     // access mode of the connection
inline constexpr std::int32_t kOdbcStatementAttrFailed = 518;  // a statement attribute
inline constexpr std::int32_t kOdbcGetDataFailed = 520;        // reading column data
inline constexpr std::int32_t kOdbcCloseFailed = 521;          // close, unbind, reset parameters
inline constexpr std::int32_t kOdbcRowCountFailed = 523;       // the affected-row count
inline constexpr std::int32_t kOdbcBadDatabaseType = 526;      // "DBType" missing or not "MSSQL"

struct ODBCError_t {
  std::int32_t Code = 0;
  std::int32_t NativeError = 0;
  char16_t State[6] = {};
  char16_t Message[512] = {};
};

// Fills NativeError, State and Message from diagnostic record 1 of `handle`
// (one request with a 512-character message buffer). A null handle, or a
// request that fails, leaves the three fields empty.
void ReadFirstDiagnostic(ODBCError_t& error, SQLSMALLINT handle_type, SQLHANDLE handle) noexcept;
// The same from diagnostic record `record`.
void ReadDiagnostic(ODBCError_t& error, SQLSMALLINT handle_type, SQLHANDLE handle, SQLSMALLINT record) noexcept;

// An error record with `code` and the diagnostics of `handle` (none when null).
ODBCError_t MakeODBCError(std::int32_t code, SQLSMALLINT handle_type = 0,
                          SQLHANDLE handle = nullptr) noexcept;

// An error record with `code` and `message` (cut to 511 characters), no diagnostics.
ODBCError_t MakeODBCError(std::int32_t code, std::u16string_view message) noexcept;
