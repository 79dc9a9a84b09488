#include "tests/support/OdbcClient.h"

#include <sqlext.h>
#include <sqlucode.h>

#include "platform/Text.h"

namespace testing_support {
namespace {

std::u16string W(const std::string& s) { return plat::FromUtf8(s); }
SQLWCHAR* P(std::u16string& s) { return reinterpret_cast<SQLWCHAR*>(s.data()); }

}  // namespace

OdbcClient::OdbcClient(int odbc_version) : version_(odbc_version) {
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
  SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(static_cast<SQLLEN>(version_)), 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_);
}

OdbcClient::~OdbcClient() {
  Disconnect();
  SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
  SQLFreeHandle(SQL_HANDLE_ENV, env_);
}

void OdbcClient::Diagnose(SQLSMALLINT type, SQLHANDLE h, OdbcOutcome* o) {
  char16_t state[6] = {};
  SQLINTEGER native = 0;
  char16_t msg[1024] = {};
  SQLSMALLINT len = 0;
  if ((SQLGetDiagRecW(type, h, 1, reinterpret_cast<SQLWCHAR*>(state), &native, reinterpret_cast<SQLWCHAR*>(msg), 1024,
                      &len) & ~1) == 0) {
    o->state = plat::ToUtf8(state);
    o->native = native;
    o->message = plat::ToUtf8(msg);
  }
}

OdbcOutcome OdbcClient::Connect(const std::string& connection_string) {
  std::u16string cs = W(connection_string);
  OdbcOutcome o;
  o.rc = SQLDriverConnectW(dbc_, nullptr, P(cs), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
  if (!o.ok()) Diagnose(SQL_HANDLE_DBC, dbc_, &o);
  connected_ = connected_ || o.ok();
  return o;
}

void OdbcClient::Disconnect() {
  if (connected_) SQLDisconnect(dbc_);
  connected_ = false;
}

OdbcOutcome OdbcClient::Collect(SQLHSTMT s, SQLRETURN rc) {
  OdbcOutcome o;
  o.rc = rc;
  if (rc != SQL_SUCCESS && rc != SQL_NO_DATA) Diagnose(SQL_HANDLE_STMT, s, &o);
  if (!o.ok()) return o;
  SQLLEN count = -1;
  SQLRowCount(s, &count);
  o.row_count = static_cast<long>(count);
  SQLSMALLINT cols = 0;
  SQLNumResultCols(s, &cols);
  if (cols == 0) return o;
  while ((SQLFetch(s) & ~1) == 0) {
    std::vector<std::optional<std::string>> row;
    for (SQLUSMALLINT c = 1; c <= cols; ++c) {
      char16_t buf[4096] = {};
      SQLLEN ind = 0;
      SQLGetData(s, c, SQL_C_WCHAR, buf, sizeof buf, &ind);
      if (ind == SQL_NULL_DATA) row.push_back(std::nullopt);
      else row.push_back(plat::ToUtf8(buf));
    }
    o.rows.push_back(std::move(row));
  }
  return o;
}

OdbcOutcome OdbcClient::Exec(const std::string& sql) {
  auto all = ExecAll(sql);
  return all.front();
}

std::vector<OdbcOutcome> OdbcClient::ExecAll(const std::string& sql) {
  std::vector<OdbcOutcome> out;
  SQLHSTMT s = nullptr;
  OdbcOutcome alloc;
  alloc.rc = SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &s);
  if (!alloc.ok()) {
    Diagnose(SQL_HANDLE_DBC, dbc_, &alloc);
    out.push_back(alloc);
    return out;
  }
  std::u16string text = W(sql);
  out.push_back(Collect(s, SQLExecDirectW(s, P(text), SQL_NTS)));
  for (int guard = 0; guard < 1000; ++guard) {
    SQLRETURN rc = SQLMoreResults(s);
    if (rc == SQL_NO_DATA) break;
    out.push_back(Collect(s, rc));
  }
  SQLFreeHandle(SQL_HANDLE_STMT, s);
  return out;
}

OdbcOutcome OdbcClient::ExecWith(const std::string& sql, const std::vector<std::optional<std::string>>& texts) {
  SQLHSTMT s = nullptr;
  SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &s);
  std::vector<std::u16string> values;
  std::vector<SQLLEN> inds(texts.size(), SQL_NTS);
  values.reserve(texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    values.push_back(texts[i] ? W(*texts[i]) : std::u16string());
    if (!texts[i]) inds[i] = SQL_NULL_DATA;
    SQLBindParameter(s, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_VARCHAR, 256, 0,
                     values[i].data(), 0, &inds[i]);
  }
  std::u16string text = W(sql);
  OdbcOutcome o = Collect(s, SQLExecDirectW(s, P(text), SQL_NTS));
  SQLFreeHandle(SQL_HANDLE_STMT, s);
  return o;
}

std::string OdbcClient::Value(const std::string& sql) {
  OdbcOutcome o = Exec(sql);
  if (!o.ok()) return "error " + o.state + " " + std::to_string(o.native) + " " + o.message;
  if (o.rows.empty() || o.rows[0].empty()) return "";
  return o.rows[0][0] ? *o.rows[0][0] : "NULL";
}

std::vector<OdbcClient::Piece> OdbcClient::ReadPieces(const std::string& sql, long piece_bytes) {
  std::vector<Piece> out;
  SQLHSTMT s = nullptr;
  SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &s);
  std::u16string text = W(sql);
  if ((SQLExecDirectW(s, P(text), SQL_NTS) & ~1) == 0 && (SQLFetch(s) & ~1) == 0) {
    for (int guard = 0; guard < 10000; ++guard) {
      std::u16string buf(static_cast<std::size_t>(piece_bytes / 2), u'\0');
      SQLLEN ind = 0;
      SQLRETURN rc = SQLGetData(s, 1, SQL_C_WCHAR, buf.data(), piece_bytes, &ind);
      Piece p{rc, static_cast<long>(ind), std::u16string(buf.c_str())};
      out.push_back(p);
      if (rc != SQL_SUCCESS_WITH_INFO) break;
    }
  }
  SQLFreeHandle(SQL_HANDLE_STMT, s);
  return out;
}

}  // namespace testing_support
