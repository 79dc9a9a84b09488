// The parts of a Session that concern a batch as a whole: compiling it before
// any of it runs, its variables and the text it runs through sp_executesql,
// the SET options, and the triggers that give each table's columns their
// types.
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "tests/standin/ServerErrors.h"
#include "tests/standin/Session.h"
#include "tests/standin/Text.h"
#include "tests/standin/Translate.h"
#include "tests/standin/Types.h"
#include "tests/standin/Wide.h"

namespace standin {
namespace {

Diagnostic UndeclaredVariable(const std::string& name) {
  return ServerError("42000", 137, "Must declare the scalar variable \"" + name + "\".");
}

// Table hints other than READCOMMITTEDLOCK (which asks for how the stand-in
// reads) change locking in ways it does not imitate.
std::optional<Diagnostic> CheckTableHints(const std::string& text) {
  static const char* const kHints[] = {"nolock", "readuncommitted", "readcommitted", "repeatableread", "serializable",
                                       "holdlock", "updlock", "xlock", "tablock", "tablockx", "paglock", "rowlock",
                                       "readpast", "nowait", "snapshot", "forceseek", "forcescan", "index"};
  const std::vector<Token> t = Lex(text);
  for (std::size_t i = 0; i + 2 < t.size(); ++i) {
    if (t[i].kind != Token::Kind::Word || t[i].value != "with" || t[i + 1].value != "(") continue;
    for (const char* hint : kHints) {
      if (t[i + 2].kind == Token::Kind::Word && t[i + 2].value == hint)
        return DriverError("HY000", "table hint not imitated by the stand-in: " + t[i + 2].text);
    }
  }
  return std::nullopt;
}

}  // namespace

// SQL Server compiles a whole batch before it runs any of it: a syntax error
// anywhere, a column that the tables (as they are when the batch starts) do
// not have, or a variable not declared before its use fails the batch with
// nothing run. A table that does not exist yet is resolved when its statement
// runs (deferred name resolution), so such statements are not checked here,
// nor the columns of data-definition statements, which resolve them when they
// run.
// Statements a rule answers are not compiled: the rule stands in for them. A
// declaration that a rule answers still declares its variables, as the batch's
// compilation has seen it before anything runs.
std::optional<Outcome> Session::Compile(const std::vector<std::string>& statements) {
  const std::vector<bool> ruled = state_.rules->WouldAnswer(statements, number_);
  std::vector<std::string> declared;
  for (std::size_t i = 0; i < statements.size(); ++i) {
    if (ruled[i]) {
      const Statement st = Classify(statements[i]);
      if (st.kind == Statement::Kind::DeclareVariable)
        for (const auto& v : st.variables) declared.push_back(v.name);
      continue;
    }
    // a schema-only scenario takes data definitions as they come
    if (state_.scenario.schema_only && !in_setup_ && Classify(statements[i]).definition) continue;
    if (std::optional<Diagnostic> d = CompileStatement(statements[i], declared)) return Failed(*d);
  }
  return std::nullopt;
}

std::optional<Diagnostic> Session::CompileStatement(const std::string& text, std::vector<std::string>& declared) {
  const Statement st = Classify(text);
  auto is_declared = [&](const std::string& name) {
    return std::find(declared.begin(), declared.end(), name) != declared.end();
  };
  // Variables: each must be declared before it is used.
  auto check_variables = [&](const std::string& part) -> std::optional<Diagnostic> {
    for (const Token& k : Lex(part)) {
      if (k.kind == Token::Kind::Variable && k.value.rfind("@@", 0) != 0 && !is_declared(k.value)) {
        return UndeclaredVariable(k.text);
      }
    }
    return std::nullopt;
  };
  // An expression or statement as SQLite compiles it: only the syntax and the
  // columns of tables that exist count here.
  auto prepare = [&](const std::string& tsql) -> std::optional<Diagnostic> {
    const std::string sql = Translate(tsql);
    sqlite3_stmt* s = nullptr;
    const int rc = sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &s, nullptr);
    sqlite3_finalize(s);
    if (rc == SQLITE_OK) return std::nullopt;
    const std::string message = sqlite3_errmsg(db_);
    // Data-definition statements resolve their columns when they run (a
    // CREATE INDEX on a column the batch adds before it works).
    const bool column = message.rfind("no such column", 0) == 0 || message.find("has no column named") != std::string::npos;
    const bool compile = message.find("syntax error") != std::string::npos || message == "incomplete input" ||
                         (column && !Classify(tsql).definition);
    if (!compile) return std::nullopt;
    return FromSqlite(sqlite3_extended_errcode(db_), message, tsql);
  };
  switch (st.kind) {
    case Statement::Kind::DeclareVariable:
      for (const auto& v : st.variables) {
        if (is_declared(v.name)) {
          return ServerError("42000", 134, "The variable name '" + v.name +
                                               "' has already been declared. Variable names must be unique within "
                                               "a query batch or stored procedure.");
        }
        if (!v.init.empty()) {
          if (auto d = check_variables(v.init)) return d;
          if (auto d = prepare("select " + v.init)) return d;
        }
        declared.push_back(v.name);
      }
      return std::nullopt;
    case Statement::Kind::SetVariable:
      if (!is_declared(st.name)) return UndeclaredVariable(st.name);
      if (auto d = check_variables(st.select)) return d;
      return prepare("select " + st.select);
    case Statement::Kind::ExecuteText:
      if (!is_declared(st.name)) return UndeclaredVariable(st.name);
      return std::nullopt;
    case Statement::Kind::AppLock:
      if (!st.name.empty() && !is_declared(st.name)) return UndeclaredVariable(st.name);
      for (const auto& argument : st.arguments) {
        if (argument.variable && !is_declared(argument.value)) return UndeclaredVariable(argument.value);
      }
      return std::nullopt;
    case Statement::Kind::IfColumn:
      for (const std::string& inner : SplitBatch(st.select)) {
        if (auto d = CompileStatement(inner, declared)) return d;
      }
      return std::nullopt;
    case Statement::Kind::DeclareCursor:
      if (auto d = check_variables(st.select)) return d;
      return prepare(st.select);
    case Statement::Kind::Sql:
      if (auto d = check_variables(text)) return d;
      if (auto d = CheckTableHints(text)) return d;
      if (auto d = CheckPlusOperands(text)) return d;
      return prepare(text);
    default:
      return std::nullopt;
  }
}

// SQL Server refuses + of a text, ntext or image value (402) when it compiles
// the statement. The operands the stand-in can type: literals and the columns
// of the tables the statement names.
std::optional<Diagnostic> Session::CheckPlusOperands(const std::string& text) {
  const std::vector<Token> t = Lex(text);
  std::vector<std::pair<std::string, std::string>> columns;  // lower-case name, lower-case base type
  for (std::size_t i = 0; i + 1 < t.size(); ++i) {
    if (t[i].kind != Token::Kind::Word) continue;
    const std::string& w = t[i].value;
    if (w != "from" && w != "join" && w != "update" && w != "into") continue;
    std::size_t n = i + 1;
    if (n + 2 < t.size() && t[n + 1].value == ".") n += 2;  // dbo.T
    if (t[n].kind != Token::Kind::Word && t[n].kind != Token::Kind::Name) continue;
    const std::optional<std::string> table = TableName(t[n].kind == Token::Kind::Name ? t[n].value : t[n].text);
    if (!table) continue;
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db_, "select name, type from pragma_table_info(?)", -1, &s, nullptr);
    sqlite3_bind_text(s, 1, table->c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(s) == SQLITE_ROW) {
      columns.emplace_back(Lower(reinterpret_cast<const char*>(sqlite3_column_text(s, 0))),
                           ParseColumnType(reinterpret_cast<const char*>(sqlite3_column_text(s, 1))).name);
    }
    sqlite3_finalize(s);
  }
  auto type_of = [&](const Token& k, bool call) -> std::string {
    if (k.kind == Token::Kind::String) return k.text[0] == 'N' || k.text[0] == 'n' ? "nvarchar" : "varchar";
    if (k.kind == Token::Kind::Number) return k.text.find('.') == std::string::npos ? "int" : "numeric";
    if ((k.kind == Token::Kind::Word || k.kind == Token::Kind::Name) && !call) {
      const std::string name = Lower(k.kind == Token::Kind::Name ? k.value : k.text);
      for (const auto& [column, type] : columns) {
        if (column == name) return type;
      }
    }
    return {};
  };
  auto is_blob_type = [](const std::string& type) { return type == "text" || type == "ntext" || type == "image"; };
  for (std::size_t i = 1; i + 1 < t.size(); ++i) {
    if (t[i].kind != Token::Kind::Punct || t[i].value != "+") continue;
    const Token& l = t[i - 1];
    const Token& r = t[i + 1];
    const bool r_call = i + 2 < t.size() && t[i + 2].value == "(";
    const std::string left = type_of(l, false), right = type_of(r, r_call);
    if (!is_blob_type(left) && !is_blob_type(right)) continue;
    return ServerError("42000", 402, "The data types " + (left.empty() ? std::string("varchar") : left) + " and " +
                                         (right.empty() ? std::string("varchar") : right) +
                                         " are incompatible in the add operator.");
  }
  return std::nullopt;
}

// DECLARE, SET @v = ... and EXEC sp_executesql @v. A value assigned to a
// variable takes the variable's type: a character variable keeps as many
// characters as it holds (SQL Server truncates an assignment to a variable
// without an error), a number variable converts a text (245 when it is none).
Outcome Session::RunVariableStatement(const Statement& st, const std::vector<Value>& params) {
  auto assign = [&](const std::string& name, const std::string& expression) -> std::optional<Outcome> {
    auto it = variables_.find(name);
    if (it == variables_.end()) return Failed(UndeclaredVariable(name));
    Outcome q = Query("select " + expression, Translate("select " + expression), params, true);
    if (q.kind == Outcome::Kind::Error) return q;
    Value v = q.rows.rows.empty() || q.rows.rows[0].empty() ? Value::Null() : q.rows.rows[0][0];
    const ColumnType type = ParseColumnType(it->second.type);
    if (v.kind != Value::Kind::Null) {
      if (type.kind == ColumnType::Kind::Char || type.kind == ColumnType::Kind::NChar) {
        v = Value::Text(v.AsText());
        if (type.size > 0) {
          // keep the first `size` characters
          std::size_t at = 0;
          long count = 0;
          while (at < v.s.size() && count < type.size) {
            ++at;
            while (at < v.s.size() && (static_cast<unsigned char>(v.s[at]) & 0xC0) == 0x80) ++at;
            ++count;
          }
          v.s.resize(at);
        }
      } else if (type.kind == ColumnType::Kind::Int || type.kind == ColumnType::Kind::Bit) {
        if (v.kind == Value::Kind::Text) {
          const std::string t = v.s;
          const std::size_t b = t.find_first_not_of(' ');
          const std::string trimmed = b == std::string::npos ? "" : t.substr(b, t.find_last_not_of(' ') - b + 1);
          char* end = nullptr;
          const long long n = std::strtoll(trimmed.c_str(), &end, 10);
          if (!trimmed.empty() && (end == nullptr || *end != '\0')) {
            return Failed(ServerError("22018", 245, "Conversion failed when converting the varchar value '" + t +
                                                        "' to data type " + type.name + "."));
          }
          v = Value::Int(n);
        } else if (v.kind == Value::Kind::Real) {
          v = Value::Int(static_cast<long long>(v.d));
        }
        if (type.kind == ColumnType::Kind::Bit && v.kind == Value::Kind::Int) v.i = v.i != 0;
      }
    }
    it->second.value = v;
    return std::nullopt;
  };
  Outcome o;
  switch (st.kind) {
    case Statement::Kind::DeclareVariable:
      for (const auto& v : st.variables) {
        if (variables_.count(v.name)) {
          return Failed(ServerError("42000", 134, "The variable name '" + v.name +
                                                      "' has already been declared. Variable names must be unique "
                                                      "within a query batch or stored procedure."));
        }
        variables_[v.name] = {v.type, Value::Null()};
        if (!v.init.empty()) {
          if (auto failed = assign(v.name, v.init)) return *failed;
        }
      }
      return o;
    case Statement::Kind::SetVariable:
      if (auto failed = assign(st.name, st.select)) return *failed;
      return o;
    case Statement::Kind::ExecuteText: {
      auto it = variables_.find(st.name);
      if (it == variables_.end()) return Failed(UndeclaredVariable(st.name));
      if (it->second.value.kind == Value::Kind::Null) return o;  // EXEC of NULL runs nothing
      return RunNestedBatch(it->second.value.AsText());
    }
    default:
      return o;
  }
}

// sp_executesql: the text is a batch of its own, compiled when it runs, with
// its own variables; the caller's batch sees the outcome of its last
// statement, or its first error.
Outcome Session::RunNestedBatch(const std::string& text) {
  std::map<std::string, BatchVariable> outer;
  outer.swap(variables_);
  const std::vector<std::string> statements = SplitBatch(text);
  Outcome last;
  if (std::optional<Outcome> failed = Compile(statements)) {
    last = *failed;
  } else {
    std::size_t at = 0;
    for (const std::string& s : statements) {
      last = RunStatement(s, {}, &at, true);
      SyncColumnTriggers();
      if (last.kind == Outcome::Kind::Error) break;
    }
  }
  variables_.swap(outer);
  return last;
}

// The SET options whose value is how the stand-in always behaves are
// accepted; any other fails, so that no statement is taken as done when the
// stand-in does not do it.
Outcome Session::RunSetOption(const std::string& text) {
  std::string words;
  for (const Token& k : Lex(text)) {
    // Appended piece by piece: GCC 12 warns (-Wrestrict) about the literal
    // plus temporary form at -O3.
    if (!words.empty()) words += ' ';
    words += Lower(k.text);
  }
  static const char* const kept[] = {
      "set ansi_nulls on",          "set ansi_padding on",     "set ansi_warnings on",
      "set quoted_identifier on",   "set concat_null_yields_null on", "set xact_abort off",
      "set implicit_transactions off", "set nocount off",       "set transaction isolation level read committed"};
  for (const char* k : kept) {
    if (words == k) return Outcome{};
  }
  // SET LOCK_TIMEOUT n: how long the session's statements wait for a lock
  // (milliseconds; 0 not at all, -1 for ever), from now on (LockWaits.cpp).
  const std::vector<Token> t = Lex(text);
  if (t.size() >= 3 && t.size() <= 4 && Lower(t[1].text) == "lock_timeout" &&
      t.back().kind == Token::Kind::Number && t.back().text.find_first_not_of("0123456789") == std::string::npos &&
      (t.size() == 3 || t[2].text == "-")) {
    const long long n = std::strtoll(t.back().text.c_str(), nullptr, 10);
    if (t.size() == 3 || n == 1) {
      lock_timeout_ = t.size() == 3 ? n : -1;
      return Outcome{};
    }
  }
  return Failed(DriverError("HY000", "SET option not imitated by the stand-in: " + text));
}

// Before ALTER TABLE t ...: drops t's column triggers (SyncColumnTriggers
// makes them again after the statement).
void Session::DropColumnTriggersFor(const std::string& statement) {
  const std::vector<Token> t = Lex(statement);
  if (t.size() < 3 || t[0].value != "alter" || t[1].value != "table") return;
  std::size_t n = 2;
  if (n + 2 < t.size() && t[n + 1].value == ".") n += 2;  // dbo.t
  const std::optional<std::string> table = TableName(t[n].kind == Token::Kind::Name ? t[n].value : t[n].text);
  if (!table) return;
  std::vector<std::string> names;
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db_,
                     "select name from main.sqlite_master where type = 'trigger' and tbl_name = ? and name like "
                     "'standin\\_%' escape '\\'",
                     -1, &s, nullptr);
  sqlite3_bind_text(s, 1, table->c_str(), -1, SQLITE_TRANSIENT);
  while (sqlite3_step(s) == SQLITE_ROW) names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
  sqlite3_finalize(s);
  for (const std::string& name : names) {
    std::string q = "DROP TRIGGER \"";
    for (char c : name) { q += c; if (c == '"') q += '"'; }
    Exec((q + "\"").c_str());
  }
}

// The triggers that check and convert the values of each table's columns,
// made again for every table whose columns changed since they were made.
void Session::SyncColumnTriggers() {
  auto schema_version = [this]() {
    sqlite3_stmt* s = nullptr;
    int v = -1;
    if (sqlite3_prepare_v2(db_, "PRAGMA schema_version", -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW) {
      v = sqlite3_column_int(s, 0);
    }
    sqlite3_finalize(s);
    return v;
  };
  const int version = schema_version();
  if (version == schema_version_) return;
  auto strings = [this](const std::string& sql, const std::string& bind) {
    std::vector<std::string> out;
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) return out;
    if (!bind.empty()) sqlite3_bind_text(s, 1, bind.c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(s) == SQLITE_ROW) {
      const unsigned char* t = sqlite3_column_text(s, 0);
      out.emplace_back(t ? reinterpret_cast<const char*>(t) : "");
    }
    sqlite3_finalize(s);
    return out;
  };
  bool ok = true;
  const std::vector<std::string> tables =
      strings("select name from main.sqlite_master where type = 'table' and name not like 'sqlite\\_%' escape '\\'", "");
  for (const std::string& table : tables) {
    std::vector<std::pair<std::string, std::string>> columns;
    {
      sqlite3_stmt* s = nullptr;
      sqlite3_prepare_v2(db_, "select name, type from pragma_table_info(?)", -1, &s, nullptr);
      sqlite3_bind_text(s, 1, table.c_str(), -1, SQLITE_TRANSIENT);
      while (sqlite3_step(s) == SQLITE_ROW) {
        columns.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)),
                             reinterpret_cast<const char*>(sqlite3_column_text(s, 1)));
      }
      sqlite3_finalize(s);
    }
    std::vector<std::string> wanted = ColumnTriggers(table, columns, CollationCodePage(state_.scenario.collation));
    std::vector<std::string> have = strings(
        "select sql from main.sqlite_master where type = 'trigger' and tbl_name = ? and name like 'standin\\_%' "
        "escape '\\'", table);
    std::sort(wanted.begin(), wanted.end());
    std::sort(have.begin(), have.end());
    if (wanted == have) continue;
    for (const std::string& name : strings("select name from main.sqlite_master where type = 'trigger' and tbl_name = ? "
                                           "and name like 'standin\\_%' escape '\\'", table)) {
      std::string q = "DROP TRIGGER \"";
      for (char c : name) { q += c; if (c == '"') q += '"'; }
      ok = Exec((q + "\"").c_str()) && ok;
    }
    for (const std::string& sql : wanted) ok = Exec(sql.c_str()) && ok;
  }
  if (ok) schema_version_ = schema_version();
}

}  // namespace standin
