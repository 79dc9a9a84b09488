// The Session's side of the constraint catalogue: what CREATE TABLE, ALTER
// TABLE ... ADD and DROP TABLE declare or remove, ADD and DROP CONSTRAINT,
// ALTER COLUMN with SQL Server's refusals, sp_rename of tables, columns and
// indexes, IF [NOT] EXISTS (select ...), OBJECT_ID, and the errors of key and
// foreign-key violations under the constraint's own name.
#include <sqlite3.h>

#include <algorithm>
#include <cctype>

#include "tests/standin/Constraints.h"
#include "tests/standin/ServerErrors.h"
#include "tests/standin/Session.h"
#include "tests/standin/Text.h"
#include "tests/standin/Translate.h"

namespace standin {
namespace {

Outcome Failure(Diagnostic first, std::vector<Diagnostic> more = {}) {
  Outcome o;
  o.kind = Outcome::Kind::Error;
  o.error = std::move(first);
  o.more = std::move(more);
  return o;
}

Diagnostic CouldNotCreate() {
  return ServerError("42000", 1750, "Could not create constraint or index. See previous errors.");
}
Diagnostic StatementTerminated() { return ServerError("01000", 3621, "The statement has been terminated."); }
Diagnostic Truncated() { return ServerError("22001", 8152, "String or binary data would be truncated."); }

bool SameSet(std::vector<std::string> a, std::vector<std::string> b) {
  if (a.size() != b.size()) return false;
  for (auto& s : a) s = Lower(s);
  for (auto& s : b) s = Lower(s);
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  return a == b;
}

bool Contains(const std::vector<std::string>& v, const std::string& name) {
  return std::any_of(v.begin(), v.end(), [&](const std::string& s) { return SameName(s, name); });
}

// DROP TABLE [dbo.]x: the table's name.
std::optional<std::string> DroppedTable(const std::string& tsql) {
  std::vector<Token> t = Lex(tsql);
  if (t.size() < 3 || t[0].value != "drop" || t[1].value != "table") return std::nullopt;
  std::size_t p = 2;
  if (p + 2 < t.size() && t[p + 1].value == ".") p += 2;
  if (p + 1 != t.size()) return std::nullopt;
  return t[p].kind == Token::Kind::Name ? t[p].value : t[p].text;
}

bool DeclaresColumns(const std::string& tsql) {
  std::vector<Token> t = Lex(tsql);
  if (t.size() < 4 || t[1].value != "table") return false;
  if (t[0].value == "create") return true;
  if (t[0].value != "alter") return false;
  std::size_t p = 3;
  if (p < t.size() && t[p].value == ".") p += 2;
  return p < t.size() && t[p].value == "add";
}

// OBJECT_ID(name [, type]): a table's or view's row in sqlite_master, or a
// constraint's id in the catalogue; NULL otherwise. The name may carry dbo.
// and brackets.
void ObjectIdFunction(sqlite3_context* context, int argc, sqlite3_value** argv) {
  if (argc < 1 || sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    sqlite3_result_null(context);
    return;
  }
  std::string name = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  std::vector<Token> t = Lex(name);
  if (!t.empty()) {
    const Token& last = t.back();
    name = last.kind == Token::Kind::Name ? last.value : last.text;
  }
  sqlite3* db = sqlite3_context_db_handle(context);
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db,
                     "select rowid from main.sqlite_master where type in ('table', 'view') and name = ?1 collate "
                     "nocase union all select 1000000 + id from main.\"standin$constraints\" where name = ?1",
                     -1, &s, nullptr);
  sqlite3_bind_text(s, 1, name.c_str(), -1, SQLITE_TRANSIENT);
  if (sqlite3_step(s) == SQLITE_ROW) sqlite3_result_int64(context, sqlite3_column_int64(s, 0));
  else sqlite3_result_null(context);
  sqlite3_finalize(s);
}

}  // namespace

void Session::RegisterFunctions() {
  sqlite3_create_function(db_, "object_id", -1, SQLITE_UTF8, nullptr, ObjectIdFunction, nullptr, nullptr);
}

std::optional<std::string> Session::IndexName(const std::string& table, const std::string& index) const {
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db_, "select name from sqlite_master where type = 'index' and name = ? collate nocase", -1, &s,
                     nullptr);
  const std::string wanted = SqliteIndexName(table, index);
  sqlite3_bind_text(s, 1, wanted.c_str(), -1, SQLITE_TRANSIENT);
  std::optional<std::string> real;
  if (sqlite3_step(s) == SQLITE_ROW) real = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
  sqlite3_finalize(s);
  return real;
}

// The indexes of a table with their columns (SQLite's own indexes for keys included).
std::vector<Session::IndexInfo> Session::IndexesOf(const std::string& table) const {
  std::vector<IndexInfo> out;
  sqlite3_stmt* s = nullptr;
  const std::string sql = "select il.name, il.\"unique\", il.origin from pragma_index_list(" + SqlLiteral(table) + ") il";
  sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr);
  while (sqlite3_step(s) == SQLITE_ROW) {
    IndexInfo i;
    i.name = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    i.unique = sqlite3_column_int(s, 1) != 0;
    i.own = std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, 2))) == "c";
    out.push_back(i);
  }
  sqlite3_finalize(s);
  for (IndexInfo& i : out) {
    const std::string cols = "select name from pragma_index_info(" + SqlLiteral(i.name) + ") order by seqno";
    sqlite3_prepare_v2(db_, cols.c_str(), -1, &s, nullptr);
    while (sqlite3_step(s) == SQLITE_ROW) {
      const unsigned char* n = sqlite3_column_text(s, 0);
      if (n) i.columns.push_back(reinterpret_cast<const char*>(n));
    }
    sqlite3_finalize(s);
  }
  // An INTEGER PRIMARY KEY (the identity) is the table's rowid, not an index.
  std::vector<std::string> others;
  if (std::optional<std::string> id = IdentityColumn(table, &others)) out.push_back({"", {*id}, true, false});
  return out;
}

std::optional<Outcome> Session::BeforeDefinition(const std::string& tsql) {
  const std::optional<std::string> dropped = DroppedTable(tsql);
  if (!dropped) return std::nullopt;
  const std::optional<std::string> table = TableName(*dropped);
  if (!table) return std::nullopt;
  for (const Constraint& c : LoadConstraints(db_)) {
    if (c.kind == "F" && SameName(c.ref_table, *table) && !SameName(c.table, *table)) {
      return Failure(ServerError("42000", 3726, "Could not drop object '" + *dropped +
                                                    "' because it is referenced by a FOREIGN KEY constraint."));
    }
  }
  return std::nullopt;
}

bool Session::CataloguedDefinition(const std::string& tsql) const {
  return DroppedTable(tsql).has_value() || DeclaresColumns(tsql);
}

Outcome Session::FinishDefinition(const std::string& tsql, Outcome ran) {
  auto done = [&](Outcome o) {
    if (o.kind == Outcome::Kind::Error) Exec("ROLLBACK TO standin_definition");
    Exec("RELEASE standin_definition");
    return o;
  };
  if (ran.kind == Outcome::Kind::Error) {
    if (ran.error.message.find("Cannot add a column with non-constant default") == std::string::npos) return done(ran);
    Exec("ROLLBACK TO standin_definition");
    if (std::optional<Outcome> failed = AddColumnsOneByOne(tsql)) return done(*failed);
    ran = Outcome{};
  }
  if (const std::optional<std::string> dropped = DroppedTable(tsql)) {
    for (const Constraint& c : LoadConstraints(db_)) {
      if (!SameName(c.table, *dropped)) continue;
      if (c.kind == "F") {
        for (const std::string& drop : DropForeignKeyTriggers(c)) Exec(drop.c_str());
      }
      DeleteConstraint(db_, c.id);
    }
    return done(ran);
  }
  std::string declared_table;
  const bool create = Lex(tsql)[0].value == "create";
  for (Constraint c : DeclaredConstraints(tsql, &declared_table)) {
    const std::optional<std::string> table = TableName(declared_table);
    if (!table) break;
    c.table = *table;
    // A column's own default is already SQLite's default of the column.
    if (std::optional<Outcome> refused = RegisterConstraint(c, !create, false)) return done(*refused);
  }
  return done(ran);
}

// SQLite adds a column with a default that is not a constant (getdate()) only
// without it: the column is added plain, the rows that SQL Server fills (all,
// for a NOT NULL column or WITH VALUES) get the default, and the schema then
// gets the column's full definition.
std::optional<Outcome> Session::AddColumnsOneByOne(const std::string& tsql) {
  const std::string sqlite_text = Translate(tsql);
  std::vector<Token> original = Lex(tsql);
  const bool with_values = std::any_of(original.begin(), original.end(), [](const Token& k) {
    return k.kind == Token::Kind::Word && k.value == "values";
  });
  std::size_t from = 0;
  while (from < sqlite_text.size()) {
    std::size_t semi = sqlite_text.find(';', from);
    if (semi == std::string::npos) semi = sqlite_text.size();
    const std::string piece = sqlite_text.substr(from, semi - from);
    from = semi + 1;
    if (piece.find_first_not_of(" \t\r\n") == std::string::npos) continue;
    if (Exec(piece.c_str())) continue;
    const std::string message = sqlite3_errmsg(db_);
    if (message.find("non-constant default") == std::string::npos) {
      return Failure(FromSqlite(sqlite3_extended_errcode(db_), message, tsql));
    }
    // ALTER TABLE "t" ADD COLUMN <definition>
    const std::size_t at = piece.find(" ADD COLUMN");
    std::vector<Token> head = Lex(piece.substr(0, at));
    if (at == std::string::npos || head.size() < 3) return Failure(DriverError("HY000", "SQLite: " + message));
    const std::string table_sql = head[2].kind == Token::Kind::Name ? head[2].value : head[2].text;
    const std::string definition = piece.substr(at + 11);
    const std::string shell = "CREATE TABLE x (" + definition + ")";
    std::vector<Token> def = Lex(definition);
    if (def.empty()) return Failure(DriverError("HY000", "SQLite: " + message));
    const std::string column = def[0].kind == Token::Kind::Name ? def[0].value : def[0].text;
    ColumnEdit bare;
    bare.not_null = false;
    bare.change_default = true;
    std::optional<std::string> plain = EditColumnDefinition(shell, column, bare);
    // the whole definition and its default, read back from the shell
    ColumnEdit keep;
    std::optional<std::string> full = EditColumnDefinition(shell, column, keep);
    if (!plain || !full) return Failure(DriverError("HY000", "SQLite: " + message));
    const std::string plain_def = plain->substr(16, plain->size() - 17);
    const std::string add = "ALTER TABLE " + QuoteName(table_sql) + " ADD COLUMN " + plain_def;
    if (!Exec(add.c_str())) return Failure(FromSqlite(sqlite3_extended_errcode(db_), sqlite3_errmsg(db_), tsql));
    const std::size_t d = full->rfind(" DEFAULT ");
    const bool not_null = full->find(" NOT NULL") != std::string::npos;
    if (d != std::string::npos && (not_null || with_values)) {
      const std::string expression = full->substr(d + 9, full->size() - 1 - (d + 9));
      const std::string fill = "UPDATE " + QuoteName(table_sql) + " SET " + QuoteName(column) + " = " + expression;
      if (!Exec(fill.c_str())) return Failure(FromSqlite(sqlite3_extended_errcode(db_), sqlite3_errmsg(db_), tsql));
    }
    const std::optional<std::string> real = TableName(table_sql);
    std::string create_sql, error;
    if (real) create_sql = TableSql(*real);
    const std::string full_def = full->substr(16, full->size() - 17);
    ColumnEdit all;
    all.not_null = not_null;
    all.change_default = true;
    if (d != std::string::npos) all.default_sql = full->substr(d + 9, full->size() - 1 - (d + 9));
    std::optional<std::string> edited = real ? EditColumnDefinition(create_sql, column, all) : std::nullopt;
    if (!edited || !RewriteTableSql(db_, *real, *edited, &error)) {
      return Failure(DriverError("HY000", "SQLite: cannot give column " + column + " its definition " + full_def));
    }
  }
  return std::nullopt;
}

std::string Session::TableSql(const std::string& table) const {
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db_, "select sql from sqlite_master where type = 'table' and name = ?", -1, &s, nullptr);
  sqlite3_bind_text(s, 1, table.c_str(), -1, SQLITE_TRANSIENT);
  std::string sql;
  if (sqlite3_step(s) == SQLITE_ROW) sql = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
  sqlite3_finalize(s);
  return sql;
}

bool Session::EditColumn(const std::string& table, const std::string& column, const ColumnEdit& edit,
                         std::string* error) {
  std::optional<std::string> sql = EditColumnDefinition(TableSql(table), column, edit);
  if (!sql) {
    *error = "no definition of column " + column + " in table " + table;
    return false;
  }
  return RewriteTableSql(db_, table, *sql, error);
}

// Checks a constraint as SQL Server does when it is created and keeps it.
// `existing_rows`: the table may hold rows, which are checked; `set_default`:
// a default becomes SQLite's default of the column (ADD CONSTRAINT).
std::optional<Outcome> Session::RegisterConstraint(Constraint c, bool existing_rows, bool set_default) {
  const std::vector<Constraint> all = LoadConstraints(db_);
  if (c.name.empty()) {
    c.name = GeneratedName(c);
  } else if (TableName(c.name) || FindConstraint(db_, c.name)) {
    return Failure(ObjectExists(c.name), {CouldNotCreate()});
  }
  auto of_table = [&](const char* kind) {
    std::vector<Constraint> out;
    for (const Constraint& k : all) {
      if (k.kind == kind && SameName(k.table, c.table)) out.push_back(k);
    }
    return out;
  };
  auto sqlite_failure = [&](const std::string& what) {
    return Failure(FromSqlite(sqlite3_extended_errcode(db_), sqlite3_errmsg(db_), what));
  };
  if (c.kind == "PK" && !of_table("PK").empty()) {
    return Failure(ServerError("42000", 1779, "Table '" + c.table + "' already has a primary key defined on it."),
                   {CouldNotCreate()});
  }
  if (c.kind == "D") {
    for (const Constraint& d : of_table("D")) {
      if (!d.columns.empty() && !c.columns.empty() && SameName(d.columns[0], c.columns[0])) {
        return Failure(ServerError("42000", 1781, "Column already has a DEFAULT bound to it."), {CouldNotCreate()});
      }
    }
  }
  if (c.kind == "F") {
    const std::optional<std::string> parent = TableName(c.ref_table);
    if (!parent) {
      return Failure(ServerError("42000", 1767, "Foreign key '" + c.name + "' references invalid table '" +
                                                    c.ref_table + "'."),
                     {CouldNotCreate()});
    }
    c.ref_table = *parent;
    if (c.ref_columns.empty()) {
      for (const Constraint& k : all) {
        if (k.kind == "PK" && SameName(k.table, *parent)) c.ref_columns = k.columns;
      }
    }
    const std::vector<std::string> parent_columns = ColumnsOf(*parent);
    for (const std::string& col : c.ref_columns) {
      if (!Contains(parent_columns, col)) {
        return Failure(ServerError("42000", 1770, "Foreign key '" + c.name + "' references invalid column '" + col +
                                                      "' in referenced table '" + c.ref_table + "'."),
                       {CouldNotCreate()});
      }
    }
    bool key = false;
    for (const Constraint& k : all) {
      key = key || ((k.kind == "PK" || k.kind == "UQ") && SameName(k.table, *parent) && SameSet(k.columns, c.ref_columns));
    }
    for (const IndexInfo& i : IndexesOf(*parent)) key = key || (i.unique && SameSet(i.columns, c.ref_columns));
    if (!key || c.ref_columns.empty()) {
      return Failure(ServerError("42000", 1776, "There are no primary or candidate keys in the referenced table '" +
                                                    c.ref_table + "' that match the referencing column list in the "
                                                    "foreign key '" + c.name + "'."),
                     {CouldNotCreate()});
    }
    if (existing_rows) {
      std::string where, match;
      for (std::size_t i = 0; i < c.columns.size() && i < c.ref_columns.size(); ++i) {
        where += (i ? " and " : "") + std::string("c.") + QuoteName(c.columns[i]) + " is not null";
        match += (i ? " and " : "") + std::string("p.") + QuoteName(c.ref_columns[i]) + " = c." + QuoteName(c.columns[i]);
      }
      const std::string orphans = "select count(*) from " + QuoteName(c.table) + " c where " + where +
                                  " and not exists (select 1 from " + QuoteName(*parent) + " p where " + match + ")";
      if (CountWhere(orphans) > 0) {
        return Failure(ServerError("23000", 547, "The ALTER TABLE statement conflicted with the FOREIGN KEY constraint \"" +
                                                     c.name + "\". The conflict occurred in database \"standin\", "
                                                     "table \"dbo." + c.ref_table + "\", column '" +
                                                     c.ref_columns[0] + "'."));
      }
    }
  }
  if ((c.kind == "PK" || c.kind == "UQ") && existing_rows) {
    if (c.kind == "PK") {
      for (const std::string& col : c.columns) {
        if (CountWhere("select count(*) from pragma_table_info(" + SqlLiteral(c.table) + ") where name = " + SqlLiteral(col) +
                       " collate nocase and \"notnull\" = 0 and pk = 0") > 0) {
          return Failure(ServerError("42000", 8111, "Cannot define PRIMARY KEY constraint on nullable column in table '" +
                                                        c.table + "'."),
                         {CouldNotCreate()});
        }
      }
    }
    std::string cols;
    for (const std::string& col : c.columns) cols += (cols.empty() ? "" : ", ") + QuoteName(col);
    const std::string index = "CREATE UNIQUE INDEX " + QuoteName(SqliteIndexName(c.table, c.name)) + " ON " +
                              QuoteName(c.table) + " (" + cols + ")";
    if (!Exec(index.c_str())) {
      if (std::string(sqlite3_errmsg(db_)).find("UNIQUE constraint failed") != std::string::npos) {
        return Failure(ServerError("23000", 1505, "The CREATE UNIQUE INDEX statement terminated because a duplicate "
                                                  "key was found for the object name 'dbo." + c.table +
                                                      "' and the index name '" + c.name + "'."),
                       {CouldNotCreate(), StatementTerminated()});
      }
      return sqlite_failure(index);
    }
  }
  if (c.kind == "D" && set_default && !c.columns.empty()) {
    ColumnEdit edit;
    edit.change_default = true;
    // The expression as SQLite takes it: a literal as it is (so the catalogue
    // shows it as SQL Server stores it, ((0)) or ('')), getdate() and the like
    // in parentheses.
    std::string inner = c.definition;
    for (;;) {
      const std::vector<Token> t = Lex(inner);
      if (t.size() < 2 || t.front().value != "(" || t.back().value != ")" || t.back().depth != 1) break;
      bool wraps = true;
      for (std::size_t k = 1; k + 1 < t.size(); ++k) wraps = wraps && t[k].depth >= 1;
      if (!wraps) break;
      inner = std::string(inner.substr(t[1].begin, t[t.size() - 2].end - t[1].begin));
    }
    const std::vector<Token> literal = Lex(inner);
    const bool plain = (literal.size() == 1 && (literal[0].kind == Token::Kind::Number ||
                                                literal[0].kind == Token::Kind::String)) ||
                       (literal.size() == 2 && (literal[0].value == "-" || literal[0].value == "+") &&
                        literal[1].kind == Token::Kind::Number);
    edit.default_sql = plain ? Translate("select " + inner).substr(7) : "(" + Translate("select " + inner).substr(7) + ")";
    std::string error;
    if (!EditColumn(c.table, c.columns[0], edit, &error)) return Failure(DriverError("HY000", "SQLite: " + error));
  }
  if (!InsertConstraint(db_, c)) return sqlite_failure("insert into the constraint catalogue");
  if (c.kind == "F") {
    for (const std::string& trigger : ForeignKeyTriggers(c)) {
      if (!Exec(trigger.c_str())) return sqlite_failure(trigger);
    }
  }
  return std::nullopt;
}

Outcome Session::AddConstraintTo(const Statement& st, const std::string& table) {
  const std::vector<std::string> columns = ColumnsOf(table);
  for (const auto& c : st.columns) {
    if (Contains(columns, c)) continue;
    if (st.constraint_type == "default") {
      return Failure(ServerError("42000", 1752, "Column '" + c + "' in table '" + st.name +
                                                    "' is invalid for creating a default constraint."),
                     {CouldNotCreate()});
    }
    return Failure(ServerError("42000", 1769, "Foreign key '" + st.constraint + "' references invalid column '" + c +
                                                  "' in referencing table '" + st.name + "'."),
                   {CouldNotCreate()});
  }
  Constraint c;
  c.name = st.constraint;
  c.table = table;
  c.kind = st.constraint_type == "default"       ? "D"
           : st.constraint_type == "primary key" ? "PK"
           : st.constraint_type == "unique"      ? "UQ"
           : st.constraint_type == "foreign key" ? "F"
                                                 : "C";
  c.columns = st.columns;
  c.ref_table = st.ref_table;
  c.ref_columns = st.ref_columns;
  if (c.kind == "D") c.definition = DefaultDefinition(st.select);
  Exec("SAVEPOINT standin_definition");
  std::optional<Outcome> refused = RegisterConstraint(c, true, true);
  if (refused) Exec("ROLLBACK TO standin_definition");
  Exec("RELEASE standin_definition");
  return refused ? *refused : Outcome{};
}

Outcome Session::DropConstraintFrom(const Statement& st, const std::string& table) {
  const std::optional<Constraint> c = FindConstraint(db_, st.constraint);
  if (!c || !SameName(c->table, table)) {
    return Failure(ServerError("42000", 3728, "'" + st.constraint + "' is not a constraint."),
                   {ServerError("42000", 3727, "Could not drop constraint. See previous errors.")});
  }
  if (c->kind == "PK" || c->kind == "UQ") {
    for (const Constraint& f : LoadConstraints(db_)) {
      if (f.kind == "F" && SameName(f.ref_table, table) && SameSet(f.ref_columns, c->columns)) {
        return Failure(ServerError("42000", 3725, "The constraint '" + c->name + "' is being referenced by table '" +
                                                      f.table + "', foreign key constraint '" + f.name + "'."),
                       {ServerError("42000", 3727, "Could not drop constraint. See previous errors.")});
      }
    }
  }
  Exec("SAVEPOINT standin_definition");
  bool ok = true;
  std::string error;
  if (c->kind == "D" && !c->columns.empty()) {
    ColumnEdit edit;
    edit.change_default = true;
    ok = EditColumn(table, c->columns[0], edit, &error);
  } else if (c->kind == "F") {
    for (const std::string& drop : DropForeignKeyTriggers(*c)) ok = ok && Exec(drop.c_str());
  } else if (c->kind == "PK" || c->kind == "UQ") {
    const std::string drop = "DROP INDEX IF EXISTS " + QuoteName(SqliteIndexName(table, c->name));
    ok = Exec(drop.c_str());
  }
  ok = ok && DeleteConstraint(db_, c->id);
  if (!ok && error.empty()) error = sqlite3_errmsg(db_);
  if (!ok) Exec("ROLLBACK TO standin_definition");
  Exec("RELEASE standin_definition");
  return ok ? Outcome{} : Failure(DriverError("HY000", "SQLite: " + error));
}

// ALTER TABLE t ALTER COLUMN c type [NULL | NOT NULL]: refused where an object
// depends on the column (5074 for each, then 4922), as SQL Server refuses it:
// a default when the data type changes, a primary or foreign key, and an index
// or unique key unless the column stays varchar, nvarchar or varbinary and
// grows. The new type and nullability are kept.
Outcome Session::AlterColumnOf(const Statement& st, const std::string& table) {
  const std::string& column = st.columns.front();
  sqlite3_stmt* s = nullptr;
  const std::string info = "select name, type from pragma_table_info(" + SqlLiteral(table) + ") where name = " +
                           SqlLiteral(column) + " collate nocase";
  sqlite3_prepare_v2(db_, info.c_str(), -1, &s, nullptr);
  std::optional<std::string> real, old_type;
  if (sqlite3_step(s) == SQLITE_ROW) {
    real = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    old_type = reinterpret_cast<const char*>(sqlite3_column_text(s, 1));
  }
  sqlite3_finalize(s);
  if (!real) {
    return Failure(ServerError("42000", 4924, "ALTER TABLE ALTER COLUMN failed because column '" + column +
                                                  "' does not exist in table '" + st.name + "'."));
  }
  const std::string new_type_sql = st.target.empty() ? *old_type : Translate(st.target);
  const TypeName from = ParseTypeName(*old_type);
  const TypeName to = ParseTypeName(new_type_sql);
  const bool type_changes = from.base != to.base;
  auto grows_variable = [&]() {
    const bool variable = from.base == "varchar" || from.base == "nvarchar" || from.base == "varbinary";
    const long old_size = from.size == -1 ? 1L << 30 : from.size;
    const long new_size = to.size == -1 ? 1L << 30 : to.size;
    return variable && !type_changes && new_size >= old_size;
  };
  std::vector<Diagnostic> dependents;
  auto depends = [&](const std::string& what, const std::string& name) {
    dependents.push_back(ServerError("42000", 5074, "The " + what + " '" + name + "' is dependent on column '" +
                                                        column + "'."));
  };
  for (const Constraint& c : LoadConstraints(db_)) {
    const bool own = SameName(c.table, table) && Contains(c.columns, column);
    const bool referenced = c.kind == "F" && SameName(c.ref_table, table) && Contains(c.ref_columns, column);
    if (!own && !referenced) continue;
    if (c.kind == "D" && type_changes) depends("object", c.name);
    if (c.kind == "PK" || c.kind == "F") depends("object", c.name);
    if (c.kind == "UQ" && !grows_variable()) depends("object", c.name);
  }
  for (const IndexInfo& i : IndexesOf(table)) {
    if (!i.own || !Contains(i.columns, column) || grows_variable()) continue;
    const std::string prefix = table + ".";
    const std::string shown = Lower(i.name).rfind(Lower(prefix), 0) == 0 ? i.name.substr(prefix.size()) : i.name;
    if (FindConstraint(db_, shown)) continue;  // the index of a key: the key is named above
    depends("index", shown);
  }
  if (!dependents.empty()) {
    Diagnostic first = dependents.front();
    dependents.erase(dependents.begin());
    dependents.push_back(ServerError("42000", 4922, "ALTER TABLE ALTER COLUMN " + column +
                                                        " failed because one or more objects access this column."));
    return Failure(first, dependents);
  }
  if (st.not_null &&
      CountWhere("select count(*) from " + QuoteName(table) + " where " + QuoteName(*real) + " is null") > 0) {
    return Failure(ServerError("23000", 515, "Cannot insert the value NULL into column '" + column + "', table '" +
                                                 "standin.dbo." + st.name +
                                                 "'; column does not allow nulls. UPDATE fails."),
                   {StatementTerminated()});
  }
  const bool sized = to.base == "char" || to.base == "varchar" || to.base == "nchar" || to.base == "nvarchar" ||
                     to.base == "binary" || to.base == "varbinary";
  if (sized && to.size != -1) {
    const long size = to.size == 0 ? 1 : to.size;
    if (CountWhere("select count(*) from " + QuoteName(table) + " where length(" + QuoteName(*real) + ") > " +
                   std::to_string(size)) > 0) {
      return Failure(Truncated(), {StatementTerminated()});
    }
  }
  ColumnEdit edit;
  edit.type = new_type_sql;
  edit.not_null = st.not_null;
  Exec("SAVEPOINT standin_definition");
  std::string error;
  const bool ok = EditColumn(table, *real, edit, &error);
  if (!ok) Exec("ROLLBACK TO standin_definition");
  Exec("RELEASE standin_definition");
  return ok ? Outcome{} : Failure(DriverError("HY000", "SQLite: " + error));
}

// sp_rename 'table', 'new'; sp_rename 'table.column', 'new', 'COLUMN';
// sp_rename 'table.index', 'new', 'INDEX'. SQL Server answers a rename with
// its caution message (success with information).
Outcome Session::RenameObject(const Statement& st) {
  const Diagnostic caution = ServerError(
      "01000", 15477, "Caution: Changing any part of an object name could break scripts and stored procedures.");
  auto not_found = [] {
    return Failure(ServerError("42000", 15248, "Either the parameter @objname is ambiguous or the claimed @objtype "
                                               "(" + std::string("object") + ") is wrong."));
  };
  auto taken = [&](const char* kind) {
    return Failure(ServerError("42000", 15335, "Error: The new name '" + st.target + "' is already in use as a " +
                                                   kind + " name and would cause a duplicate that is not permitted."));
  };
  auto sqlite_failure = [&](const std::string& what) {
    return Failure(FromSqlite(sqlite3_extended_errcode(db_), sqlite3_errmsg(db_), what));
  };
  const std::string objtype = Lower(st.constraint_type);
  Outcome o;
  o.infos.push_back(caution);
  if (objtype == "column" || objtype == "index") {
    const std::size_t dot = st.name.find('.');
    if (dot == std::string::npos) return not_found();
    const std::optional<std::string> table = TableName(st.name.substr(0, dot));
    const std::string part = st.name.substr(dot + 1);
    if (!table) return not_found();
    Exec("SAVEPOINT standin_definition");
    auto finish = [&](bool ok, const std::string& what) {
      if (!ok) {
        Outcome failed = sqlite_failure(what);
        Exec("ROLLBACK TO standin_definition");
        Exec("RELEASE standin_definition");
        return failed;
      }
      Exec("RELEASE standin_definition");
      return o;
    };
    if (objtype == "column") {
      const std::vector<std::string> columns = ColumnsOf(*table);
      auto it = std::find_if(columns.begin(), columns.end(), [&](const std::string& c) { return SameName(c, part); });
      if (it == columns.end()) {
        Exec("RELEASE standin_definition");
        return not_found();
      }
      if (Contains(columns, st.target)) {
        Exec("RELEASE standin_definition");
        return taken("COLUMN");
      }
      const std::string rename =
          "ALTER TABLE " + QuoteName(*table) + " RENAME COLUMN " + QuoteName(*it) + " TO " + QuoteName(st.target);
      const bool ok = Exec(rename.c_str()) && RenameColumnInCatalogue(db_, *table, *it, st.target);
      return finish(ok, rename);
    }
    const std::optional<std::string> index = IndexName(*table, part);
    if (!index) {
      Exec("RELEASE standin_definition");
      return not_found();
    }
    if (IndexName(*table, st.target)) {
      Exec("RELEASE standin_definition");
      return taken("INDEX");
    }
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db_, "select sql from sqlite_master where type = 'index' and name = ?", -1, &s, nullptr);
    sqlite3_bind_text(s, 1, index->c_str(), -1, SQLITE_TRANSIENT);
    std::string sql;
    if (sqlite3_step(s) == SQLITE_ROW) sql = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    sqlite3_finalize(s);
    const std::string old_name = QuoteName(*index);
    const std::size_t at = sql.find(old_name);
    if (at == std::string::npos) {
      Exec("RELEASE standin_definition");
      return not_found();
    }
    sql.replace(at, old_name.size(), QuoteName(SqliteIndexName(*table, st.target)));
    const std::string drop = "DROP INDEX " + old_name;
    const bool ok = Exec(drop.c_str()) && Exec(sql.c_str());
    return finish(ok, sql);
  }
  return o;
}

// IF [NOT] EXISTS (select ...) statement, or BEGIN ... END: the query is a
// read like any other (it takes part in the lock check).
Outcome Session::RunIfExists(const Statement& st, const std::vector<Value>& params) {
  Outcome q = Query(st.select, Translate(st.select), {}, true);
  if (q.kind == Outcome::Kind::Error) return q;
  const bool exists = q.kind == Outcome::Kind::Rows && !q.rows.rows.empty();
  Outcome o;
  if (exists == st.not_null) return o;
  std::size_t at = 0;
  for (const std::string& inner : SplitBatch(st.target)) {
    o = RunStatement(inner, params, &at, false);
    if (o.kind == Outcome::Kind::Error) return o;
  }
  return o;
}

// A key or foreign-key violation under the name SQL Server gives it.
void Session::RefineConstraintError(const std::string& message, Outcome& o) const {
  long long id = 0;
  std::string statement;
  if (ParseForeignKeyFailure(message, &id, &statement)) {
    for (const Constraint& c : LoadConstraints(db_)) {
      if (c.id != id) continue;
      const std::size_t blank = statement.find(' ');
      const std::string verb = statement.substr(0, blank);
      const std::string side = blank == std::string::npos ? "" : statement.substr(blank + 1);
      const bool reference = side == "REFERENCE";
      const std::string& other = reference ? c.table : c.ref_table;
      const std::vector<std::string>& other_columns = reference ? c.columns : c.ref_columns;
      o.error = ServerError("23000", 547, "The " + verb + " statement conflicted with the " + side + " constraint \"" +
                                              c.name + "\". The conflict occurred in database \"standin\", table \"dbo." +
                                              other + "\", column '" +
                                              (other_columns.empty() ? std::string() : other_columns[0]) + "'.");
      o.more = {StatementTerminated()};
      return;
    }
  }
  const std::string prefix = "UNIQUE constraint failed: ";
  if (message.rfind(prefix, 0) != 0) return;
  std::string table;
  std::vector<std::string> columns;
  std::string list = message.substr(prefix.size());
  for (std::size_t from = 0; from < list.size();) {
    std::size_t comma = list.find(", ", from);
    std::string item = list.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
    const std::size_t dot = item.find('.');
    if (dot != std::string::npos) {
      table = item.substr(0, dot);
      columns.push_back(item.substr(dot + 1));
    }
    if (comma == std::string::npos) break;
    from = comma + 2;
  }
  for (const Constraint& c : LoadConstraints(db_)) {
    if ((c.kind == "PK" || c.kind == "UQ") && SameName(c.table, table) && SameSet(c.columns, columns)) {
      o.error = ServerError("23000", 2627, std::string("Violation of ") +
                                               (c.kind == "PK" ? "PRIMARY KEY" : "UNIQUE KEY") + " constraint '" +
                                               c.name + "'. Cannot insert duplicate key in object 'dbo." + table + "'.");
      o.more = {StatementTerminated()};
      return;
    }
  }
  for (const IndexInfo& i : IndexesOf(table)) {
    if (!i.unique || !i.own || !SameSet(i.columns, columns)) continue;
    const std::string p = table + ".";
    const std::string shown = Lower(i.name).rfind(Lower(p), 0) == 0 ? i.name.substr(p.size()) : i.name;
    o.error = ServerError("23000", 2601, "Cannot insert duplicate key row in object 'dbo." + table +
                                             "' with unique index '" + shown + "'.");
    o.more = {StatementTerminated()};
    return;
  }
}

}  // namespace standin
