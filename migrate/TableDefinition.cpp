// Statements of table definitions, column additions and seed rows.
#include "migrate/TableDefinition.h"


namespace {

// Compares ASCII letters without regard to case.
bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char16_t a = text[i], b = prefix[i];
    if (a >= u'A' && a <= u'Z') a = static_cast<char16_t>(a - u'A' + u'a');
    if (b >= u'A' && b <= u'Z') b = static_cast<char16_t>(b - u'A' + u'a');
    if (a != b) return false;
  }
  return true;
}

// The character types, which take a collation: char, varchar, text, nchar,
// nvarchar, ntext.
bool IsCharacterType(std::u16string_view type) {
  if (StartsWithNoCase(type, u"n")) type.remove_prefix(1);
  for (const std::u16string_view base : {u"char", u"varchar", u"text"}) {
    if (!StartsWithNoCase(type, base)) continue;
    const std::u16string_view rest = type.substr(base.size());
    if (rest.empty() || rest.front() == u'(' || rest.front() == u' ') return true;
  }
  return false;
}

bool IsIdentity(const ColumnDefinition& column) { return column.type == kIntIdentity; }

// The column's type, identity, collation and nullability.
std::u16string ColumnText(const TableDefinition& table, const ColumnDefinition& column) {
  std::u16string text(column.name);
  text += u' ';
  if (IsIdentity(column)) {
    text += u"int IDENTITY (1, 1)";
  } else {
    text += column.type;
    if (!table.collation.empty() && IsCharacterType(column.type)) {
      text += u" COLLATE ";
      text += table.collation;
    }
  }
  text += column.nullability == kNull ? u" NULL" : u" NOT NULL";
  return text;
}

std::u16string DefaultName(const TableDefinition& table, const ColumnDefinition& column) {
  if (!column.default_name.empty()) return std::u16string(column.default_name);
  std::u16string name;
  if (table.default_prefix.empty()) {
    name = u"DF_";
    name += table.name;
  } else {
    name = table.default_prefix;
  }
  name += u'_';
  name += column.name;
  return name;
}

// "CONSTRAINT <name> " where the rule names defaults, else nothing.
std::u16string DefaultConstraintPrefix(const TableDefinition& table, const ColumnDefinition& column) {
  if (table.defaults == DefaultNames::Unnamed) return {};
  return u"CONSTRAINT " + DefaultName(table, column) + u' ';
}

std::u16string DefaultClause(const ColumnDefinition& column) {
  return u"DEFAULT (" + std::u16string(column.default_value) + u')';
}

// A column with its default, as CREATE TABLE and ALTER TABLE ADD declare it.
std::u16string ColumnWithDefault(const TableDefinition& table, const ColumnDefinition& column) {
  std::u16string text = ColumnText(table, column);
  if (!column.default_value.empty()) {
    text += u' ';
    text += DefaultConstraintPrefix(table, column);
    text += DefaultClause(column);
  }
  return text;
}

std::u16string KeyConstraint(const TableDefinition& table) {
  std::u16string text;
  if (!table.key_name.empty()) {
    text += u"CONSTRAINT ";
    text += table.key_name;
    text += u' ';
  }
  text += u"PRIMARY KEY CLUSTERED (";
  text += table.key_column;
  text += u')';
  return text;
}

void AppendList(std::u16string& text, const std::u16string& item, bool& first) {
  if (!first) text += u", ";
  text += item;
  first = false;
}

}  // namespace

std::u16string CreateTable(const TableDefinition& table) {
  std::u16string text = u"CREATE TABLE ";
  text += table.name;
  text += u" (";
  bool first = true;
  for (const auto& column : table.columns) {
    std::u16string item = ColumnWithDefault(table, column);
    // An unnamed key is declared on its column.
    if (table.key_name.empty() && !table.key_column.empty() && column.name == table.key_column) item += u" PRIMARY KEY";
    AppendList(text, item, first);
  }
  if (!table.key_name.empty()) AppendList(text, KeyConstraint(table), first);
  text += u')';
  return text;
}

std::u16string CreateBareTable(const TableDefinition& table) {
  std::u16string text = u"CREATE TABLE ";
  text += table.name;
  text += u" (";
  bool first = true;
  for (const auto& column : table.columns) AppendList(text, ColumnText(table, column), first);
  text += u')';
  return text;
}

std::u16string AddConstraints(const TableDefinition& table) {
  std::u16string list;
  bool first = true;
  for (const auto& column : table.columns) {
    if (column.default_value.empty()) continue;
    AppendList(list, DefaultConstraintPrefix(table, column) + DefaultClause(column) + u" FOR " + std::u16string(column.name),
               first);
  }
  if (!table.key_column.empty()) AppendList(list, KeyConstraint(table), first);
  if (list.empty()) return {};
  return u"ALTER TABLE " + std::u16string(table.name) + u" ADD " + list;
}

std::u16string AddColumns(const TableDefinition& table) {
  std::u16string text = u"ALTER TABLE ";
  text += table.name;
  text += u" ADD ";
  bool first = true;
  for (const auto& column : table.columns) AppendList(text, ColumnWithDefault(table, column), first);
  return text;
}

namespace {

std::u16string Insert(std::u16string_view table, std::u16string_view columns, std::u16string_view values) {
  return u"INSERT INTO " + std::u16string(table) + u" (" + std::u16string(columns) + u") VALUES (" +
         std::u16string(values) + u')';
}

template <typename Rows>
std::u16string SeedBatch(std::u16string_view table, std::u16string_view columns, const Rows& rows,
                         IdentityInsert pairs) {
  const std::u16string on = u"SET IDENTITY_INSERT " + std::u16string(table) + u" ON";
  const std::u16string off = u"SET IDENTITY_INSERT " + std::u16string(table) + u" OFF";
  std::u16string text;
  auto add = [&text](const std::u16string& statement) {
    if (!text.empty()) text += u' ';
    text += statement;
  };
  if (pairs == IdentityInsert::AroundAll) add(on);
  for (const auto& values : rows) {
    if (pairs == IdentityInsert::EachRow) add(on);
    add(Insert(table, columns, values));
    if (pairs == IdentityInsert::EachRow) add(off);
  }
  if (pairs == IdentityInsert::AroundAll) add(off);
  return text;
}

}  // namespace

std::u16string SeedRows(std::u16string_view table, std::u16string_view columns,
                        std::initializer_list<std::u16string_view> rows, IdentityInsert pairs) {
  return SeedBatch(table, columns, rows, pairs);
}

std::u16string SeedRows(std::u16string_view table, std::u16string_view columns, std::span<const std::u16string> rows,
                        IdentityInsert pairs) {
  return SeedBatch(table, columns, rows, pairs);
}

std::u16string PlainRows(std::u16string_view table, std::u16string_view columns,
                         std::initializer_list<std::u16string_view> rows) {
  std::u16string text;
  for (const auto values : rows) {
    if (!text.empty()) text += u' ';
    text += Insert(table, columns, values);
  }
  return text;
}
