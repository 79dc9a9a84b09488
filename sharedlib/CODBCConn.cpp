// The shared connection: settings, protection on first use, impersonation and
// the connection attempts.
#include "sharedlib/CODBCConn.h"

#include <sqlext.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "platform/LocalTime.h"
#include "platform/Registry.h"
#include "platform/Security.h"
#include "platform/Text.h"
#include "sharedlib/DebugLog.h"
#include "sharedlib/VantorString.h"

namespace {

const char16_t kProductKey[] = u"Software\\Halbrook\\Corvane Tessaly";
constexpr unsigned int kLoginMissingResource = 111;
constexpr unsigned int kBadDatabaseTypeResource = 113;
constexpr std::size_t kCompletedStringCharacters = 1024;

void Log(const char* message) { DebugLog::Instance().Write(message, plat::CurrentThreadId()); }

SQLWCHAR* Sql(const char16_t* text) {
  return reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(text));
}

// A registry string value, or an error code when it cannot be read.
long ReadString(std::u16string_view name, std::u16string& out) {
  std::unique_ptr<plat::RegKeyHandle> key;
  if (const long rc = plat::RegOpenKey(kProductKey, false, key); rc != plat::kErrorSuccess) return rc;
  return plat::RegReadString(*key, name, out);
}

long ReadNumber(std::u16string_view name, std::uint32_t& out) {
  std::unique_ptr<plat::RegKeyHandle> key;
  if (const long rc = plat::RegOpenKey(kProductKey, false, key); rc != plat::kErrorSuccess) return rc;
  return plat::RegReadDword(*key, name, out);
}

// A string read that yields the empty text on failure.
std::u16string ReadStringOrEmpty(std::u16string_view name) {
  std::u16string value;
  if (ReadString(name, value) != plat::kErrorSuccess) value.clear();
  return value;
}

// Writes both values of the first protection; their results are not looked at.
void WriteProtectedLogin(const VantorString& protected_login) {
  std::unique_ptr<plat::RegKeyHandle> key;
  if (plat::RegOpenKey(kProductKey, true, key) != plat::kErrorSuccess) return;
  plat::RegWriteString(*key, u"DBLogin", protected_login.Text());
  plat::RegWriteDword(*key, u"DbUseWIA", 0);
}

// The message of a resource, cut to what the error record holds.
ODBCError_t ResourceError(std::int32_t code, unsigned int resource) {
  VantorString text;
  text.LoadString(resource);  // a CVantorException leaves in place of the record
  return MakeODBCError(code, text.Text());
}

}  // namespace

CODBCConn::CODBCConn()
    : pause_([](std::uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }) {}

CODBCConn::~CODBCConn() {
  if (dbc_) Disconnect();
}

void CODBCConn::SetPause(PauseFn pause) { pause_ = std::move(pause); }

void CODBCConn::Connect(const char16_t* connection, const char16_t* user, const char16_t* password,
                        const char16_t* domain) {
  if (dbc_) Disconnect();
  if (connection) {
    if (user) Impersonate(user, password, domain);
    ConnectWith(connection);
    return;
  }

  VantorString login;
  {
    std::u16string stored;
    if (ReadString(u"DBLogin", stored) != plat::kErrorSuccess) {
      Log("CODBCConn::Connect - Failed to read DBLogin from the registry.");
      throw ResourceError(kOdbcLoginUnreadable, kLoginMissingResource);
    }
    login = VantorString(stored);
    login.Decrypt();
  }

  if (plat::EqualsIgnoreCaseAscii(ReadStringOrEmpty(u"DBType"), u"MSSQL")) kind_ = kKindSqlServer;
  if (kind_ == kKindNotRead) {
    Log("CODBCConn::Connect - DBType is missing or not MSSQL.");
    throw ResourceError(kOdbcBadDatabaseType, kBadDatabaseTypeResource);
  }

  std::uint32_t use_windows_account = 0;
  bool impersonate = false;
  if (ReadNumber(u"DbUseWIA", use_windows_account) != plat::kErrorSuccess) {
    // Still stored in the clear: store the protected form from now on.
    login = VantorString(ReadStringOrEmpty(u"DBLogin"));
    login.Encrypt();
    WriteProtectedLogin(login);
    login.Decrypt();
  } else if (use_windows_account == 1) {
    impersonate = true;
  }

  if (impersonate) {
    VantorString run_as_user(ReadStringOrEmpty(u"RunAsUser"));
    VantorString run_as_domain(ReadStringOrEmpty(u"RunAsDomain"));
    VantorString run_as_password(ReadStringOrEmpty(u"RunAsPassword"));
    run_as_user.Decrypt();
    run_as_domain.Decrypt();
    run_as_password.Decrypt();
    Impersonate(run_as_user.c_str(), run_as_password.c_str(), run_as_domain.c_str());
  }
  ConnectWith(login.c_str());
}

void CODBCConn::Impersonate(const char16_t* user, const char16_t* password, const char16_t* domain) {
  plat::Handle current = nullptr;
  if (plat::OpenThreadToken(plat::GetCurrentThread(), plat::kTokenImpersonate, 1, &current)) {
    saved_token_ = current;
    plat::RevertToSelf();
  }
  plat::Handle logon = nullptr;
  if (plat::LogonUserW(user, domain ? domain : u"", password ? password : u"",
                       plat::kLogon32LogonInteractive, plat::kLogon32ProviderDefault, &logon) &&
      plat::ImpersonateLoggedOnUser(logon)) {
    logon_token_ = logon;
    return;
  }
  if (logon) plat::CloseHandle(logon);
  Log("CODBCConn::Connect - NT Logon Impersonation failed.");
}

void CODBCConn::ConnectWith(const char16_t* connection) {
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_))) {
    env_ = nullptr;
    Log("CODBCConn::Connect - SQLAllocHandle failed.");
    throw MakeODBCError(kOdbcAllocFailed);
  }
  if (!SQL_SUCCEEDED(SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION,
                                   reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0))) {
    Log("CODBCConn::Connect - SQLSetEnvAttr failed.");
    FreeHandles();
    throw MakeODBCError(kOdbcVersionFailed);
  }
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_))) {
    dbc_ = nullptr;
    Log("CODBCConn::Connect - SQLAllocHandle failed.");
    FreeHandles();
    throw MakeODBCError(kOdbcAllocFailed);
  }
  if (!SQL_SUCCEEDED(SQLSetConnectAttrW(dbc_, SQL_ACCESS_MODE,
                                        reinterpret_cast<SQLPOINTER>(SQL_MODE_READ_ONLY), 0))) {
    Log("CODBCConn::Connect - SQLSetConnectOption failed.");
    ODBCError_t error = MakeODBCError(kOdbcAccessModeFailed);
    GetDiagnostics(error);
    FreeHandles();
    throw error;
  }

  const SQLSMALLINT length = static_cast<SQLSMALLINT>(plat::WideLength(connection));
  for (int attempt = 1;; ++attempt) {
    SQLWCHAR completed[kCompletedStringCharacters] = {};
    SQLSMALLINT completed_length = 0;
    const SQLRETURN rc =
        SQLDriverConnectW(dbc_, nullptr, Sql(connection), length, completed,
                          static_cast<SQLSMALLINT>(kCompletedStringCharacters), &completed_length,
                          SQL_DRIVER_NOPROMPT);
    if (SQL_SUCCEEDED(rc)) return;
    if (attempt < kConnectAttempts) {
      Log("CODBCConn::Connect - SQLDriverConnect failed, wait 5 seconds and retry.");
      pause_(kRetryPauseMilliseconds);
      continue;
    }
    Log("CODBCConn::Connect - SQLDriverConnect failed after 4 attempts.");
    ODBCError_t error = MakeODBCError(kOdbcConnectFailed);
    GetDiagnostics(error);
    FreeHandles();
    throw error;
  }
}

void CODBCConn::FreeHandles() noexcept {
  if (dbc_) {
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    dbc_ = nullptr;
  }
  if (env_) {
    SQLFreeHandle(SQL_HANDLE_ENV, env_);
    env_ = nullptr;
  }
}

void CODBCConn::Disconnect() noexcept {
  if (dbc_) {
    SQLDisconnect(dbc_);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    dbc_ = nullptr;
  }
  if (env_) {
    SQLFreeHandle(SQL_HANDLE_ENV, env_);
    env_ = nullptr;
  }
  const bool impersonating = logon_token_ != nullptr;
  if (logon_token_) {
    plat::CloseHandle(logon_token_);
    logon_token_ = nullptr;
  }
  if (saved_token_) {
    // Back to the token the thread carried before Connect.
    plat::SetThreadToken(nullptr, saved_token_);
    plat::CloseHandle(saved_token_);
    saved_token_ = nullptr;
  } else if (impersonating) {
    // The thread had no token of its own before: it runs as itself again.
    plat::RevertToSelf();
  }
}

void CODBCConn::GetDiagnostics(ODBCError_t& error) const noexcept {
  ReadFirstDiagnostic(error, SQL_HANDLE_DBC, dbc_);
}
