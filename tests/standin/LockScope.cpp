// The lock check's view of a statement.
#include "tests/standin/LockScope.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <vector>

#include "tests/standin/Text.h"
#include "tests/standin/Translate.h"

namespace standin {

namespace {

bool Internal(const char* table, const char* database) {
  if (table == nullptr || *table == 0) return true;
  if (database != nullptr && std::string(database) == "temp") return true;
  const std::string name = Lower(table);
  return name.rfind("sqlite_", 0) == 0 || name.rfind("pragma_", 0) == 0;
}

int Authorize(void* user, int action, const char* a1, const char* a2, const char* database, const char*) {
  TableAccess* access = *static_cast<TableAccess**>(user);
  if (access == nullptr) return SQLITE_OK;
  switch (action) {
    case SQLITE_READ:
      if (!Internal(a1, database)) access->read.insert(Lower(a1));
      else if (a1 != nullptr && (Lower(a1) == "sqlite_master" || Lower(a1) == "sqlite_schema")) access->catalogue = true;
      break;
    case SQLITE_INSERT:
    case SQLITE_UPDATE:
    case SQLITE_DELETE:
      if (!Internal(a1, database)) access->rows.insert(Lower(a1));
      break;
    case SQLITE_CREATE_TABLE:
    case SQLITE_DROP_TABLE:
      if (!Internal(a1, database)) access->definitions.insert(Lower(a1));
      break;
    case SQLITE_ALTER_TABLE:
    case SQLITE_CREATE_INDEX:
    case SQLITE_DROP_INDEX:
      if (!Internal(a2, database)) access->definitions.insert(Lower(a2));
      break;
    default:
      break;
  }
  return SQLITE_OK;
}

std::vector<std::string> KeyColumns(sqlite3* db, const std::string& table) {
  std::vector<std::string> key;
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, "select name from pragma_table_info(?) where pk > 0", -1, &s, nullptr) != SQLITE_OK) {
    return key;
  }
  sqlite3_bind_text(s, 1, table.c_str(), -1, SQLITE_TRANSIENT);
  while (sqlite3_step(s) == SQLITE_ROW) key.push_back(Lower(reinterpret_cast<const char*>(sqlite3_column_text(s, 0))));
  sqlite3_finalize(s);
  return key;
}

}  // namespace

void WatchTableAccess(sqlite3* db, TableAccess** target) { sqlite3_set_authorizer(db, Authorize, target); }

bool IsKeyLookup(sqlite3* db, const std::string& sqlite_text, const std::string& table) {
  const std::vector<Token> t = Lex(sqlite_text);
  if (t.empty() || t[0].kind != Token::Kind::Word || t[0].value != "select") return false;
  std::size_t where = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i].depth == 0 && t[i].kind == Token::Kind::Word && t[i].value == "where") {
      where = i;
      break;
    }
  }
  if (where == 0) return false;
  // name = value [and name = value]...
  std::set<std::string> tested;
  std::size_t i = where + 1;
  for (;;) {
    if (i + 2 >= t.size()) return false;
    const Token& column = t[i];
    if (column.kind != Token::Kind::Word && column.kind != Token::Kind::Name) return false;
    if (t[i + 1].text != "=") return false;
    std::size_t v = i + 2;
    if (t[v].text == "-" && v + 1 < t.size()) ++v;
    const Token& value = t[v];
    if (value.kind != Token::Kind::Number && value.kind != Token::Kind::String && value.kind != Token::Kind::Param) {
      return false;
    }
    tested.insert(Lower(column.value));
    i = v + 1;
    if (i == t.size() || (t[i].text == ";" && i + 1 == t.size())) break;
    if (t[i].kind != Token::Kind::Word || t[i].value != "and") return false;
    ++i;
  }
  const std::vector<std::string> key = KeyColumns(db, table);
  if (key.empty()) return false;
  return std::all_of(key.begin(), key.end(), [&](const std::string& c) { return tested.count(c) > 0; });
}

std::string RowIds(const std::string& sqlite_text) {
  for (const Token& k : Lex(sqlite_text)) {
    if (k.depth == 0 && k.kind == Token::Kind::Word && k.value == "from") return "select rowid " + sqlite_text.substr(k.begin);
  }
  return {};
}

std::optional<long long> TestedRowid(sqlite3* db, const std::string& sqlite_text, const std::string& table,
                                     const std::vector<Value>& params) {
  if (!IsKeyLookup(db, sqlite_text, table)) return std::nullopt;
  // the key: one INTEGER PRIMARY KEY column
  std::string key;
  {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, "select name, type from pragma_table_info(?) where pk > 0", -1, &s, nullptr) != SQLITE_OK)
      return std::nullopt;
    sqlite3_bind_text(s, 1, table.c_str(), -1, SQLITE_TRANSIENT);
    int keys = 0;
    while (sqlite3_step(s) == SQLITE_ROW) {
      ++keys;
      const unsigned char* type = sqlite3_column_text(s, 1);
      if (type != nullptr && Lower(reinterpret_cast<const char*>(type)) == "integer")
        key = Lower(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
    }
    sqlite3_finalize(s);
    if (keys != 1 || key.empty()) return std::nullopt;
  }
  const std::vector<Token> t = Lex(sqlite_text);
  std::size_t param = 0;
  for (std::size_t i = 0; i + 2 < t.size(); ++i) {
    if (t[i].kind == Token::Kind::Param) ++param;
    const bool column = t[i].kind == Token::Kind::Word || t[i].kind == Token::Kind::Name;
    if (!column || Lower(t[i].value) != key || t[i + 1].text != "=") continue;
    std::size_t v = i + 2;
    const bool negative = t[v].text == "-" && v + 1 < t.size();
    if (negative) ++v;
    if (t[v].kind == Token::Kind::Number) {
      const long long n = std::strtoll(t[v].text.c_str(), nullptr, 10);
      return negative ? -n : n;
    }
    if (t[v].kind == Token::Kind::Param && param < params.size()) {
      const Value& p = params[param];
      if (p.kind == Value::Kind::Int) return p.i;
      if (p.kind == Value::Kind::Text) return std::strtoll(p.s.c_str(), nullptr, 10);
    }
    return std::nullopt;
  }
  return std::nullopt;
}

std::string WholeRows(const std::string& sqlite_text) {
  for (const Token& k : Lex(sqlite_text)) {
    if (k.depth == 0 && k.kind == Token::Kind::Word && k.value == "from") return "select * " + sqlite_text.substr(k.begin);
  }
  return {};
}

}  // namespace standin
