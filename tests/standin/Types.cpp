#include "tests/standin/Types.h"

#include <sqlite3.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>

#include "tests/standin/CodePages.h"
#include "tests/standin/Datetime.h"
#include "tests/standin/ScalarSubqueries.h"
#include "tests/standin/Text.h"

namespace standin {
namespace {

std::string Trim(const std::string& s) {
  const std::size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// The code points of UTF-8 text; false when it is not valid UTF-8.
bool Decode(const unsigned char* s, int n, std::vector<char32_t>* out) {
  for (int i = 0; i < n;) {
    const unsigned char c = s[i];
    int len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (len == 0 || i + len > n) return false;
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (int k = 1; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    out->push_back(cp);
    i += len;
  }
  return true;
}

// Case folding of the Latin letters of code page 1252 and Latin Extended-A.
char32_t FoldCase(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
  if (c == 0x178) return 0xFF;
  if (c >= 0x100 && c <= 0x17F) {
    const bool odd_upper = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    if (odd_upper ? (c % 2 == 1) : (c % 2 == 0 && c != 0x138)) return c + 1;
  }
  return c;
}

// The letter without its accent (after case folding), for the accent-insensitive collation.
char32_t StripAccent(char32_t c) {
  static const char* const latin1 = "aaaaaaaceeeeiiii" "dnooooo/ouuuuyts";  // U+00E0..U+00FF
  if (c >= 0xE0 && c <= 0xFF && c != 0xF7 && c != 0xE6 && c != 0xF0 && c != 0xFE) {
    return static_cast<unsigned char>(latin1[c - 0xE0]);
  }
  switch (c) {
    case 0x161: return 's';
    case 0x17E: return 'z';
    case 0x153: return 'o';
    default: return c;
  }
}

enum class Fold { None, Case, CaseAndAccent };

// Compares two texts as SQL Server's collations do: trailing blanks do not
// count; the case-insensitive collations fold case (and accents).
int Compare(int na, const void* a, int nb, const void* b, Fold fold) {
  auto* sa = static_cast<const unsigned char*>(a);
  auto* sb = static_cast<const unsigned char*>(b);
  while (na > 0 && sa[na - 1] == ' ') --na;
  while (nb > 0 && sb[nb - 1] == ' ') --nb;
  std::vector<char32_t> ca, cb;
  if (fold == Fold::None || !Decode(sa, na, &ca) || !Decode(sb, nb, &cb)) {
    const int r = std::memcmp(sa, sb, static_cast<std::size_t>(std::min(na, nb)));
    return r != 0 ? r : na - nb;
  }
  for (std::size_t i = 0; i < ca.size() && i < cb.size(); ++i) {
    char32_t x = FoldCase(ca[i]), y = FoldCase(cb[i]);
    if (fold == Fold::CaseAndAccent) { x = StripAccent(x); y = StripAccent(y); }
    if (x != y) return x < y ? -1 : 1;
  }
  return ca.size() == cb.size() ? 0 : ca.size() < cb.size() ? -1 : 1;
}

// Length of a character value as SQL Server counts it: varchar in bytes of
// its single-byte code page (one per UTF-16 unit, as each becomes one byte;
// text that is not UTF-8 is taken as those bytes), nvarchar in UTF-16 code
// units, binary in bytes.
long long ValueLength(sqlite3_value* v, ColumnType::Kind kind) {
  const int type = sqlite3_value_type(v);
  if (type == SQLITE_BLOB || kind == ColumnType::Kind::Binary) {
    if (type == SQLITE_BLOB) return sqlite3_value_bytes(v);
  }
  const auto* s = sqlite3_value_text(v);
  const int n = sqlite3_value_bytes(v);
  std::vector<char32_t> cps;
  if (kind == ColumnType::Kind::Binary || !Decode(s, n, &cps)) return n;
  long long units = static_cast<long long>(cps.size());
  for (char32_t c : cps) units += c > 0xFFFF;
  return units;
}

std::string Text(sqlite3_value* v) {
  const auto* s = sqlite3_value_text(v);
  return s ? std::string(reinterpret_cast<const char*>(s), static_cast<std::size_t>(sqlite3_value_bytes(v))) : "";
}

bool IsInteger(const std::string& t) { return std::regex_match(t, std::regex("[+-]?[0-9]+")); }
bool IsNumber(const std::string& t) {
  return std::regex_match(t, std::regex("[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][+-]?[0-9]+)?"));
}

// The datetime the stand-in stores for getdate(): yyyy-mm-dd hh:mm:ss.fff.
bool IsStoredDateTime(const std::string& t) {
  return std::regex_match(t, std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}"));
}

void RaiseServer(sqlite3_context* ctx, int native, const std::string& state, const std::string& text) {
  const std::string m = ServerMessage(native, state, text);
  sqlite3_result_error(ctx, m.c_str(), static_cast<int>(m.size()));
}

void RaiseConversion(sqlite3_context* ctx, const std::string& value, const std::string& type) {
  RaiseServer(ctx, 245, "22018",
              "Conversion failed when converting the varchar value '" + value + "' to data type " + type + ".");
}

ColumnType TypeArgument(sqlite3_value** argv) {
  ColumnType t;
  t.kind = static_cast<ColumnType::Kind>(sqlite3_value_int(argv[0]));
  t.size = sqlite3_value_int(argv[1]);
  t.name = Text(argv[2]);
  t.fixed = t.name == "char" || t.name == "nchar" || t.name == "binary";
  return t;
}

// standin_check(kind, size, type name, value): fails as SQL Server does when
// the value does not fit the column: 8152 for a value longer than the column,
// 245 for a text that is no number of an integer or bit column, 241 for a text
// that is no date of a datetime column. Returns NULL.
void CheckFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const ColumnType t = TypeArgument(argv);
  sqlite3_value* v = argv[3];
  const int type = sqlite3_value_type(v);
  sqlite3_result_null(ctx);
  if (type == SQLITE_NULL) return;
  switch (t.kind) {
    case ColumnType::Kind::Char:
    case ColumnType::Kind::NChar:
    case ColumnType::Kind::Binary:
      if (t.size > 0 && ValueLength(v, t.kind) > t.size) {
        RaiseServer(ctx, 8152, "22001", "String or binary data would be truncated.");
      }
      return;
    case ColumnType::Kind::Int:
    case ColumnType::Kind::Bit: {
      if (type != SQLITE_TEXT) return;
      const std::string s = Trim(Text(v));
      if (s.empty() || IsInteger(s)) return;
      if (t.kind == ColumnType::Kind::Bit && (Lower(s) == "true" || Lower(s) == "false")) return;
      RaiseConversion(ctx, Text(v), t.name);
      return;
    }
    case ColumnType::Kind::DateTime: {
      if (type != SQLITE_TEXT) return;
      const std::string s = Trim(Text(v));
      if (s.empty() || ParseTimeText(s)) return;
      RaiseServer(ctx, 241, "22007", "Conversion failed when converting date and/or time from character string.");
      return;
    }
    case ColumnType::Kind::Other:
      return;
  }
}

// standin_store(kind, size, type name, value): the value as the column keeps
// it: 1 for any non-zero bit, 'true' and 'false' as 1 and 0, the number of a
// text in an integer column (0 for blanks), a datetime rounded to its tick
// (yyyy-mm-dd hh:mm:ss.fff), 1900-01-01 for a blank datetime, and char, nchar
// and binary padded to their size.
void StoreFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const ColumnType t = TypeArgument(argv);
  sqlite3_value* v = argv[3];
  const int type = sqlite3_value_type(v);
  if (type == SQLITE_NULL) { sqlite3_result_null(ctx); return; }
  switch (t.kind) {
    case ColumnType::Kind::Bit:
      if (type == SQLITE_TEXT) {
        const std::string s = Lower(Trim(Text(v)));
        sqlite3_result_int(ctx, s == "true" ? 1 : s == "false" || s.empty() ? 0 : std::strtoll(s.c_str(), nullptr, 10) != 0);
      } else {
        sqlite3_result_int(ctx, sqlite3_value_double(v) != 0);
      }
      return;
    case ColumnType::Kind::Int:
      if (type == SQLITE_TEXT) {
        sqlite3_result_int64(ctx, std::strtoll(Trim(Text(v)).c_str(), nullptr, 10));
      } else if (type == SQLITE_FLOAT) {
        sqlite3_result_int64(ctx, static_cast<sqlite3_int64>(std::trunc(sqlite3_value_double(v))));
      } else {
        sqlite3_result_value(ctx, v);
      }
      return;
    case ColumnType::Kind::DateTime: {
      if (type == SQLITE_TEXT && Trim(Text(v)).empty()) {
        sqlite3_result_text(ctx, "1900-01-01 00:00:00.000", -1, SQLITE_STATIC);
        return;
      }
      // A datetime keeps 1/300 second ticks (smalldatetime's minutes are not imitated).
      const std::optional<std::string> kept = type == SQLITE_TEXT && t.name == "datetime"
                                                  ? DatetimeOfText(Text(v))
                                                  : std::nullopt;
      if (kept) sqlite3_result_text(ctx, kept->c_str(), -1, SQLITE_TRANSIENT);
      else sqlite3_result_value(ctx, v);
      return;
    }
    case ColumnType::Kind::Char:
    case ColumnType::Kind::NChar:
      if (t.fixed && type == SQLITE_TEXT && ValueLength(v, t.kind) < t.size) {
        std::string s = Text(v);
        s.append(static_cast<std::size_t>(t.size - ValueLength(v, t.kind)), ' ');
        sqlite3_result_text(ctx, s.c_str(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
        return;
      }
      sqlite3_result_value(ctx, v);
      return;
    case ColumnType::Kind::Binary:
      if (t.fixed && type == SQLITE_BLOB && sqlite3_value_bytes(v) < t.size) {
        std::string s(static_cast<const char*>(sqlite3_value_blob(v)), static_cast<std::size_t>(sqlite3_value_bytes(v)));
        s.append(static_cast<std::size_t>(t.size) - s.size(), '\0');
        sqlite3_result_blob(ctx, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
        return;
      }
      sqlite3_result_value(ctx, v);
      return;
    case ColumnType::Kind::Other:
      sqlite3_result_value(ctx, v);
      return;
  }
}

// standin_plus(a, b): SQL Server's + under its data type precedence. Two
// character values (or two binary ones, or one of each) are joined; a number
// and a character value convert the character value to the number's type (245
// or 8114 when it is no number), a number and the stand-in's datetime add days;
// two numbers add. NULL with anything is NULL.
void PlusFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
  sqlite3_value* a = argv[0];
  sqlite3_value* b = argv[1];
  const int ta = sqlite3_value_type(a), tb = sqlite3_value_type(b);
  if (ta == SQLITE_NULL || tb == SQLITE_NULL) { sqlite3_result_null(ctx); return; }
  const bool sa = ta == SQLITE_TEXT || ta == SQLITE_BLOB, sb = tb == SQLITE_TEXT || tb == SQLITE_BLOB;
  if (sa && sb) {
    std::string joined;
    joined.append(static_cast<const char*>(sqlite3_value_blob(a)) ? static_cast<const char*>(sqlite3_value_blob(a)) : "",
                  static_cast<std::size_t>(sqlite3_value_bytes(a)));
    joined.append(static_cast<const char*>(sqlite3_value_blob(b)) ? static_cast<const char*>(sqlite3_value_blob(b)) : "",
                  static_cast<std::size_t>(sqlite3_value_bytes(b)));
    if (ta == SQLITE_BLOB && tb == SQLITE_BLOB) {
      sqlite3_result_blob(ctx, joined.data(), static_cast<int>(joined.size()), SQLITE_TRANSIENT);
    } else {
      sqlite3_result_text(ctx, joined.data(), static_cast<int>(joined.size()), SQLITE_TRANSIENT);
    }
    return;
  }
  if (!sa && !sb) {
    if (ta == SQLITE_INTEGER && tb == SQLITE_INTEGER) {
      sqlite3_int64 r = 0;
      if (__builtin_add_overflow(sqlite3_value_int64(a), sqlite3_value_int64(b), &r)) {
        RaiseServer(ctx, 8115, "22003", "Arithmetic overflow error converting expression to data type bigint.");
        return;
      }
      sqlite3_result_int64(ctx, r);
    } else {
      sqlite3_result_double(ctx, sqlite3_value_double(a) + sqlite3_value_double(b));
    }
    return;
  }
  sqlite3_value* text = sa ? a : b;
  sqlite3_value* number = sa ? b : a;
  if (sqlite3_value_type(text) == SQLITE_BLOB) {
    RaiseServer(ctx, 0, "HY000", "binary + number is not imitated by the stand-in");
    return;
  }
  const std::string s = Trim(Text(text));
  if (IsStoredDateTime(s)) {
    // datetime + number: the number is a count of days
    sqlite3_stmt* st = nullptr;
    sqlite3* db = sqlite3_context_db_handle(ctx);
    sqlite3_prepare_v2(db, "select strftime('%Y-%m-%d %H:%M:%f', julianday(?) + ?)", -1, &st, nullptr);
    sqlite3_bind_text(st, 1, s.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_double(st, 2, sqlite3_value_double(number));
    if (sqlite3_step(st) == SQLITE_ROW) {
      sqlite3_result_text(ctx, reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), -1, SQLITE_TRANSIENT);
    } else {
      sqlite3_result_null(ctx);
    }
    sqlite3_finalize(st);
    return;
  }
  if (sqlite3_value_type(number) == SQLITE_INTEGER) {
    if (!s.empty() && !IsInteger(s)) { RaiseConversion(ctx, Text(text), "int"); return; }
    sqlite3_int64 r = 0;
    if (__builtin_add_overflow(std::strtoll(s.c_str(), nullptr, 10), sqlite3_value_int64(number), &r)) {
      RaiseServer(ctx, 8115, "22003", "Arithmetic overflow error converting expression to data type int.");
      return;
    }
    sqlite3_result_int64(ctx, r);
    return;
  }
  if (!s.empty() && !IsNumber(s)) {
    RaiseServer(ctx, 8114, "42000", "Error converting data type varchar to float.");
    return;
  }
  sqlite3_result_double(ctx, std::strtod(s.c_str(), nullptr) + sqlite3_value_double(number));
}

// standin_code_page(code page, value): a text as a char, varchar or text
// column of that code page keeps it (CodePages.h); other values as they are.
void CodePageFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
  sqlite3_value* v = argv[1];
  if (sqlite3_value_type(v) != SQLITE_TEXT) {
    sqlite3_result_value(ctx, v);
    return;
  }
  const int code_page = sqlite3_value_int(argv[0]);
  const std::optional<std::string> kept = ThroughCodePage(code_page, Text(v));
  if (!kept) {
    RaiseServer(ctx, 0, "HY000", "code page " + std::to_string(code_page) +
                                     " is not imitated by the stand-in (a character value outside ASCII for it)");
    return;
  }
  sqlite3_result_text(ctx, kept->data(), static_cast<int>(kept->size()), SQLITE_TRANSIENT);
}

template <Fold F>
int Collate(void*, int na, const void* a, int nb, const void* b) {
  return Compare(na, a, nb, b, F);
}

}  // namespace

void RegisterServerFunctions(sqlite3* db, int compatibility_level) {
  RegisterDatetime(db, compatibility_level);
  sqlite3_create_collation(db, "standin_ci_as", SQLITE_UTF8, nullptr, &Collate<Fold::Case>);
  sqlite3_create_collation(db, "standin_ci_ai", SQLITE_UTF8, nullptr, &Collate<Fold::CaseAndAccent>);
  sqlite3_create_collation(db, "standin_bin", SQLITE_UTF8, nullptr, &Collate<Fold::None>);
  const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
  sqlite3_create_function(db, "standin_check", 4, flags, nullptr, &CheckFunction, nullptr, nullptr);
  sqlite3_create_function(db, "standin_store", 4, flags, nullptr, &StoreFunction, nullptr, nullptr);
  sqlite3_create_function(db, "standin_plus", 2, SQLITE_UTF8, nullptr, &PlusFunction, nullptr, nullptr);
  sqlite3_create_function(db, "standin_code_page", 2, flags, nullptr, &CodePageFunction, nullptr, nullptr);
  RegisterScalarSubqueryCheck(db);
}

std::string SqliteCollation(const std::string& tsql_collation) {
  const std::string c = Lower(tsql_collation);
  if (c.size() >= 4 && (c.substr(c.size() - 4) == "_bin" || (c.size() >= 5 && c.substr(c.size() - 5) == "_bin2"))) {
    return "standin_bin";
  }
  if (c.find("_ci_ai") != std::string::npos) return "standin_ci_ai";
  if (c.find("_ci_as") != std::string::npos) return "standin_ci_as";
  return {};
}

bool IsCharacterType(const std::string& t) {
  return t == "char" || t == "varchar" || t == "nchar" || t == "nvarchar" || t == "text" || t == "ntext";
}

ColumnType ParseColumnType(const std::string& declared) {
  ColumnType t;
  std::string d = Lower(Trim(declared));
  const std::size_t paren = d.find('(');
  t.name = Trim(d.substr(0, paren));
  if (paren != std::string::npos) t.size = std::strtol(d.c_str() + paren + 1, nullptr, 10);
  const std::string& n = t.name;
  if (n == "char" || n == "varchar") {
    t.kind = ColumnType::Kind::Char;
    if (paren == std::string::npos) t.size = 1;
  } else if (n == "nchar" || n == "nvarchar") {
    t.kind = ColumnType::Kind::NChar;
    if (paren == std::string::npos) t.size = 1;
  } else if (n == "binary" || n == "varbinary") {
    t.kind = ColumnType::Kind::Binary;
    if (paren == std::string::npos) t.size = 1;
  } else if (n == "int" || n == "bigint" || n == "smallint" || n == "tinyint") {
    t.kind = ColumnType::Kind::Int;
  } else if (n == "bit") {
    t.kind = ColumnType::Kind::Bit;
  } else if (n == "datetime" || n == "smalldatetime") {
    t.kind = ColumnType::Kind::DateTime;
  }
  t.fixed = n == "char" || n == "nchar" || n == "binary";
  return t;
}

std::vector<std::string> ColumnTriggers(const std::string& table,
                                        const std::vector<std::pair<std::string, std::string>>& columns,
                                        int code_page) {
  std::string checks_insert, checks_update, stores;
  std::string store_where;
  for (const auto& [name, declared] : columns) {
    const ColumnType t = ParseColumnType(declared);
    // char, varchar and text keep their values in the code page
    const bool code_page_text = (t.kind == ColumnType::Kind::Char || t.name == "text");
    const std::string col = QuoteName(name);
    if (t.kind == ColumnType::Kind::Other) {
      // text: no size to check, only its code page
      if (!code_page_text) continue;
      const std::string stored = "standin_code_page(" + std::to_string(code_page) + ", " + col + ")";
      stores += (stores.empty() ? "" : ", ") + col + " = " + stored;
      store_where += (store_where.empty() ? "" : " OR ") + col + " IS NOT " + stored + " COLLATE BINARY";
      continue;
    }
    const std::string args = std::to_string(static_cast<int>(t.kind)) + ", " + std::to_string(t.size) + ", " +
                             SqlLiteral(t.name) + ", ";
    checks_insert += (checks_insert.empty() ? "" : ", ") + std::string("standin_check(") + args + "NEW." + col + ")";
    checks_update += (checks_update.empty() ? "" : ", ") + std::string("CASE WHEN NEW.") + col + " IS NOT OLD." + col +
                     " COLLATE BINARY THEN standin_check(" + args + "NEW." + col + ") END";
    const bool converts = t.kind == ColumnType::Kind::Bit || t.kind == ColumnType::Kind::Int ||
                          t.kind == ColumnType::Kind::DateTime || t.fixed || code_page_text;
    if (!converts) continue;
    const std::string value =
        code_page_text ? "standin_code_page(" + std::to_string(code_page) + ", " + col + ")" : col;
    const std::string stored = "standin_store(" + args + value + ")";
    stores += (stores.empty() ? "" : ", ") + col + " = " + stored;
    store_where += (store_where.empty() ? "" : " OR ") + col + " IS NOT " + stored + " COLLATE BINARY";
  }
  std::vector<std::string> out;
  const std::string t = QuoteName(table);
  const std::string suffix = "_" + table;
  if (!checks_insert.empty()) {
    out.push_back("CREATE TRIGGER " + QuoteName("standin_check_insert" + suffix) + " BEFORE INSERT ON " + t +
                  " BEGIN SELECT " + checks_insert + "; END");
    out.push_back("CREATE TRIGGER " + QuoteName("standin_check_update" + suffix) + " BEFORE UPDATE ON " + t +
                  " BEGIN SELECT " + checks_update + "; END");
  }
  if (!stores.empty()) {
    const std::string body = " BEGIN UPDATE " + t + " SET " + stores + " WHERE rowid = NEW.rowid AND (" + store_where +
                             "); END";
    out.push_back("CREATE TRIGGER " + QuoteName("standin_store_insert" + suffix) + " AFTER INSERT ON " + t + body);
    out.push_back("CREATE TRIGGER " + QuoteName("standin_store_update" + suffix) + " AFTER UPDATE ON " + t + body);
  }
  return out;
}

std::string ServerMessage(int native, const std::string& state, const std::string& text) {
  return "#server " + std::to_string(native) + " " + state + " " + text;
}

std::optional<ParsedServerMessage> ParseServerMessage(const std::string& m) {
  static const std::regex form("#server ([0-9]+) ([0-9A-Z]{5}) ([\\s\\S]*)");
  std::smatch match;
  if (!std::regex_search(m, match, form)) return std::nullopt;
  return ParsedServerMessage{std::stoi(match[1]), match[2], match[3]};
}

}  // namespace standin
