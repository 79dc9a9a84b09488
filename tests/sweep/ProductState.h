// The product's schema and rows as the stand-in's catalogue and data hold them
// after a run, and their comparison with what an upgrade without faults left.
// SQL Server gives no identity value back: a re-run after a rolled-back
// segment numbers the rows it inserts without explicit values from where the
// lost values ended, so rows of tables with an identity column are matched by
// their other columns, and the columns that refer to them (foreign keys, and
// the known referring columns that have none) are read through that matching.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

namespace fault_sweep {

// Names the server gives constraints end in random digits; they are no part
// of what a run must reproduce.
std::string MaskGeneratedNames(const std::string& text);

// A column whose values are the identity values of another table's rows.
struct Reference {
  std::string table, column, target;
};

struct ProductData {
  struct Table {
    std::vector<std::string> columns;
    int identity = -1;                         // the identity column's place, -1 for none
    std::vector<std::vector<std::string>> rows;  // cells: 'value' or NULL, getdate() times as <time>
  };
  std::set<std::string> schema;                // column, default, key, index and constraint lines
  std::map<std::string, Table> tables;         // by name
  std::vector<Reference> references;
};

ProductData ReadProduct(const std::string& database);

// One line per schema item and row (equal rows numbered #1, #2, ...).
std::set<std::string> StateLines(const ProductData& data);

struct Comparison {
  // What `actual` lacks and has beyond `expected` once renumbered rows are
  // matched: "-column ...", "+index ...", "rows T -1 +2", joined by "; ";
  // "-" for nothing.
  std::string difference;
  // The tables whose rows took other identity values, joined by ","; "-" for none.
  std::string renumbered;
};
Comparison Compare(const ProductData& expected, const ProductData& actual);

// The tables (lower case) that INSERTs among `calls` number themselves: an
// INSERT into a table of `data` with an identity column that gives it no value.
std::set<std::string> NumberedTables(const std::vector<std::string>& calls, const ProductData& data);

}  // namespace fault_sweep
