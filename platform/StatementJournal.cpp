// The statement journal: records built here, each written with one append to
// the journal file (platform/<system>/JournalFile.cpp), so that a run cut
// short leaves every record written before it whole.
#include "platform/StatementJournal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/JournalFile.h"
#include "platform/LocalTime.h"
#include "platform/Notice.h"
#include "platform/Text.h"

namespace plat {

MarkedText& MarkedText::Plain(std::u16string_view text) {
  text_ += text;
  return *this;
}

MarkedText& MarkedText::Hidden(std::u16string_view text) {
  hidden_.push_back({text_.size(), text.size()});
  text_ += text;
  return *this;
}

namespace journal {
namespace {

constexpr std::string_view kHidden = "<hidden>";

struct State {
  std::mutex mutex;
  std::intptr_t fd = -1;
  std::string path;  // as the setting gives it
  int next_number = 1;
  std::map<SQLHDBC, std::string> connections;  // handle -> "2 update session"
};

State& Journal() {
  static State state;
  return state;
}

// A field's text with the characters that would split it escaped.
std::string Escape(std::string_view text, bool quoted) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '"':
        out += quoted ? "\\\"" : "\"";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%02X", c);
          out += hex;
        } else {
          out += ch;
        }
    }
  }
  return out;
}

std::string QuotedBytes(std::string_view bytes) {
  std::string out(1, '"');
  out += Escape(bytes, true);
  out += '"';
  return out;
}

std::string Quoted(std::u16string_view text) { return QuotedBytes(ToUtf8(text)); }

std::string Now() {
  const LocalTime t = CurrentLocalTime();
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.year, t.month, t.day, t.hour, t.minute,
                t.second, t.milliseconds);
  return buf;
}

std::string Duration(std::chrono::steady_clock::duration d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f ms", std::chrono::duration<double, std::milli>(d).count());
  return buf;
}

// Appends one line; a failed write ends the journal and says so once.
void WriteLine(State& s, const std::string& line) {
  if (s.fd < 0) return;
  std::string reason;
  if (file::Append(s.fd, s.path, line + "\n", reason)) return;
  file::Close(s.fd);
  s.fd = -1;
  Notice("the statement journal " + s.path + " (TESSALY_SQL_JOURNAL) could not be written: " + reason +
         "; the statements from here on are not in it");
}

std::string Record(const std::string& time, const std::string& connection, std::string_view kind,
                   const std::string& duration, const std::string& text, const std::vector<std::string>& fields) {
  std::string line = time + "\t" + connection + "\t" + std::string(kind) + "\t" + duration + "\t" + text;
  for (const std::string& f : fields) line += "\t" + f;
  return line;
}

std::string ConnectionLabel(State& s, SQLHDBC connection) {
  const auto it = s.connections.find(connection);
  return it == s.connections.end() ? std::string("- unknown connection") : it->second;
}

std::string Name(SQLSMALLINT code, bool c_type) {
  struct Entry { SQLSMALLINT code; const char* name; };
  static constexpr Entry kCTypes[] = {
      {SQL_C_WCHAR, "SQL_C_WCHAR"},       {SQL_C_CHAR, "SQL_C_CHAR"},
      {SQL_C_LONG, "SQL_C_LONG"},         {SQL_C_SLONG, "SQL_C_SLONG"},
      {SQL_C_ULONG, "SQL_C_ULONG"},       {SQL_C_SHORT, "SQL_C_SHORT"},
      {SQL_C_SSHORT, "SQL_C_SSHORT"},     {SQL_C_USHORT, "SQL_C_USHORT"},
      {SQL_C_BIT, "SQL_C_BIT"},           {SQL_C_TINYINT, "SQL_C_TINYINT"},
      {SQL_C_STINYINT, "SQL_C_STINYINT"}, {SQL_C_UTINYINT, "SQL_C_UTINYINT"},
      {SQL_C_SBIGINT, "SQL_C_SBIGINT"},   {SQL_C_DOUBLE, "SQL_C_DOUBLE"},
      {SQL_C_TIMESTAMP, "SQL_C_TIMESTAMP"}, {SQL_C_TYPE_TIMESTAMP, "SQL_C_TYPE_TIMESTAMP"},
      {SQL_C_BINARY, "SQL_C_BINARY"},
  };
  static constexpr Entry kSqlTypes[] = {
      {SQL_INTEGER, "SQL_INTEGER"},         {SQL_SMALLINT, "SQL_SMALLINT"},
      {SQL_TINYINT, "SQL_TINYINT"},         {SQL_BIGINT, "SQL_BIGINT"},
      {SQL_BIT, "SQL_BIT"},                 {SQL_CHAR, "SQL_CHAR"},
      {SQL_VARCHAR, "SQL_VARCHAR"},         {SQL_LONGVARCHAR, "SQL_LONGVARCHAR"},
      {SQL_WCHAR, "SQL_WCHAR"},             {SQL_WVARCHAR, "SQL_WVARCHAR"},
      {SQL_WLONGVARCHAR, "SQL_WLONGVARCHAR"}, {SQL_TYPE_TIMESTAMP, "SQL_TYPE_TIMESTAMP"},
      {SQL_TIMESTAMP, "SQL_TIMESTAMP"},     {SQL_DOUBLE, "SQL_DOUBLE"},
      {SQL_VARBINARY, "SQL_VARBINARY"},
  };
  for (const Entry& e : c_type ? std::span<const Entry>(kCTypes) : std::span<const Entry>(kSqlTypes)) {
    if (e.code == code) return e.name;
  }
  return std::to_string(code);
}

std::string ParameterValue(SQLSMALLINT c_type, const void* value, const SQLLEN* indicator) {
  if (indicator && *indicator == SQL_NULL_DATA) return "NULL";
  if (value == nullptr) return "(no value)";
  const bool given = indicator && *indicator >= 0;
  char buf[96];
  switch (c_type) {
    case SQL_C_WCHAR: {
      const auto* w = static_cast<const char16_t*>(value);
      const std::size_t n = given ? static_cast<std::size_t>(*indicator) / 2 : WideLength(w);
      return Quoted(std::u16string_view(w, n));
    }
    case SQL_C_CHAR: {
      const auto* c = static_cast<const char*>(value);
      const std::size_t n = given ? static_cast<std::size_t>(*indicator) : std::strlen(c);
      return QuotedBytes(std::string_view(c, n));
    }
    case SQL_C_LONG: case SQL_C_SLONG: return std::to_string(*static_cast<const SQLINTEGER*>(value));
    case SQL_C_ULONG: return std::to_string(*static_cast<const SQLUINTEGER*>(value));
    case SQL_C_SHORT: case SQL_C_SSHORT: return std::to_string(*static_cast<const SQLSMALLINT*>(value));
    case SQL_C_USHORT: return std::to_string(*static_cast<const SQLUSMALLINT*>(value));
    case SQL_C_TINYINT: case SQL_C_STINYINT: return std::to_string(*static_cast<const SQLSCHAR*>(value));
    case SQL_C_UTINYINT: case SQL_C_BIT: return std::to_string(*static_cast<const SQLCHAR*>(value));
    case SQL_C_SBIGINT: return std::to_string(*static_cast<const SQLBIGINT*>(value));
    case SQL_C_DOUBLE:
      std::snprintf(buf, sizeof buf, "%.17g", *static_cast<const SQLDOUBLE*>(value));
      return buf;
    case SQL_C_TIMESTAMP: case SQL_C_TYPE_TIMESTAMP: {
      const auto& t = *static_cast<const SQL_TIMESTAMP_STRUCT*>(value);
      std::snprintf(buf, sizeof buf, "\"%04d-%02u-%02u %02u:%02u:%02u.%09u\"", t.year, t.month, t.day, t.hour,
                    t.minute, t.second, static_cast<unsigned>(t.fraction));
      return buf;
    }
    case SQL_C_BINARY:
      return "(" + std::to_string(given ? *indicator : 0) + " bytes)";
    default:
      return "(a value of C type " + std::to_string(c_type) + ")";
  }
}

// SQLSTATE, native error and message of the first diagnostic record.
std::string Diagnostic(SQLSMALLINT handle_type, SQLHANDLE handle, bool secret, bool with_message) {
  SQLWCHAR state[6] = {};
  SQLINTEGER native = 0;
  SQLWCHAR message[1024] = {};
  SQLSMALLINT length = 0;
  if (!plat::Succeeded(SQLGetDiagRecW(handle_type, handle, 1, state, &native, message, 1024, &length)))
    return "(no diagnostic)";
  std::string out = ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(state))) + " " +
                    std::to_string(native);
  if (with_message) {
    out += ' ';
    out += secret ? std::string(kHidden) : Quoted(reinterpret_cast<const char16_t*>(message));
  }
  return out;
}

}  // namespace

std::string SettingPath() { return file::SettingPath(); }

bool Open(const std::string& path, std::string& reason) {
  State& s = Journal();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.fd >= 0) file::Close(s.fd);
  s.fd = file::OpenForAppend(path, reason);
  if (s.fd < 0) return false;
  s.path = path;
  const std::string opening =
      "# quillet statement journal, process " + std::to_string(file::ProcessId()) + ", opened " + Now() + "\n";
  if (file::Append(s.fd, s.path, opening, reason)) return true;
  reason = "it cannot be written: " + reason;
  file::Close(s.fd);
  s.fd = -1;
  return false;
}

void Close() {
  State& s = Journal();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.fd >= 0) file::Close(s.fd);
  s.fd = -1;
  s.connections.clear();
  s.next_number = 1;
}

bool IsOpen() {
  State& s = Journal();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.fd >= 0;
}

void Connected(SQLHDBC connection, std::string_view role) {
  State& s = Journal();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.fd < 0) return;
  const std::string label = std::to_string(s.next_number++) + " " + std::string(role);
  s.connections[connection] = label;
  WriteLine(s, Record(Now(), label, "connect", "", "", {"result 1 ok"}));
}

void ConnectFailed(SQLHDBC connection, std::string_view role) {
  State& s = Journal();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.fd < 0) return;
  const std::string outcome =
      connection ? "result 1 error " + Diagnostic(SQL_HANDLE_DBC, connection, true, false) : "result 1 error";
  WriteLine(s, Record(Now(), "- " + std::string(role), "connect", "", "", {outcome}));
}

void Disconnecting(SQLHDBC connection) {
  State& s = Journal();
  std::lock_guard<std::mutex> lock(s.mutex);
  const auto it = s.connections.find(connection);
  if (it == s.connections.end()) return;
  if (s.fd >= 0) WriteLine(s, Record(Now(), it->second, "disconnect", "", "", {}));
  s.connections.erase(it);
}

void ConnectionCall(SQLHDBC connection, std::string_view kind, std::string_view what, SQLRETURN rc) {
  State& s = Journal();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.fd < 0) return;
  std::string outcome = "result 1 ";
  if (plat::Succeeded(rc))
    outcome += "ok";
  else if (rc == SQL_ERROR)
    outcome += "error " + Diagnostic(SQL_HANDLE_DBC, connection, false, true);
  else
    outcome += "failed rc=" + std::to_string(rc);
  WriteLine(s, Record(Now(), ConnectionLabel(s, connection), kind, "", Escape(what, false), {outcome}));
}

Call::Call(SQLHDBC connection, std::u16string_view text, std::span<const HiddenPart> hidden, std::string_view kind) {
  State& s = Journal();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.fd < 0) return;
  active_ = true;
  secret_ = !hidden.empty();
  time_ = Now();
  connection_ = ConnectionLabel(s, connection);
  kind_ = kind;
  // The text with each hidden part replaced, in order of the parts.
  std::size_t at = 0;
  std::string shown;
  for (const HiddenPart& part : hidden) {
    if (part.offset < at || part.offset > text.size()) continue;
    shown += Escape(ToUtf8(text.substr(at, part.offset - at)), false);
    shown += kHidden;
    at = std::min(text.size(), part.offset + part.length);
  }
  shown += Escape(ToUtf8(text.substr(at)), false);
  text_ = std::move(shown);
  start_ = std::chrono::steady_clock::now();
}

Call::~Call() { End(); }

void Call::Parameter(int number, SQLSMALLINT c_type, SQLSMALLINT sql_type, SQLULEN column_size, const void* value,
                     const SQLLEN* indicator, bool hidden) {
  if (!active_) return;
  if (hidden) secret_ = true;
  fields_.push_back("param " + std::to_string(number) + " " + Name(c_type, true) + " " + Name(sql_type, false) + " " +
                    std::to_string(column_size) + " " +
                    (hidden ? std::string(kHidden) : ParameterValue(c_type, value, indicator)));
}

void Call::ParameterSet(int number) {
  if (!active_) return;
  fields_.push_back("set " + std::to_string(number));
}

void Call::ArrayOutcome(SQLULEN processed, std::span<const SQLUSMALLINT> status) {
  if (!active_) return;
  std::string f = "sets processed=" + std::to_string(processed);
  for (std::size_t i = 0; i < status.size(); ++i) {
    switch (status[i]) {
      case SQL_PARAM_SUCCESS: case SQL_PARAM_SUCCESS_WITH_INFO: continue;
      case SQL_PARAM_ERROR: f += " " + std::to_string(i + 1) + ":error"; break;
      case SQL_PARAM_UNUSED: f += " " + std::to_string(i + 1) + ":unused"; break;
      case SQL_PARAM_DIAG_UNAVAILABLE: f += " " + std::to_string(i + 1) + ":info-unavailable"; break;
      default: f += " " + std::to_string(i + 1) + ":" + std::to_string(status[i]);
    }
  }
  fields_.push_back(std::move(f));
}

void Call::Outcome(SQLHSTMT statement, SQLRETURN rc) {
  if (!active_) return;
  std::string f = "result " + std::to_string(++outcomes_) + " ";
  if (Succeeded(rc)) {
    // The information first: the calls below clear the statement's diagnostics.
    const std::string info =
        rc == SQL_SUCCESS_WITH_INFO ? " info " + Diagnostic(SQL_HANDLE_STMT, statement, secret_, true) : "";
    SQLSMALLINT columns = 0;
    SQLLEN rows = -1;
    if (plat::Succeeded(SQLNumResultCols(statement, &columns)) && columns > 0) {
      f += "ok result-set";
    } else {
      SQLRowCount(statement, &rows);
      f += "ok rows=" + std::to_string(rows);
    }
    f += info;
  } else if (rc == SQL_NO_DATA) {
    f += "no-data";
  } else if (rc == SQL_ERROR) {
    f += "error " + Diagnostic(SQL_HANDLE_STMT, statement, secret_, true);
  } else {
    f += "failed rc=" + std::to_string(rc);
  }
  fields_.push_back(std::move(f));
}

void Call::End() {
  if (!active_) return;
  active_ = false;
  const std::string duration = Duration(std::chrono::steady_clock::now() - start_);
  State& s = Journal();
  std::lock_guard<std::mutex> lock(s.mutex);
  WriteLine(s, Record(time_, connection_, kind_, duration, text_, fields_));
}

}  // namespace journal
}  // namespace plat
