#include "tests/standin/Overflow.h"

#include <sqlite3.h>

#include <cctype>
#include <climits>
#include <cstdlib>

#include "tests/standin/ServerErrors.h"
#include "tests/standin/Text.h"
#include "tests/standin/Translate.h"

namespace standin {
namespace {

bool Is(const std::vector<Token>& t, std::size_t i, const char* text) {
  return i < t.size() && (t[i].kind == Token::Kind::Punct ? t[i].text == text : t[i].value == text);
}

// A dotted name (dbo.t, [t]) from t[i]: its last part in lower case; i moves past it.
std::string DottedName(const std::vector<Token>& t, std::size_t& i) {
  std::string last;
  while (i < t.size() && (t[i].kind == Token::Kind::Word || t[i].kind == Token::Kind::Name)) {
    last = Lower(t[i].value);
    ++i;
    if (!Is(t, i, ".")) break;
    ++i;
  }
  return last;
}

// The integer literal that t[b, e) is (an optional sign, digits, possibly in
// parentheses), when it is one that SQL Server reads as an int.
std::optional<long long> IntegerLiteral(const std::vector<Token>& t, std::size_t b, std::size_t e) {
  while (e - b >= 3 && Is(t, b, "(") && Is(t, e - 1, ")")) {
    ++b;
    --e;
  }
  bool negative = false;
  if (e - b == 2 && (Is(t, b, "-") || Is(t, b, "+"))) {
    negative = Is(t, b, "-");
    ++b;
  }
  if (e - b != 1 || t[b].kind != Token::Kind::Number) return std::nullopt;
  const std::string& digits = t[b].value;
  if (digits.empty() || digits.size() > 10) return std::nullopt;
  for (char c : digits) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
  }
  const long long v = std::strtoll(digits.c_str(), nullptr, 10) * (negative ? -1 : 1);
  if (v < INT_MIN || v > INT_MAX) return std::nullopt;  // a numeric literal, not an int
  return v;
}

// The elements of the parenthesised list that opens at t[i], split at its
// top-level commas; i moves past the closing parenthesis. False when the list
// does not close.
bool ListElements(const std::vector<Token>& t, std::size_t& i,
                  std::vector<std::pair<std::size_t, std::size_t>>* elements) {
  int nesting = 0;
  std::size_t start = i + 1;
  for (; i < t.size(); ++i) {
    if (Is(t, i, "(")) {
      ++nesting;
    } else if (Is(t, i, ")")) {
      if (--nesting == 0) {
        elements->emplace_back(start, i);
        ++i;
        return true;
      }
    } else if (nesting == 1 && Is(t, i, ",")) {
      elements->emplace_back(start, i);
      start = i + 1;
    }
  }
  return false;
}

}  // namespace

std::vector<ColumnLiteral> ColumnLiterals(std::string_view statement, std::string* table) {
  std::vector<ColumnLiteral> out;
  const std::vector<Token> t = Lex(statement);
  std::size_t i = 0;
  if (!Is(t, i, "insert")) return out;
  ++i;
  if (Is(t, i, "into")) ++i;
  *table = DottedName(t, i);
  std::vector<std::string> columns;
  if (Is(t, i, "(")) {
    std::vector<std::pair<std::size_t, std::size_t>> names;
    if (!ListElements(t, i, &names)) return out;
    for (auto [b, e] : names) {
      std::size_t at = b;
      columns.push_back(DottedName(t, at));
    }
  }
  if (!Is(t, i, "values")) return out;  // INSERT ... SELECT, DEFAULT VALUES
  ++i;
  while (Is(t, i, "(")) {
    std::vector<std::pair<std::size_t, std::size_t>> values;
    if (!ListElements(t, i, &values)) break;
    for (std::size_t k = 0; k < values.size(); ++k) {
      if (const auto v = IntegerLiteral(t, values[k].first, values[k].second)) {
        out.push_back({k < columns.size() ? columns[k] : std::string(), k, *v});
      }
    }
    if (!Is(t, i, ",")) break;
    ++i;
  }
  return out;
}

std::optional<Diagnostic> TinyintLiteralOverflow(sqlite3* db, std::string_view statement) {
  std::string table;
  const std::vector<ColumnLiteral> literals = ColumnLiterals(statement, &table);
  if (literals.empty()) return std::nullopt;

  // The table's columns with their declared types; an INSERT without a column
  // list fills the columns other than the identity, in order.
  bool identity = false;
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, "select sql from sqlite_master where type='table' and name=? collate nocase", -1, &s,
                     nullptr);
  sqlite3_bind_text(s, 1, table.c_str(), -1, SQLITE_TRANSIENT);
  if (sqlite3_step(s) == SQLITE_ROW && sqlite3_column_text(s, 0)) {
    identity = Lower(reinterpret_cast<const char*>(sqlite3_column_text(s, 0))).find("autoincrement") !=
               std::string::npos;
  }
  sqlite3_finalize(s);
  std::vector<std::pair<std::string, std::string>> all, filled;  // name, type (lower case)
  sqlite3_prepare_v2(db, "select name, type, pk from pragma_table_info(?)", -1, &s, nullptr);
  sqlite3_bind_text(s, 1, table.c_str(), -1, SQLITE_TRANSIENT);
  while (sqlite3_step(s) == SQLITE_ROW) {
    const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    const auto* type = reinterpret_cast<const char*>(sqlite3_column_text(s, 1));
    std::pair<std::string, std::string> column{Lower(name ? name : ""), Lower(type ? type : "")};
    all.push_back(column);
    if (!(identity && sqlite3_column_int(s, 2) == 1)) filled.push_back(column);
  }
  sqlite3_finalize(s);

  for (const ColumnLiteral& literal : literals) {
    std::string type;
    if (literal.column.empty()) {
      if (literal.ordinal < filled.size()) type = filled[literal.ordinal].second;
    } else {
      for (const auto& [name, declared] : all) {
        if (name == literal.column) type = declared;
      }
    }
    if (type.rfind("tinyint", 0) == 0 && (literal.value < 0 || literal.value > 255)) {
      return ServerError("22003", 220, "Arithmetic overflow error for data type tinyint, value = " +
                                           std::to_string(literal.value) + ".");
    }
  }
  return std::nullopt;
}

}  // namespace standin
