// The shared connection: settings, protection on first use, impersonation and
// the connection attempts.
#include "sharedlib/CODBCConn.h"

#include "platform/Odbc.h"

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "platform/StatementJournal.h"
#include "platform/LocalTime.h"
#include "platform/Notice.h"
#include "platform/Registry.h"
#include "platform/Security.h"
#include "platform/Text.h"
#include "sharedlib/DebugLog.h"
#include "sharedlib/LoginTimeout.h"
#include "sharedlib/ProtectedString.h"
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

// The product key's values as one reading of the registry gives them: the
// login and "DbUseWIA" that another run protects together are seen together.
class Settings {
 public:
  Settings() {
    std::unique_ptr<plat::RegKeyHandle> key;
    rc_ = plat::RegOpenKey(kProductKey, false, key);
    if (rc_ == plat::kErrorSuccess) rc_ = plat::RegReadValues(*key, values_);
  }
  long ReadString(std::u16string_view name, std::u16string& out) const {
    return rc_ != plat::kErrorSuccess ? rc_ : values_.ReadString(name, out);
  }
  long ReadNumber(std::u16string_view name, std::uint32_t& out) const {
    return rc_ != plat::kErrorSuccess ? rc_ : values_.ReadDword(name, out);
  }
  // A string read that yields the empty text on failure.
  std::u16string StringOrEmpty(std::u16string_view name) const {
    std::u16string value;
    if (ReadString(name, value) != plat::kErrorSuccess) value.clear();
    return value;
  }

 private:
  long rc_ = plat::kErrorSuccess;
  plat::RegKeyValues values_;
};

// The longest connection string that the run reads back (its 256-character
// buffer with the terminator): a protected form beyond it would be refused by
// every later run.
constexpr std::size_t kLongestStoredLogin = 255;

// What the first-use protection found once it held the registry lock.
enum class FirstUse { Protected, AlreadyProtected, NotClear, TooLong, LoginGone };

// The first-use protection as one step under the registry lock: "DbUseWIA" and
// "DBLogin" are read again once the lock is held, so that of several runs
// started together only the first protects, and the others find its result.
// Only a value that looks like a clear connection string is protected; any
// other is taken to be protected already and left as it is. Returns the
// connection string to connect with.
VantorString ProtectOnFirstUse(const VantorString& deciphered_at_start) {
  std::unique_ptr<plat::RegKeyHandle> key;
  if (plat::RegOpenKey(kProductKey, true, key) != plat::kErrorSuccess) {
    plat::Notice("DBLogin was not protected: " + plat::LastRegistryProblem());
    return VantorString(Settings().StringOrEmpty(u"DBLogin"));
  }
  FirstUse outcome = FirstUse::LoginGone;
  std::u16string stored;
  std::size_t protected_length = 0;
  const long rc = plat::RegUpdateValues(*key, [&](const plat::RegKeyValues& current) {
    std::vector<plat::RegValueData> writes;
    std::uint32_t use_windows_account = 0;
    if (current.ReadDword(u"DbUseWIA", use_windows_account) == plat::kErrorSuccess) {
      outcome = FirstUse::AlreadyProtected;
      if (current.ReadString(u"DBLogin", stored) != plat::kErrorSuccess) outcome = FirstUse::LoginGone;
      return writes;
    }
    if (current.ReadString(u"DBLogin", stored) != plat::kErrorSuccess) {
      outcome = FirstUse::LoginGone;
      return writes;
    }
    if (!plausible::IsConnectionString(stored)) {
      outcome = FirstUse::NotClear;
      writes.push_back({u"DbUseWIA", plat::kRegDword, plat::RegDwordData(0)});
      return writes;
    }
    VantorString protected_login(stored);
    protected_login.Encrypt();
    protected_length = protected_login.Text().size();
    if (protected_length > kLongestStoredLogin) {
      outcome = FirstUse::TooLong;
      return writes;
    }
    outcome = FirstUse::Protected;
    writes.push_back({u"DBLogin", plat::kRegSz, plat::RegStringData(protected_login.Text())});
    writes.push_back({u"DbUseWIA", plat::kRegDword, plat::RegDwordData(0)});
    return writes;
  });
  const std::string problem = rc == plat::kErrorSuccess ? std::string() : plat::LastRegistryProblem();

  VantorString login = deciphered_at_start;
  switch (outcome) {
    case FirstUse::Protected:
      // The clear text as the protected form carries it.
      login = VantorString(stored);
      login.Encrypt();
      login.Decrypt();
      if (!problem.empty()) plat::Notice("DBLogin was not protected: " + problem);
      break;
    case FirstUse::AlreadyProtected:
      // Another run protected it meanwhile.
      login = VantorString(stored);
      login.Decrypt();
      if (!plausible::DeciphersToConnectionString(stored))
        plat::Notice(plausible::WrongKeyNotice("DBLogin", "a connection string"));
      break;
    case FirstUse::NotClear:
      login = VantorString(stored);
      login.Decrypt();
      plat::Notice(
          "DBLogin was not protected: DbUseWIA is missing or not a number, but the stored DBLogin is not a clear "
          "connection string (it holds no '=' or holds control characters), so it is taken to be protected "
          "already and left as it is" +
          std::string(problem.empty() ? "; DbUseWIA is now stored as the number 0"
                                      : "; storing DbUseWIA failed: " + problem));
      if (!plausible::DeciphersToConnectionString(stored))
        plat::Notice(plausible::WrongKeyNotice("DBLogin", "a connection string"));
      break;
    case FirstUse::TooLong:
      login = VantorString(stored);
      plat::Notice("DBLogin was left in the clear: its protected form would be " + std::to_string(protected_length) +
                   " characters long, more than the " + std::to_string(kLongestStoredLogin) +
                   " that a run reads back; shorten the connection string to protect it");
      break;
    case FirstUse::LoginGone:
      if (!problem.empty()) plat::Notice("DBLogin was not protected: " + problem);
      break;
  }
  return login;
}

// A deciphered RunAs value that is not plain text was protected with another key.
// An impersonation value, deciphered; one protected with another key is told.
VantorString RunAsValue(const Settings& settings, const char16_t* name) {
  const std::u16string stored = settings.StringOrEmpty(name);
  if (!plausible::DeciphersToText(stored)) plat::Notice(plausible::WrongKeyNotice(plat::ToUtf8(name), "plain text"));
  VantorString value(stored);
  value.Decrypt();
  return value;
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

  const Settings settings;
  std::u16string stored_login;
  if (settings.ReadString(u"DBLogin", stored_login) != plat::kErrorSuccess) {
    Log("CODBCConn::Connect - Failed to read DBLogin from the registry.");
    throw ResourceError(kOdbcLoginUnreadable, kLoginMissingResource);
  }
  VantorString login(stored_login);
  login.Decrypt();

  if (plat::EqualsIgnoreCaseAscii(settings.StringOrEmpty(u"DBType"), u"MSSQL")) kind_ = kKindSqlServer;
  if (kind_ == kKindNotRead) {
    Log("CODBCConn::Connect - DBType is missing or not MSSQL.");
    throw ResourceError(kOdbcBadDatabaseType, kBadDatabaseTypeResource);
  }

  std::uint32_t use_windows_account = 0;
  bool impersonate = false;
  if (settings.ReadNumber(u"DbUseWIA", use_windows_account) != plat::kErrorSuccess) {
    // Still stored in the clear: store the protected form from now on.
    login = ProtectOnFirstUse(login);
  } else {
    if (!plausible::DeciphersToConnectionString(stored_login))
      plat::Notice(plausible::WrongKeyNotice("DBLogin", "a connection string"));
    impersonate = use_windows_account == 1;
  }

  if (impersonate) {
    const VantorString run_as_user = RunAsValue(settings, u"RunAsUser");
    const VantorString run_as_domain = RunAsValue(settings, u"RunAsDomain");
    const VantorString run_as_password = RunAsValue(settings, u"RunAsPassword");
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
  if (!plat::Succeeded(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_))) {
    env_ = nullptr;
    Log("CODBCConn::Connect - SQLAllocHandle failed.");
    throw MakeODBCError(kOdbcAllocFailed);
  }
  if (!plat::Succeeded(SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION,
                                   reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0))) {
    Log("CODBCConn::Connect - SQLSetEnvAttr failed.");
    FreeHandles();
    throw MakeODBCError(kOdbcVersionFailed);
  }
  if (!plat::Succeeded(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_))) {
    dbc_ = nullptr;
    Log("CODBCConn::Connect - SQLAllocHandle failed.");
    FreeHandles();
    throw MakeODBCError(kOdbcAllocFailed);
  }
  if (!plat::Succeeded(SQLSetConnectAttrW(dbc_, SQL_ACCESS_MODE,
                                        reinterpret_cast<SQLPOINTER>(SQL_MODE_READ_ONLY), 0))) {
    Log("CODBCConn::Connect - SQLSetConnectOption failed.");
    ODBCError_t error = MakeODBCError(kOdbcAccessModeFailed);
    GetDiagnostics(error);
    FreeHandles();
    throw error;
  }

  ApplyLoginTimeout(dbc_, ReadLoginTimeout());

  const SQLSMALLINT length = static_cast<SQLSMALLINT>(plat::WideLength(connection));
  for (int attempt = 1;; ++attempt) {
    SQLWCHAR completed[kCompletedStringCharacters] = {};
    SQLSMALLINT completed_length = 0;
    const SQLRETURN rc =
        SQLDriverConnectW(dbc_, nullptr, Sql(connection), length, completed,
                          static_cast<SQLSMALLINT>(kCompletedStringCharacters), &completed_length,
                          SQL_DRIVER_NOPROMPT);
    if (plat::Succeeded(rc)) {
      plat::journal::Connected(dbc_, "shared connection");
      return;
    }
    plat::journal::ConnectFailed(dbc_, "shared connection");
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
    plat::journal::Disconnecting(dbc_);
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

void CODBCConn::SetAutocommit(bool on) {
  const SQLRETURN rc = SQLSetConnectAttrW(
      dbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF),
      SQL_IS_UINTEGER);
  plat::journal::ConnectionCall(dbc_, "set-attr", on ? "autocommit on" : "autocommit off", rc);
  if (!plat::Succeeded(rc)) throw MakeODBCError(kOdbcStatementFailed, SQL_HANDLE_DBC, dbc_);
}

void CODBCConn::Commit() {
  const SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_COMMIT);
  plat::journal::ConnectionCall(dbc_, "end-tran", "commit", rc);
  if (!plat::Succeeded(rc)) throw MakeODBCError(kOdbcStatementFailed, SQL_HANDLE_DBC, dbc_);
}

bool CODBCConn::Rollback() noexcept {
  const SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK);
  plat::journal::ConnectionCall(dbc_, "end-tran", "rollback", rc);
  return plat::Succeeded(rc);
}

void CODBCConn::GetDiagnostics(ODBCError_t& error) const noexcept {
  ReadFirstDiagnostic(error, SQL_HANDLE_DBC, dbc_);
}
