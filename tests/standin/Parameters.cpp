#include "tests/standin/Parameters.h"

#include <sqlucode.h>

#include <cmath>
#include <cstdio>

#include "tests/standin/Datetime.h"
#include "tests/standin/ServerErrors.h"
#include "tests/standin/Wide.h"

namespace standin {
namespace {

bool IsLeapYear(long long y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(long long year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

bool IsNumericCType(SQLSMALLINT c_type) {
  switch (c_type) {
    case SQL_C_LONG: case SQL_C_SLONG: case SQL_C_ULONG: case SQL_C_SHORT: case SQL_C_SSHORT: case SQL_C_USHORT:
    case SQL_C_TINYINT: case SQL_C_STINYINT: case SQL_C_UTINYINT: case SQL_C_SBIGINT: case SQL_C_UBIGINT:
    case SQL_C_DOUBLE: case SQL_C_FLOAT:
      return true;
    default:
      return false;
  }
}

// The number of code points of UTF-8 text: a character in a single-byte
// code page is one byte.
std::size_t CodePoints(const std::string& utf8) {
  std::size_t n = 0;
  for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace

std::optional<Diagnostic> CheckTimestamp(const SQL_TIMESTAMP_STRUCT& t, SQLSMALLINT sql_type, SQLSMALLINT digits) {
  if (sql_type != SQL_TYPE_TIMESTAMP && sql_type != SQL_TIMESTAMP) return std::nullopt;
  const bool valid = t.year >= 1 && t.year <= 9999 && t.month >= 1 && t.month <= 12 && t.day >= 1 &&
                     t.day <= DaysInMonth(t.year, t.month) && t.hour <= 23 && t.minute <= 59 && t.second <= 59 &&
                     t.fraction <= 999999999u;
  if (!valid) return DriverError("22007", "Invalid datetime format");
  const int scale = digits < 0 ? 0 : digits > 7 ? 7 : digits;
  SQLUINTEGER unit = 1;
  for (int i = scale; i < 9; ++i) unit *= 10;
  if (t.fraction % unit != 0) {
    return DriverError("22008",
                       "Datetime field overflow. Fractional second precision exceeds the scale specified in the "
                       "parameter binding.");
  }
  return std::nullopt;
}

std::string TimestampValue(const SQL_TIMESTAMP_STRUCT& t, SQLSMALLINT sql_type) {
  if (sql_type == SQL_TYPE_TIMESTAMP || sql_type == SQL_TIMESTAMP) {
    return Datetime2Text(t.year, t.month, t.day, t.hour, t.minute, t.second, t.fraction);
  }
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u %02u:%02u:%02u.%03u", t.year, t.month, t.day, t.hour, t.minute,
                t.second, static_cast<unsigned>(t.fraction / 1000000));
  return text;
}

std::optional<Diagnostic> CheckSentValue(SQLSMALLINT c_type, SQLSMALLINT sql_type, SQLULEN column_size,
                                         const Value& value) {
  if (value.kind == Value::Kind::Null) return std::nullopt;
  if (c_type == SQL_C_WCHAR || c_type == SQL_C_CHAR) {
    std::size_t length = 0;
    switch (sql_type) {
      case SQL_CHAR: case SQL_VARCHAR: case SQL_LONGVARCHAR:
        length = c_type == SQL_C_WCHAR ? CodePoints(value.s) : value.s.size();
        break;
      case SQL_WCHAR: case SQL_WVARCHAR: case SQL_WLONGVARCHAR:
        length = ToUtf16(value.s).size();
        break;
      default:
        return std::nullopt;
    }
    if (column_size > 0 && length > column_size) return DriverError("22001", "String data, right truncation");
    return std::nullopt;
  }
  if (!IsNumericCType(c_type)) return std::nullopt;
  if (sql_type == SQL_BIT && value.kind == Value::Kind::Real && value.d > 0 && value.d < 2 && value.d != 1) {
    return DriverError("22001", "String data, right truncation");
  }
  const double number = value.kind == Value::Kind::Real ? std::trunc(value.d) : static_cast<double>(value.i);
  double low = 0, high = 0;
  switch (sql_type) {
    case SQL_TINYINT: low = 0; high = 255; break;
    case SQL_SMALLINT: low = -32768; high = 32767; break;
    case SQL_INTEGER: low = -2147483648.0; high = 2147483647.0; break;
    case SQL_BIT: low = 0; high = 1; break;
    default: return std::nullopt;
  }
  if (number < low || number > high) return DriverError("22003", "Numeric value out of range");
  return std::nullopt;
}

}  // namespace standin
