// Text helpers every part of the stand-in shares: ASCII lower case (names
// compare without case, as under SQL Server's default collation) and the two
// quotings of SQLite's dialect.
#pragma once

#include <string>
#include <string_view>

namespace standin {

// `s` with its ASCII letters in lower case.
std::string Lower(std::string_view s);

// `name` as an SQLite identifier: in double quotes, each " doubled.
std::string QuoteName(std::string_view name);

// `text` as an SQL string literal: in single quotes, each ' doubled.
std::string SqlLiteral(std::string_view text);

}  // namespace standin
