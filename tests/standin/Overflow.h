// SQL Server's range check of integer literals that an INSERT stores into
// tinyint columns: a tinyint holds 0 to 255, and a literal outside that range
// fails the statement with error 220 (22003) and no row is inserted.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/standin/Values.h"

struct sqlite3;

namespace standin {

// An integer literal stored into a column: by name, or, for an INSERT without
// a column list, by its place among the values.
struct ColumnLiteral {
  std::string column;  // lower case; empty without a column list
  std::size_t ordinal = 0;
  long long value = 0;
};

// The integer literals (with an optional sign) that INSERT INTO t [(c, ...)]
// VALUES (...)[, (...)] stores into columns, and the statement's table
// (unquoted, without its schema, lower case). Values that are expressions,
// strings or parameters are not literals. (An UPDATE converts its SET values
// only for the rows it matches, so it is not checked here.)
std::vector<ColumnLiteral> ColumnLiterals(std::string_view statement, std::string* table);

// Error 220 (22003) for the first literal outside 0 to 255 that the statement
// stores into a column declared tinyint; nothing when there is none.
std::optional<Diagnostic> TinyintLiteralOverflow(sqlite3* db, std::string_view statement);

}  // namespace standin
