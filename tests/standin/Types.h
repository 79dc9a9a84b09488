// SQL Server's column types and collations on SQLite: the collations that
// compare character data as SQL Server does, the functions that check and
// convert what is stored in a typed column (sizes, conversions, bit), the `+`
// of SQL Server's data type precedence, and the triggers that apply the checks
// to every insert and update of a table.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace standin {

// Registers the collations and functions below (and those of Datetime.h) on a
// SQLite connection. Every connection that writes to or reads through the
// stand-in's tables needs them (the triggers and the columns' collations name
// them). The compatibility level decides how a datetime compares with a
// datetime2 value.
void RegisterServerFunctions(sqlite3* db, int compatibility_level = 160);

// The SQLite collation for a T-SQL collation name: the case-insensitive
// collations (SQL_Latin1_General_CP1_CI_AS, the database's own, and _CI_AI)
// and the binary ones (_BIN, _BIN2). Empty for a name the stand-in does not
// know.
std::string SqliteCollation(const std::string& tsql_collation);
inline constexpr const char* kDatabaseCollation = "standin_ci_as";

// A column's declared type as SQL Server sees it.
struct ColumnType {
  enum class Kind { Other, Char, NChar, Binary, Int, Bit, DateTime };
  Kind kind = Kind::Other;
  std::string name;   // lower case: varchar, int, ...
  long size = 0;      // declared size; -1 for (max); 0 without one
  bool fixed = false; // char, nchar, binary: padded to the size
};
ColumnType ParseColumnType(const std::string& declared);

// Whether a type name is a character type (the columns that get a collation).
bool IsCharacterType(const std::string& lower_type_name);

// The SQL of the triggers that check and convert the values of `table`'s
// columns ({name, declared type} each) on insert and update; empty when no
// column needs it. Trigger names start with "standin_". The values of char,
// varchar and text columns are kept in code page `code_page` (CodePages.h).
std::vector<std::string> ColumnTriggers(const std::string& table,
                                        const std::vector<std::pair<std::string, std::string>>& columns,
                                        int code_page);

// A SQLite error message that carries a SQL Server error: "#server NATIVE
// STATE text". Parsed back by ParseServerMessage.
std::string ServerMessage(int native, const std::string& state, const std::string& text);
struct ParsedServerMessage {
  int native;
  std::string state;
  std::string text;
};
std::optional<ParsedServerMessage> ParseServerMessage(const std::string& sqlite_message);

}  // namespace standin
