// The schema a run left in the stand-in's database, read from its catalogue
// (SQLite's schema and the stand-in's constraint table), set against a schema
// written down by hand from the release notes: tables, columns with their
// types, nullability, identity and collation, defaults with their constraint
// names, primary keys with their names, and indexes.
//
// The written form, one line each (blank lines and lines starting with # are
// skipped):
//
//   table TicketLinks                 a table the releases create: compared whole
//   table Agents (in part)            a table an earlier release made: only the
//                                     columns, defaults, keys and indexes listed
//                                     are compared
//   table TempAttachments (gone)      a table the releases drop or rename
//   column LinkName varchar(50) not null [identity] [collate NAME]
//   default DateCreated (getdate()) DF_TicketLinks_DateCreated
//   default StatusID ((5)) unnamed    a default the server named
//   key PK_TicketLinks TicketLinkID   the primary key, its name and columns
//   index IX_IsDeleted IsDeleted,DateReceived
//
// Every line after a table line belongs to that table. The same table may
// appear in several files (one per group of releases, given in chain order);
// its lines are joined, and a later file's line for a column, key or index
// replaces an earlier one's.
// Types are written as a definition writes them, in lower case; a default is
// written as SQL Server shows its definition ("((0))", "('x')",
// "(getdate())"). A table compared whole must have exactly the columns listed,
// and a character column without a collate clause has the database's
// collation.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace testing_support {

struct SchemaColumn {
  std::string type;  // "int", "varchar(50)", ...
  bool nullable = true;
  bool identity = false;
  std::string collation;  // character columns: the collation's name; else ""
};

struct SchemaTable {
  bool whole = true;                             // false: "(in part)"
  bool gone = false;                             // "(gone)": the table must not exist
  std::vector<std::string> column_order;         // as listed / as the table has them
  std::map<std::string, SchemaColumn> columns;   // by column name
  std::map<std::string, std::string> defaults;   // column -> "definition name"
  std::string key;                               // "name col1,col2" ("" for none)
  std::map<std::string, std::string> indexes;    // index name -> "col1,col2"
};

using Schema = std::map<std::string, SchemaTable>;  // by table name

// The database's collation, which a character column without a collate
// clause has.
inline constexpr const char* kDatabaseCollation = "SQL_Latin1_General_CP1_CI_AS";

// Parses the written form; throws std::runtime_error naming the line that is
// not understood. Several texts are joined table by table.
Schema ParseSchema(const std::vector<std::string>& texts);

// Reads the schema files of tests/fixtures/expected-schema whose names are given.
Schema ExpectedSchema(const std::vector<std::string>& files);

// The files of every group of releases, in chain order: together, the schema
// of release 6.5.0.1 as far as the releases make it.
inline const std::vector<std::string> kWholeChain = {
    "releases-1.0-2.0.txt", "releases-2.0-3.0.txt", "release-3.1.txt",     "releases-3.5-3.8.txt",
    "releases-4.0-4.9.txt", "releases-5.0-5.1.txt", "releases-6.0-6.5.txt"};

// The schema of the stand-in's database file, every table of the product.
Schema ReadStandinSchema(const std::string& database_path);

class OdbcClient;

// The schema of the database `connection` is in, read through the server's
// own catalogue: sys.tables, INFORMATION_SCHEMA.COLUMNS, sys.identity_columns,
// sys.default_constraints, sys.key_constraints with sys.index_columns, and
// sys.indexes. Works on SQL Server and on the stand-in alike; fails the test
// on a query the server refuses.
Schema ReadServerSchema(OdbcClient& connection);

// The differences of `actual` from `expected`, one readable line each; empty
// when `actual` holds everything `expected` lists (and, for tables compared
// whole, nothing else). Tables `expected` does not list are not compared.
std::vector<std::string> CompareSchema(const Schema& expected, const Schema& actual);

}  // namespace testing_support

namespace testing_support {

// The whole schema as readable lines (tables in name order, then columns in
// their order, defaults, key and indexes), a name the server generated shown
// as "(server-given)": two databases that the same statements made give the
// same lines.
std::vector<std::string> SchemaLines(const Schema& schema);

}  // namespace testing_support
