// The ODBC entry points of the stand-in driver (Unicode forms only; the driver
// manager maps ANSI applications onto them). Handles, bound parameters and
// columns, result delivery with SQLMoreResults, long data in pieces, and the
// diagnostics; the statements themselves run in Session.cpp.
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/standin/CodePages.h"
#include "tests/standin/Parameters.h"
#include "tests/standin/ServerErrors.h"
#include "tests/standin/Session.h"
#include "tests/standin/Translate.h"
#include "tests/standin/Wide.h"

using namespace standin;

namespace {

std::recursive_mutex g_mutex;

constexpr unsigned kEnvMagic = 0x53454e56, kDbcMagic = 0x53444243, kStmtMagic = 0x53535448;

struct Diags {
  std::vector<Diagnostic> records;
  SQLRETURN rc = SQL_SUCCESS;
  void Clear() { records.clear(); rc = SQL_SUCCESS; }
};

struct Stmt;

struct Env {
  unsigned magic = kEnvMagic;
  int version = SQL_OV_ODBC3;
  Diags diags;
};

struct Dbc {
  unsigned magic = kDbcMagic;
  Env* env = nullptr;
  Diags diags;
  int number = 0;                 // connection number within the scenario, 0 until the first attempt
  ScenarioState* state = nullptr;
  std::unique_ptr<Session> session;
  SQLULEN access_mode = SQL_MODE_READ_WRITE;
  SQLULEN autocommit = SQL_AUTOCOMMIT_ON;
  SQLULEN login_timeout = 0;
  std::set<Stmt*> stmts;
  void Write(const std::string& event, const std::string& fields) const {
    if (state) state->transcript->Write(number, event, fields);
  }
};

struct Param {
  SQLSMALLINT c_type = 0, sql_type = 0, digits = 0;
  SQLULEN size = 0;
  SQLPOINTER value = nullptr;
  SQLLEN buflen = 0;
  SQLLEN* ind = nullptr;
};

struct BoundCol {
  SQLSMALLINT c_type = 0;
  SQLPOINTER target = nullptr;
  SQLLEN buflen = 0;
  SQLLEN* ind = nullptr;
};

struct Stmt {
  unsigned magic = kStmtMagic;
  Dbc* dbc = nullptr;
  Diags diags;
  std::map<int, Param> params;
  std::map<int, BoundCol> cols;
  std::string prepared;
  bool has_prepared = false;
  std::deque<Outcome> pending;
  std::optional<Outcome> current;
  long row = -1;
  std::map<int, std::size_t> piece_offset;  // long data: bytes already handed out per column
  std::set<int> column_done;               // columns whose data SQLGetData has handed out
  // Arrays of parameters (SQL_ATTR_PARAMSET_SIZE and its companions).
  SQLULEN paramset_size = 1;
  SQLULEN param_bind_type = SQL_PARAM_BIND_BY_COLUMN;
  SQLUSMALLINT* param_status = nullptr;
  SQLULEN* params_processed = nullptr;
};

SQLRETURN Fail(Diags& d, Diagnostic diag) {
  d.records.push_back(std::move(diag));
  d.rc = SQL_ERROR;
  return SQL_ERROR;
}

// A column value that does not convert to the C type it is read as.
SQLRETURN CastFailure(Diags& d) {
  return Fail(d, DriverError("22018", "Invalid character value for cast to the requested type"));
}

SQLRETURN Info(Diags& d, Diagnostic diag) {
  d.records.push_back(std::move(diag));
  if (d.rc == SQL_SUCCESS) d.rc = SQL_SUCCESS_WITH_INFO;
  return SQL_SUCCESS_WITH_INFO;
}

Env* AsEnv(SQLHANDLE h) {
  auto* e = static_cast<Env*>(h);
  return e && e->magic == kEnvMagic ? e : nullptr;
}
Dbc* AsDbc(SQLHANDLE h) {
  auto* d = static_cast<Dbc*>(h);
  return d && d->magic == kDbcMagic ? d : nullptr;
}
Stmt* AsStmt(SQLHANDLE h) {
  auto* s = static_cast<Stmt*>(h);
  return s && s->magic == kStmtMagic ? s : nullptr;
}

// A call that reaches the server first waits the scenario's call latency, as
// a round trip over a network would.
void RoundTrip(const Dbc* d) {
  if (d->state && d->state->scenario.call_latency_us > 0)
    std::this_thread::sleep_for(std::chrono::microseconds(d->state->scenario.call_latency_us));
}

// Writes a text into an application buffer of `bytes` bytes as UTF-16, cut to
// fit with its terminator. Returns true when it was cut.
bool PutWide(const std::string& utf8, SQLPOINTER buffer, SQLLEN bytes, SQLLEN* length_bytes) {
  std::u16string w = ToUtf16(utf8);
  if (length_bytes) *length_bytes = static_cast<SQLLEN>(w.size() * 2);
  if (buffer == nullptr || bytes < 2) return !w.empty() || buffer == nullptr ? !w.empty() : false;
  std::size_t room = static_cast<std::size_t>(bytes / 2) - 1;
  std::size_t n = std::min(room, w.size());
  auto* out = static_cast<char16_t*>(buffer);
  std::memcpy(out, w.data(), n * 2);
  out[n] = 0;
  return n < w.size();
}

template <class T>
bool PutWideSmall(const std::string& utf8, SQLPOINTER buffer, SQLLEN bytes, T* length_bytes) {
  SQLLEN n = 0;
  bool cut = PutWide(utf8, buffer, bytes, &n);
  if (length_bytes) *length_bytes = static_cast<T>(n);
  return cut;
}

std::string Quote(const std::string& s) { return Transcript::Quote(s); }

// The scenario's watched file, noted in the transcript (connection 0, event
// "watch") before a statement when its content differs from what was last
// noted: a test sees what another program kept in a file at each statement,
// for example the registry between two statements of an upgrade. A missing
// file counts as empty.
void NoteWatchedFile(ScenarioState& state) {
  if (state.scenario.watch.empty()) return;
  std::ifstream in(state.scenario.watch, std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (state.watched_noted && content == state.watched) return;
  state.watched = content;
  state.watched_noted = true;
  state.transcript->Write(0, "watch", Quote(content));
}

std::string DiagFields(SQLRETURN rc, const Outcome* o) {
  std::string f = "rc=" + std::to_string(rc);
  if (o && o->kind == Outcome::Kind::Error) {
    f += " state=" + o->error.state + " native=" + std::to_string(o->error.native) + " message=" + Quote(o->error.message);
    for (const Diagnostic& d : o->more) f += " then=" + std::to_string(d.native);
  } else if (o) {
    for (const Diagnostic& d : o->infos) f += " info=" + std::to_string(d.native);
  }
  return f;
}

// The connection string with the password masked.
std::string MaskPassword(const std::string& cs) {
  std::string out;
  std::size_t i = 0;
  while (i < cs.size()) {
    std::size_t semi = cs.find(';', i);
    std::string part = cs.substr(i, semi == std::string::npos ? std::string::npos : semi - i);
    std::size_t eq = part.find('=');
    std::string key = part.substr(0, eq);
    for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (eq != std::string::npos && (key == "PWD" || key == "PASSWORD")) part = part.substr(0, eq + 1) + "***";
    out += part;
    if (semi == std::string::npos) break;
    out += ';';
    i = semi + 1;
  }
  return out;
}

bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

std::map<std::string, std::string> ParseConnectionString(const std::string& cs) {
  std::map<std::string, std::string> kv;
  std::size_t i = 0;
  while (i < cs.size()) {
    std::size_t eq = cs.find('=', i);
    if (eq == std::string::npos) break;
    std::string key = cs.substr(i, eq - i);
    while (!key.empty() && key.front() == ' ') key.erase(key.begin());
    for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string value;
    std::size_t j = eq + 1;
    if (j < cs.size() && cs[j] == '{') {
      std::size_t close = cs.find('}', j);
      value = cs.substr(j + 1, close == std::string::npos ? std::string::npos : close - j - 1);
      j = close == std::string::npos ? cs.size() : close + 1;
      std::size_t semi = cs.find(';', j);
      j = semi == std::string::npos ? cs.size() : semi + 1;
    } else {
      std::size_t semi = cs.find(';', j);
      value = cs.substr(j, semi == std::string::npos ? std::string::npos : semi - j);
      j = semi == std::string::npos ? cs.size() : semi + 1;
    }
    kv[key] = value;
    i = j;
  }
  return kv;
}

// ----- values handed to and from the application -----

// A bound parameter's value and its transcript description. `code_page` is
// the code page of the database's collation.
Value ReadParam(const Param& p, int code_page, std::string* shown, Diagnostic* error) {
  if (p.ind && *p.ind == SQL_NULL_DATA) {
    *shown = "NULL";
    return Value::Null();
  }
  if (p.value == nullptr) {
    *error = DriverError("HY009", "Invalid use of null pointer");
    return {};
  }
  if (p.ind && (*p.ind == SQL_DATA_AT_EXEC || *p.ind <= SQL_LEN_DATA_AT_EXEC_OFFSET)) {
    *error = DriverError("HYC00", "Optional feature not implemented (data at execution)");
    return {};
  }
  bool given = p.ind && *p.ind >= 0;
  Value v;
  switch (p.c_type) {
    case SQL_C_WCHAR: {
      const auto* w = static_cast<const char16_t*>(p.value);
      v = Value::Text(FromApp(w, given ? static_cast<long>(*p.ind / 2) : -1));
      // A wide text bound as a character (not a national) type travels as
      // varchar and takes the code page of the database's collation.
      if (p.sql_type == SQL_CHAR || p.sql_type == SQL_VARCHAR || p.sql_type == SQL_LONGVARCHAR) {
        std::optional<std::string> sent = ThroughCodePage(code_page, v.s);
        if (!sent) {
          *error = DriverError("HY000", "code page " + std::to_string(code_page) +
                                            " is not imitated by the stand-in (a varchar parameter outside ASCII)");
          return {};
        }
        v.s = *sent;
      }
      *shown = Quote(v.s);
      return v;
    }
    case SQL_C_CHAR: {
      const char* c = static_cast<const char*>(p.value);
      v = Value::Text(given ? std::string(c, static_cast<std::size_t>(*p.ind)) : std::string(c));
      *shown = Quote(v.s);
      return v;
    }
    case SQL_C_BINARY: {
      std::size_t n = given ? static_cast<std::size_t>(*p.ind) : static_cast<std::size_t>(p.buflen);
      v = Value::Blob(std::string(static_cast<const char*>(p.value), n));
      *shown = "blob:" + std::to_string(n);
      return v;
    }
    case SQL_C_LONG: case SQL_C_SLONG: v = Value::Int(*static_cast<const SQLINTEGER*>(p.value)); break;
    case SQL_C_ULONG: v = Value::Int(*static_cast<const SQLUINTEGER*>(p.value)); break;
    case SQL_C_SHORT: case SQL_C_SSHORT: v = Value::Int(*static_cast<const SQLSMALLINT*>(p.value)); break;
    case SQL_C_USHORT: v = Value::Int(*static_cast<const SQLUSMALLINT*>(p.value)); break;
    case SQL_C_TINYINT: case SQL_C_STINYINT: v = Value::Int(*static_cast<const SQLSCHAR*>(p.value)); break;
    case SQL_C_UTINYINT: case SQL_C_BIT: v = Value::Int(*static_cast<const SQLCHAR*>(p.value)); break;
    case SQL_C_SBIGINT: v = Value::Int(*static_cast<const SQLBIGINT*>(p.value)); break;
    case SQL_C_UBIGINT: v = Value::Int(static_cast<long long>(*static_cast<const SQLUBIGINT*>(p.value))); break;
    case SQL_C_DOUBLE: v = Value::Real(*static_cast<const SQLDOUBLE*>(p.value)); break;
    case SQL_C_FLOAT: v = Value::Real(*static_cast<const SQLREAL*>(p.value)); break;
    case SQL_C_TIMESTAMP: case SQL_C_TYPE_TIMESTAMP: {
      const auto& t = *static_cast<const SQL_TIMESTAMP_STRUCT*>(p.value);
      if (std::optional<Diagnostic> refused = CheckTimestamp(t, p.sql_type, p.digits)) {
        *error = *refused;
        return {};
      }
      v = Value::Text(TimestampValue(t, p.sql_type));
      *shown = Quote(v.s);
      return v;
    }
    default:
      *error = DriverError("HY003", "Program type out of range: " + std::to_string(p.c_type));
      return {};
  }
  *shown = v.AsText();
  return v;
}

bool ParseInteger(const Value& v, long long* out) {
  if (v.kind == Value::Kind::Int) { *out = v.i; return true; }
  if (v.kind == Value::Kind::Real) { *out = static_cast<long long>(v.d); return true; }
  std::string s = v.s;
  while (!s.empty() && s.back() == ' ') s.pop_back();
  if (s.empty()) return false;
  char* end = nullptr;
  long long n = std::strtoll(s.c_str(), &end, 10);
  if (*end != 0) {
    double d = std::strtod(s.c_str(), &end);
    if (*end != 0) return false;
    n = static_cast<long long>(d);
  }
  *out = n;
  return true;
}

bool ParseTimestamp(const std::string& s, SQL_TIMESTAMP_STRUCT* t) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0;
  double sec = 0;
  int n = std::sscanf(s.c_str(), "%d-%d-%d %d:%d:%lf", &y, &mo, &d, &h, &mi, &sec);
  if (n != 3 && n != 6) return false;
  t->year = static_cast<SQLSMALLINT>(y);
  t->month = static_cast<SQLUSMALLINT>(mo);
  t->day = static_cast<SQLUSMALLINT>(d);
  t->hour = static_cast<SQLUSMALLINT>(h);
  t->minute = static_cast<SQLUSMALLINT>(mi);
  t->second = static_cast<SQLUSMALLINT>(sec);
  t->fraction = static_cast<SQLUINTEGER>((sec - static_cast<int>(sec)) * 1000 + 0.5) * 1000000u;
  return true;
}

SQLSMALLINT DefaultCType(short sql_type) {
  switch (sql_type) {
    case SQL_INTEGER: return SQL_C_SLONG;
    case SQL_SMALLINT: return SQL_C_SSHORT;
    case SQL_TINYINT: return SQL_C_UTINYINT;
    case SQL_BIT: return SQL_C_BIT;
    case SQL_BIGINT: return SQL_C_SBIGINT;
    case SQL_DOUBLE: case SQL_FLOAT: return SQL_C_DOUBLE;
    case SQL_TYPE_TIMESTAMP: return SQL_C_TYPE_TIMESTAMP;
    case SQL_LONGVARBINARY: case SQL_VARBINARY: case SQL_BINARY: return SQL_C_BINARY;
    case SQL_CHAR: case SQL_VARCHAR: case SQL_LONGVARCHAR: return SQL_C_CHAR;
    default: return SQL_C_WCHAR;
  }
}

// Puts one column value into an application buffer. Character and binary data
// continue from `*offset` (bytes already handed out) and advance it; `done`
// tells whether the value is now handed out completely.
SQLRETURN PutValue(Diags& diags, const Value& v, short sql_type, SQLSMALLINT c_type, SQLPOINTER target,
                   SQLLEN buflen, SQLLEN* ind, std::size_t* offset, bool no_total, bool* done) {
  *done = true;
  if (v.kind == Value::Kind::Null) {
    if (ind == nullptr) {
      return Fail(diags, DriverError("22002", "Indicator variable required but not supplied"));
    }
    *ind = SQL_NULL_DATA;
    return SQL_SUCCESS;
  }
  if (c_type == SQL_C_DEFAULT) c_type = DefaultCType(sql_type);
  if (c_type == SQL_C_WCHAR || c_type == SQL_C_CHAR || c_type == SQL_C_BINARY) {
    std::string bytes;
    std::size_t unit = 1, term = 0;
    if (c_type == SQL_C_WCHAR) {
      std::u16string w = ToUtf16(v.AsText());
      bytes.assign(reinterpret_cast<const char*>(w.data()), w.size() * 2);
      unit = 2;
      term = 2;
    } else if (c_type == SQL_C_CHAR) {
      bytes = v.AsText();
      term = 1;
    } else {
      bytes = v.s;
      if (v.kind != Value::Kind::Blob) bytes = v.AsText();
    }
    std::size_t remaining = bytes.size() - std::min(*offset, bytes.size());
    std::size_t room = buflen > static_cast<SQLLEN>(term) ? (static_cast<std::size_t>(buflen) - term) / unit * unit : 0;
    std::size_t n = std::min(room, remaining);
    if (target != nullptr && buflen >= static_cast<SQLLEN>(term)) {
      std::memcpy(target, bytes.data() + *offset, n);
      if (term) std::memset(static_cast<char*>(target) + n, 0, term);
    }
    bool cut = n < remaining;
    if (ind) *ind = cut && no_total ? SQL_NO_TOTAL : static_cast<SQLLEN>(remaining);
    *offset += n;
    if (cut) {
      *done = false;
      return Info(diags, DriverError("01004", "String data, right truncated"));
    }
    return SQL_SUCCESS;
  }
  if (c_type == SQL_C_TYPE_TIMESTAMP || c_type == SQL_C_TIMESTAMP) {
    SQL_TIMESTAMP_STRUCT t{};
    if (!ParseTimestamp(v.AsText(), &t)) {
      return CastFailure(diags);
    }
    if (target) std::memcpy(target, &t, sizeof t);
    if (ind) *ind = sizeof t;
    return SQL_SUCCESS;
  }
  if (c_type == SQL_C_DOUBLE || c_type == SQL_C_FLOAT) {
    double d = 0;
    if (v.kind == Value::Kind::Real) d = v.d;
    else if (v.kind == Value::Kind::Int) d = static_cast<double>(v.i);
    else {
      char* end = nullptr;
      d = std::strtod(v.s.c_str(), &end);
      if (v.s.empty() || *end != 0) return CastFailure(diags);
    }
    if (c_type == SQL_C_DOUBLE) {
      if (target) *static_cast<SQLDOUBLE*>(target) = d;
      if (ind) *ind = sizeof(SQLDOUBLE);
    } else {
      if (target) *static_cast<SQLREAL*>(target) = static_cast<SQLREAL>(d);
      if (ind) *ind = sizeof(SQLREAL);
    }
    return SQL_SUCCESS;
  }
  long long n = 0;
  if (!ParseInteger(v, &n)) return CastFailure(diags);
  auto put = [&](auto typed) {
    if (target) std::memcpy(target, &typed, sizeof typed);
    if (ind) *ind = sizeof typed;
    return SQL_SUCCESS;
  };
  switch (c_type) {
    case SQL_C_LONG: case SQL_C_SLONG: return put(static_cast<SQLINTEGER>(n));
    case SQL_C_ULONG: return put(static_cast<SQLUINTEGER>(n));
    case SQL_C_SHORT: case SQL_C_SSHORT: return put(static_cast<SQLSMALLINT>(n));
    case SQL_C_USHORT: return put(static_cast<SQLUSMALLINT>(n));
    case SQL_C_TINYINT: case SQL_C_STINYINT: return put(static_cast<SQLSCHAR>(n));
    case SQL_C_UTINYINT: return put(static_cast<SQLCHAR>(n));
    case SQL_C_BIT: return put(static_cast<SQLCHAR>(n != 0));
    case SQL_C_SBIGINT: return put(static_cast<SQLBIGINT>(n));
    case SQL_C_UBIGINT: return put(static_cast<SQLUBIGINT>(n));
    default:
      return Fail(diags, DriverError("HY003", "Program type out of range: " + std::to_string(c_type)));
  }
}

// ----- statements -----

SQLRETURN ReturnCodeOf(const Outcome& o, bool first, int odbc_version) {
  if (o.kind != Outcome::Kind::Error && !o.infos.empty()) return SQL_SUCCESS_WITH_INFO;
  switch (o.kind) {
    case Outcome::Kind::Error: return SQL_ERROR;
    case Outcome::Kind::NoData: return SQL_NO_DATA;
    case Outcome::Kind::Rows: return SQL_SUCCESS;
    case Outcome::Kind::Count:
      // An UPDATE or DELETE that touched no row: SQL_NO_DATA for an ODBC 3
      // application, success for an ODBC 2 one.
      if (first && o.searched_change && o.count == 0 && odbc_version >= static_cast<int>(SQL_OV_ODBC3)) return SQL_NO_DATA;
      return SQL_SUCCESS;
  }
  return SQL_SUCCESS;
}

void CloseResults(Stmt* s) {
  s->pending.clear();
  s->current.reset();
  s->row = -1;
  s->piece_offset.clear();
  s->column_done.clear();
}

// SQL Server sends no result for a statement that neither returns rows nor
// counts them (SET, the transaction statements): its drivers pass over such a
// statement, so the first result the application sees is the first row count,
// result set or error of the batch (a batch of such statements only succeeds),
// and SQLMoreResults never stops at one.
bool NoResult(const Outcome& o) { return o.kind == Outcome::Kind::Count && o.count < 0 && !o.lost_connection; }

SQLRETURN Deliver(Stmt* s, bool first) {
  s->row = -1;
  s->piece_offset.clear();
  s->column_done.clear();
  while (!s->pending.empty() && NoResult(s->pending.front()) && (!first || s->pending.size() > 1)) {
    s->pending.pop_front();
  }
  if (s->pending.empty()) {
    s->current.reset();
    return SQL_NO_DATA;
  }
  s->current = std::move(s->pending.front());
  s->pending.pop_front();
  SQLRETURN rc = ReturnCodeOf(*s->current, first, s->dbc->env->version);
  if (s->current->kind == Outcome::Kind::Error) {
    s->diags.records.push_back(s->current->error);
    for (const Diagnostic& d : s->current->more) s->diags.records.push_back(d);
    s->diags.rc = SQL_ERROR;
  } else if (!s->current->infos.empty()) {
    for (const Diagnostic& d : s->current->infos) s->diags.records.push_back(d);
    s->diags.rc = rc;
  }
  return rc;
}

// The bytes one element of a column-wise bound parameter array takes: the C
// type's size for the fixed-length types, the buffer length for the others.
SQLLEN ElementBytes(const Param& p) {
  switch (p.c_type) {
    case SQL_C_LONG: case SQL_C_SLONG: case SQL_C_ULONG: return sizeof(SQLINTEGER);
    case SQL_C_SHORT: case SQL_C_SSHORT: case SQL_C_USHORT: return sizeof(SQLSMALLINT);
    case SQL_C_TINYINT: case SQL_C_STINYINT: case SQL_C_UTINYINT: case SQL_C_BIT: return 1;
    case SQL_C_SBIGINT: case SQL_C_UBIGINT: return sizeof(SQLBIGINT);
    case SQL_C_DOUBLE: return sizeof(SQLDOUBLE);
    case SQL_C_FLOAT: return sizeof(SQLREAL);
    case SQL_C_TIMESTAMP: case SQL_C_TYPE_TIMESTAMP: return sizeof(SQL_TIMESTAMP_STRUCT);
    default: return p.buflen;
  }
}

// Parameter `p` as set `set` (from 0) of an array bound column-wise or
// row-wise (`bind_type` bytes a row).
Param ElementOf(const Param& p, SQLULEN set, SQLULEN bind_type) {
  if (set == 0) return p;
  Param e = p;
  const SQLLEN step = bind_type == SQL_PARAM_BIND_BY_COLUMN ? ElementBytes(p) : static_cast<SQLLEN>(bind_type);
  const SQLLEN ind_step = bind_type == SQL_PARAM_BIND_BY_COLUMN ? static_cast<SQLLEN>(sizeof(SQLLEN))
                                                                : static_cast<SQLLEN>(bind_type);
  if (e.value) e.value = static_cast<char*>(e.value) + static_cast<SQLLEN>(set) * step;
  if (e.ind) e.ind = reinterpret_cast<SQLLEN*>(reinterpret_cast<char*>(e.ind) + static_cast<SQLLEN>(set) * ind_step);
  return e;
}

// The values of one parameter set, checked as the driver checks them; a
// refusal fills `refused` (and `refused_param`) and reads nothing further.
bool ReadSet(Stmt* s, int markers, SQLULEN set, std::vector<Value>* values, std::vector<std::string>* shown,
             Diagnostic* refused, int* refused_param) {
  Dbc* d = s->dbc;
  for (int i = 1; i <= markers; ++i) {
    const Param p = ElementOf(s->params.find(i)->second, set, s->param_bind_type);
    std::string desc;
    Diagnostic err;
    Value v = ReadParam(p, CollationCodePage(d->state->scenario.collation), &desc, &err);
    if (err.state.empty()) {
      if (std::optional<Diagnostic> checked = CheckSentValue(p.c_type, p.sql_type, p.size, v)) err = *checked;
    }
    if (!err.state.empty()) {
      *refused = err;
      *refused_param = i;
      return false;
    }
    values->push_back(v);
    shown->push_back(std::to_string(i) + " c-type=" + std::to_string(p.c_type) + " sql-type=" +
                     std::to_string(p.sql_type) + " size=" + std::to_string(p.size) +
                     " digits=" + std::to_string(p.digits) + " value=" + desc);
  }
  return true;
}

void WriteOutcomes(Stmt* s, const std::vector<Outcome>& outcomes, const std::string& prefix) {
  Dbc* d = s->dbc;
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    const Outcome& o = outcomes[i];
    SQLRETURN rc = ReturnCodeOf(o, i == 0, d->env->version);
    std::string f = prefix + std::to_string(i + 1) + " " + DiagFields(rc, &o);
    if (o.kind == Outcome::Kind::Rows) f += " result-rows=" + std::to_string(o.rows.rows.size());
    else f += " rows=" + std::to_string(o.count);
    f += " trancount=" + std::to_string(o.trancount);
    if (!o.note.empty()) f += " note=" + Quote(o.note);
    d->Write("result", f);
    if (o.lost_connection) d->Write("lost", "");
  }
}

// An array of parameter sets, as Microsoft's drivers run one: each set is
// sent as a statement of its own in the same round trip; a set that fails
// (refused by the driver's checks or by the server) is marked
// SQL_PARAM_ERROR with its diagnostics (SQL_DIAG_ROW_NUMBER naming it) and
// the later sets still run, in a new transaction when the error ended the
// open one; a lost connection leaves the later sets SQL_PARAM_UNUSED. The
// call returns SQL_SUCCESS when every set succeeded, SQL_SUCCESS_WITH_INFO
// when some failed and others ran, SQL_ERROR when none ran or the connection
// was lost; the row count is the sum of the sets' counts.
SQLRETURN ExecuteArray(Stmt* s, const std::string& text, int markers) {
  Dbc* d = s->dbc;
  const SQLULEN sets = s->paramset_size;
  d->Write("exec", Quote(text) + " sets=" + std::to_string(sets));
  long long total = 0;
  SQLULEN failed = 0, ran = 0;
  bool lost = false, info = false;
  for (SQLULEN set = 0; set < sets && !lost; ++set) {
    const long row = static_cast<long>(set + 1);
    const std::string prefix = "set=" + std::to_string(row) + " ";
    if (s->params_processed) *s->params_processed = set + 1;
    std::vector<Value> values;
    std::vector<std::string> shown;
    Diagnostic refused;
    int refused_param = 0;
    if (!ReadSet(s, markers, set, &values, &shown, &refused, &refused_param)) {
      d->Write("refused", prefix + Quote(text) + " param=" + std::to_string(refused_param) + " state=" + refused.state);
      refused.row = row;
      s->diags.records.push_back(refused);
      if (s->param_status) s->param_status[set] = SQL_PARAM_ERROR;
      ++failed;
      continue;
    }
    for (const std::string& line : shown) d->Write("param", prefix + line);
    std::vector<Outcome> outcomes = d->session->Execute(text, values, true);
    WriteOutcomes(s, outcomes, prefix);
    SQLUSMALLINT status = SQL_PARAM_SUCCESS;
    for (const Outcome& o : outcomes) {
      if (o.lost_connection) lost = true;
      if (o.kind == Outcome::Kind::Error) {
        status = SQL_PARAM_ERROR;
        Diagnostic e = o.error;
        e.row = row;
        s->diags.records.push_back(e);
        for (Diagnostic m : o.more) {
          m.row = row;
          s->diags.records.push_back(m);
        }
      } else {
        if (o.count > 0) total += o.count;
        for (Diagnostic m : o.infos) {
          m.row = row;
          s->diags.records.push_back(m);
          if (status == SQL_PARAM_SUCCESS) status = SQL_PARAM_SUCCESS_WITH_INFO;
          info = true;
        }
      }
    }
    if (s->param_status) s->param_status[set] = status;
    if (status == SQL_PARAM_ERROR) ++failed;
    else ++ran;
  }
  if (lost || ran == 0) {
    s->diags.rc = SQL_ERROR;
    return SQL_ERROR;
  }
  Outcome summary;
  summary.kind = Outcome::Kind::Count;
  summary.count = total;
  s->current = summary;
  const SQLRETURN rc = failed > 0 || info ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
  s->diags.rc = rc;
  return rc;
}

SQLRETURN Execute(Stmt* s, const std::string& text) {
  CloseResults(s);
  Dbc* d = s->dbc;
  if (!d->session) return Fail(s->diags, DriverError("08003", "Connection not open"));
  int max_param = s->params.empty() ? 0 : s->params.rbegin()->first;
  int markers = CountParams(text);
  if (markers > max_param) {
    return Fail(s->diags, DriverError("07002", "COUNT field incorrect"));
  }
  for (int i = 1; i <= markers; ++i) {
    if (s->params.find(i) == s->params.end()) return Fail(s->diags, DriverError("07002", "COUNT field incorrect"));
  }
  if (s->param_status) {
    for (SQLULEN set = 0; set < s->paramset_size; ++set) s->param_status[set] = SQL_PARAM_UNUSED;
  }
  if (s->params_processed) *s->params_processed = 0;
  if (d->state) NoteWatchedFile(*d->state);
  RoundTrip(d);
  if (s->paramset_size > 1) return ExecuteArray(s, text, markers);

  std::vector<Value> values;
  std::vector<std::string> shown;
  Diagnostic refused;
  int refused_param = 0;
  if (!ReadSet(s, markers, 0, &values, &shown, &refused, &refused_param)) {
    // The driver refuses the call: nothing reaches the server.
    d->Write("refused", Quote(text) + " param=" + std::to_string(refused_param) + " state=" + refused.state);
    if (s->params_processed) *s->params_processed = 1;
    if (s->param_status) s->param_status[0] = SQL_PARAM_ERROR;
    return Fail(s->diags, refused);
  }
  d->Write("exec", Quote(text));
  for (const std::string& line : shown) d->Write("param", line);
  std::vector<Outcome> outcomes = d->session->Execute(text, values, !s->params.empty());
  WriteOutcomes(s, outcomes, "");
  bool error = false;
  for (const Outcome& o : outcomes) {
    error = error || o.kind == Outcome::Kind::Error;
    s->pending.push_back(o);
  }
  if (s->params_processed) *s->params_processed = 1;
  if (s->param_status) s->param_status[0] = error ? SQL_PARAM_ERROR : SQL_PARAM_SUCCESS;
  return Deliver(s, true);
}

const Value* CurrentValue(Stmt* s, SQLUSMALLINT col, SQLRETURN* rc) {
  if (!s->current || s->current->kind != Outcome::Kind::Rows || s->row < 0 ||
      s->row >= static_cast<long>(s->current->rows.rows.size())) {
    *rc = Fail(s->diags, DriverError("24000", "Invalid cursor state"));
    return nullptr;
  }
  if (col < 1 || col > s->current->rows.columns.size()) {
    *rc = Fail(s->diags, DriverError("07009", "Invalid descriptor index"));
    return nullptr;
  }
  return &s->current->rows.rows[static_cast<std::size_t>(s->row)][col - 1];
}

}  // namespace

extern "C" {

SQLRETURN SQL_API SQLAllocHandle(SQLSMALLINT type, SQLHANDLE input, SQLHANDLE* output) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  if (output == nullptr) return SQL_ERROR;
  switch (type) {
    case SQL_HANDLE_ENV:
      *output = new Env;
      return SQL_SUCCESS;
    case SQL_HANDLE_DBC: {
      Env* e = AsEnv(input);
      if (!e) return SQL_INVALID_HANDLE;
      auto* d = new Dbc;
      d->env = e;
      *output = d;
      return SQL_SUCCESS;
    }
    case SQL_HANDLE_STMT: {
      Dbc* d = AsDbc(input);
      if (!d) return SQL_INVALID_HANDLE;
      d->diags.Clear();
      if (!d->session) return Fail(d->diags, DriverError("08003", "Connection not open"));
      auto* s = new Stmt;
      s->dbc = d;
      d->stmts.insert(s);
      *output = s;
      return SQL_SUCCESS;
    }
    default:
      return SQL_ERROR;
  }
}

SQLRETURN SQL_API SQLFreeHandle(SQLSMALLINT type, SQLHANDLE handle) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  switch (type) {
    case SQL_HANDLE_ENV: {
      Env* e = AsEnv(handle);
      if (!e) return SQL_INVALID_HANDLE;
      e->magic = 0;
      delete e;
      return SQL_SUCCESS;
    }
    case SQL_HANDLE_DBC: {
      Dbc* d = AsDbc(handle);
      if (!d) return SQL_INVALID_HANDLE;
      if (d->session) return Fail(d->diags, DriverError("HY010", "Function sequence error"));
      for (Stmt* s : d->stmts) { s->magic = 0; delete s; }
      d->magic = 0;
      delete d;
      return SQL_SUCCESS;
    }
    case SQL_HANDLE_STMT: {
      Stmt* s = AsStmt(handle);
      if (!s) return SQL_INVALID_HANDLE;
      s->dbc->stmts.erase(s);
      s->magic = 0;
      delete s;
      return SQL_SUCCESS;
    }
    default:
      return SQL_ERROR;
  }
}

SQLRETURN SQL_API SQLSetEnvAttr(SQLHENV env, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  Env* e = AsEnv(env);
  if (!e) return SQL_INVALID_HANDLE;
  e->diags.Clear();
  if (attr == SQL_ATTR_ODBC_VERSION) e->version = static_cast<int>(reinterpret_cast<SQLLEN>(value));
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLGetEnvAttr(SQLHENV env, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER, SQLINTEGER* length) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  Env* e = AsEnv(env);
  if (!e) return SQL_INVALID_HANDLE;
  SQLINTEGER v = attr == SQL_ATTR_ODBC_VERSION ? e->version : 0;
  if (value) *static_cast<SQLINTEGER*>(value) = v;
  if (length) *length = sizeof v;
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLSetConnectAttrW(SQLHDBC dbc, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  Dbc* d = AsDbc(dbc);
  if (!d) return SQL_INVALID_HANDLE;
  d->diags.Clear();
  auto n = static_cast<SQLULEN>(reinterpret_cast<SQLLEN>(value));
  switch (attr) {
    case SQL_ATTR_ACCESS_MODE: d->access_mode = n; break;
    case SQL_ATTR_AUTOCOMMIT:
      d->autocommit = n;
      if (d->session) {
        RoundTrip(d);
        if (d->session->lost()) return Fail(d->diags, DriverError("08S01", "Communication link failure"));
        // Switching autocommit on commits an open transaction.
        if (n == SQL_AUTOCOMMIT_ON) { bool ok; d->session->EndTran(true, &ok, false); }
        d->session->SetAutocommit(n == SQL_AUTOCOMMIT_ON);
      }
      break;
    case SQL_ATTR_LOGIN_TIMEOUT: d->login_timeout = n; break;
    default: break;
  }
  if (d->session) d->Write("set-attr", "attr=" + std::to_string(attr) + " value=" + std::to_string(n));
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLGetConnectAttrW(SQLHDBC dbc, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER, SQLINTEGER* length) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  Dbc* d = AsDbc(dbc);
  if (!d) return SQL_INVALID_HANDLE;
  d->diags.Clear();
  SQLUINTEGER v = 0;
  switch (attr) {
    case SQL_ATTR_ACCESS_MODE: v = static_cast<SQLUINTEGER>(d->access_mode); break;
    case SQL_ATTR_AUTOCOMMIT: v = static_cast<SQLUINTEGER>(d->autocommit); break;
    case SQL_ATTR_LOGIN_TIMEOUT: v = static_cast<SQLUINTEGER>(d->login_timeout); break;
    case SQL_ATTR_CONNECTION_DEAD: v = d->session && !d->session->lost() ? SQL_CD_FALSE : SQL_CD_TRUE; break;
    case SQL_ATTR_TXN_ISOLATION: v = SQL_TXN_READ_COMMITTED; break;
    default: return Fail(d->diags, DriverError("HY092", "Invalid attribute/option identifier"));
  }
  if (value) *static_cast<SQLUINTEGER*>(value) = v;
  if (length) *length = sizeof v;
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLDriverConnectW(SQLHDBC dbc, SQLHWND, SQLWCHAR* in, SQLSMALLINT in_length, SQLWCHAR* out,
                                    SQLSMALLINT out_max, SQLSMALLINT* out_length, SQLUSMALLINT) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  Dbc* d = AsDbc(dbc);
  if (!d) return SQL_INVALID_HANDLE;
  d->diags.Clear();
  if (d->session) return Fail(d->diags, DriverError("08002", "Connection name in use"));
  std::string cs = FromApp(reinterpret_cast<const char16_t*>(in), in_length);
  auto kv = ParseConnectionString(cs);
  auto sc = kv.find("SCENARIO");
  if (sc == kv.end() || sc->second.empty()) {
    return Fail(d->diags, DriverError("08001", "The connection string names no SCENARIO file"));
  }
  ScenarioState* state = nullptr;
  try {
    state = &AcquireScenario(sc->second);
  } catch (const std::exception& e) {
    return Fail(d->diags, DriverError("08001", e.what()));
  }
  // The driver manager hands every attempt a fresh driver handle, so a failed
  // attempt carries the number the next successful connection will get.
  d->state = state;
  d->number = state->next_connection;
  long attempt = ++state->attempts;
  std::string fields = "attempt=" + std::to_string(attempt);
  fields += std::string(" access-mode=") + (d->access_mode == SQL_MODE_READ_ONLY ? "read-only" : "read-write");
  fields += " odbc=" + std::to_string(d->env->version);
  fields += " dsn=" + Quote(MaskPassword(cs));
  if (d->login_timeout != 0) fields += " login-timeout=" + std::to_string(d->login_timeout);
  for (const ConnectRule& r : state->scenario.connects) {
    if (!r.attempts.Contains(attempt)) continue;
    if (r.ok) break;
    Outcome o;
    o.kind = Outcome::Kind::Error;
    o.error = r.error;
    d->Write("connect", fields + " " + DiagFields(SQL_ERROR, &o));
    return Fail(d->diags, r.error);
  }
  // The server holds one user database, "standin": a login that asks for
  // another is refused as SQL Server refuses a database it cannot open.
  if (auto db = kv.find("DATABASE"); db != kv.end() && !db->second.empty() && !SameName(db->second, "standin")) {
    Outcome o;
    o.kind = Outcome::Kind::Error;
    o.error = ServerError("42000", 4060, "Cannot open database \"" + db->second +
                                             "\" requested by the login. The login failed.");
    d->Write("connect", fields + " " + DiagFields(SQL_ERROR, &o));
    return Fail(d->diags, o.error);
  }
  auto session = std::make_unique<Session>(*state, d->number);
  Diagnostic err;
  if (!session->Open(&err)) {
    Outcome o;
    o.kind = Outcome::Kind::Error;
    o.error = err;
    d->Write("connect", fields + " " + DiagFields(SQL_ERROR, &o));
    return Fail(d->diags, err);
  }
  session->SetAutocommit(d->autocommit == SQL_AUTOCOMMIT_ON);
  d->session = std::move(session);
  ++state->next_connection;
  d->Write("connect", fields + " rc=0");
  if (out != nullptr && out_max > 0) {
    PutWideSmall(cs, out, static_cast<SQLLEN>(out_max) * 2, out_length);
    if (out_length) *out_length = static_cast<SQLSMALLINT>(*out_length / 2);
  } else if (out_length) {
    *out_length = static_cast<SQLSMALLINT>(ToUtf16(cs).size());
  }
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLDisconnect(SQLHDBC dbc) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  Dbc* d = AsDbc(dbc);
  if (!d) return SQL_INVALID_HANDLE;
  d->diags.Clear();
  if (!d->session) return Fail(d->diags, DriverError("08003", "Connection not open"));
  for (Stmt* s : d->stmts) { s->magic = 0; delete s; }
  d->stmts.clear();
  d->Write("disconnect", "trancount=" + std::to_string(d->session->trancount()));
  d->session.reset();
  d->number = 0;  // a later connect is a new connection
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLGetInfoW(SQLHDBC dbc, SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT buflen, SQLSMALLINT* length) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  Dbc* d = AsDbc(dbc);
  if (!d) return SQL_INVALID_HANDLE;
  d->diags.Clear();
  auto text = [&](const char* t) {
    bool cut = PutWideSmall(t, value, buflen, length);
    return cut ? Info(d->diags, DriverError("01004", "String data, right truncated")) : SQL_SUCCESS;
  };
  auto small = [&](SQLUSMALLINT v) {
    if (value) *static_cast<SQLUSMALLINT*>(value) = v;
    if (length) *length = sizeof v;
    return SQL_SUCCESS;
  };
  auto integer = [&](SQLUINTEGER v) {
    if (value) *static_cast<SQLUINTEGER*>(value) = v;
    if (length) *length = sizeof v;
    return SQL_SUCCESS;
  };
  switch (type) {
    case SQL_DRIVER_ODBC_VER: return text("03.52");
    case SQL_DRIVER_NAME: return text("libquillet_standin.so");
    case SQL_DRIVER_VER: return text("01.00.0000");
    case SQL_DBMS_NAME: return text("Microsoft SQL Server");
    case SQL_DBMS_VER: return text("10.50.0000");
    case SQL_SERVER_NAME: return text("standin");
    case SQL_DATABASE_NAME: return text("standin");
    case SQL_DATA_SOURCE_NAME: return text("");
    case SQL_USER_NAME: return text("dbo");
    case SQL_IDENTIFIER_QUOTE_CHAR: return text("\"");
    case SQL_MULTIPLE_ACTIVE_TXN: return text("Y");
    case SQL_DATA_SOURCE_READ_ONLY: return text("N");
    case SQL_CURSOR_COMMIT_BEHAVIOR: return small(SQL_CB_PRESERVE);
    case SQL_CURSOR_ROLLBACK_BEHAVIOR: return small(SQL_CB_PRESERVE);
    case SQL_TXN_CAPABLE: return small(SQL_TC_ALL);
    case SQL_MAX_CONCURRENT_ACTIVITIES: return small(0);
    case SQL_MAX_DRIVER_CONNECTIONS: return small(0);
    case SQL_DEFAULT_TXN_ISOLATION: return integer(SQL_TXN_READ_COMMITTED);
    case SQL_GETDATA_EXTENSIONS: return integer(SQL_GD_ANY_COLUMN | SQL_GD_ANY_ORDER | SQL_GD_BOUND);
    case SQL_ASYNC_MODE: return integer(SQL_AM_NONE);
    default: return Fail(d->diags, DriverError("HY096", "Information type out of range: " + std::to_string(type)));
  }
}

SQLRETURN SQL_API SQLEndTran(SQLSMALLINT handle_type, SQLHANDLE handle, SQLSMALLINT completion) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  if (handle_type != SQL_HANDLE_DBC) return SQL_SUCCESS;
  Dbc* d = AsDbc(handle);
  if (!d) return SQL_INVALID_HANDLE;
  d->diags.Clear();
  if (!d->session) return Fail(d->diags, DriverError("08003", "Connection not open"));
  RoundTrip(d);
  bool ok = true;
  const bool was_lost = d->session->lost();
  std::string note;
  Diagnostic err = d->session->EndTran(completion == SQL_COMMIT, &ok, true, &note);
  std::string fields = std::string(completion == SQL_COMMIT ? "commit" : "rollback") + " rc=" + (ok ? "0" : "-1");
  if (!ok) fields += " state=" + err.state + " native=" + std::to_string(err.native) + " message=" + Quote(err.message);
  fields += " trancount=" + std::to_string(d->session->trancount());
  if (!note.empty()) fields += " note=" + Quote(note);
  d->Write("end-tran", fields);
  if (!was_lost && d->session->lost()) d->Write("lost", "");
  return ok ? SQL_SUCCESS : Fail(d->diags, err);
}

SQLRETURN SQL_API SQLExecDirectW(SQLHSTMT stmt, SQLWCHAR* text, SQLINTEGER length) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  Stmt* s = AsStmt(stmt);
  if (!s) return SQL_INVALID_HANDLE;
  s->diags.Clear();
  return Execute(s, FromApp(reinterpret_cast<const char16_t*>(text), length));
}

SQLRETURN SQL_API SQLPrepareW(SQLHSTMT stmt, SQLWCHAR* text, SQLINTEGER length) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  Stmt* s = AsStmt(stmt);
  if (!s) return SQL_INVALID_HANDLE;
  s->diags.Clear();
  CloseResults(s);
  s->prepared = FromApp(reinterpret_cast<const char16_t*>(text), length);
  s->has_prepared = true;
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLExecute(SQLHSTMT stmt) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  Stmt* s = AsStmt(stmt);
  if (!s) return SQL_INVALID_HANDLE;
  s->diags.Clear();
  if (!s->has_prepared) return Fail(s->diags, DriverError("HY010", "Function sequence error"));
  return Execute(s, s->prepared);
}

SQLRETURN SQL_API SQLNumParams(SQLHSTMT stmt, SQLSMALLINT* count) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  Stmt* s = AsStmt(stmt);
  if (!s) return SQL_INVALID_HANDLE;
  s->diags.Clear();
  if (count) *count = static_cast<SQLSMALLINT>(CountParams(s->prepared));
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLBindParameter(SQLHSTMT stmt, SQLUSMALLINT number, SQLSMALLINT io_type, SQLSMALLINT c_type,
                                   SQLSMALLINT sql_type, SQLULEN size, SQLSMALLINT digits, SQLPOINTER value,
                                   SQLLEN buflen, SQLLEN* ind) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  Stmt* s = AsStmt(stmt);
  if (!s) return SQL_INVALID_HANDLE;
  s->diags.Clear();
  if (number < 1) return Fail(s->diags, DriverError("07009", "Invalid descriptor index"));
  if (io_type != SQL_PARAM_INPUT) return Fail(s->diags, DriverError("HYC00", "Optional feature not implemented (output parameters)"));
  Param p;
  p.c_type = c_type;
  p.sql_type = sql_type;
  p.size = size;
  p.digits = digits;
  p.value = value;
  p.buflen = buflen;
  p.ind = ind;
  s->params[number] = p;
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLBindCol(SQLHSTMT stmt, SQLUSMALLINT col, SQLSMALLINT c_type, SQLPOINTER target, SQLLEN buflen,
                             SQLLEN* ind) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  Stmt* s = AsStmt(stmt);
  if (!s) return SQL_INVALID_HANDLE;
  s->diags.Clear();
  if (col < 1) return Fail(s->diags, DriverError("07009", "Invalid descriptor index"));
  if (target == nullptr) {
    s->cols.erase(col);
    return SQL_SUCCESS;
  }
  s->cols[col] = BoundCol{c_type, target, buflen, ind};
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLFetch(SQLHSTMT stmt) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  Stmt* s = AsStmt(stmt);
  if (!s) return SQL_INVALID_HANDLE;
  s->diags.Clear();
  if (!s->current || s->current->kind != Outcome::Kind::Rows) {
    return Fail(s->diags, DriverError("24000", "Invalid cursor state"));
  }
  s->piece_offset.clear();
  s->column_done.clear();
  const ResultSet& rs = s->current->rows;
  if (s->row + 1 >= static_cast<long>(rs.rows.size())) {
    s->row = static_cast<long>(rs.rows.size());
    return SQL_NO_DATA;
  }
  ++s->row;
  SQLRETURN rc = SQL_SUCCESS;
  for (auto& [col, b] : s->cols) {
    if (col < 1 || static_cast<std::size_t>(col) > rs.columns.size()) {
      return Fail(s->diags, DriverError("07009", "Invalid descriptor index"));
    }
    std::size_t offset = 0;
    bool done = true;
    SQLRETURN r = PutValue(s->diags, rs.rows[static_cast<std::size_t>(s->row)][static_cast<std::size_t>(col - 1)],
                           rs.columns[static_cast<std::size_t>(col - 1)].sql_type, b.c_type, b.target, b.buflen, b.ind,
                           &offset, false, &done);
    if (r == SQL_ERROR) return SQL_ERROR;
    if (r == SQL_SUCCESS_WITH_INFO) rc = SQL_SUCCESS_WITH_INFO;
  }
  return rc;
}

SQLRETURN SQL_API SQLGetData(SQLHSTMT stmt, SQLUSMALLINT col, SQLSMALLINT c_type, SQLPOINTER target, SQLLEN buflen,
                             SQLLEN* ind) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  Stmt* s = AsStmt(stmt);
  if (!s) return SQL_INVALID_HANDLE;
  s->diags.Clear();
  SQLRETURN rc = SQL_SUCCESS;
  const Value* v = CurrentValue(s, col, &rc);
  if (!v) return rc;
  if (s->column_done.count(col)) return SQL_NO_DATA;
  bool done = true;
  rc = PutValue(s->diags, *v, s->current->rows.columns[col - 1].sql_type, c_type, target, buflen, ind,
                &s->piece_offset[col], s->dbc->state->scenario.no_total, &done);
  if (rc != SQL_ERROR && done) s->column_done.insert(col);
  return rc;
}

SQLRETURN SQL_API SQLMoreResults(SQLHSTMT stmt) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  Stmt* s = AsStmt(stmt);
  if (!s) return SQL_INVALID_HANDLE;
  s->diags.Clear();
  return Deliver(s, false);
}

SQLRETURN SQL_API SQLRowCount(SQLHSTMT stmt, SQLLEN* count) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  Stmt* s = AsStmt(stmt);
  if (!s) return SQL_INVALID_HANDLE;
  s->diags.Clear();
  if (!s->current) return Fail(s->diags, DriverError("HY010", "Function sequence error"));
  if (count) *count = s->current->kind == Outcome::Kind::Count ? static_cast<SQLLEN>(s->current->count) : -1;
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLNumResultCols(SQLHSTMT stmt, SQLSMALLINT* count) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  Stmt* s = AsStmt(stmt);
  if (!s) return SQL_INVALID_HANDLE;
  s->diags.Clear();
  SQLSMALLINT n = 0;
  if (s->current && s->current->kind == Outcome::Kind::Rows) n = static_cast<SQLSMALLINT>(s->current->rows.columns.size());
  if (count) *count = n;
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLDescribeColW(SQLHSTMT stmt, SQLUSMALLINT col, SQLWCHAR* name, SQLSMALLINT name_max,
                                  SQLSMALLINT* name_length, SQLSMALLINT* type, SQLULEN* size, SQLSMALLINT* digits,
                                  SQLSMALLINT* nullable) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  Stmt* s = AsStmt(stmt);
  if (!s) return SQL_INVALID_HANDLE;
  s->diags.Clear();
  if (!s->current || s->current->kind != Outcome::Kind::Rows) {
    return Fail(s->diags, DriverError("07005", "Prepared statement does not return a result set"));
  }
  if (col < 1 || col > s->current->rows.columns.size()) return Fail(s->diags, DriverError("07009", "Invalid descriptor index"));
  const Column& c = s->current->rows.columns[col - 1];
  bool cut = PutWideSmall(c.name, name, static_cast<SQLLEN>(name_max) * 2, name_length);
  if (name_length) *name_length = static_cast<SQLSMALLINT>(*name_length / 2);
  if (type) *type = c.sql_type;
  if (size) *size = static_cast<SQLULEN>(c.size);
  if (digits) *digits = 0;
  if (nullable) *nullable = SQL_NULLABLE_UNKNOWN;
  return cut ? Info(s->diags, DriverError("01004", "String data, right truncated")) : SQL_SUCCESS;
}

SQLRETURN SQL_API SQLColAttributeW(SQLHSTMT stmt, SQLUSMALLINT col, SQLUSMALLINT field, SQLPOINTER text,
                                   SQLSMALLINT text_max, SQLSMALLINT* text_length, SQLLEN* number) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  Stmt* s = AsStmt(stmt);
  if (!s) return SQL_INVALID_HANDLE;
  s->diags.Clear();
  std::size_t ncols = s->current && s->current->kind == Outcome::Kind::Rows ? s->current->rows.columns.size() : 0;
  if (field == SQL_DESC_COUNT || field == SQL_COLUMN_COUNT) {
    if (number) *number = static_cast<SQLLEN>(ncols);
    return SQL_SUCCESS;
  }
  if (col < 1 || col > ncols) return Fail(s->diags, DriverError("07009", "Invalid descriptor index"));
  const Column& c = s->current->rows.columns[col - 1];
  switch (field) {
    case SQL_DESC_NAME: case SQL_DESC_LABEL: case SQL_COLUMN_NAME:
      PutWideSmall(c.name, text, text_max, text_length);
      return SQL_SUCCESS;
    case SQL_DESC_TYPE: case SQL_DESC_CONCISE_TYPE:
      if (number) *number = c.sql_type;
      return SQL_SUCCESS;
    case SQL_DESC_LENGTH: case SQL_DESC_OCTET_LENGTH: case SQL_DESC_DISPLAY_SIZE: case SQL_COLUMN_LENGTH:
      if (number) *number = c.size;
      return SQL_SUCCESS;
    case SQL_DESC_NULLABLE:
      if (number) *number = SQL_NULLABLE_UNKNOWN;
      return SQL_SUCCESS;
    default:
      if (number) *number = 0;
      return SQL_SUCCESS;
  }
}

SQLRETURN SQL_API SQLFreeStmt(SQLHSTMT stmt, SQLUSMALLINT option) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  Stmt* s = AsStmt(stmt);
  if (!s) return SQL_INVALID_HANDLE;
  s->diags.Clear();
  switch (option) {
    case SQL_CLOSE:
      // Closing a result that is still open is an event of its own: a test can
      // see that a reader let go of its result before a dependent statement.
      if (s->current || !s->pending.empty()) s->dbc->Write("close", "");
      CloseResults(s);
      return SQL_SUCCESS;
    case SQL_UNBIND: s->cols.clear(); return SQL_SUCCESS;
    case SQL_RESET_PARAMS: s->params.clear(); return SQL_SUCCESS;
    case SQL_DROP: return SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    default: return Fail(s->diags, DriverError("HY092", "Invalid attribute/option identifier"));
  }
}

SQLRETURN SQL_API SQLCloseCursor(SQLHSTMT stmt) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  Stmt* s = AsStmt(stmt);
  if (!s) return SQL_INVALID_HANDLE;
  s->diags.Clear();
  if (!s->current) return Fail(s->diags, DriverError("24000", "Invalid cursor state"));
  s->dbc->Write("close", "");
  CloseResults(s);
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLCancel(SQLHSTMT stmt) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  return AsStmt(stmt) ? SQL_SUCCESS : SQL_INVALID_HANDLE;
}

SQLRETURN SQL_API SQLSetStmtAttrW(SQLHSTMT stmt, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  Stmt* s = AsStmt(stmt);
  if (!s) return SQL_INVALID_HANDLE;
  s->diags.Clear();
  const auto n = reinterpret_cast<SQLULEN>(value);
  switch (attr) {
    case SQL_ATTR_ROW_ARRAY_SIZE:
      if (n != 1) return Fail(s->diags, DriverError("HYC00", "Optional feature not implemented (row arrays)"));
      return SQL_SUCCESS;
    case SQL_ATTR_PARAMSET_SIZE:
      if (n == 0) return Fail(s->diags, DriverError("HY024", "Invalid attribute value"));
      s->paramset_size = n;
      return SQL_SUCCESS;
    case SQL_ATTR_PARAM_BIND_TYPE: s->param_bind_type = n; return SQL_SUCCESS;
    case SQL_ATTR_PARAM_STATUS_PTR: s->param_status = static_cast<SQLUSMALLINT*>(value); return SQL_SUCCESS;
    case SQL_ATTR_PARAMS_PROCESSED_PTR: s->params_processed = static_cast<SQLULEN*>(value); return SQL_SUCCESS;
    case SQL_ATTR_PARAM_OPERATION_PTR:
      if (value) return Fail(s->diags, DriverError("HYC00", "Optional feature not implemented (parameter operations)"));
      return SQL_SUCCESS;
    default: return SQL_SUCCESS;
  }
}

SQLRETURN SQL_API SQLGetStmtAttrW(SQLHSTMT stmt, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER, SQLINTEGER* length) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  Stmt* s = AsStmt(stmt);
  if (!s) return SQL_INVALID_HANDLE;
  s->diags.Clear();
  switch (attr) {
    case SQL_ATTR_ROW_ARRAY_SIZE:
      if (value) *static_cast<SQLULEN*>(value) = 1;
      if (length) *length = sizeof(SQLULEN);
      return SQL_SUCCESS;
    case SQL_ATTR_PARAMSET_SIZE: case SQL_ATTR_PARAM_BIND_TYPE:
      if (value) *static_cast<SQLULEN*>(value) = attr == SQL_ATTR_PARAMSET_SIZE ? s->paramset_size : s->param_bind_type;
      if (length) *length = sizeof(SQLULEN);
      return SQL_SUCCESS;
    case SQL_ATTR_PARAM_STATUS_PTR: case SQL_ATTR_PARAMS_PROCESSED_PTR:
      if (value) *static_cast<SQLPOINTER*>(value) = attr == SQL_ATTR_PARAM_STATUS_PTR ? static_cast<SQLPOINTER>(s->param_status)
                                                                                       : static_cast<SQLPOINTER>(s->params_processed);
      if (length) *length = sizeof(SQLPOINTER);
      return SQL_SUCCESS;
    case SQL_ATTR_APP_ROW_DESC: case SQL_ATTR_APP_PARAM_DESC: case SQL_ATTR_IMP_ROW_DESC: case SQL_ATTR_IMP_PARAM_DESC:
      return Fail(s->diags, DriverError("HYC00", "Optional feature not implemented (descriptors)"));
    default:
      if (value) *static_cast<SQLULEN*>(value) = 0;
      if (length) *length = sizeof(SQLULEN);
      return SQL_SUCCESS;
  }
}

namespace {
Diags* DiagsOf(SQLSMALLINT type, SQLHANDLE handle) {
  switch (type) {
    case SQL_HANDLE_ENV: { Env* e = AsEnv(handle); return e ? &e->diags : nullptr; }
    case SQL_HANDLE_DBC: { Dbc* d = AsDbc(handle); return d ? &d->diags : nullptr; }
    case SQL_HANDLE_STMT: { Stmt* s = AsStmt(handle); return s ? &s->diags : nullptr; }
    default: return nullptr;
  }
}
}  // namespace

SQLRETURN SQL_API SQLGetDiagRecW(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT record, SQLWCHAR* state,
                                 SQLINTEGER* native, SQLWCHAR* message, SQLSMALLINT message_max,
                                 SQLSMALLINT* message_length) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  Diags* d = DiagsOf(type, handle);
  if (!d) return SQL_INVALID_HANDLE;
  if (record < 1) return SQL_ERROR;
  if (static_cast<std::size_t>(record) > d->records.size()) return SQL_NO_DATA;
  const Diagnostic& r = d->records[static_cast<std::size_t>(record - 1)];
  if (state) PutWide(r.state, state, 12, nullptr);
  if (native) *native = r.native;
  SQLLEN bytes = 0;
  bool cut = PutWide(r.message, message, static_cast<SQLLEN>(message_max) * 2, &bytes);
  if (message_length) *message_length = static_cast<SQLSMALLINT>(bytes / 2);
  return cut && message ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

SQLRETURN SQL_API SQLGetDiagFieldW(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT record, SQLSMALLINT field,
                                   SQLPOINTER info, SQLSMALLINT info_max, SQLSMALLINT* info_length) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  Diags* d = DiagsOf(type, handle);
  if (!d) return SQL_INVALID_HANDLE;
  auto integer = [&](SQLINTEGER v) {
    if (info) *static_cast<SQLINTEGER*>(info) = v;
    if (info_length) *info_length = sizeof v;
    return SQL_SUCCESS;
  };
  auto text = [&](const std::string& t) {
    bool cut = PutWideSmall(t, info, info_max, info_length);
    return cut && info ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
  };
  if (record == 0) {
    switch (field) {
      case SQL_DIAG_NUMBER: return integer(static_cast<SQLINTEGER>(d->records.size()));
      case SQL_DIAG_RETURNCODE:
        if (info) *static_cast<SQLRETURN*>(info) = d->rc;
        return SQL_SUCCESS;
      case SQL_DIAG_ROW_COUNT: case SQL_DIAG_CURSOR_ROW_COUNT:
        if (info) *static_cast<SQLLEN*>(info) = 0;
        return SQL_SUCCESS;
      case SQL_DIAG_DYNAMIC_FUNCTION: return text("");
      case SQL_DIAG_DYNAMIC_FUNCTION_CODE: return integer(SQL_DIAG_UNKNOWN_STATEMENT);
      default: return SQL_ERROR;
    }
  }
  if (record < 0 || static_cast<std::size_t>(record) > d->records.size()) return SQL_NO_DATA;
  const Diagnostic& r = d->records[static_cast<std::size_t>(record - 1)];
  switch (field) {
    case SQL_DIAG_SQLSTATE: return text(r.state);
    case SQL_DIAG_NATIVE: return integer(r.native);
    case SQL_DIAG_MESSAGE_TEXT: return text(r.message);
    case SQL_DIAG_CLASS_ORIGIN: return text(r.state.rfind("IM", 0) == 0 || r.state.rfind("HY", 0) == 0 ? "ODBC 3.0" : "ISO 9075");
    case SQL_DIAG_SUBCLASS_ORIGIN: return text("ISO 9075");
    case SQL_DIAG_CONNECTION_NAME: return text("");
    case SQL_DIAG_SERVER_NAME: return text("standin");
    case SQL_DIAG_COLUMN_NUMBER: return integer(SQL_COLUMN_NUMBER_UNKNOWN);
    case SQL_DIAG_ROW_NUMBER:
      if (info) *static_cast<SQLLEN*>(info) = r.row > 0 ? static_cast<SQLLEN>(r.row) : SQL_ROW_NUMBER_UNKNOWN;
      return SQL_SUCCESS;
    default: return SQL_ERROR;
  }
}

}  // extern "C"
