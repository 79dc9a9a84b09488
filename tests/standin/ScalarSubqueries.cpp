#include "tests/standin/ScalarSubqueries.h"

#include <sqlite3.h>

#include <set>
#include <vector>

#include "tests/standin/Translate.h"
#include "tests/standin/Types.h"

namespace standin {
namespace {

struct Single {
  long long rows = 0;
  sqlite3_value* first = nullptr;
};

void SingleStep(sqlite3_context* ctx, int, sqlite3_value** argv) {
  auto* s = static_cast<Single*>(sqlite3_aggregate_context(ctx, sizeof(Single)));
  if (s == nullptr) return;
  if (s->rows++ == 0) s->first = sqlite3_value_dup(argv[0]);
}

void SingleFinal(sqlite3_context* ctx) {
  auto* s = static_cast<Single*>(sqlite3_aggregate_context(ctx, 0));
  if (s == nullptr || s->rows == 0) {
    sqlite3_result_null(ctx);
    return;
  }
  if (s->rows > 1) {
    const std::string m = ServerMessage(512, "21000",
                                        "Subquery returned more than 1 value. This is not permitted when the subquery "
                                        "follows =, !=, <, <= , >, >= or when the subquery is used as an expression.");
    sqlite3_result_error(ctx, m.c_str(), static_cast<int>(m.size()));
  } else {
    sqlite3_result_value(ctx, s->first);
  }
  sqlite3_value_free(s->first);
}

bool IsWord(const Token& t, const char* w) { return t.kind == Token::Kind::Word && t.value == w; }

// Whether the "(" at `open` starts a subquery used as an expression.
bool IsExpression(const std::vector<Token>& t, std::size_t open) {
  if (open == 0) return false;
  const Token& before = t[open - 1];
  static const std::set<std::string> not_expression = {"in", "exists", "from", "join", "union", "all", "any",
                                                       "some", "as", "into", "intersect", "except"};
  if (before.kind == Token::Kind::Word && not_expression.count(before.value)) return false;
  if (before.kind == Token::Kind::Name || before.kind == Token::Kind::Number || before.kind == Token::Kind::String ||
      before.value == ")") {
    return false;
  }
  if (before.value != ",") return true;
  // after a comma: a select list or a function's arguments, unless it is a FROM list
  for (std::size_t i = open - 1; i-- > 0;) {
    if (t[i].depth < t[open].depth) return true;  // inside parentheses: an argument list
    if (t[i].depth != t[open].depth || t[i].kind != Token::Kind::Word) continue;
    if (t[i].value == "from" || t[i].value == "join") return false;
    if (t[i].value == "select" || t[i].value == "set" || t[i].value == "where" || t[i].value == "values") return true;
  }
  return true;
}

}  // namespace

void RegisterScalarSubqueryCheck(sqlite3* db) {
  sqlite3_create_function(db, "standin_single", 1, SQLITE_UTF8, nullptr, nullptr, &SingleStep, &SingleFinal);
}

std::string CheckScalarSubqueries(const std::string& text) {
  if (text.find('(') == std::string::npos) return text;
  const std::vector<Token> t = Lex(text);
  std::vector<std::string> before(t.size()), after(t.size());
  bool changed = false;
  static const std::set<std::string> aggregates = {"count", "sum", "min", "max", "avg", "total", "group_concat",
                                                   "standin_single"};
  for (std::size_t open = 0; open + 1 < t.size(); ++open) {
    if (t[open].value != "(" || !IsWord(t[open + 1], "select") || !IsExpression(t, open)) continue;
    const int depth = t[open + 1].depth;
    // the subquery's own clauses, at its depth
    std::size_t from = 0;
    bool single_row = false, star = false, several_columns = false, aggregate = false;
    for (std::size_t i = open + 2; i < t.size(); ++i) {
      if (t[i].depth < depth) break;  // past its closing parenthesis
      if (t[i].depth != depth) {
        if (from == 0 && t[i].kind == Token::Kind::Word && aggregates.count(t[i].value)) aggregate = true;
        continue;
      }
      if (from == 0) {
        if (IsWord(t[i], "from")) {
          from = i;
          continue;
        }
        if (t[i].value == ",") several_columns = true;
        if (t[i].value == "*") star = true;
        if (t[i].kind == Token::Kind::Word && aggregates.count(t[i].value)) aggregate = true;
        continue;
      }
      if (IsWord(t[i], "group") || IsWord(t[i], "limit") || IsWord(t[i], "union") || IsWord(t[i], "intersect") ||
          IsWord(t[i], "except") || IsWord(t[i], "order") || IsWord(t[i], "having")) {
        single_row = true;  // or a form the stand-in leaves to SQLite
      }
    }
    if (from == 0 || single_row || star || several_columns || aggregate) continue;
    before[open + 2] = "standin_single(";  // after SELECT [DISTINCT]: the list's one expression
    if (IsWord(t[open + 2], "distinct") || IsWord(t[open + 2], "all")) {
      before[open + 2].clear();
      after[open + 2] = " standin_single(distinct";
      if (IsWord(t[open + 2], "all")) after[open + 2] = " standin_single(";
    }
    before[from] = ") ";
    changed = true;
  }
  if (!changed) return text;
  std::string out = text.substr(0, t.empty() ? text.size() : t[0].begin);
  for (std::size_t i = 0; i < t.size(); ++i) {
    out += before[i];
    if (!after[i].empty()) {
      out += after[i];  // in place of DISTINCT / ALL
    } else {
      out += text.substr(t[i].begin, t[i].end - t[i].begin);
    }
    out += text.substr(t[i].end, (i + 1 < t.size() ? t[i + 1].begin : text.size()) - t[i].end);
  }
  return out;
}

}  // namespace standin
