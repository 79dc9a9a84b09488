// The code pages of SQL Server's non-Unicode types: a character value stored
// in a char, varchar or text column, or sent as a varchar parameter, is
// converted to the code page of its collation as Windows' WideCharToMultiByte
// converts it without WC_NO_BEST_FIT_CHARS: each UTF-16 unit becomes the byte
// of the same character, else the byte of its best fit (ā becomes a, a full-
// width letter its ASCII one), else '?'. The stand-in keeps such a value as the
// UTF-8 of the characters of those bytes, so every character it holds is one
// byte of the code page.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace standin {

// Whether the stand-in holds the code page's table (Windows' single-byte
// ANSI code pages: 874 and 1250 to 1258).
bool KnowsCodePage(int code_page);

// `utf8` through code page `code_page`, as UTF-8 again. A code page the
// stand-in does not hold converts ASCII text unchanged (every code page of
// SQL Server keeps ASCII) and gives nothing for any other text.
std::optional<std::string> ThroughCodePage(int code_page, std::string_view utf8);

}  // namespace standin
