#include "tests/sweep/ProductState.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <regex>

#include "tests/standin/Translate.h"
#include "tests/support/SchemaCatalogue.h"
#include "tests/support/SqliteData.h"

namespace fault_sweep {
namespace {

using namespace testing_support;

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Columns that hold the identity values of another table's rows without a
// foreign key saying so, among the tables whose rows the upgrade numbers.
const Reference kKnownReferences[] = {
    {"PersonalData", "PersonalDataTypeID", "PersonalDataTypes"},
    {"TicketFieldViews", "TicketBoxViewID", "TicketBoxViews"},
    {"Agents", "StyleSheetID", "StyleSheets"},
    {"AgentActivityLog", "ActivityID", "AgentActivities"},
    {"TicketHistory", "TicketActionID", "TicketActions"},
    {"VoipServers", "VoipServerTypeID", "VoipServerTypes"},
};

// getdate() values: the time of the run that wrote them.
std::string MaskTimes(const std::string& value) {
  static const std::regex time("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}(\\.\\d+)?$");
  return std::regex_match(value, time) ? "<time>" : value;
}

std::string Cell(const std::optional<std::string>& v) { return v ? "'" + MaskTimes(*v) + "'" : "NULL"; }

// The number in a cell, for the order of identity values.
long long NumberOf(const std::string& cell) {
  if (cell.size() < 3 || cell.front() != '\'') return -1;
  try {
    return std::stoll(cell.substr(1, cell.size() - 2));
  } catch (const std::exception&) {
    return -1;
  }
}

// The table's name as `data` has it, whatever its case.
const std::string* TableNamed(const ProductData& data, const std::string& name) {
  for (const auto& [table, t] : data.tables)
    if (Lower(table) == Lower(name)) return &table;
  return nullptr;
}

int ColumnPlace(const ProductData::Table& t, const std::string& column) {
  for (std::size_t i = 0; i < t.columns.size(); ++i)
    if (Lower(t.columns[i]) == Lower(column)) return static_cast<int>(i);
  return -1;
}

std::set<std::string> RowLines(const std::string& table, const std::vector<std::vector<std::string>>& rows) {
  std::set<std::string> lines;
  std::map<std::string, int> seen;  // equal rows are numbered so that a lost duplicate shows
  for (const auto& r : rows) {
    std::string line = "row " + table + ":";
    for (const auto& cell : r) line += " " + cell;
    lines.insert(line + " #" + std::to_string(++seen[line]));
  }
  return lines;
}

// What `actual` lacks and has beyond `expected`, tables summarised by rows.
std::string Difference(const std::set<std::string>& expected, const std::set<std::string>& actual) {
  std::vector<std::string> out;
  std::map<std::string, std::pair<int, int>> rows;  // table -> (missing, extra)
  auto table_of = [](const std::string& line) { return line.substr(4, line.find(':') - 4); };
  for (const auto& line : expected) {
    if (actual.count(line)) continue;
    if (line.starts_with("row ")) ++rows[table_of(line)].first;
    else out.push_back("-" + line);
  }
  for (const auto& line : actual) {
    if (expected.count(line)) continue;
    if (line.starts_with("row ")) ++rows[table_of(line)].second;
    else out.push_back("+" + line);
  }
  for (const auto& [table, n] : rows) {
    std::string s = "rows " + table;
    if (n.first) s += " -" + std::to_string(n.first);
    if (n.second) s += " +" + std::to_string(n.second);
    out.push_back(s);
  }
  if (out.empty()) return "-";
  std::string joined;
  for (const auto& s : out) joined += (joined.empty() ? "" : "; ") + s;
  return joined;
}

// Actual identity values of each table that stand for other expected ones.
using Renumbering = std::map<std::string, std::map<std::string, std::string>>;

struct Reader {
  const ProductData& expected;
  const ProductData& actual;
  std::map<std::string, std::map<int, std::string>> refers;  // actual table -> column place -> target table
  Renumbering renumbering;

  std::string Mapped(const std::string& table, const std::string& cell) const {
    const auto t = renumbering.find(table);
    if (t == renumbering.end()) return cell;
    const auto m = t->second.find(cell);
    return m == t->second.end() ? cell : m->second;
  }
  // An actual row as the expected one would read: its identity value and the
  // values that refer to renumbered rows translated.
  std::vector<std::string> Read(const std::string& table, const std::vector<std::string>& row) const {
    std::vector<std::string> out = row;
    const ProductData::Table& t = actual.tables.at(table);
    if (t.identity >= 0) out[t.identity] = Mapped(table, row[t.identity]);
    if (const auto r = refers.find(table); r != refers.end())
      for (const auto& [place, target] : r->second) out[place] = Mapped(target, row[place]);
    return out;
  }
  static std::vector<std::string> Without(std::vector<std::string> row, int place) {
    row.erase(row.begin() + place);
    return row;
  }
  // Pairs each table's rows by their other columns, the k-th of equal ones in
  // the order of their identity values with the k-th.
  Renumbering Match() const {
    Renumbering next;
    for (const auto& [table, e] : expected.tables) {
      const auto a = actual.tables.find(table);
      if (e.identity < 0 || a == actual.tables.end() || a->second.columns != e.columns) continue;
      using Ids = std::vector<std::string>;
      std::map<std::vector<std::string>, Ids> want, have;
      for (const auto& row : e.rows) want[Without(row, e.identity)].push_back(row[e.identity]);
      for (const auto& row : a->second.rows) {
        have[Without(Read(table, row), e.identity)].push_back(row[e.identity]);
      }
      auto by_number = [](const std::string& x, const std::string& y) { return NumberOf(x) < NumberOf(y); };
      for (auto& [key, ids] : have) {
        const auto w = want.find(key);
        if (w == want.end()) continue;
        Ids expected_ids = w->second;
        std::sort(ids.begin(), ids.end(), by_number);
        std::sort(expected_ids.begin(), expected_ids.end(), by_number);
        for (std::size_t i = 0; i < ids.size() && i < expected_ids.size(); ++i)
          if (ids[i] != expected_ids[i]) next[table][ids[i]] = expected_ids[i];
      }
    }
    return next;
  }
};

void CollectNumbered(const std::string& batch, const ProductData& data, std::set<std::string>& out) {
  for (const std::string& text : standin::SplitBatch(batch)) {
    const standin::Statement st = standin::Classify(text);
    if (st.kind == standin::Statement::Kind::IfExists) CollectNumbered(st.target, data, out);
    if (st.kind == standin::Statement::Kind::IfColumn) CollectNumbered(st.select, data, out);
    if (st.insert_table.empty()) continue;
    const std::string* table = TableNamed(data, st.insert_table);
    if (table == nullptr) continue;
    const ProductData::Table& t = data.tables.at(*table);
    if (t.identity < 0) continue;
    const std::string identity = Lower(t.columns[t.identity]);
    if (!st.insert_has_columns ||
        std::find(st.insert_columns.begin(), st.insert_columns.end(), identity) == st.insert_columns.end())
      out.insert(Lower(*table));
  }
}

}  // namespace

std::string MaskGeneratedNames(const std::string& text) {
  static const std::regex generated("\\b(DF|PK|UQ|FK|CK)__[A-Za-z0-9_]*?__[0-9A-Fa-f]{8,16}\\b");
  return std::regex_replace(text, generated, "$1__<generated>");
}

ProductData ReadProduct(const std::string& database) {
  ProductData d;
  const Schema schema = ReadStandinSchema(database);
  for (const auto& [table, t] : schema) {
    for (const auto& name : t.column_order) {
      const SchemaColumn& c = t.columns.at(name);
      d.schema.insert("column " + table + "." + name + " " + c.type + (c.nullable ? " null" : " not null") +
                      (c.identity ? " identity" : "") + (c.collation.empty() ? "" : " collate " + c.collation));
    }
    for (const auto& [column, def] : t.defaults)
      d.schema.insert("default " + table + "." + column + " " + MaskGeneratedNames(def));
    if (!t.key.empty()) d.schema.insert("key " + table + " " + MaskGeneratedNames(t.key));
    for (const auto& [index, columns] : t.indexes) d.schema.insert("index " + table + "." + index + " " + columns);
  }
  SqliteData data(database);
  for (const auto& t : data.Query("select name from sqlite_master where type = 'table' and name not like "
                                  "'sqlite\\_%' escape '\\' and name not like 'standin$%'")) {
    ProductData::Table& table = d.tables[*t[0]];
    const auto described = schema.find(*t[0]);
    for (const auto& c : data.Query("select name from pragma_table_info('" + *t[0] + "') order by cid")) {
      if (described != schema.end()) {
        const auto column = described->second.columns.find(*c[0]);
        if (column != described->second.columns.end() && column->second.identity)
          table.identity = static_cast<int>(table.columns.size());
      }
      table.columns.push_back(*c[0]);
    }
    for (const auto& r : data.Query("select * from \"" + *t[0] + "\"")) {
      std::vector<std::string> row;
      for (const auto& v : r) row.push_back(Cell(v));
      table.rows.push_back(std::move(row));
    }
  }
  // A reference to a table's identity column (and no other) is read through
  // the matching of that table's rows.
  auto refer = [&d](const std::string& table, const std::string& column, const std::string& target) {
    const std::string* from = TableNamed(d, table);
    const std::string* to = TableNamed(d, target);
    if (from == nullptr || to == nullptr || ColumnPlace(d.tables.at(*from), column) < 0) return;
    if (d.tables.at(*to).identity < 0) return;
    for (const Reference& r : d.references)
      if (r.table == *from && Lower(r.column) == Lower(column)) return;
    d.references.push_back({*from, d.tables.at(*from).columns[ColumnPlace(d.tables.at(*from), column)], *to});
  };
  if (data.HasTable("standin$constraints")) {
    for (const auto& r : data.Query("select kind, table_name, name, columns, ref_table, ref_columns from "
                                    "\"standin$constraints\" where kind not in ('D', 'PK')")) {
      std::string line = "constraint";
      for (const auto& v : r) line += " " + MaskGeneratedNames(v.value_or("NULL"));
      d.schema.insert(line);
      if (*r[0] != "F" || !r[4] || !r[5] || r[3]->find(',') != std::string::npos) continue;
      const std::string* target = TableNamed(d, *r[4]);
      if (target == nullptr) continue;
      const ProductData::Table& t = d.tables.at(*target);
      if (t.identity >= 0 && Lower(t.columns[t.identity]) == Lower(*r[5])) refer(*r[1], *r[3], *r[4]);
    }
  }
  for (const Reference& r : kKnownReferences) refer(r.table, r.column, r.target);
  return d;
}

std::set<std::string> StateLines(const ProductData& data) {
  std::set<std::string> lines = data.schema;
  for (const auto& [table, t] : data.tables) lines.merge(RowLines(table, t.rows));
  return lines;
}

Comparison Compare(const ProductData& expected, const ProductData& actual) {
  Reader reader{expected, actual, {}, {}};
  for (const Reference& r : expected.references) {
    const auto t = actual.tables.find(r.table);
    if (t == actual.tables.end()) continue;
    if (const int place = ColumnPlace(t->second, r.column); place >= 0) reader.refers[r.table][place] = r.target;
  }
  // The matching of one table's rows may depend on another's: until it holds.
  for (std::size_t pass = 0; pass <= expected.tables.size(); ++pass) {
    Renumbering next = reader.Match();
    if (next == reader.renumbering) break;
    reader.renumbering = std::move(next);
  }
  std::set<std::string> read = actual.schema;
  for (const auto& [table, t] : actual.tables) {
    std::vector<std::vector<std::string>> rows;
    for (const auto& row : t.rows) rows.push_back(reader.Read(table, row));
    read.merge(RowLines(table, rows));
  }
  Comparison c;
  c.difference = Difference(StateLines(expected), read);
  for (const auto& [table, numbers] : reader.renumbering)
    if (!numbers.empty()) c.renumbered += (c.renumbered.empty() ? "" : ",") + table;
  if (c.renumbered.empty()) c.renumbered = "-";
  return c;
}

std::set<std::string> NumberedTables(const std::vector<std::string>& calls, const ProductData& data) {
  std::set<std::string> out;
  for (const std::string& call : calls) CollectNumbered(call, data, out);
  return out;
}

}  // namespace fault_sweep
