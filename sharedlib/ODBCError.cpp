// Filling the library's error record from ODBC diagnostics.
#include "sharedlib/ODBCError.h"

#include "platform/Odbc.h"

#include <algorithm>

#include "platform/Text.h"

void ReadFirstDiagnostic(ODBCError_t& error, SQLSMALLINT handle_type, SQLHANDLE handle) noexcept {
  ReadDiagnostic(error, handle_type, handle, 1);
}

void ReadDiagnostic(ODBCError_t& error, SQLSMALLINT handle_type, SQLHANDLE handle, SQLSMALLINT record) noexcept {
  error.NativeError = 0;
  std::fill(std::begin(error.State), std::end(error.State), u'\0');
  std::fill(std::begin(error.Message), std::end(error.Message), u'\0');
  if (!handle) return;
  SQLWCHAR state[6] = {};
  SQLWCHAR message[512] = {};
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  const SQLRETURN rc = SQLGetDiagRecW(handle_type, handle, record, state, &native, message,
                                      static_cast<SQLSMALLINT>(std::size(message)), &length);
  if (!plat::Succeeded(rc)) return;
  error.NativeError = native;
  for (std::size_t i = 0; i + 1 < std::size(error.State) && state[i]; ++i)
    error.State[i] = static_cast<char16_t>(state[i]);
  for (std::size_t i = 0; i + 1 < std::size(error.Message) && message[i]; ++i)
    error.Message[i] = static_cast<char16_t>(message[i]);
}

ODBCError_t MakeODBCError(std::int32_t code, SQLSMALLINT handle_type, SQLHANDLE handle) noexcept {
  ODBCError_t error;
  error.Code = code;
  ReadFirstDiagnostic(error, handle_type, handle);
  return error;
}

ODBCError_t MakeODBCError(std::int32_t code, std::u16string_view message) noexcept {
  ODBCError_t error;
  error.Code = code;
  plat::CopyToBuffer(error.Message, std::size(error.Message), message);
  return error;
}
