// The ODBC interface (sql.h, sqlext.h, sqlucode.h), the one place the program
// includes it from. On Windows the ODBC headers need windows.h first; it comes in
// here lean (WIN32_LEAN_AND_MEAN) and without the min and max macros (NOMINMAX),
// and the few function-name macros that would rename the program's own members
// (LoadString, GetMessage and the like) are taken away again.
#pragma once

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#undef LoadString
#undef FreeModule
#undef RegOpenKey
#undef RegQueryValue
#undef RegSetValue
#undef GetMessage
#undef FormatMessage
#undef CreateFile
#undef GetObject
#undef ERROR
#undef DELETE
#undef IN
#undef OUT
#undef OPTIONAL
#endif

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

namespace plat {

// The one test of an ODBC return code for success: SQL_SUCCESS or
// SQL_SUCCESS_WITH_INFO.
constexpr bool Succeeded(int rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

}  // namespace plat
