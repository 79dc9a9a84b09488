// The constraint catalogue that SQL Server keeps and SQLite cannot: defaults,
// primary keys, unique keys, foreign keys and checks by name, in the data
// file's table "standin$constraints", with the names SQL Server generates for
// unnamed ones; the triggers that enforce foreign keys; the catalogue views
// over it; and the edit of one column's definition in SQLite's schema (type,
// nullability, default), which SQLite's ALTER TABLE cannot make.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace standin {

struct Constraint {
  long long id = 0;
  std::string name;
  std::string table;
  std::string kind;  // D, PK, UQ, F, C (as sysobjects.xtype)
  std::vector<std::string> columns;
  std::string ref_table;                 // F: the referenced table
  std::vector<std::string> ref_columns;  // F: its columns (empty: its primary key)
  std::string definition;                // D: the expression as SQL Server shows it, e.g. ((0))
};

// Constraints are objects: their object ids follow the tables' (the rows of
// sqlite_master) from this number on.
inline constexpr long long kConstraintIdBase = 1000000;

// The constraints that a CREATE TABLE or an ALTER TABLE ... ADD column list
// declares, names empty where the statement gives none; `table` gets the table.
// Other statements declare none.
std::vector<Constraint> DeclaredConstraints(std::string_view statement, std::string* table);

// The name SQL Server makes up for an unnamed constraint: DF__ + 9 characters
// of the table + __ + 5 of the column + __ + 8 hex digits; PK__ and UQ__ + 8
// characters of the table + __ + 16 hex digits; FK__ and CK__ like DF__.
std::string GeneratedName(const Constraint& c);

// The default expression as SQL Server's catalogue shows it: ((0)), ('x'), (getdate()).
std::string DefaultDefinition(std::string_view expression);

// The catalogue table (created with the database) and the views over it:
// sysobjects, sys.objects, sys.tables, sys.columns, sys.default_constraints,
// sys.index_columns, information_schema.table_constraints.
extern const char* const kConstraintTable;
extern const char* const kConstraintViews;

std::vector<Constraint> LoadConstraints(sqlite3* db);
std::optional<Constraint> FindConstraint(sqlite3* db, const std::string& name);
bool InsertConstraint(sqlite3* db, Constraint& c);  // sets c.id
bool DeleteConstraint(sqlite3* db, long long id);
bool RenameTableInCatalogue(sqlite3* db, const std::string& from, const std::string& to);
bool RenameColumnInCatalogue(sqlite3* db, const std::string& table, const std::string& from, const std::string& to);

// The triggers that enforce a foreign key (insert and update of the child,
// delete and update of the parent), and the statements that drop them. A
// violation aborts the statement with the message "standin$fk <id> <STATEMENT>
// <side>": INSERT or UPDATE of the child (FOREIGN KEY), DELETE or UPDATE of the
// parent (REFERENCE).
std::vector<std::string> ForeignKeyTriggers(const Constraint& fk);
std::vector<std::string> DropForeignKeyTriggers(const Constraint& fk);
bool ParseForeignKeyFailure(const std::string& message, long long* id, std::string* statement);

// One column's definition changed in SQLite's CREATE TABLE text.
struct ColumnEdit {
  std::optional<std::string> type;
  std::optional<bool> not_null;
  bool change_default = false;
  std::optional<std::string> default_sql;  // with change_default: the new default (SQLite text), or none
};
std::optional<std::string> EditColumnDefinition(const std::string& create_sql, const std::string& column,
                                                const ColumnEdit& edit);
// Replaces the table's CREATE TABLE text in the schema (inside the caller's
// transaction). False with SQLite's message in `error` on failure.
bool RewriteTableSql(sqlite3* db, const std::string& table, const std::string& sql, std::string* error);

// A declared type split into its base name (lower case) and size (-1 for max,
// 0 when none is given).
struct TypeName {
  std::string base;
  long size = 0;
};
TypeName ParseTypeName(const std::string& declared);

bool SameName(std::string_view a, std::string_view b);

}  // namespace standin
