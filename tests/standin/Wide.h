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

// The code page of a collation (COLLATIONPROPERTY(name, 'CodePage')), 0 for
// an unknown name; 0 is also what SQL Server gives for the Unicode-only ones.
int CollationCodePage(std::string_view collation);

}  // namespace standin
