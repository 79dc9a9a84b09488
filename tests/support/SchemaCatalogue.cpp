// Reading, parsing and comparing schemas.
#include "tests/support/SchemaCatalogue.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "tests/support/OdbcClient.h"
#include "tests/support/Process.h"

namespace testing_support {

namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool IsCharacterType(const std::string& type) {
  const std::string base = type.substr(0, type.find('('));
  return base == "char" || base == "varchar" || base == "text" || base == "nchar" || base == "nvarchar" ||
         base == "ntext";
}

// A default's definition with what SQL Server does not keep as written folded:
// the case of everything outside string literals (GetDate() is shown as
// getdate()).
std::string Definition(const std::string& text) {
  std::string out;
  bool quoted = false;
  for (const char c : text) {
    if (c == '\'') quoted = !quoted;
    out += quoted || c == '\'' ? c : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

// The comparison rule of a collation. The stand-in keeps a collation as the
// rule it compares by (case and accent sensitivity, or binary), not by name,
// so collations are set against each other by rule.
std::string CollationRule(const std::string& name) {
  const std::string n = Lower(name);
  if (n.starts_with("standin_")) return n.substr(8);
  if (n.ends_with("_bin") || n.ends_with("_bin2")) return "bin";
  if (n.find("_ci_ai") != std::string::npos) return "ci_ai";
  if (n.find("_ci_as") != std::string::npos) return "ci_as";
  return n;
}

// Whether `name` is of the form SQL Server gives a constraint it names itself:
// "PK__" and the table's first 8 characters, or "DF__", the table's first 9
// and the column's first 5, then the digits. The parts come from the names
// when the constraint was made, so a table or column renamed since no longer
// matches them; only the form is checked.
bool ServerGivenName(const std::string& name, const std::string& kind) {
  if (kind == "PK") return std::regex_match(name, std::regex("PK__.{1,8}__[0-9A-F]{16}", std::regex::icase));
  return std::regex_match(name, std::regex("DF__.{1,9}__.{1,5}__[0-9A-F]{8}", std::regex::icase));
}

std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

void AddColumnOrder(SchemaTable& t, const std::string& column) {
  if (std::find(t.column_order.begin(), t.column_order.end(), column) == t.column_order.end())
    t.column_order.push_back(column);
}

}  // namespace

Schema ParseSchema(const std::vector<std::string>& texts) {
  Schema schema;
  for (const std::string& text : texts) {
    std::istringstream in(text);
    SchemaTable* table = nullptr;
    int number = 0;
    for (std::string line; std::getline(in, line);) {
      ++number;
      const std::vector<std::string> w = Words(line);
      if (w.empty() || w[0].starts_with("#")) continue;
      auto bad = [&] { return std::runtime_error("schema line " + std::to_string(number) + " not understood: " + line); };
      if (w[0] == "table" && w.size() == 3 && w[2] == "(gone)") {
        schema[w[1]].gone = true;
        table = nullptr;
        continue;
      }
      if (w[0] == "table" && (w.size() == 2 || (w.size() == 4 && w[2] == "(in" && w[3] == "part)"))) {
        table = &schema[w[1]];
        if (w.size() == 4 && table->column_order.empty()) table->whole = false;
        if (w.size() == 2) table->whole = true;
        continue;
      }
      if (table == nullptr) throw bad();
      if (w[0] == "column" && w.size() >= 4) {
        SchemaColumn c;
        c.type = w[2];
        std::size_t i = 3;
        if (w[i] == "not" && i + 1 < w.size() && w[i + 1] == "null") {
          c.nullable = false;
          i += 2;
        } else if (w[i] == "null") {
          ++i;
        } else {
          throw bad();
        }
        for (; i < w.size(); ++i) {
          if (w[i] == "identity") {
            c.identity = true;
          } else if (w[i] == "collate" && i + 1 < w.size()) {
            c.collation = w[++i];
          } else {
            throw bad();
          }
        }
        if (IsCharacterType(c.type) && c.collation.empty()) c.collation = kDatabaseCollation;
        table->columns[w[1]] = c;
        AddColumnOrder(*table, w[1]);
      } else if (w[0] == "default" && w.size() >= 4) {
        // The definition may hold blanks ("('Not Available')"): it is all
        // between the column and the constraint's name.
        const std::size_t from = line.find(w[2], line.find(w[1], line.find("default") + 7) + w[1].size());
        const std::size_t to = line.rfind(w.back());
        std::string definition = line.substr(from, to - from);
        while (!definition.empty() && definition.back() == ' ') definition.pop_back();
        table->defaults[w[1]] = definition + " " + w.back();
      } else if (w[0] == "key" && w.size() == 3) {
        table->key = w[1] + " " + w[2];
      } else if (w[0] == "index" && w.size() == 3) {
        table->indexes[w[1]] = w[2];
      } else {
        throw bad();
      }
    }
  }
  return schema;
}

Schema ExpectedSchema(const std::vector<std::string>& files) {
  std::vector<std::string> texts;
  for (const std::string& file : files) {
    const std::string path = std::string(QUILLET_SOURCE_DIR) + "/tests/fixtures/expected-schema/" + file;
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read " + path);
    texts.push_back(ReadFile(path));
  }
  return ParseSchema(texts);
}

namespace {

class Database {
 public:
  explicit Database(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      const std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
      sqlite3_close(db_);
      throw std::runtime_error("cannot open " + path + ": " + message);
    }
    sqlite3_busy_timeout(db_, 2000);
  }
  ~Database() { sqlite3_close(db_); }
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  std::vector<std::vector<std::string>> Rows(const std::string& sql) const {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK)
      throw std::runtime_error(sql + ": " + sqlite3_errmsg(db_));
    std::vector<std::vector<std::string>> rows;
    while (sqlite3_step(s) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int c = 0; c < sqlite3_column_count(s); ++c) {
        const unsigned char* text = sqlite3_column_text(s, c);
        row.push_back(text ? reinterpret_cast<const char*>(text) : "");
      }
      rows.push_back(std::move(row));
    }
    sqlite3_finalize(s);
    return rows;
  }

  // The declared type, collation and flags of one column, as SQLite keeps them.
  SchemaColumn Column(const std::string& table, const std::string& column) const {
    const char* type = nullptr;
    const char* collation = nullptr;
    int not_null = 0, primary = 0, autoincrement = 0;
    if (sqlite3_table_column_metadata(db_, "main", table.c_str(), column.c_str(), &type, &collation, &not_null,
                                      &primary, &autoincrement) != SQLITE_OK)
      throw std::runtime_error("no column " + table + "." + column + ": " + sqlite3_errmsg(db_));
    SchemaColumn c;
    c.identity = autoincrement != 0;
    // An identity column is SQLite's INTEGER key; the server's type is int.
    // The type as a definition writes it: "varchar ( 125 )" is varchar(125).
    std::string declared;
    for (const char* p = type ? type : ""; *p; ++p) {
      if (*p != ' ') declared += *p;
    }
    c.type = c.identity ? "int" : Lower(declared);
    // SQL Server keeps the synonym integer as int.
    if (c.type == "integer") c.type = "int";
    c.nullable = not_null == 0 && primary == 0;
    if (IsCharacterType(c.type)) c.collation = collation ? collation : "BINARY";
    return c;
  }

 private:
  sqlite3* db_ = nullptr;
};

bool HasTable(const Database& db, const std::string& name) {
  return !db.Rows("select 1 from sqlite_master where type = 'table' and name = '" + name + "'").empty();
}

}  // namespace

Schema ReadStandinSchema(const std::string& database_path) {
  const Database db(database_path);
  Schema schema;
  for (const auto& row : db.Rows("select name from sqlite_master where type = 'table' and name not like 'sqlite\\_%' "
                                 "escape '\\' and name not like 'standin$%' order by name")) {
    SchemaTable& t = schema[row[0]];
    for (const auto& column : db.Rows("select name from pragma_table_info('" + row[0] + "') order by cid")) {
      t.column_order.push_back(column[0]);
      t.columns[column[0]] = db.Column(row[0], column[0]);
    }
  }
  std::vector<std::string> constraint_indexes;
  if (HasTable(db, "standin$constraints")) {
    for (const auto& c : db.Rows("select table_name, kind, name, columns, definition from \"standin$constraints\"")) {
      const auto t = schema.find(c[0]);
      if (t == schema.end()) continue;
      if (c[1] == "D") t->second.defaults[c[3]] = Definition(c[4]) + " " + c[2];
      if (c[1] == "PK") t->second.key = c[2] + " " + c[3];
      constraint_indexes.push_back(Lower(c[0] + "." + c[2]));
    }
  }
  for (const auto& index : db.Rows("select tbl_name, name from sqlite_master where type = 'index' and sql is not null")) {
    if (std::find(constraint_indexes.begin(), constraint_indexes.end(), Lower(index[1])) != constraint_indexes.end())
      continue;  // a key added by ADD CONSTRAINT
    const auto t = schema.find(index[0]);
    if (t == schema.end()) continue;
    std::string columns;
    for (const auto& c : db.Rows("select name from pragma_index_info('" + index[1] + "') order by seqno"))
      columns += (columns.empty() ? "" : ",") + c[0];
    // The stand-in names an index by its table: "Tickets.IX_Date".
    const std::string name = index[1].substr(index[1].find('.') + 1);
    t->second.indexes[name] = columns;
  }
  return schema;
}

namespace {

// The rows of a catalogue query as texts ("" for NULL).
std::vector<std::vector<std::string>> CatalogueRows(OdbcClient& connection, const std::string& sql) {
  const OdbcOutcome o = connection.Exec(sql);
  if (!o.ok()) throw std::runtime_error("the catalogue query failed (" + o.state + " " + std::to_string(o.native) + " " +
                                        o.message + "): " + sql);
  std::vector<std::vector<std::string>> rows;
  for (const auto& row : o.rows) {
    std::vector<std::string> texts;
    for (const auto& value : row) texts.push_back(value.value_or(""));
    rows.push_back(std::move(texts));
  }
  return rows;
}

// A type as a definition writes it, from INFORMATION_SCHEMA.COLUMNS.
std::string TypeOf(const std::string& data_type, const std::string& length, const std::string& precision,
                   const std::string& scale) {
  const std::string type = Lower(data_type);
  if (type == "char" || type == "varchar" || type == "nchar" || type == "nvarchar" || type == "binary" ||
      type == "varbinary")
    return type + "(" + (length == "-1" ? std::string("max") : length) + ")";
  if (type == "decimal" || type == "numeric") return type + "(" + precision + "," + scale + ")";
  return type;
}

}  // namespace

Schema ReadServerSchema(OdbcClient& connection) {
  Schema schema;
  for (const auto& row : CatalogueRows(connection, "SELECT name FROM sys.tables WHERE is_ms_shipped = 0"))
    schema[row[0]];
  const auto table_of = [&](const std::string& name) -> SchemaTable* {
    const auto t = schema.find(name);
    return t == schema.end() ? nullptr : &t->second;
  };
  for (const auto& row : CatalogueRows(
           connection,
           "SELECT c.TABLE_NAME, c.COLUMN_NAME, c.DATA_TYPE, c.CHARACTER_MAXIMUM_LENGTH, c.NUMERIC_PRECISION, "
           "c.NUMERIC_SCALE, c.IS_NULLABLE, c.COLLATION_NAME FROM INFORMATION_SCHEMA.COLUMNS c "
           "WHERE c.TABLE_SCHEMA = 'dbo' ORDER BY c.TABLE_NAME, c.ORDINAL_POSITION")) {
    SchemaTable* t = table_of(row[0]);
    if (t == nullptr) continue;  // a view's columns
    SchemaColumn c;
    c.type = TypeOf(row[2], row[3], row[4], row[5]);
    c.nullable = row[6] == "YES";
    if (IsCharacterType(c.type)) c.collation = row[7];
    t->column_order.push_back(row[1]);
    t->columns[row[1]] = c;
  }
  for (const auto& row : CatalogueRows(connection,
                                       "SELECT t.name, c.name FROM sys.identity_columns c "
                                       "JOIN sys.tables t ON t.object_id = c.object_id")) {
    SchemaTable* t = table_of(row[0]);
    if (t != nullptr && t->columns.count(row[1])) t->columns[row[1]].identity = true;
  }
  for (const auto& row : CatalogueRows(
           connection,
           "SELECT t.name, c.name, d.definition, d.name FROM sys.default_constraints d "
           "JOIN sys.tables t ON t.object_id = d.parent_object_id "
           "JOIN sys.columns c ON c.object_id = d.parent_object_id AND c.column_id = d.parent_column_id")) {
    if (SchemaTable* t = table_of(row[0])) t->defaults[row[1]] = Definition(row[2]) + " " + row[3];
  }
  for (const auto& row : CatalogueRows(
           connection,
           "SELECT t.name, k.name, c.name FROM sys.key_constraints k "
           "JOIN sys.tables t ON t.object_id = k.parent_object_id "
           "JOIN sys.index_columns ic ON ic.object_id = k.parent_object_id AND ic.index_id = k.unique_index_id "
           "JOIN sys.columns c ON c.object_id = ic.object_id AND c.column_id = ic.column_id "
           "WHERE k.type = 'PK' ORDER BY t.name, ic.key_ordinal")) {
    SchemaTable* t = table_of(row[0]);
    if (t == nullptr) continue;
    t->key = t->key.empty() ? row[1] + " " + row[2] : t->key + "," + row[2];
  }
  for (const auto& row : CatalogueRows(
           connection,
           "SELECT t.name, i.name, c.name FROM sys.indexes i "
           "JOIN sys.tables t ON t.object_id = i.object_id "
           "JOIN sys.index_columns ic ON ic.object_id = i.object_id AND ic.index_id = i.index_id "
           "JOIN sys.columns c ON c.object_id = ic.object_id AND c.column_id = ic.column_id "
           "WHERE i.type > 0 AND i.is_primary_key = 0 AND i.is_unique_constraint = 0 AND ic.is_included_column = 0 "
           "ORDER BY t.name, i.name, ic.key_ordinal")) {
    SchemaTable* t = table_of(row[0]);
    if (t == nullptr) continue;
    std::string& columns = t->indexes[row[1]];
    columns += (columns.empty() ? "" : ",") + row[2];
  }
  return schema;
}

std::vector<std::string> CompareSchema(const Schema& expected, const Schema& actual) {
  std::vector<std::string> out;
  auto describe = [](const SchemaColumn& c) {
    std::string s = c.type + (c.nullable ? " null" : " not null");
    if (c.identity) s += " identity";
    if (!c.collation.empty()) s += " collate " + c.collation;
    return s;
  };
  for (const auto& [name, want] : expected) {
    const auto found = actual.find(name);
    if (want.gone) {
      if (found != actual.end()) out.push_back("table " + name + " is there, but should be gone");
      continue;
    }
    if (found == actual.end()) {
      out.push_back("table " + name + " is missing");
      continue;
    }
    const SchemaTable& have = found->second;
    if (want.whole && want.column_order != have.column_order) {
      std::string a, b;
      for (const auto& c : want.column_order) a += " " + c;
      for (const auto& c : have.column_order) b += " " + c;
      out.push_back("table " + name + " has the columns" + b + ", not" + a);
    }
    for (const auto& [column, c] : want.columns) {
      const auto h = have.columns.find(column);
      if (h == have.columns.end()) {
        out.push_back("column " + name + "." + column + " is missing");
        continue;
      }
      const SchemaColumn& g = h->second;
      if (c.type != g.type || c.nullable != g.nullable || c.identity != g.identity ||
          CollationRule(c.collation) != CollationRule(g.collation)) {
        out.push_back("column " + name + "." + column + " is " + describe(g) + ", not " + describe(c));
      }
    }
    auto defaults_of = [&](const SchemaTable& t) {
      std::map<std::string, std::string> d;
      for (const auto& [column, text] : t.defaults) {
        if (want.whole || want.columns.count(column)) d[column] = text;
      }
      return d;
    };
    const auto want_defaults = defaults_of(want), have_defaults = defaults_of(have);
    for (const auto& [column, text] : want_defaults) {
      const auto h = have_defaults.find(column);
      if (h == have_defaults.end()) {
        out.push_back("column " + name + "." + column + " has no default, not " + text);
        continue;
      }
      const std::string definition = text.substr(0, text.rfind(' ')), constraint = text.substr(text.rfind(' ') + 1);
      const std::string got_definition = h->second.substr(0, h->second.rfind(' '));
      const std::string got_constraint = h->second.substr(h->second.rfind(' ') + 1);
      const bool name_ok = constraint == "unnamed" ? ServerGivenName(got_constraint, "D")
                                                   : Lower(constraint) == Lower(got_constraint);
      if (Definition(definition) != got_definition || !name_ok)
        out.push_back("column " + name + "." + column + " has the default " + h->second + ", not " + text);
    }
    // In part, a listed column may keep a default of the release that made
    // the table; only a table compared whole has no default unlisted.
    for (const auto& [column, text] : have_defaults) {
      if (want.whole && !want_defaults.count(column))
        out.push_back("column " + name + "." + column + " has the default " + text + ", which is not expected");
    }
    if (want.whole || !want.key.empty()) {
      const std::string key_name = want.key.substr(0, want.key.find(' '));
      const std::string key_columns = want.key.empty() ? "" : want.key.substr(want.key.find(' ') + 1);
      const std::string got_name = have.key.substr(0, have.key.find(' '));
      const std::string got_columns = have.key.empty() ? "" : have.key.substr(have.key.find(' ') + 1);
      const bool name_ok = key_name == "unnamed" ? ServerGivenName(got_name, "PK") : Lower(key_name) == Lower(got_name);
      if (!name_ok || Lower(key_columns) != Lower(got_columns))
        out.push_back("table " + name + " has the key '" + have.key + "', not '" + want.key + "'");
    }
    for (const auto& [index, columns] : want.indexes) {
      const auto h = have.indexes.find(index);
      if (h == have.indexes.end()) {
        out.push_back("index " + name + "." + index + " is missing");
      } else if (Lower(h->second) != Lower(columns)) {
        out.push_back("index " + name + "." + index + " is on " + h->second + ", not " + columns);
      }
    }
    if (want.whole) {
      for (const auto& [index, columns] : have.indexes) {
        if (!want.indexes.count(index)) out.push_back("index " + name + "." + index + " is not expected");
      }
    }
  }
  return out;
}

}  // namespace testing_support

namespace testing_support {

std::vector<std::string> SchemaLines(const Schema& schema) {
  std::vector<std::string> out;
  const auto shown = [](const std::string& name, const std::string& kind) {
    return ServerGivenName(name, kind) ? std::string("(server-given)") : name;
  };
  for (const auto& [name, table] : schema) {
    out.push_back("table " + name);
    for (const auto& column : table.column_order) {
      const SchemaColumn& c = table.columns.at(column);
      out.push_back("  column " + column + " " + c.type + (c.nullable ? " null" : " not null") +
                    (c.identity ? " identity" : "") + (c.collation.empty() ? "" : " collate " + c.collation));
    }
    for (const auto& [column, text] : table.defaults) {
      const std::size_t space = text.rfind(' ');
      out.push_back("  default " + column + " " + text.substr(0, space) + " " + shown(text.substr(space + 1), "D"));
    }
    if (!table.key.empty()) {
      const std::size_t space = table.key.find(' ');
      out.push_back("  key " + shown(table.key.substr(0, space), "PK") + " " + table.key.substr(space + 1));
    }
    for (const auto& [index, columns] : table.indexes) out.push_back("  index " + index + " " + columns);
  }
  return out;
}

}  // namespace testing_support
