#include "tests/standin/ServerErrors.h"

#include <sqlite3.h>

#include <cctype>
#include <regex>
#include <set>

#include "tests/standin/Scenario.h"
#include "tests/standin/Text.h"
#include "tests/standin/Translate.h"
#include "tests/standin/Types.h"

namespace standin {

Diagnostic ServerError(const std::string& state, int native, const std::string& text) {
  return {state, native, std::string(kServerPrefix) + text};
}

Diagnostic DriverError(const std::string& state, const std::string& text) {
  return {state, 0, std::string(kDriverPrefix) + text};
}

Diagnostic SyntaxError(const std::string& near) {
  if (IsReservedKeyword(near)) return ServerError("42000", 156, "Incorrect syntax near the keyword '" + near + "'.");
  return ServerError("42000", 102, "Incorrect syntax near '" + near + "'.");
}

bool IsReservedKeyword(const std::string& word) {
  // T-SQL's reserved keywords, as far as statements of this kind use them
  static const std::set<std::string> words = {
      "add", "all", "alter", "and", "any", "as", "asc", "begin", "between", "by", "case", "check", "close",
      "clustered", "column", "commit", "constraint", "create", "cross", "cursor", "deallocate", "declare", "default",
      "delete", "desc", "distinct", "drop", "else", "end", "escape", "exec", "execute", "exists", "fetch",
      "foreign", "from", "full", "grant", "group", "having", "identity", "identity_insert", "if", "in", "index",
      "inner", "insert", "intersect", "into", "is", "join", "key", "left", "like", "nonclustered", "not", "null",
      "of", "on", "open", "or", "order", "outer", "primary", "print", "references", "right", "rollback", "select",
      "set", "table", "then", "top", "tran", "transaction", "truncate", "union", "unique", "update", "values",
      "view", "when", "where", "while", "with"};
  return words.count(Lower(word)) > 0;
}
Diagnostic InvalidObject(const std::string& name) {
  return ServerError("42S02", 208, "Invalid object name '" + name + "'.");
}
Diagnostic InvalidColumn(const std::string& name) {
  return ServerError("42S22", 207, "Invalid column name '" + name + "'.");
}
Diagnostic ObjectExists(const std::string& name) {
  return ServerError("42S01", 2714, "There is already an object named '" + name + "' in the database.");
}
Diagnostic ColumnExists(const std::string& column, const std::string& table) {
  return ServerError("42S21", 2705, "Column names in each table must be unique. Column name '" + column +
                                        "' in table '" + table + "' is specified more than once.");
}
Diagnostic IndexExists(const std::string& index, const std::string& table) {
  return ServerError("42S11", 1913, "The operation failed because an index or statistics with name '" +
                                        index + "' already exists on table '" + table + "'.");
}
Diagnostic LockTimeout() { return ServerError("HYT00", 1222, "Lock request time out period exceeded."); }

namespace {

// The name written after `keyword` in the statement (ALTER TABLE x, CREATE INDEX i ON x).
std::string NameAfter(const std::string& statement, const char* keyword) {
  std::vector<Token> t = Lex(statement);
  for (std::size_t i = 0; i + 1 < t.size(); ++i) {
    if (t[i].kind == Token::Kind::Word && t[i].value == keyword) {
      std::size_t n = i + 1;
      if (n + 2 < t.size() && t[n + 1].value == ".") n += 2;  // dbo.x
      return t[n].kind == Token::Kind::Name ? t[n].value : t[n].text;
    }
  }
  return {};
}

// ALTER TABLE t ADD c type NOT NULL (no default, no identity) on a table
// with rows: the column SQL Server names is the first such one.
Diagnostic NotNullColumnOnRows(const std::string& statement) {
  const std::vector<Token> t = Lex(statement);
  const std::string table = NameAfter(statement, "table");
  std::string column;
  std::size_t add = 0;
  while (add < t.size() && !(t[add].kind == Token::Kind::Word && t[add].value == "add")) ++add;
  std::size_t from = add + 1;
  for (std::size_t i = add + 1; i <= t.size() && column.empty(); ++i) {
    if (i < t.size() && !(t[i].depth == 0 && t[i].value == ",")) continue;
    bool not_null = false, free = true;
    for (std::size_t k = from; k < i; ++k) {
      if (t[k].kind != Token::Kind::Word) continue;
      if (t[k].value == "not" && k + 1 < i && t[k + 1].value == "null") not_null = true;
      if (t[k].value == "default" || t[k].value == "identity") free = false;
    }
    if (not_null && free && from < i) column = t[from].kind == Token::Kind::Name ? t[from].value : t[from].text;
    from = i + 1;
  }
  return ServerError("42000", 4901,
                     "ALTER TABLE only allows columns to be added that can contain nulls, or have a DEFAULT "
                     "definition specified, or the column being added is an identity or timestamp column, or "
                     "alternatively if none of the previous conditions are satisfied the table must be empty to "
                     "allow addition of this column. Column '" + column + "' cannot be added to non-empty table '" +
                         table + "' because it does not satisfy these conditions.");
}

}  // namespace

Diagnostic FromSqlite(int code, const std::string& message, const std::string& statement) {
  std::smatch m;
  int primary = code & 0xFF;
  if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) return LockTimeout();
  if (auto server = ParseServerMessage(message)) {
    if (server->native == 0) return DriverError(server->state, server->text);
    return ServerError(server->state, server->native, server->text);
  }
  if (std::regex_search(message, m, std::regex("^near \"(.*)\": syntax error"))) return SyntaxError(m[1]);
  if (message == "incomplete input") {
    std::vector<Token> t = Lex(statement);
    return SyntaxError(t.empty() ? std::string() : t.back().text);
  }
  if (std::regex_search(message, m, std::regex("^no such table: (?:main\\.)?(.*)$"))) return InvalidObject(m[1]);
  if (std::regex_search(message, m, std::regex("^no such column: (?:.*\\.)?(.*)$"))) return InvalidColumn(m[1]);
  if (std::regex_search(message, m, std::regex("^table \\S+ has no column named (.*)$"))) return InvalidColumn(m[1]);
  if (std::regex_search(message, m, std::regex("^(?:table|view) \"?([^\" ]*)\"? already exists"))) {
    return ObjectExists(m[1]);
  }
  if (std::regex_search(message, m, std::regex("^duplicate column name: (.*)$"))) {
    return ColumnExists(m[1], NameAfter(statement, "table"));
  }
  if (std::regex_search(message, m, std::regex("^index (.*) already exists$"))) {
    // SQLite's index "t.x" is index x of table t.
    const std::string name = m[1];
    const std::size_t dot = name.find('.');
    if (dot != std::string::npos) return IndexExists(name.substr(dot + 1), name.substr(0, dot));
    return IndexExists(name, NameAfter(statement, "on"));
  }
  if (std::regex_search(message, m, std::regex("^no such index: (.*)$"))) {
    return ServerError("42S12", 3701, "Cannot drop the index '" + std::string(m[1]) +
                                          "', because it does not exist or you do not have permission.");
  }
  if (message.find("Cannot add a NOT NULL column with default value NULL") != std::string::npos) {
    return NotNullColumnOnRows(statement);
  }
  if (std::regex_search(message, m, std::regex("^NOT NULL constraint failed: ([^.]*)\\.(.*)$"))) {
    return ServerError("23000", 515, "Cannot insert the value NULL into column '" + std::string(m[2]) +
                                         "', table '" + std::string(m[1]) +
                                         "'; column does not allow nulls. INSERT fails.");
  }
  if (std::regex_search(message, m, std::regex("^UNIQUE constraint failed: ([^.]*)\\."))) {
    return ServerError("23000", 2627, "Violation of PRIMARY KEY constraint 'PK_" + std::string(m[1]) +
                                          "'. Cannot insert duplicate key in object 'dbo." + std::string(m[1]) + "'.");
  }
  return DriverError("HY000", "SQLite: " + message);
}

}  // namespace standin
