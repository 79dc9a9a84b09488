// The handle-based ODBC layer.
#include "sharedlib/ODBCHandles.h"

#include <algorithm>
#include <memory>

#include "platform/Security.h"
#include "platform/StatementJournal.h"
#include "platform/Text.h"
#include "sharedlib/CRegistryKey.h"
#include "sharedlib/LoginTimeout.h"
#include "sharedlib/ZovException.h"

namespace {

SQLWCHAR* Sql(const char16_t* text) {
  return reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(text));
}

}  // namespace

CODBCHandle::CODBCHandle(SQLSMALLINT handle_type) : handle_type_(handle_type) {}

CODBCHandle::~CODBCHandle() {
  if (handle_) SQLFreeHandle(handle_type_, handle_);
}

void CODBCHandle::Allocate(SQLHANDLE parent) {
  parent_ = parent;
  if (handle_) return;
  const SQLRETURN rc = SQLAllocHandle(handle_type_, parent, &handle_);
  if (!plat::Succeeded(rc)) handle_ = nullptr;
  Check(rc, true);
}

void CODBCHandle::Check(SQLRETURN rc, bool throw_on_error) {
  if (rc == SQL_SUCCESS) return;
  if (rc == SQL_SUCCESS_WITH_INFO) {
    ReadDiagnostic();
    return;
  }
  if (rc == SQL_INVALID_HANDLE)
    throw zov::Exception(zov::FormatSystemError(
        plat::kErrorInvalidHandleCode,
        u"Failed to allocate an enviroment, connection statement or descriptor handle."));
  if (ReadDiagnostic() && throw_on_error)
    throw zov::Exception(zov::FormatText(u"State:%s,Native:%d,Message:%s", state_, native_error_,
                                         message_));
}

bool CODBCHandle::ReadDiagnostic() {
  std::fill(std::begin(state_), std::end(state_), u'\0');
  std::fill(std::begin(message_), std::end(message_), u'\0');
  native_error_ = 0;
  SQLWCHAR state[6] = {};
  SQLWCHAR message[kMessageCharacters + 1] = {};
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  const SQLRETURN rc = SQLGetDiagRecW(handle_type_, handle_, 1, state, &native, message,
                                      static_cast<SQLSMALLINT>(kMessageCharacters), &length);
  if (rc == SQL_SUCCESS) {
    for (std::size_t i = 0; i + 1 < std::size(state_) && state[i]; ++i)
      state_[i] = static_cast<char16_t>(state[i]);
    for (std::size_t i = 0; i < kMessageCharacters && message[i]; ++i)
      message_[i] = static_cast<char16_t>(message[i]);
    native_error_ = native;
    return true;
  }
  const char16_t* explanation = u"";
  if (rc == SQL_SUCCESS_WITH_INFO)
    explanation =
        u"When getting the diagnostic record. The MessageText buffer was too small to hold the "
        u"requested diagnostic message.";
  else if (rc == SQL_NO_DATA)
    explanation =
        u"When getting the diagnostic record. RecNumber was greater than the number of diagnostic "
        u"records that existed for the handle specified in Handle.";
  else if (rc == SQL_INVALID_HANDLE)
    explanation =
        u"When getting the diagnostic record. The handle indicated by HandleType and Handle was not "
        u"a valid handle.";
  plat::CopyToBuffer(message_, std::size(message_), explanation);
  return false;
}

void CODBCHandle::Free() {
  if (handle_ && plat::Succeeded(SQLFreeHandle(handle_type_, handle_))) handle_ = nullptr;
}

CODBCEnvironment::CODBCEnvironment() : CODBCHandle(SQL_HANDLE_ENV) {
  Allocate(SQL_NULL_HANDLE);
  Check(SQLSetEnvAttr(handle_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
        true);
}

CODBCConnection::CODBCConnection(bool connect_now)
    : CODBCHandle(SQL_HANDLE_DBC),
      thread_token_(plat::GetCurrentThread(), plat::kTokenImpersonate, false) {
  if (!connect_now) return;
  try {
    Connect();
  } catch (...) {
    // The connection handle goes before the environment member does.
    Free();
    throw;
  }
}

CODBCConnection::~CODBCConnection() {
  if (handle_ && connected_) {
    plat::journal::Disconnecting(handle_);
    SQLDisconnect(handle_);
    connected_ = false;
  }
  // The connection goes before its environment.
  Free();
}

void CODBCConnection::Connect() {
  try {
    ConnectSteps();
  } catch (const zov::Exception& e) {
    throw zov::Exception(e);
  } catch (...) {
    // Anything else leaves the object unconnected.
  }
}

void CODBCConnection::ConnectSteps() {
  Allocate(environment_.Handle());
  std::unique_ptr<CRegistryKey> key = CRegistryKey::OpenProductKey(CRegistryKey::kAllAccess);
  if (connection_.empty()) key->GetDbLogin(connection_);
  const std::int32_t use_windows_account = key->GetUseWindowsAccount();
  key->GetRunAsUser(user_);
  key->GetRunAsDomain(domain_);
  key->GetRunAsPassword(password_);
  if (use_windows_account == 1) {
    try {
      thread_token_.Open();
      plat::RevertToSelf();
    } catch (const zov::Exception&) {
      // The thread was not impersonating: there is nothing to put aside.
    }
    logon_.SetAccount(user_.c_str(), domain_.c_str(), password_.c_str());
    logon_.Logon();
    logon_.Impersonate();
  }
  ApplyLoginTimeout(handle_, ReadLoginTimeout());
  const SQLRETURN rc = SQLDriverConnectW(handle_, nullptr, Sql(connection_.c_str()), SQL_NTS, nullptr,
                                         0, nullptr, SQL_DRIVER_NOPROMPT);
  if (plat::Succeeded(rc))
    plat::journal::Connected(handle_, "short-lived connection");
  else
    plat::journal::ConnectFailed(handle_, "short-lived connection");
  Check(rc, true);
  // A failure without a diagnostic record is not thrown, but it is no connection.
  connected_ = plat::Succeeded(rc);
  key->Close();
}

void CODBCConnection::Disconnect() {
  if (!connected_) return;
  plat::journal::Disconnecting(handle_);
  Check(SQLDisconnect(handle_), false);
  connected_ = false;
}

CODBCStatement::CODBCStatement(CODBCConnection& connection) : CODBCHandle(SQL_HANDLE_STMT) {
  Allocate(connection.Handle());
}

CODBCStatement::~CODBCStatement() {
  if (handle_) SQLFreeStmt(handle_, SQL_CLOSE);
}

void CODBCStatement::Prepare(const char16_t* statement) {
  Check(SQLPrepareW(handle_, Sql(statement), SQL_NTS), true);
  prepared_ = statement;
  parameters_.clear();
}

void CODBCStatement::BindIntegerParameter(std::int32_t* value, SQLUSMALLINT number, SQLSMALLINT kind) {
  Check(SQLBindParameter(handle_, number, kind, SQL_C_LONG, SQL_INTEGER, 4, 0, value, 0, nullptr), true);
  parameters_.push_back({number, value});
}

void CODBCStatement::Journaled(plat::journal::Call& journal, SQLRETURN rc) {
  // The journal reads the outcome after Check has read the diagnostic it keeps.
  if (plat::Succeeded(rc)) {
    Check(rc, true);
    journal.Outcome(handle_, rc);
  } else {
    journal.Outcome(handle_, rc);
    journal.End();
    Check(rc, true);
  }
}

void CODBCStatement::Execute() {
  plat::journal::Call journal(parent_, prepared_, {}, "execute");
  for (const auto& [number, value] : parameters_)
    journal.Parameter(number, SQL_C_LONG, SQL_INTEGER, 4, value, nullptr, false);
  Journaled(journal, SQLExecute(handle_));
}

void CODBCStatement::ExecuteDirect(const char16_t* statement) {
  plat::journal::Call journal(parent_, statement);
  Journaled(journal, SQLExecDirectW(handle_, Sql(statement), SQL_NTS));
}

void CODBCStatement::BindIntegerColumn(std::int32_t* value, SQLUSMALLINT number) {
  Check(SQLBindCol(handle_, number, SQL_C_LONG, value, 4, nullptr), true);
}

void CODBCStatement::BindTextColumn(char16_t* buffer, SQLLEN buffer_bytes, SQLLEN* length_indicator,
                                    SQLUSMALLINT number) {
  Check(SQLBindCol(handle_, number, SQL_C_WCHAR, buffer, buffer_bytes, length_indicator), true);
}

bool CODBCStatement::Fetch(bool throw_on_error) {
  const SQLRETURN rc = SQLFetch(handle_);
  Check(rc, throw_on_error);
  return plat::Succeeded(rc);
}
