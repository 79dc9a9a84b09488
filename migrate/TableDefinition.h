// Tables given by their columns, as the release steps list them, turned into
// the statements SQL Server accepts: a new table in one statement with its
// constraints, or in two (the bare table, then one ALTER TABLE adding its
// defaults and its key); columns added to an existing table; seed rows with
// explicit IDs under identity insert.
//
// The conventions of a column list:
// - `type` is a SQL Server type as a definition writes it ("int",
//   "varchar(255)", "decimal(18,0)", "text"); kIntIdentity is an
//   int IDENTITY(1,1) column.
// - `default_value` is the default as a T-SQL constant expression ("0", "''",
//   "'1'", "getdate()", "0.00"); empty for a column without a default. A
//   nullable column with a default gets no WITH VALUES: rows that exist when
//   it is added hold NULL.
// - Default constraint names follow the table's `defaults` rule: with
//   DefaultNames::ByRule each default is named `default_prefix` + "_" + the
//   column (the prefix is "DF_" + the table when left empty), unless the column
//   names its own in `default_name`; with DefaultNames::Unnamed the server
//   names them.
// - The primary key is on `key_column`: a clustered constraint named
//   `key_name`, or, with `key_name` empty, declared unnamed (the server names it).
// - `collation` applies to every character column (char, varchar, text and
//   their national forms) of the table.
//
// The texts use the names as given, without brackets: the product's table and
// column names are plain identifiers.
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

inline constexpr std::u16string_view kIntIdentity = u"int identity";

enum class Nullability { NotNull, Null };
inline constexpr Nullability kNotNull = Nullability::NotNull;
inline constexpr Nullability kNull = Nullability::Null;

enum class DefaultNames { ByRule, Unnamed };

struct ColumnDefinition {
  std::u16string_view name;
  std::u16string_view type;
  Nullability nullability = kNotNull;
  std::u16string_view default_value = {};  // empty: no default
  std::u16string_view default_name = {};   // an exception to the table's naming rule
};

struct TableDefinition {
  std::u16string_view name;
  std::span<const ColumnDefinition> columns;
  std::u16string_view key_column = {};  // empty: no primary key
  std::u16string_view key_name = {};    // empty: an unnamed primary key
  DefaultNames defaults = DefaultNames::ByRule;
  std::u16string_view default_prefix = {};  // empty: "DF_" + name
  std::u16string_view collation = {};       // empty: the database's collation
};

// One statement: CREATE TABLE with every column, its defaults and its key.
std::u16string CreateTable(const TableDefinition& table);

// The two statements of a table created first and constrained afterwards:
// CREATE TABLE with the columns alone (types, identity, nullability,
// collation), then one ALTER TABLE adding every default and the primary key.
// A table without defaults or key needs no second statement: AddConstraints
// then gives the empty text.
std::u16string CreateBareTable(const TableDefinition& table);
std::u16string AddConstraints(const TableDefinition& table);

// One ALTER TABLE statement adding `table.columns` to the existing table
// `table.name`, each with its default (named by the table's rule or unnamed).
// The key fields are not used.
std::u16string AddColumns(const TableDefinition& table);

// Seed rows with explicit IDs. `columns` is the column list ("TicketStateID,
// Description,HTMLColorName"), each row the literal values of one insert
// ("5,'Deleted','green'"). The result is one batch: SET IDENTITY_INSERT ON,
// the inserts, OFF (IdentityInsert::AroundAll), or each insert between its own
// ON and OFF (IdentityInsert::EachRow).
enum class IdentityInsert { AroundAll, EachRow };
std::u16string SeedRows(std::u16string_view table, std::u16string_view columns,
                        std::initializer_list<std::u16string_view> rows,
                        IdentityInsert pairs = IdentityInsert::AroundAll);
// The same for rows made at run time.
std::u16string SeedRows(std::u16string_view table, std::u16string_view columns, std::span<const std::u16string> rows,
                        IdentityInsert pairs = IdentityInsert::AroundAll);

// Rows without explicit IDs, numbered by the table's identity: one batch of
// the inserts alone, no identity insert.
std::u16string PlainRows(std::u16string_view table, std::u16string_view columns,
                         std::initializer_list<std::u16string_view> rows);
