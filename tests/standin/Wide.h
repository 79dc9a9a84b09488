// UTF-8 / UTF-16 conversions of the stand-in driver. The driver keeps every text
// as UTF-8 inside (SQLite's encoding) and converts at the ODBC boundary, where
// SQLWCHAR is a 16-bit UTF-16 unit.
#pragma once

#include <string>
#include <string_view>

namespace standin {

std::string ToUtf8(std::u16string_view text);
std::u16string ToUtf16(std::string_view text);

// A text handed in by the application: `length` characters, or up to the
// terminator when length is negative (SQL_NTS).
std::string FromApp(const char16_t* text, long length);

}  // namespace standin
