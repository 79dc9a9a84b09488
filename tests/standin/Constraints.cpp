#include "tests/standin/Constraints.h"

#include <sqlite3.h>

#include <cctype>
#include <cstdio>
#include <random>

#include "tests/standin/Text.h"
#include "tests/standin/Translate.h"

namespace standin {
namespace {

bool IsWord(const Token& t, const char* w) { return t.kind == Token::Kind::Word && t.value == w; }

std::string NameOf(const Token& t) { return t.kind == Token::Kind::Name ? t.value : t.text; }

std::string Join(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += (out.empty() ? "" : ",") + s;
  return out;
}

std::vector<std::string> Split(const std::string& s) {
  std::vector<std::string> out;
  if (s.empty()) return out;
  std::size_t from = 0;
  for (;;) {
    std::size_t comma = s.find(',', from);
    out.push_back(s.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  return out;
}

// The names in parentheses from t[i] == "(" on; i ends after ")".
std::vector<std::string> Names(const std::vector<Token>& t, std::size_t& i, std::size_t end) {
  std::vector<std::string> out;
  if (i >= end || t[i].value != "(") return out;
  for (++i; i < end && t[i].value != ")"; ++i) {
    if (IsWord(t[i], "asc") || IsWord(t[i], "desc")) continue;
    if (t[i].kind == Token::Kind::Word || t[i].kind == Token::Kind::Name) out.push_back(NameOf(t[i]));
  }
  if (i < end) ++i;
  return out;
}

// After t[i] == "(": the index of its ")".
std::size_t Closing(const std::vector<Token>& t, std::size_t i, std::size_t end) {
  const int depth = t[i].depth;
  for (std::size_t k = i + 1; k < end; ++k) {
    if (t[k].value == ")" && t[k].depth == depth + 1) return k;
  }
  return end;
}

// The constraints of one definition of a column list: tokens [b, e).
void ParseDefinition(const std::vector<Token>& t, std::string_view text, std::size_t b, std::size_t e,
                     const std::string& table, std::vector<Constraint>& out) {
  if (b >= e) return;
  const int depth = t[b].depth;
  std::size_t p = b;
  std::string name;
  if (IsWord(t[p], "constraint") && p + 1 < e) {
    name = NameOf(t[p + 1]);
    p += 2;
  }
  auto skip_clustering = [&](std::size_t& i) {
    while (i < e && (IsWord(t[i], "clustered") || IsWord(t[i], "nonclustered"))) ++i;
  };
  auto references = [&](std::size_t& i, Constraint& c) {
    ++i;  // REFERENCES
    if (i + 2 < e && t[i + 1].value == ".") i += 2;  // dbo.P
    if (i < e) c.ref_table = NameOf(t[i++]);
    if (i < e && t[i].value == "(") c.ref_columns = Names(t, i, e);
  };
  if (p < e && p + 1 < e && IsWord(t[p], "primary") && IsWord(t[p + 1], "key")) {
    Constraint c{0, name, table, "PK", {}, {}, {}, {}};
    std::size_t i = p + 2;
    skip_clustering(i);
    c.columns = Names(t, i, e);
    out.push_back(c);
    return;
  }
  if (p < e && IsWord(t[p], "unique")) {
    Constraint c{0, name, table, "UQ", {}, {}, {}, {}};
    std::size_t i = p + 1;
    skip_clustering(i);
    c.columns = Names(t, i, e);
    out.push_back(c);
    return;
  }
  if (p + 1 < e && IsWord(t[p], "foreign") && IsWord(t[p + 1], "key")) {
    Constraint c{0, name, table, "F", {}, {}, {}, {}};
    std::size_t i = p + 2;
    c.columns = Names(t, i, e);
    if (i < e && IsWord(t[i], "references")) references(i, c);
    out.push_back(c);
    return;
  }
  if (p < e && IsWord(t[p], "check")) {
    out.push_back(Constraint{0, name, table, "C", {}, {}, {}, {}});
    return;
  }
  if (!name.empty()) return;  // CONSTRAINT x of a kind not kept
  // A column definition and its column constraints.
  const std::string column = NameOf(t[b]);
  std::string pending;
  for (std::size_t i = b + 1; i < e; ++i) {
    if (t[i].depth != depth) continue;
    if (IsWord(t[i], "constraint") && i + 1 < e) {
      pending = NameOf(t[i + 1]);
      ++i;
    } else if (IsWord(t[i], "primary") && i + 1 < e && IsWord(t[i + 1], "key")) {
      out.push_back(Constraint{0, pending, table, "PK", {column}, {}, {}, {}});
      pending.clear();
      ++i;
    } else if (IsWord(t[i], "unique")) {
      out.push_back(Constraint{0, pending, table, "UQ", {column}, {}, {}, {}});
      pending.clear();
    } else if (IsWord(t[i], "references")) {
      Constraint c{0, pending, table, "F", {column}, {}, {}, {}};
      references(i, c);
      --i;
      out.push_back(c);
      pending.clear();
    } else if (IsWord(t[i], "check")) {
      out.push_back(Constraint{0, pending, table, "C", {column}, {}, {}, {}});
      pending.clear();
    } else if (IsWord(t[i], "default") && i + 1 < e) {
      std::size_t from = i + 1, to = i + 1;
      if (t[from].value == "(") {
        to = Closing(t, from, e);
        if (to == e) to = e - 1;
      } else if ((t[from].value == "-" || t[from].value == "+") && from + 1 < e) {
        to = from + 1;
      }
      const std::string expression(text.substr(t[from].begin, t[to].end - t[from].begin));
      out.push_back(Constraint{0, pending, table, "D", {column}, {}, {}, DefaultDefinition(expression)});
      pending.clear();
      i = to;
    }
  }
}

std::string Hex(int digits) {
  static std::mt19937_64 random{std::random_device{}()};
  const unsigned long long v = random();
  char buffer[17];
  std::snprintf(buffer, sizeof buffer, "%016llX", v);
  return std::string(buffer + 16 - digits);
}

}  // namespace

bool SameName(std::string_view a, std::string_view b) { return Lower(a) == Lower(b); }

std::vector<Constraint> DeclaredConstraints(std::string_view text, std::string* table) {
  std::vector<Constraint> out;
  std::vector<Token> t = Lex(text);
  if (t.size() < 4 || !IsWord(t[1], "table")) return out;
  std::size_t p = 2;
  if (p + 2 < t.size() && t[p + 1].value == ".") p += 2;
  *table = NameOf(t[p]);
  if (IsWord(t[0], "create")) {
    std::size_t open = p + 1;
    if (open >= t.size() || t[open].value != "(") return out;
    const std::size_t close = Closing(t, open, t.size());
    std::size_t from = open + 1;
    for (std::size_t i = open + 1; i <= close && i < t.size(); ++i) {
      if (i == close || (t[i].depth == 1 && t[i].value == ",")) {
        ParseDefinition(t, text, from, i, *table, out);
        from = i + 1;
      }
    }
  } else if (IsWord(t[0], "alter") && p + 1 < t.size() && IsWord(t[p + 1], "add")) {
    std::size_t from = p + 2;
    if (from < t.size() && IsWord(t[from], "column")) ++from;
    for (std::size_t i = from; i <= t.size(); ++i) {
      if (i == t.size() || (t[i].depth == 0 && t[i].value == ",")) {
        ParseDefinition(t, text, from, i, *table, out);
        from = i + 1;
      }
    }
  }
  return out;
}

std::string GeneratedName(const Constraint& c) {
  const std::string column = c.columns.empty() ? std::string() : c.columns.front();
  if (c.kind == "PK" || c.kind == "UQ") return c.kind + "__" + c.table.substr(0, 8) + "__" + Hex(16);
  const std::string prefix = c.kind == "D" ? "DF" : c.kind == "F" ? "FK" : "CK";
  return prefix + "__" + c.table.substr(0, 9) + "__" + column.substr(0, 5) + "__" + Hex(8);
}

std::string DefaultDefinition(std::string_view expression) {
  std::vector<Token> t = Lex(expression);
  std::size_t b = 0, e = t.size();
  while (e - b >= 2 && t[b].value == "(" && Closing(t, b, e) == e - 1) {
    ++b;
    --e;
  }
  if (b >= e) return "(NULL)";
  const std::string inner(expression.substr(t[b].begin, t[e - 1].end - t[b].begin));
  bool number = true;
  for (std::size_t i = b; i < e; ++i) {
    if (t[i].kind != Token::Kind::Number && !(i == b && (t[i].value == "-" || t[i].value == "+"))) number = false;
  }
  if (number) return "((" + inner + "))";
  return "(" + inner + ")";
}

const char* const kConstraintTable = R"sql(
CREATE TABLE IF NOT EXISTS main."standin$constraints" (
  id INTEGER PRIMARY KEY, name TEXT NOT NULL COLLATE NOCASE, table_name TEXT NOT NULL COLLATE NOCASE,
  kind TEXT NOT NULL, columns TEXT NOT NULL, ref_table TEXT COLLATE NOCASE, ref_columns TEXT, definition TEXT);
)sql";

// Tables and views are the rows of sqlite_master other than SQLite's own and
// the stand-in's; constraints are the rows of the catalogue table.
const char* const kConstraintViews = R"sql(
CREATE TEMP VIEW IF NOT EXISTS "standin.objects" AS
  SELECT name, rowid AS object_id, 0 AS parent_object_id,
         (CASE type WHEN 'table' THEN 'U' ELSE 'V' END) AS type,
         (CASE type WHEN 'table' THEN 'USER_TABLE' ELSE 'VIEW' END) AS type_desc
  FROM main.sqlite_master
  WHERE type IN ('table', 'view') AND name NOT LIKE 'sqlite\_%' ESCAPE '\' AND name NOT LIKE 'standin$%'
  UNION ALL
  SELECT c.name, 1000000 + c.id, t.rowid, c.kind,
         (CASE c.kind WHEN 'D' THEN 'DEFAULT_CONSTRAINT' WHEN 'PK' THEN 'PRIMARY_KEY_CONSTRAINT'
                      WHEN 'UQ' THEN 'UNIQUE_CONSTRAINT' WHEN 'F' THEN 'FOREIGN_KEY_CONSTRAINT'
                      ELSE 'CHECK_CONSTRAINT' END)
  FROM main."standin$constraints" c JOIN main.sqlite_master t ON t.type = 'table' AND t.name = c.table_name COLLATE NOCASE;
CREATE TEMP VIEW IF NOT EXISTS sysobjects AS
  SELECT name COLLATE NOCASE AS name, object_id AS id, type COLLATE NOCASE AS xtype, type COLLATE NOCASE AS type,
         1 AS uid, parent_object_id AS parent_obj, NULL AS crdate
  FROM "standin.objects";
CREATE TEMP VIEW IF NOT EXISTS "sys.objects" AS
  SELECT name COLLATE NOCASE AS name, object_id, 0 AS principal_id, 1 AS schema_id, parent_object_id,
         type COLLATE NOCASE AS type, type_desc COLLATE NOCASE AS type_desc, 0 AS is_ms_shipped
  FROM "standin.objects";
CREATE TEMP VIEW IF NOT EXISTS "sys.tables" AS
  SELECT name, object_id, principal_id, schema_id, parent_object_id, type, type_desc, is_ms_shipped
  FROM "sys.objects" WHERE type = 'U';
CREATE TEMP VIEW IF NOT EXISTS "sys.columns" AS
  SELECT m.rowid AS object_id, p.name COLLATE NOCASE AS name, p.cid + 1 AS column_id,
         (CASE WHEN p."notnull" OR p.pk THEN 0 ELSE 1 END) AS is_nullable
  FROM main.sqlite_master m JOIN pragma_table_info(m.name) p
  WHERE m.type IN ('table', 'view') AND m.name NOT LIKE 'sqlite\_%' ESCAPE '\' AND m.name NOT LIKE 'standin$%';
CREATE TEMP VIEW IF NOT EXISTS "sys.default_constraints" AS
  SELECT c.name COLLATE NOCASE AS name, 1000000 + c.id AS object_id, 0 AS principal_id, 1 AS schema_id,
         t.rowid AS parent_object_id, 'D' AS type, 'DEFAULT_CONSTRAINT' AS type_desc,
         p.cid + 1 AS parent_column_id, c.definition AS definition
  FROM main."standin$constraints" c
       JOIN main.sqlite_master t ON t.type = 'table' AND t.name = c.table_name COLLATE NOCASE
       JOIN pragma_table_info(t.name) p ON p.name = c.columns COLLATE NOCASE
  WHERE c.kind = 'D';
CREATE TEMP VIEW IF NOT EXISTS "standin.key_indexes" AS
  SELECT c.id AS id, c.name AS name, t.name AS table_name, t.rowid AS object_id, 1000000 + c.id AS index_id,
         c.kind AS kind, c.columns AS columns
  FROM main."standin$constraints" c JOIN main.sqlite_master t ON t.type = 'table' AND t.name = c.table_name COLLATE NOCASE
  WHERE c.kind IN ('PK', 'UQ');
CREATE TEMP VIEW IF NOT EXISTS "sys.indexes" AS
  SELECT substr(i.name, length(i.tbl_name) + 2) COLLATE NOCASE AS name, t.rowid AS object_id, i.rowid AS index_id,
         2 AS type, 'NONCLUSTERED' AS type_desc, (i.sql LIKE 'create unique%') AS is_unique, 0 AS is_primary_key,
         0 AS is_unique_constraint
  FROM main.sqlite_master i JOIN main.sqlite_master t ON t.type = 'table' AND t.name = i.tbl_name
  WHERE i.type = 'index' AND i.sql IS NOT NULL
        AND NOT EXISTS (SELECT 1 FROM "standin.key_indexes" k
                        WHERE k.table_name || '.' || k.name = i.name COLLATE NOCASE)
  UNION ALL
  SELECT name COLLATE NOCASE, object_id, index_id, (CASE kind WHEN 'PK' THEN 1 ELSE 2 END),
         (CASE kind WHEN 'PK' THEN 'CLUSTERED' ELSE 'NONCLUSTERED' END), 1, kind = 'PK', kind = 'UQ'
  FROM "standin.key_indexes";
CREATE TEMP VIEW IF NOT EXISTS sysindexes AS
  SELECT name, object_id AS id, index_id AS indid FROM "sys.indexes";
CREATE TEMP VIEW IF NOT EXISTS "sys.index_columns" AS
  SELECT t.rowid AS object_id, i.rowid AS index_id, x.seqno + 1 AS index_column_id, x.cid + 1 AS column_id,
         x.seqno + 1 AS key_ordinal, x."desc" AS is_descending_key, 0 AS is_included_column
  FROM main.sqlite_master i JOIN main.sqlite_master t ON t.type = 'table' AND t.name = i.tbl_name
       JOIN pragma_index_xinfo(i.name) x
  WHERE i.type = 'index' AND i.sql IS NOT NULL AND x."key" = 1
        AND NOT EXISTS (SELECT 1 FROM "standin.key_indexes" k
                        WHERE k.table_name || '.' || k.name = i.name COLLATE NOCASE)
  UNION ALL
  SELECT k.object_id, k.index_id, j.key + 1, p.cid + 1, j.key + 1, 0, 0
  FROM "standin.key_indexes" k JOIN json_each('["' || replace(k.columns, ',', '","') || '"]') j
       JOIN pragma_table_info(k.table_name) p ON p.name = j.value COLLATE NOCASE;
CREATE TEMP VIEW IF NOT EXISTS "sys.key_constraints" AS
  SELECT name COLLATE NOCASE AS name, 1000000 + id AS object_id, 0 AS principal_id, 1 AS schema_id,
         object_id AS parent_object_id, kind COLLATE NOCASE AS type,
         (CASE kind WHEN 'PK' THEN 'PRIMARY_KEY_CONSTRAINT' ELSE 'UNIQUE_CONSTRAINT' END) COLLATE NOCASE AS type_desc,
         index_id AS unique_index_id,
         (name GLOB '[PU][KQ]__*__[0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F]*') AS is_system_named
  FROM "standin.key_indexes";
CREATE TEMP VIEW IF NOT EXISTS "sys.foreign_keys" AS
  SELECT c.name COLLATE NOCASE AS name, 1000000 + c.id AS object_id, 0 AS principal_id, 1 AS schema_id,
         t.rowid AS parent_object_id, 'F' AS type, 'FOREIGN_KEY_CONSTRAINT' AS type_desc,
         r.rowid AS referenced_object_id, (c.name GLOB 'FK__*') AS is_system_named
  FROM main."standin$constraints" c
       JOIN main.sqlite_master t ON t.type = 'table' AND t.name = c.table_name COLLATE NOCASE
       LEFT JOIN main.sqlite_master r ON r.type = 'table' AND r.name = c.ref_table COLLATE NOCASE
  WHERE c.kind = 'F';
CREATE TEMP VIEW IF NOT EXISTS "information_schema.table_constraints" AS
  SELECT 'standin' AS CONSTRAINT_CATALOG, 'dbo' AS CONSTRAINT_SCHEMA, c.name COLLATE NOCASE AS CONSTRAINT_NAME,
         'standin' AS TABLE_CATALOG, 'dbo' AS TABLE_SCHEMA, t.name COLLATE NOCASE AS TABLE_NAME,
         (CASE c.kind WHEN 'PK' THEN 'PRIMARY KEY' WHEN 'UQ' THEN 'UNIQUE' WHEN 'F' THEN 'FOREIGN KEY'
                      ELSE 'CHECK' END) COLLATE NOCASE AS CONSTRAINT_TYPE,
         'NO' AS IS_DEFERRABLE, 'NO' AS INITIALLY_DEFERRED
  FROM main."standin$constraints" c JOIN main.sqlite_master t ON t.type = 'table' AND t.name = c.table_name COLLATE NOCASE
  WHERE c.kind <> 'D';
)sql";

namespace {

Constraint Row(sqlite3_stmt* s) {
  auto text = [&](int i) {
    const unsigned char* p = sqlite3_column_text(s, i);
    return p ? std::string(reinterpret_cast<const char*>(p)) : std::string();
  };
  Constraint c;
  c.id = sqlite3_column_int64(s, 0);
  c.name = text(1);
  c.table = text(2);
  c.kind = text(3);
  c.columns = Split(text(4));
  c.ref_table = text(5);
  c.ref_columns = Split(text(6));
  c.definition = text(7);
  return c;
}

constexpr const char* kSelect =
    "select id, name, table_name, kind, columns, ref_table, ref_columns, definition from main.\"standin$constraints\"";

bool Run(sqlite3* db, const std::string& sql, const std::vector<std::string>& binds) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) return false;
  for (std::size_t i = 0; i < binds.size(); ++i) {
    sqlite3_bind_text(s, static_cast<int>(i + 1), binds[i].c_str(), -1, SQLITE_TRANSIENT);
  }
  const int rc = sqlite3_step(s);
  sqlite3_finalize(s);
  return rc == SQLITE_DONE || rc == SQLITE_ROW;
}

}  // namespace

std::vector<Constraint> LoadConstraints(sqlite3* db) {
  std::vector<Constraint> out;
  sqlite3_stmt* s = nullptr;
  const std::string sql = std::string(kSelect) + " order by id";
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) return out;
  while (sqlite3_step(s) == SQLITE_ROW) out.push_back(Row(s));
  sqlite3_finalize(s);
  return out;
}

std::optional<Constraint> FindConstraint(sqlite3* db, const std::string& name) {
  sqlite3_stmt* s = nullptr;
  const std::string sql = std::string(kSelect) + " where name = ?";
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) return std::nullopt;
  sqlite3_bind_text(s, 1, name.c_str(), -1, SQLITE_TRANSIENT);
  std::optional<Constraint> c;
  if (sqlite3_step(s) == SQLITE_ROW) c = Row(s);
  sqlite3_finalize(s);
  return c;
}

bool InsertConstraint(sqlite3* db, Constraint& c) {
  if (!Run(db,
           "insert into main.\"standin$constraints\" (name, table_name, kind, columns, ref_table, ref_columns, "
           "definition) values (?, ?, ?, ?, ?, ?, ?)",
           {c.name, c.table, c.kind, Join(c.columns), c.ref_table, Join(c.ref_columns), c.definition})) {
    return false;
  }
  c.id = sqlite3_last_insert_rowid(db);
  return true;
}

bool DeleteConstraint(sqlite3* db, long long id) {
  return Run(db, "delete from main.\"standin$constraints\" where id = ?", {std::to_string(id)});
}

bool RenameTableInCatalogue(sqlite3* db, const std::string& from, const std::string& to) {
  return Run(db, "update main.\"standin$constraints\" set table_name = ?2 where table_name = ?1", {from, to}) &&
         Run(db, "update main.\"standin$constraints\" set ref_table = ?2 where ref_table = ?1", {from, to});
}

bool RenameColumnInCatalogue(sqlite3* db, const std::string& table, const std::string& from, const std::string& to) {
  for (Constraint c : LoadConstraints(db)) {
    bool changed = false;
    if (SameName(c.table, table)) {
      for (auto& col : c.columns) {
        if (SameName(col, from)) { col = to; changed = true; }
      }
    }
    if (c.kind == "F" && SameName(c.ref_table, table)) {
      for (auto& col : c.ref_columns) {
        if (SameName(col, from)) { col = to; changed = true; }
      }
    }
    if (changed && !Run(db, "update main.\"standin$constraints\" set columns = ?, ref_columns = ? where id = ?",
                        {Join(c.columns), Join(c.ref_columns), std::to_string(c.id)})) {
      return false;
    }
  }
  return true;
}

namespace {

std::string TriggerName(const Constraint& fk, const char* which) {
  return QuoteName("standin$fk$" + std::to_string(fk.id) + "$" + which);
}

// col1 = other.col1 AND ... between the row (NEW or OLD) and a table.
std::string Match(const std::string& table, const std::vector<std::string>& table_columns, const char* row,
                  const std::vector<std::string>& row_columns) {
  std::string out;
  for (std::size_t i = 0; i < table_columns.size() && i < row_columns.size(); ++i) {
    out += (i ? " AND " : "") + QuoteName(table) + "." + QuoteName(table_columns[i]) + " = " + row + "." +
           QuoteName(row_columns[i]);
  }
  return out;
}

std::string NotNull(const char* row, const std::vector<std::string>& columns) {
  std::string out;
  for (std::size_t i = 0; i < columns.size(); ++i) out += (i ? " AND " : "") + std::string(row) + "." + QuoteName(columns[i]) + " IS NOT NULL";
  return out;
}

std::string QuotedList(const std::vector<std::string>& columns) {
  std::string out;
  for (const auto& c : columns) out += (out.empty() ? "" : ", ") + QuoteName(c);
  return out;
}

}  // namespace

std::vector<std::string> ForeignKeyTriggers(const Constraint& fk) {
  const std::string raise = "BEGIN SELECT RAISE(ABORT, 'standin$fk " + std::to_string(fk.id) + " ";
  const std::string child_orphan = NotNull("NEW", fk.columns) + " AND NOT EXISTS (SELECT 1 FROM " +
                                   QuoteName(fk.ref_table) + " WHERE " +
                                   Match(fk.ref_table, fk.ref_columns, "NEW", fk.columns) + ")";
  const std::string parent_gone = "EXISTS (SELECT 1 FROM " + QuoteName(fk.table) + " WHERE " +
                                  Match(fk.table, fk.columns, "OLD", fk.ref_columns) + ") AND NOT EXISTS (SELECT 1 FROM " +
                                  QuoteName(fk.ref_table) + " WHERE " +
                                  Match(fk.ref_table, fk.ref_columns, "OLD", fk.ref_columns) + ")";
  return {
      "CREATE TRIGGER " + TriggerName(fk, "ci") + " AFTER INSERT ON " + QuoteName(fk.table) + " WHEN " + child_orphan +
          " " + raise + "INSERT FOREIGN KEY'); END",
      "CREATE TRIGGER " + TriggerName(fk, "cu") + " AFTER UPDATE OF " + QuotedList(fk.columns) + " ON " +
          QuoteName(fk.table) + " WHEN " + child_orphan + " " + raise + "UPDATE FOREIGN KEY'); END",
      "CREATE TRIGGER " + TriggerName(fk, "pd") + " AFTER DELETE ON " + QuoteName(fk.ref_table) + " WHEN " + parent_gone +
          " " + raise + "DELETE REFERENCE'); END",
      "CREATE TRIGGER " + TriggerName(fk, "pu") + " AFTER UPDATE OF " + QuotedList(fk.ref_columns) + " ON " +
          QuoteName(fk.ref_table) + " WHEN " + parent_gone + " " + raise + "UPDATE REFERENCE'); END",
  };
}

std::vector<std::string> DropForeignKeyTriggers(const Constraint& fk) {
  std::vector<std::string> out;
  for (const char* which : {"ci", "cu", "pd", "pu"}) out.push_back("DROP TRIGGER IF EXISTS " + TriggerName(fk, which));
  return out;
}

bool ParseForeignKeyFailure(const std::string& message, long long* id, std::string* statement) {
  const std::string prefix = "standin$fk ";
  if (message.rfind(prefix, 0) != 0) return false;
  const std::size_t blank = message.find(' ', prefix.size());
  if (blank == std::string::npos) return false;
  *id = std::stoll(message.substr(prefix.size(), blank - prefix.size()));
  *statement = message.substr(blank + 1);
  return true;
}

std::optional<std::string> EditColumnDefinition(const std::string& sql, const std::string& column,
                                                const ColumnEdit& edit) {
  std::vector<Token> t = Lex(sql);
  std::size_t open = 0;
  while (open < t.size() && t[open].value != "(") ++open;
  if (open == t.size()) return std::nullopt;
  const std::size_t close = Closing(t, open, t.size());
  std::size_t b = open + 1;
  for (std::size_t i = open + 1; i <= close && i < t.size(); ++i) {
    if (i != close && !(t[i].depth == 1 && t[i].value == ",")) continue;
    const std::size_t e = i;
    if (b < e && (t[b].kind == Token::Kind::Word || t[b].kind == Token::Kind::Name) && SameName(NameOf(t[b]), column) &&
        !IsWord(t[b], "constraint") && !IsWord(t[b], "primary") && !IsWord(t[b], "unique") &&
        !IsWord(t[b], "foreign") && !IsWord(t[b], "check")) {
      // The type runs to the first column constraint.
      static const char* const kStops[] = {"constraint", "primary", "not",        "null",    "default", "unique",
                                           "check",      "references", "collate", "generated", "as"};
      std::size_t type_end = b + 1;
      while (type_end < e) {
        bool stop = false;
        if (t[type_end].depth == 1) {
          for (const char* w : kStops) stop = stop || IsWord(t[type_end], w);
        }
        if (stop) break;
        ++type_end;
      }
      std::string type = type_end > b + 1 ? sql.substr(t[b + 1].begin, t[type_end - 1].end - t[b + 1].begin) : "";
      if (edit.type) type = *edit.type;
      std::string rest;
      bool not_null = false;
      std::optional<std::string> default_sql;
      for (std::size_t k = type_end; k < e; ++k) {
        if (t[k].depth == 1 && IsWord(t[k], "not") && k + 1 < e && IsWord(t[k + 1], "null")) {
          not_null = true;
          ++k;
          continue;
        }
        if (t[k].depth == 1 && IsWord(t[k], "null")) continue;
        if (t[k].depth == 1 && IsWord(t[k], "constraint") && k + 2 < e && IsWord(t[k + 2], "default")) {
          ++k;  // the default's own name: SQL Server's name is in the catalogue
          continue;
        }
        if (t[k].depth == 1 && IsWord(t[k], "default") && k + 1 < e) {
          std::size_t to = k + 1;
          if (t[to].value == "(") to = Closing(t, to, e);
          else if ((t[to].value == "-" || t[to].value == "+") && to + 1 < e) ++to;
          if (to >= e) to = e - 1;
          default_sql = sql.substr(t[k + 1].begin, t[to].end - t[k + 1].begin);
          k = to;
          continue;
        }
        rest += " " + sql.substr(t[k].begin, t[k].end - t[k].begin);
      }
      if (edit.not_null) not_null = *edit.not_null;
      if (edit.change_default) default_sql = edit.default_sql;
      std::string def = sql.substr(t[b].begin, t[b].end - t[b].begin) + " " + type + rest;
      if (not_null) def += " NOT NULL";
      if (default_sql) def += " DEFAULT " + *default_sql;
      return sql.substr(0, t[b].begin) + def + sql.substr(t[e - 1].end);
    }
    b = i + 1;
  }
  return std::nullopt;
}

bool RewriteTableSql(sqlite3* db, const std::string& table, const std::string& sql, std::string* error) {
  sqlite3_stmt* s = nullptr;
  int version = 0;
  if (sqlite3_prepare_v2(db, "PRAGMA schema_version", -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW) {
    version = sqlite3_column_int(s, 0);
  }
  sqlite3_finalize(s);
  int enabled = 0;
  sqlite3_db_config(db, SQLITE_DBCONFIG_WRITABLE_SCHEMA, 1, &enabled);
  bool ok = Run(db, "update main.sqlite_master set sql = ? where type = 'table' and name = ?", {sql, table});
  if (!ok) *error = sqlite3_errmsg(db);
  const std::string bump = "PRAGMA schema_version = " + std::to_string(version + 1);
  if (ok && sqlite3_exec(db, bump.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    ok = false;
    *error = sqlite3_errmsg(db);
  }
  sqlite3_db_config(db, SQLITE_DBCONFIG_WRITABLE_SCHEMA, 0, &enabled);
  return ok;
}

TypeName ParseTypeName(const std::string& declared) {
  TypeName n;
  std::vector<Token> t = Lex(declared);
  if (t.empty()) return n;
  n.base = Lower(NameOf(t[0]));
  if (n.base == "integer") n.base = "int";
  // [varchar](50), varchar(max) (kept as -1), varchar (255)
  for (std::size_t i = 1; i + 1 < t.size(); ++i) {
    if (t[i].value != "(") continue;
    if (IsWord(t[i + 1], "max")) n.size = -1;
    else if (t[i + 1].value == "-" && i + 2 < t.size()) n.size = -std::stol(t[i + 2].value);
    else if (t[i + 1].kind == Token::Kind::Number) n.size = std::stol(t[i + 1].value);
    break;
  }
  return n;
}

}  // namespace standin
