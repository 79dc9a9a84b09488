#include "tests/standin/Translate.h"

#include "tests/standin/Datetime.h"
#include "tests/standin/ServerErrors.h"
#include "tests/standin/Text.h"
#include "tests/standin/Types.h"

#include <cctype>
#include <algorithm>
#include <map>
#include <set>

namespace standin {
namespace {

bool IsWordChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '#' || c == '$' ||
         static_cast<unsigned char>(c) >= 0x80;
}

std::string Trim(std::string_view s) {
  std::size_t b = s.find_first_not_of(" \t\r\n;");
  if (b == std::string_view::npos) return {};
  std::size_t e = s.find_last_not_of(" \t\r\n;");
  return std::string(s.substr(b, e - b + 1));
}

bool IsWord(const Token& t, const char* w) { return t.kind == Token::Kind::Word && t.value == w; }

// Words that begin a new statement of a batch.
const std::set<std::string>& StatementStarts() {
  static const std::set<std::string> words = {
      "select", "insert", "update", "delete", "create", "alter", "drop", "set", "declare",
      "open", "fetch", "close", "deallocate", "begin", "commit", "rollback", "exec",
      "execute", "truncate", "grant", "print", "if", "use"};
  return words;
}

// Whether the word at `i` continues the statement that started at `start`.
bool Continues(const std::vector<Token>& t, std::size_t start, std::size_t i) {
  const std::string& w = t[i].value;
  const std::string& first = t[start].value;
  const std::string prev = i > start ? t[i - 1].value : "";
  std::size_t len = i - start;
  if (prev == "on" && (w == "delete" || w == "update")) return true;           // ON DELETE CASCADE
  if ((prev == "delete" || prev == "update") && w == "set") return true;         // ON DELETE SET NULL
  if (first == "alter" && len == 3 && (w == "drop" || w == "alter")) return true;  // ALTER TABLE t DROP ...
  if (first == "alter" && prev == "check" && w == "constraint") return true;
  if (w == "select") {
    if (first == "insert" || prev == "as" || prev == "for" || prev == "union" || prev == "all" ||
        prev == "except" || prev == "intersect") {
      // INSERT ... SELECT unless the INSERT already has its VALUES
      if (first == "insert") {
        for (std::size_t k = start; k < i; ++k) {
          if (t[k].depth == 0 && IsWord(t[k], "values")) return false;
          if (t[k].depth == 0 && IsWord(t[k], "select") && k != start) return false;
        }
      }
      return true;
    }
    return false;
  }
  if (w == "set") {
    if (first == "update") {
      for (std::size_t k = start + 1; k < i; ++k) {
        if (t[k].depth == 0 && IsWord(t[k], "set")) return false;
      }
      return true;
    }
    return false;
  }
  if (first == "begin" && len == 0) return true;
  if ((w == "transaction" || w == "tran") && (prev == "begin" || prev == "commit" || prev == "rollback")) return true;
  if (first == "declare" || first == "fetch") {
    // DECLARE c CURSOR FOR SELECT ... FOR UPDATE; FETCH NEXT FROM c
    if (w == "update" && prev == "for") return true;
  }
  return false;
}

}  // namespace

std::vector<Token> Lex(std::string_view s) {
  std::vector<Token> out;
  std::size_t i = 0;
  int depth = 0;
  while (i < s.size()) {
    char c = s[i];
    if (std::isspace(static_cast<unsigned char>(c))) { ++i; continue; }
    if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
      while (i < s.size() && s[i] != '\n') ++i;
      continue;
    }
    if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      std::size_t e = s.find("*/", i + 2);
      i = e == std::string_view::npos ? s.size() : e + 2;
      continue;
    }
    Token t;
    t.begin = i;
    t.depth = depth;
    if ((c == 'N' || c == 'n') && i + 1 < s.size() && s[i + 1] == '\'') {
      ++i;
      c = '\'';
    }
    if (c == '\'') {
      t.kind = Token::Kind::String;
      ++i;
      while (i < s.size()) {
        if (s[i] == '\'') {
          if (i + 1 < s.size() && s[i + 1] == '\'') { t.value += '\''; i += 2; continue; }
          ++i;
          break;
        }
        t.value += s[i++];
      }
    } else if (c == '[' || c == '"') {
      char close = c == '[' ? ']' : '"';
      t.kind = Token::Kind::Name;
      ++i;
      while (i < s.size()) {
        if (s[i] == close) {
          if (i + 1 < s.size() && s[i + 1] == close) { t.value += close; i += 2; continue; }
          ++i;
          break;
        }
        t.value += s[i++];
      }
    } else if (c == '@') {
      t.kind = Token::Kind::Variable;
      ++i;
      while (i < s.size() && (s[i] == '@' || IsWordChar(s[i]))) ++i;
      t.value = Lower(s.substr(t.begin, i - t.begin));
    } else if (std::isdigit(static_cast<unsigned char>(c)) ||
               (c == '.' && i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
      t.kind = Token::Kind::Number;
      while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '.')) ++i;
      t.value = std::string(s.substr(t.begin, i - t.begin));
    } else if (IsWordChar(c)) {
      t.kind = Token::Kind::Word;
      while (i < s.size() && IsWordChar(s[i])) ++i;
      t.value = Lower(s.substr(t.begin, i - t.begin));
    } else if (c == '?') {
      t.kind = Token::Kind::Param;
      ++i;
    } else {
      t.kind = Token::Kind::Punct;
      static const char* two[] = {"<>", "<=", ">=", "!=", "!<", "!>", "||"};
      bool matched = false;
      for (const char* p : two) {
        if (s.substr(i, 2) == p) { i += 2; matched = true; break; }
      }
      if (!matched) ++i;
      t.value = std::string(s.substr(t.begin, i - t.begin));
      if (c == '(') ++depth;
      if (c == ')' && depth > 0) --depth;
    }
    t.end = i;
    t.text = std::string(s.substr(t.begin, t.end - t.begin));
    out.push_back(std::move(t));
  }
  return out;
}

std::vector<std::string> SplitBatch(std::string_view text) {
  std::vector<Token> t = Lex(text);
  std::vector<std::string> out;
  std::size_t start = 0;  // token index of the current statement's first token
  std::size_t cut = 0;    // text offset where the current statement begins
  // An IF statement: the depth of its BEGIN ... END blocks and of CASE ... END
  // within them, whether its block has closed, and the statement it guards
  // without BEGIN, after whose start the usual splitting resumes.
  struct {
    bool active = false;
    int blocks = 0;
    int cases = 0;
    bool closed = false;
    bool guarded = false;
    std::size_t guarded_start = 0;
  } cond;
  auto begin_statement = [&](std::size_t i) {
    start = i;
    cond = {};
    cond.active = i < t.size() && IsWord(t[i], "if");
  };
  begin_statement(0);
  auto split_at = [&](std::size_t i) {
    out.push_back(Trim(text.substr(cut, t[i].begin - cut)));
    cut = t[i].begin;
    begin_statement(i);
  };
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i].kind == Token::Kind::Punct && t[i].value == ";" && t[i].depth == 0) {
      out.push_back(Trim(text.substr(cut, t[i].begin - cut)));
      cut = t[i].end;
      begin_statement(i + 1);
      continue;
    }
    if (i <= start || t[i].depth != 0 || t[i].kind != Token::Kind::Word) continue;
    const std::string& w = t[i].value;
    if (cond.active && !cond.guarded) {
      const bool tran = i + 1 < t.size() && (IsWord(t[i + 1], "tran") || IsWord(t[i + 1], "transaction"));
      if (cond.closed && w == "else") {
        cond.closed = false;
      } else if (cond.closed) {
        split_at(i);
      } else if (w == "begin" && !tran) {
        ++cond.blocks;
      } else if (w == "case") {
        ++cond.cases;
      } else if (w == "end" && cond.cases > 0) {
        --cond.cases;
      } else if (w == "end" && cond.blocks > 0) {
        cond.closed = --cond.blocks == 0;
      } else if (cond.blocks == 0 && StatementStarts().count(w)) {
        cond.guarded = true;
        cond.guarded_start = i;
      }
      continue;
    }
    const std::size_t from = cond.guarded ? cond.guarded_start : start;
    if (i > from && StatementStarts().count(w) && !Continues(t, from, i)) split_at(i);
  }
  out.push_back(Trim(text.substr(cut)));
  std::vector<std::string> result;
  for (auto& s : out) {
    if (!s.empty()) result.push_back(std::move(s));
  }
  return result;
}

namespace {

// A name in SQLite's double quotes.
// The name a token stands for: [x] and "x" without their quotes, a word as written.
std::string NameOf(const Token& t, std::string_view text) {
  if (t.kind == Token::Kind::Name || t.kind == Token::Kind::String) return t.value;
  return std::string(text.substr(t.begin, t.end - t.begin));
}

// The names of a parenthesised list that starts at t[i] == "("; i ends after ")".
std::vector<std::string> NameList(const std::vector<Token>& t, std::string_view text, std::size_t& i) {
  std::vector<std::string> names;
  if (i >= t.size() || t[i].value != "(") return names;
  for (++i; i < t.size() && t[i].value != ")"; ++i) {
    if (t[i].kind == Token::Kind::Word && (t[i].value == "asc" || t[i].value == "desc")) continue;
    if (t[i].kind == Token::Kind::Word || t[i].kind == Token::Kind::Name) names.push_back(NameOf(t[i], text));
  }
  if (i < t.size()) ++i;
  return names;
}

// [EXEC[UTE]] sp_rename 'old', 'new' and [EXEC[UTE]] sp_help object.
bool ClassifyProcedure(const std::vector<Token>& t, std::string_view text, Statement& st) {
  std::size_t p = 0;
  if (IsWord(t[0], "exec") || IsWord(t[0], "execute")) p = 1;
  if (p >= t.size() || t[p].kind != Token::Kind::Word) return false;
  std::vector<std::string> args;
  for (std::size_t i = p + 1; i < t.size(); ++i) {
    if (t[i].value == ",") continue;
    if (t[i].kind != Token::Kind::String && t[i].kind != Token::Kind::Word && t[i].kind != Token::Kind::Name) {
      return false;
    }
    args.push_back(NameOf(t[i], text));
  }
  if (t[p].value == "sp_rename" && (args.size() == 2 || args.size() == 3)) {
    st.kind = Statement::Kind::Rename;
    st.name = args[0];
    st.target = args[1];
    if (args.size() == 3) st.constraint_type = args[2];
    return true;
  }
  if (t[p].value == "sp_help" && args.size() == 1) {
    st.kind = Statement::Kind::Help;
    st.name = args[0];
    return true;
  }
  return false;
}

// What may follow ADD in a table constraint: a named one, or an unnamed
// default, key, unique or check constraint (named by the server).
bool StartsTableConstraint(const Token& t) {
  return IsWord(t, "constraint") || IsWord(t, "default") || IsWord(t, "primary") || IsWord(t, "unique") ||
         IsWord(t, "foreign") || IsWord(t, "check");
}

// ALTER TABLE t ADD CONSTRAINT / DROP CONSTRAINT / ALTER COLUMN into `st`.
bool ParseAlterTable(const std::vector<Token>& t, std::string_view text, Statement& st) {
  if (t.size() < 3) return false;
  std::size_t p = 2;
  if (p + 2 < t.size() && t[p + 1].value == ".") p += 2;  // dbo.t
  const std::string table = NameOf(t[p], text);
  ++p;
  if (p + 2 >= t.size()) return false;
  if (IsWord(t[p], "add") && StartsTableConstraint(t[p + 1])) {
    // Several constraints in one ADD, separated by commas: each is a part of
    // its own, and the statement succeeds or fails as a whole.
    std::vector<std::string> elements;
    std::size_t from = t[p + 1].begin;
    for (std::size_t k = p + 1; k < t.size(); ++k) {
      if (t[k].depth == 0 && t[k].kind == Token::Kind::Punct && t[k].value == ",") {
        elements.emplace_back(text.substr(from, t[k].begin - from));
        from = t[k].end;
      }
    }
    if (!elements.empty()) {
      elements.emplace_back(text.substr(from));
      st.kind = Statement::Kind::AddConstraint;
      st.name = table;
      for (const std::string& element : elements) {
        std::string bracketed;
        for (char c : table) bracketed += c == ']' ? std::string("]]") : std::string(1, c);
        const std::string one = "ALTER TABLE [" + bracketed + "] ADD " + element;
        Statement part;
        if (!ParseAlterTable(Lex(one), one, part) || part.kind != Statement::Kind::AddConstraint) return false;
        st.parts.push_back(std::move(part));
      }
      return true;
    }
    st.kind = Statement::Kind::AddConstraint;
    st.name = table;
    std::size_t i = p + 1;
    if (IsWord(t[p + 1], "constraint")) {
      st.constraint = NameOf(t[p + 2], text);
      i = p + 3;
    }
    if (i >= t.size()) return false;
    if (IsWord(t[i], "default")) {
      st.constraint_type = "default";
      for (std::size_t k = i + 1; k + 1 < t.size(); ++k) {
        if (t[k].depth == 0 && IsWord(t[k], "for")) {
          st.columns.push_back(NameOf(t[k + 1], text));
          if (k > i + 1) st.select = std::string(text.substr(t[i + 1].begin, t[k - 1].end - t[i + 1].begin));
          break;
        }
      }
      return !st.columns.empty() && !st.select.empty();
    }
    if (i + 1 < t.size() && IsWord(t[i], "foreign") && IsWord(t[i + 1], "key")) {
      st.constraint_type = "foreign key";
      i += 2;
      st.columns = NameList(t, text, i);
      if (i + 1 >= t.size() || !IsWord(t[i], "references")) return false;
      ++i;
      if (i + 2 < t.size() && t[i + 1].value == ".") i += 2;
      st.ref_table = NameOf(t[i], text);
      ++i;
      st.ref_columns = NameList(t, text, i);
      return true;
    }
    if (i + 1 < t.size() && IsWord(t[i], "primary") && IsWord(t[i + 1], "key")) {
      st.constraint_type = "primary key";
    } else if (IsWord(t[i], "unique")) {
      st.constraint_type = "unique";
    } else if (IsWord(t[i], "check")) {
      st.constraint_type = "check";
      return true;
    } else {
      return false;
    }
    while (i < t.size() && t[i].value != "(") ++i;
    st.columns = NameList(t, text, i);
    return true;
  }
  if (IsWord(t[p], "drop") && IsWord(t[p + 1], "constraint")) {
    st.kind = Statement::Kind::DropConstraint;
    st.name = table;
    st.constraint = NameOf(t[p + 2], text);
    return p + 3 == t.size();
  }
  if (IsWord(t[p], "alter") && IsWord(t[p + 1], "column")) {
    st.kind = Statement::Kind::AlterColumn;
    st.name = table;
    st.columns.push_back(NameOf(t[p + 2], text));
    const std::size_t n = t.size();
    st.not_null = IsWord(t[n - 2], "not") && IsWord(t[n - 1], "null");
    // the new type: up to NULL, NOT NULL or COLLATE
    std::size_t type_end = p + 3;
    while (type_end < n && !(t[type_end].depth == 0 && (IsWord(t[type_end], "null") || IsWord(t[type_end], "not") ||
                                                         IsWord(t[type_end], "collate")))) {
      ++type_end;
    }
    if (type_end > p + 3) st.target = std::string(text.substr(t[p + 3].begin, t[type_end - 1].end - t[p + 3].begin));
    return true;
  }
  return false;
}

// IF COL_LENGTH('table','column') IS [NOT] NULL BEGIN ... END
bool ClassifyIfColumn(const std::vector<Token>& t, std::string_view text, Statement& st) {
  if (t.size() < 12 || !IsWord(t[1], "col_length") || t[2].value != "(" || t[3].kind != Token::Kind::String ||
      t[4].value != "," || t[5].kind != Token::Kind::String || t[6].value != ")" || !IsWord(t[7], "is")) {
    return false;
  }
  std::size_t i = 8;
  const bool not_null = IsWord(t[i], "not");
  if (not_null) ++i;
  if (i + 2 >= t.size() || !IsWord(t[i], "null") || !IsWord(t[i + 1], "begin") || !IsWord(t.back(), "end")) {
    return false;
  }
  st.kind = Statement::Kind::IfColumn;
  std::string table = t[3].value;
  if (Lower(table).rfind("dbo.", 0) == 0) table = table.substr(4);
  st.name = table;
  st.target = t[5].value;
  st.not_null = not_null;
  st.select = Trim(text.substr(t[i + 1].end, t.back().begin - t[i + 1].end));
  return true;
}

// IF [NOT] EXISTS (select ...) statement, or BEGIN ... END (no ELSE).
bool ClassifyIfExists(const std::vector<Token>& t, std::string_view text, Statement& st) {
  std::size_t i = 1;
  const bool negated = i < t.size() && IsWord(t[i], "not");
  if (negated) ++i;
  if (i + 2 >= t.size() || !IsWord(t[i], "exists") || t[i + 1].value != "(") return false;
  const std::size_t open = i + 1;
  std::size_t close = open + 1;
  while (close < t.size() && !(t[close].value == ")" && t[close].depth == t[open].depth + 1)) ++close;
  if (close + 1 >= t.size() || open + 1 >= close) return false;
  std::size_t b = close + 1, e = t.size();
  if (IsWord(t[b], "begin") && !(b + 1 < e && (IsWord(t[b + 1], "tran") || IsWord(t[b + 1], "transaction")))) {
    if (!IsWord(t[e - 1], "end") || e - b < 2) return false;
    ++b;
    --e;
  }
  for (std::size_t k = b; k < e; ++k) {
    if (t[k].depth == 0 && IsWord(t[k], "else")) return false;
  }
  st.kind = Statement::Kind::IfExists;
  st.not_null = negated;
  st.select = Trim(text.substr(t[open + 1].begin, t[close - 1].end - t[open + 1].begin));
  st.target = b < e ? Trim(text.substr(t[b].begin, t[e - 1].end - t[b].begin)) : std::string();
  return true;
}

// EXEC [@r =] sp_getapplock | sp_releaseapplock [@p =] value, ...: the
// application-lock procedures, with their arguments as written.
bool ClassifyAppLock(const std::vector<Token>& t, Statement& st) {
  std::size_t i = 1;
  std::string result;
  if (i + 1 < t.size() && t[i].kind == Token::Kind::Variable && t[i + 1].value == "=") {
    result = t[i].value;
    i += 2;
  }
  if (i >= t.size() || t[i].kind != Token::Kind::Word) return false;
  std::string procedure = t[i].value;
  if (procedure.rfind("sys.", 0) == 0) procedure = procedure.substr(4);
  if (procedure != "sp_getapplock" && procedure != "sp_releaseapplock") return false;
  ++i;
  std::vector<Statement::Argument> arguments;
  while (i < t.size()) {
    Statement::Argument a;
    if (i + 1 < t.size() && t[i].kind == Token::Kind::Variable && t[i + 1].value == "=") {
      a.name = t[i].value;
      i += 2;
    }
    if (i >= t.size()) return false;
    bool negative = false;
    if (t[i].value == "-" && i + 1 < t.size() && t[i + 1].kind == Token::Kind::Number) {
      negative = true;
      ++i;
    }
    if (t[i].kind == Token::Kind::String) {
      a.value = t[i].value;
    } else if (t[i].kind == Token::Kind::Number) {
      a.value = (negative ? "-" : "") + t[i].text;
      a.number = true;
    } else if (t[i].kind == Token::Kind::Variable) {
      a.value = t[i].value;
      a.variable = true;
    } else {
      return false;
    }
    ++i;
    arguments.push_back(std::move(a));
    if (i < t.size()) {
      if (t[i].value != ",") return false;
      ++i;
    }
  }
  st.kind = Statement::Kind::AppLock;
  st.name = result;
  st.target = procedure;
  st.arguments = std::move(arguments);
  return true;
}

// The same, leaving `st` as it was when the form is none of these.
bool ClassifyAlterTable(const std::vector<Token>& t, std::string_view text, Statement& st) {
  Statement parsed;
  if (!ParseAlterTable(t, text, parsed)) return false;
  st = std::move(parsed);
  return true;
}

}  // namespace

Statement Classify(std::string_view text) {
  Statement st;
  std::vector<Token> t = Lex(text);
  if (t.empty()) return st;
  auto word = [&](std::size_t i) -> std::string {
    return i < t.size() && t[i].kind == Token::Kind::Word ? t[i].value : std::string();
  };
  auto name = [&](std::size_t i) -> std::string {
    if (i >= t.size()) return {};
    if (t[i].kind == Token::Kind::Name) return t[i].value;
    if (t[i].kind == Token::Kind::Word) return std::string(text.substr(t[i].begin, t[i].end - t[i].begin));
    return {};
  };
  const std::string w0 = word(0);
  bool tran_word = word(1) == "tran" || word(1) == "transaction" || word(1) == "work";
  if (w0 == "begin" && (word(1) == "tran" || word(1) == "transaction") && t.size() <= 3) {
    st.kind = Statement::Kind::BeginTran;
  } else if (w0 == "commit" && (t.size() == 1 || (tran_word && t.size() <= 3))) {
    st.kind = Statement::Kind::CommitTran;
  } else if (w0 == "rollback" && (t.size() == 1 || (tran_word && t.size() <= 3))) {
    st.kind = Statement::Kind::RollbackTran;
  } else if (w0 == "declare" && t.size() >= 3 && t[1].kind == Token::Kind::Variable && word(2) != "cursor") {
    // DECLARE @a type [= value], @b type ...
    st.kind = Statement::Kind::DeclareVariable;
    std::size_t i = 1;
    while (i < t.size()) {
      if (t[i].kind != Token::Kind::Variable) return Statement{};
      Statement::Variable v;
      v.name = t[i].value;
      std::size_t k = i + 1;
      if (k < t.size() && IsWord(t[k], "as")) ++k;
      const std::size_t type_begin = k;
      while (k < t.size() && !(t[k].depth == 0 && (t[k].value == "," || t[k].value == "="))) ++k;
      if (type_begin >= k) return Statement{};
      v.type = Trim(text.substr(t[type_begin].begin, t[k - 1].end - t[type_begin].begin));
      if (k < t.size() && t[k].value == "=") {
        const std::size_t init_begin = ++k;
        while (k < t.size() && !(t[k].depth == 0 && t[k].value == ",")) ++k;
        if (init_begin >= k) return Statement{};
        v.init = Trim(text.substr(t[init_begin].begin, t[k - 1].end - t[init_begin].begin));
      }
      st.variables.push_back(std::move(v));
      i = k + 1;
    }
  } else if (w0 == "set" && t.size() >= 4 && t[1].kind == Token::Kind::Variable && t[2].value == "=") {
    st.kind = Statement::Kind::SetVariable;
    st.name = t[1].value;
    st.select = Trim(text.substr(t[3].begin));
  } else if ((w0 == "exec" || w0 == "execute") && t.size() == 3 && IsWord(t[1], "sp_executesql") &&
             t[2].kind == Token::Kind::Variable) {
    st.kind = Statement::Kind::ExecuteText;
    st.name = t[2].value;
  } else if ((w0 == "exec" || w0 == "execute") && t.size() == 4 && t[1].value == "(" &&
             t[2].kind == Token::Kind::Variable && t[3].value == ")") {
    st.kind = Statement::Kind::ExecuteText;
    st.name = t[2].value;
  } else if ((w0 == "exec" || w0 == "execute") && ClassifyAppLock(t, st)) {
    // st is filled in
  } else if (w0 == "set" && word(1) == "identity_insert" && t.size() >= 4) {
    st.kind = Statement::Kind::IdentityInsert;
    // the table may be written dbo.T or [dbo].[T]
    std::size_t last = t.size() - 1;
    st.on = word(last) == "on";
    if (!st.on && word(last) != "off") return Statement{};
    st.name = name(last - 1);
  } else if (w0 == "set" && t.size() >= 3) {
    st.kind = Statement::Kind::SetOption;
  } else if (w0 == "declare" && word(2) == "cursor") {
    st.kind = Statement::Kind::DeclareCursor;
    st.name = Lower(name(1));
    for (std::size_t i = 3; i < t.size(); ++i) {
      if (IsWord(t[i], "for") && i + 1 < t.size() && IsWord(t[i + 1], "select")) {
        st.select = Trim(text.substr(t[i + 1].begin));
        break;
      }
    }
    if (st.select.empty()) return Statement{};
  } else if ((w0 == "open" || w0 == "close" || w0 == "deallocate") && t.size() == 2) {
    st.kind = w0 == "open" ? Statement::Kind::OpenCursor
              : w0 == "close" ? Statement::Kind::CloseCursor
                              : Statement::Kind::DeallocateCursor;
    st.name = Lower(name(1));
  } else if (w0 == "fetch") {
    // FETCH [NEXT] [FROM] c
    std::size_t i = 1;
    if (word(i) == "next") ++i;
    if (word(i) == "from") ++i;
    if (i + 1 != t.size()) return Statement{};
    st.kind = Statement::Kind::FetchCursor;
    st.name = Lower(name(i));
  } else if (ClassifyProcedure(t, text, st)) {
  } else if (w0 == "truncate" && word(1) == "table" && t.size() == 3) {
    st.kind = Statement::Kind::Truncate;
    st.name = name(2);
  } else if (w0 == "alter" && word(1) == "table" && ClassifyAlterTable(t, text, st)) {
  } else if (w0 == "if" && ClassifyIfColumn(t, text, st)) {
  } else if (w0 == "if" && ClassifyIfExists(t, text, st)) {
  } else {
    st.definition = w0 == "create" || w0 == "alter" || w0 == "drop";
    st.searched_change = w0 == "update" || w0 == "delete";
    if (w0 == "insert") {
      std::size_t i = 1;
      if (word(i) == "into") ++i;
      std::size_t n = i;
      // dbo.T
      if (n + 2 < t.size() && t[n + 1].value == ".") n += 2;
      st.insert_table = name(n);
      if (n + 1 < t.size() && t[n + 1].value == "(") {
        st.insert_has_columns = true;
        for (std::size_t k = n + 2; k < t.size() && t[k].value != ")"; ++k) {
          if (t[k].kind == Token::Kind::Word || t[k].kind == Token::Kind::Name) {
            st.insert_columns.push_back(Lower(t[k].kind == Token::Kind::Name ? t[k].value : t[k].text));
          }
        }
      }
    }
  }
  return st;
}

namespace {

// CREATE TABLE: an identity column becomes SQLite's INTEGER PRIMARY KEY
// AUTOINCREMENT (its own PRIMARY KEY clause and a table-level PRIMARY KEY on it
// alone are dropped, since the column already is the key).
void RewriteIdentity(const std::vector<Token>& t, std::vector<std::string>& out) {
  // find the column list: the first '(' at depth 0
  std::size_t open = 0;
  while (open < t.size() && !(t[open].value == "(" && t[open].depth == 0)) ++open;
  if (open == t.size()) return;
  // column definitions: token ranges split at depth-1 commas
  std::vector<std::pair<std::size_t, std::size_t>> defs;
  std::size_t from = open + 1;
  std::size_t close = t.size();
  for (std::size_t i = open + 1; i < t.size(); ++i) {
    if (t[i].depth == 1 && t[i].value == ",") { defs.push_back({from, i}); from = i + 1; }
    if (t[i].depth == 1 && t[i].value == ")") { defs.push_back({from, i}); close = i; break; }
  }
  if (close == t.size()) return;
  std::string identity_col;
  for (auto [b, e] : defs) {
    for (std::size_t i = b; i < e; ++i) {
      if (!IsWord(t[i], "identity") || i == b) continue;
      identity_col = Lower(t[b].kind == Token::Kind::Name ? t[b].value : t[b].text);
      // the type: tokens from b+1 up to "identity"
      for (std::size_t k = b + 1; k < i; ++k) out[k].clear();
      out[b + 1] = "INTEGER PRIMARY KEY AUTOINCREMENT";
      out[i].clear();
      std::size_t k = i + 1;
      if (k < e && t[k].value == "(") {
        while (k < e && t[k].value != ")") out[k++].clear();
        if (k < e) out[k].clear();
      }
      for (std::size_t m = b + 1; m + 1 < e; ++m) {
        if (IsWord(t[m], "primary") && IsWord(t[m + 1], "key")) { out[m].clear(); out[m + 1].clear(); }
      }
      break;
    }
  }
  if (identity_col.empty()) return;
  for (std::size_t d = 0; d < defs.size(); ++d) {
    auto [b, e] = defs[d];
    std::size_t p = b;
    if (IsWord(t[p], "constraint")) p += 2;
    if (p + 1 < e && IsWord(t[p], "primary") && IsWord(t[p + 1], "key")) {
      std::vector<std::string> cols;
      for (std::size_t k = p + 2; k < e; ++k) {
        if (t[k].depth != 2) continue;  // the key's column list
        if (t[k].kind == Token::Kind::Word && t[k].value != "asc" && t[k].value != "desc") {
          cols.push_back(t[k].value);
        } else if (t[k].kind == Token::Kind::Name) {
          cols.push_back(Lower(t[k].value));
        }
      }
      if (cols.size() == 1 && cols[0] == identity_col) {
        for (std::size_t k = b; k < e; ++k) out[k].clear();
        // drop the comma before it (or after it, when it is the first definition)
        if (d > 0) out[b - 1].clear();
        else if (e < close) out[e].clear();
      }
    }
  }
}

const std::set<std::string>& TypeNames() {
  static const std::set<std::string> names = {
      "bigint", "binary", "bit", "char", "date", "datetime", "datetime2", "decimal", "float", "image", "int",
      "money", "nchar", "ntext", "numeric", "nvarchar", "real", "smalldatetime", "smallint", "smallmoney", "text",
      "time", "tinyint", "uniqueidentifier", "varbinary", "varchar", "xml", "sql_variant", "timestamp"};
  return names;
}

// One column definition, tokens [b, e): its name, its type (a bracketed type
// name such as [varchar](50) is the type varchar(50)) and its constraints.
// A character column compares under its COLLATE clause, or the database's
// collation without one; a datetime column as times.
void RewriteColumn(const std::vector<Token>& t, std::size_t b, std::size_t e, std::vector<std::string>& out) {
  const std::size_t k = b + 1;
  if (k >= e || (t[k].kind != Token::Kind::Word && t[k].kind != Token::Kind::Name)) return;
  const std::string type = Lower(t[k].value);
  if (t[k].kind == Token::Kind::Name && TypeNames().count(type)) out[k] = type;
  std::size_t type_end = k;
  if (k + 1 < e && t[k + 1].value == "(") {
    std::size_t j = k + 1;
    while (j < e && t[j].value != ")") ++j;
    if (j < e) type_end = j;
  }
  for (std::size_t j = type_end + 1; j + 1 < e; ++j) {
    if (!IsWord(t[j], "collate")) continue;
    const std::string mapped = SqliteCollation(t[j + 1].value);
    // an unknown collation stays as written, and SQLite refuses it
    if (!mapped.empty()) out[j + 1] = mapped;
    return;
  }
  if (IsCharacterType(type)) out[type_end] += std::string(" COLLATE ") + kDatabaseCollation;
  if (type == "datetime") out[type_end] += std::string(" COLLATE ") + kDatetimeCollation;
}

// CREATE TABLE: each column definition of the list.
void RewriteColumns(const std::vector<Token>& t, std::vector<std::string>& out) {
  std::size_t open = 0;
  while (open < t.size() && !(t[open].value == "(" && t[open].depth == 0)) ++open;
  std::size_t from = open + 1;
  for (std::size_t i = open + 1; i < t.size(); ++i) {
    const bool end = t[i].depth == 1 && (t[i].value == "," || t[i].value == ")");
    if (!end) continue;
    if (from < i) {
      const std::string& w = t[from].value;
      const bool constraint = t[from].kind == Token::Kind::Word &&
                              (w == "constraint" || w == "primary" || w == "unique" || w == "foreign" ||
                               w == "check" || w == "index");
      if (!constraint) RewriteColumn(t, from, i, out);
    }
    from = i + 1;
    if (t[i].value == ")") break;
  }
}

// CAST(x AS datetime): standin_datetime(x), which converts as SQL Server does
// (SQLite's CAST would keep the number a date text starts with).
void RewriteDatetimeCasts(const std::vector<Token>& t, std::vector<std::string>& out) {
  for (std::size_t i = 0; i + 1 < t.size(); ++i) {
    if (!IsWord(t[i], "cast") || t[i + 1].kind != Token::Kind::Punct || t[i + 1].value != "(") continue;
    const int inside = t[i + 1].depth + 1;
    std::size_t close = i + 2;
    while (close < t.size() &&
           !(t[close].kind == Token::Kind::Punct && t[close].value == ")" && t[close].depth == inside)) {
      ++close;
    }
    if (close >= t.size() || close < i + 5) continue;
    const Token& as = t[close - 2];
    const Token& type = t[close - 1];
    if (!IsWord(as, "as") || as.depth != inside) continue;
    if (!(IsWord(type, "datetime") || (type.kind == Token::Kind::Name && Lower(type.value) == "datetime"))) continue;
    out[i] = "standin_datetime";
    out[close - 2].clear();
    out[close - 1].clear();
  }
}

// Whether the token ends an operand (so that a + after it is binary).
bool EndsOperand(const Token& k) {
  switch (k.kind) {
    case Token::Kind::Number: case Token::Kind::String: case Token::Kind::Name:
    case Token::Kind::Variable: case Token::Kind::Param:
      return true;
    case Token::Kind::Word:
      return k.value == "null" || k.value == "end" || !IsReservedKeyword(k.value);
    case Token::Kind::Punct:
      return k.value == ")";
  }
  return false;
}

// SQL Server's +: standin_plus(a, b), which joins or adds by the values' types
// (SQLite's + only adds). The operands are the terms around the +: * / %
// bind tighter, and + - associate from the left.
void RewritePlus(const std::vector<Token>& t, std::vector<std::string>& out) {
  std::vector<std::size_t> pluses;
  for (std::size_t i = 1; i + 1 < t.size(); ++i) {
    if (t[i].kind == Token::Kind::Punct && t[i].value == "+" && EndsOperand(t[i - 1])) pluses.push_back(i);
  }
  if (pluses.empty()) return;
  std::stable_sort(pluses.begin(), pluses.end(), [&](std::size_t a, std::size_t b) { return t[a].depth > t[b].depth; });
  std::map<std::size_t, std::size_t> group_start;  // last token of a rewritten + -> its first token
  auto match_back = [&](std::size_t i) {  // from ')' (or END) to its '(' (or CASE)
    const bool paren = t[i].value == ")";
    int level = 0;
    for (std::size_t j = i + 1; j-- > 0;) {
      if (t[j].depth != t[i].depth + (paren ? 0 : 0) && !paren) continue;
      if (paren ? (t[j].value == ")" && t[j].kind == Token::Kind::Punct) : IsWord(t[j], "end")) ++level;
      if (paren ? (t[j].value == "(" && t[j].kind == Token::Kind::Punct) : IsWord(t[j], "case")) {
        if (--level == 0) return j;
      }
    }
    return i;
  };
  auto match_forward = [&](std::size_t i) {  // from '(' (or CASE) to its ')' (or END)
    const bool paren = t[i].value == "(";
    int level = 0;
    for (std::size_t j = i; j < t.size(); ++j) {
      if (!paren && t[j].depth != t[i].depth) continue;
      if (paren ? t[j].value == "(" : IsWord(t[j], "case")) ++level;
      if (paren ? t[j].value == ")" : IsWord(t[j], "end")) {
        if (--level == 0) return j;
      }
    }
    return t.size() - 1;
  };
  // The first token of the atom that ends at i.
  auto atom_back = [&](std::size_t i) {
    if (auto g = group_start.find(i); g != group_start.end()) return g->second;
    std::size_t s = i;
    if (t[i].value == ")" && t[i].kind == Token::Kind::Punct) {
      s = match_back(i);
      if (s > 0 && (t[s - 1].kind == Token::Kind::Word || t[s - 1].kind == Token::Kind::Name) &&
          !IsReservedKeyword(t[s - 1].value)) {
        --s;  // a function call
      }
    } else if (IsWord(t[i], "end")) {
      s = match_back(i);
    }
    while (s >= 2 && t[s - 1].value == "." && (t[s - 2].kind == Token::Kind::Word || t[s - 2].kind == Token::Kind::Name)) {
      s -= 2;
    }
    return s;
  };
  // The last token of the atom that starts at i.
  auto atom_forward = [&](std::size_t i) {
    std::size_t e = i;
    if (t[i].value == "(" && t[i].kind == Token::Kind::Punct) return match_forward(i);
    if (IsWord(t[i], "case")) return match_forward(i);
    while (e + 2 < t.size() && t[e + 1].value == "." &&
           (t[e + 2].kind == Token::Kind::Word || t[e + 2].kind == Token::Kind::Name)) {
      e += 2;
    }
    if (e + 1 < t.size() && t[e + 1].value == "(" && t[i].kind != Token::Kind::String) e = match_forward(e + 1);
    return e;
  };
  auto is_op = [&](std::size_t i, std::initializer_list<const char*> ops) {
    if (t[i].kind != Token::Kind::Punct) return false;
    for (const char* o : ops) {
      if (t[i].value == o) return true;
    }
    return false;
  };
  for (std::size_t p : pluses) {
    std::size_t left = atom_back(p - 1);
    while (left >= 2 && is_op(left - 1, {"*", "/", "%", "-"}) && EndsOperand(t[left - 2])) left = atom_back(left - 2);
    if (left >= 1 && is_op(left - 1, {"-"}) && (left == 1 || !EndsOperand(t[left - 2]))) --left;  // unary minus
    std::size_t start = p + 1;
    if (start < t.size() && is_op(start, {"-", "+"})) ++start;  // unary sign
    if (start >= t.size()) continue;
    std::size_t right = atom_forward(start);
    while (right + 2 < t.size() && is_op(right + 1, {"*", "/", "%"})) right = atom_forward(right + 2);
    auto join = [&](std::size_t a, std::size_t b) {
      std::string r;
      for (std::size_t i = a; i <= b; ++i) {
        if (out[i].empty()) continue;
        if (!r.empty() && t[i].begin > t[i - 1].end) r += ' ';  // as written: with or without a blank
        r += out[i];
      }
      return r;
    };
    const std::string merged = "standin_plus(" + join(left, p - 1) + ", " + join(p + 1, right) + ")";
    for (std::size_t i = left; i <= right; ++i) out[i].clear();
    out[left] = merged;
    group_start[right] = left;
  }
}

}  // namespace

bool IsTypeName(const std::string& lower_name) { return TypeNames().count(lower_name) > 0; }

std::string ToSqlite(std::string_view text) {
  std::vector<Token> t = Lex(text);
  std::vector<std::string> out(t.size());
  std::string limit;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const Token& k = t[i];
    switch (k.kind) {
      case Token::Kind::Name: {
        std::string q = "\"";
        for (char c : k.value) { q += c; if (c == '"') q += '"'; }
        out[i] = q + "\"";
        break;
      }
      case Token::Kind::String: {
        std::string q = "'";
        for (char c : k.value) { q += c; if (c == '\'') q += '\''; }
        out[i] = q + "'";
        break;
      }
      default:
        out[i] = k.text;
    }
  }
  for (std::size_t i = 0; i < t.size(); ++i) {
    const Token& k = t[i];
    if (k.kind != Token::Kind::Word && k.kind != Token::Kind::Name) continue;
    const std::string v = k.kind == Token::Kind::Word ? k.value : Lower(k.value);
    bool call = i + 1 < t.size() && t[i + 1].value == "(";
    if (v == "getdate" && call && i + 2 < t.size() && t[i + 2].value == ")") {
      out[i] = "strftime('%Y-%m-%d %H:%M:%f','now','localtime')";
      // SQLite takes an expression as a column's default only in parentheses
      if (i > 0 && IsWord(t[i - 1], "default")) out[i] = "(" + out[i] + ")";
      out[i + 1].clear();
      out[i + 2].clear();
    } else if (v == "isnull" && call && k.kind == Token::Kind::Word) {
      out[i] = "ifnull";
    } else if (v == "len" && call && k.kind == Token::Kind::Word) {
      out[i] = "length";
    } else if (v == "dbo" && i + 1 < t.size() && t[i + 1].value == ".") {
      out[i].clear();
      out[i + 1].clear();
    } else if ((v == "clustered" || v == "nonclustered") && k.kind == Token::Kind::Word) {
      out[i].clear();
    } else if (v == "top" && k.kind == Token::Kind::Word && i > 0 &&
               (IsWord(t[i - 1], "select") || IsWord(t[i - 1], "distinct"))) {
      // TOP n or TOP (n): LIMIT n at the end of the statement
      std::size_t j = i + 1;
      bool paren = j < t.size() && t[j].value == "(";
      if (paren) ++j;
      if (j < t.size() && (t[j].kind == Token::Kind::Number || t[j].kind == Token::Kind::Param)) {
        limit = t[j].text;
        for (std::size_t m = i; m <= j + (paren ? 1 : 0) && m < t.size(); ++m) out[m].clear();
      }
    } else if (v == "max" && k.kind == Token::Kind::Word && i > 0 && t[i - 1].value == "(" &&
               i + 1 < t.size() && t[i + 1].value == ")") {
      // varchar(max): SQLite takes a number only; -1 is how the catalogue
      // reports (max)
      out[i] = "-1";
    } else if ((v == "information_schema" || v == "sys") && i + 2 < t.size() && t[i + 1].value == "." &&
               (t[i + 2].kind == Token::Kind::Word || t[i + 2].kind == Token::Kind::Name) &&
               (i == 0 || t[i - 1].value != ".")) {
      // the catalogue views, one name each in SQLite
      const std::string view = t[i + 2].kind == Token::Kind::Word ? t[i + 2].value : Lower(t[i + 2].value);
      out[i] = QuoteName(v + "." + view);
      out[i + 1].clear();
      out[i + 2].clear();
    } else if (v == "on" && k.kind == Token::Kind::Word && i > 0 && t[i - 1].value == ")" && i + 1 < t.size() &&
               Lower(t[i + 1].kind == Token::Kind::Name ? t[i + 1].value : t[i + 1].text) == "primary") {
      // the filegroup of a table or of its key: ") ON [PRIMARY]"
      out[i].clear();
      out[i + 1].clear();
    } else if (v == "with" && k.kind == Token::Kind::Word && i > 0 && i + 3 < t.size() &&
               (t[i - 1].kind == Token::Kind::Word || t[i - 1].kind == Token::Kind::Name) &&
               t[i + 1].value == "(" && t[i + 3].value == ")" && t[i + 2].kind == Token::Kind::Word &&
               t[i + 2].value == "readcommittedlock") {
      // The table hint READCOMMITTEDLOCK: read committed with shared locks,
      // which is how the stand-in reads anyway (READ_COMMITTED_SNAPSHOT off).
      for (std::size_t m = i; m <= i + 3; ++m) out[m].clear();
    } else if (v == "textimage_on" && i + 1 < t.size()) {
      out[i].clear();
      out[i + 1].clear();
    }
  }
  if (t.size() >= 3 && IsWord(t[0], "create") && IsWord(t[1], "table")) {
    RewriteColumns(t, out);
    RewriteIdentity(t, out);
  }
  RewriteDatetimeCasts(t, out);
  RewritePlus(t, out);
  // Index names belong to their table: CREATE [UNIQUE] INDEX x ON t, DROP
  // INDEX t.x, DROP INDEX x ON t.
  if (t.size() >= 5 && IsWord(t[0], "create")) {
    std::size_t i = 1;
    while (i < t.size() && (IsWord(t[i], "unique") || IsWord(t[i], "clustered") || IsWord(t[i], "nonclustered"))) ++i;
    if (i + 3 < t.size() && IsWord(t[i], "index") && IsWord(t[i + 2], "on")) {
      std::size_t table = i + 3;
      if (table + 2 < t.size() && t[table + 1].value == ".") table += 2;  // dbo.t
      out[i + 1] = QuoteName(SqliteIndexName(NameOf(t[table], text), NameOf(t[i + 1], text)));
    }
  }
  // DROP INDEX i ON t WITH ( ONLINE = OFF ): SQLite takes no options
  std::size_t drop_end = t.size();
  if (t.size() > 5 && IsWord(t[0], "drop") && IsWord(t[1], "index")) {
    for (std::size_t i = 5; i < t.size(); ++i) {
      if (t[i].depth == 0 && IsWord(t[i], "with")) {
        for (std::size_t k = i; k < t.size(); ++k) out[k].clear();
        drop_end = i;
        break;
      }
    }
  }
  if (t.size() >= 5 && IsWord(t[0], "drop") && IsWord(t[1], "index")) {
    if (drop_end == 5 && t[3].value == ".") {
      out[2] = QuoteName(SqliteIndexName(NameOf(t[2], text), NameOf(t[4], text)));
      out[3].clear();
      out[4].clear();
    } else if (IsWord(t[3], "on") && (drop_end == 5 || (drop_end == 7 && t[5].value == "."))) {
      const std::size_t table = drop_end - 1;  // DROP INDEX i ON [dbo.]t
      out[2] = QuoteName(SqliteIndexName(NameOf(t[table], text), NameOf(t[2], text)));
      for (std::size_t k = 3; k < drop_end; ++k) out[k].clear();
    }
  }
  // ALTER TABLE t ADD a type, b type: one ADD COLUMN per column
  if (t.size() >= 5 && IsWord(t[0], "alter") && IsWord(t[1], "table")) {
    std::size_t add = 3;
    if (t[3].value == ".") add = 5;
    if (add < t.size() && IsWord(t[add], "add") && add + 1 < t.size() && !IsWord(t[add + 1], "constraint") &&
        !IsWord(t[add + 1], "column")) {
      std::string head;
      for (std::size_t i = 0; i < add; ++i) {
        if (!out[i].empty()) { if (!head.empty()) head += ' '; head += out[i]; }
      }
      std::string result;
      std::string def;
      std::size_t def_begin = add + 1;
      bool has_default = false, not_null = false, with_values = false;
      for (std::size_t i = add + 1, from = add + 1; i <= t.size(); ++i) {
        if (i == t.size() || (t[i].depth == 0 && t[i].value == ",")) {
          RewriteColumn(t, from, i, out);
          from = i + 1;
        }
      }
      for (std::size_t i = add + 1; i <= t.size(); ++i) {
        if (i == t.size() || (t[i].depth == 0 && t[i].value == ",")) {
          result += head + " ADD COLUMN" + def + ";";
          // SQLite gives the existing rows the default; SQL Server gives them
          // NULL unless the column is NOT NULL or WITH VALUES is asked for.
          if (has_default && !not_null && !with_values && def_begin < i) {
            result += "UPDATE " + out[add - 1] + " SET " + out[def_begin] + " = NULL;";
          }
          def.clear();
          def_begin = i + 1;
          has_default = not_null = with_values = false;
          continue;
        }
        if (t[i].depth == 0 && IsWord(t[i], "default")) has_default = true;
        if (t[i].depth == 0 && IsWord(t[i], "not") && i + 1 < t.size() && IsWord(t[i + 1], "null")) not_null = true;
        if (t[i].depth == 0 && IsWord(t[i], "with") && i + 1 < t.size() && IsWord(t[i + 1], "values")) {
          with_values = true;
          ++i;  // SQLite has no WITH VALUES: it always fills the existing rows
          continue;
        }
        if (!out[i].empty()) def += " " + out[i];
      }
      return result;
    }
  }
  // join with the original spacing
  std::string result;
  std::size_t prev_end = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    std::string gap(text.substr(prev_end, t[i].begin - prev_end));
    // comments are not carried over
    if (gap.find("--") != std::string::npos || gap.find("/*") != std::string::npos) gap = " ";
    result += gap;
    result += out[i];
    prev_end = t[i].end;
  }
  if (!limit.empty()) result += " LIMIT " + limit;
  return result;
}

std::string SqliteIndexName(std::string_view table, std::string_view index) {
  return std::string(table) + "." + std::string(index);
}

int CountParams(std::string_view statement) {
  int n = 0;
  for (const Token& t : Lex(statement)) n += t.kind == Token::Kind::Param;
  return n;
}

std::string SubstituteVariables(std::string_view text, const ServerVariables& vars) {
  std::vector<Token> t = Lex(text);
  std::string result;
  std::size_t prev = 0;
  for (const Token& k : t) {
    if (k.kind != Token::Kind::Variable) continue;
    const auto batch = vars.batch.find(k.value);
    const std::string* rep = k.value == "@@trancount" ? &vars.trancount
                             : k.value == "@@identity" ? &vars.identity
                             : k.value == "@@fetch_status" ? &vars.fetch_status
                             : k.value == "@@rowcount" ? &vars.rowcount
                             : batch != vars.batch.end() ? &batch->second
                                                         : nullptr;
    if (rep == nullptr) continue;
    result += text.substr(prev, k.begin - prev);
    result += *rep;
    prev = k.end;
  }
  result += text.substr(prev);
  return result;
}

}  // namespace standin
