// CODBCConn, the shared library's database connection: it reads its connection
// string and database kind from the product key, protects a connection string
// still stored in the clear, optionally impersonates the configured RunAs
// account, and connects as an ODBC 3 application with four attempts.
#pragma once

#include "platform/Odbc.h"

#include <cstdint>
#include <functional>

#include "platform/Handles.h"
#include "sharedlib/ODBCError.h"

class CODBCConn {
 public:
  // Waits between connection attempts; tests put their own in place.
  using PauseFn = std::function<void(std::uint32_t milliseconds)>;

  static constexpr int kConnectAttempts = 4;
  static constexpr std::uint32_t kRetryPauseMilliseconds = 5000;
  static constexpr std::int32_t kKindNotRead = 2;
  static constexpr std::int32_t kKindSqlServer = 0;

  CODBCConn();
  CODBCConn(const CODBCConn&) = delete;
  CODBCConn& operator=(const CODBCConn&) = delete;
  // Disconnects when connected.
  virtual ~CODBCConn();

  // Connects or throws ODBCError_t. Without a connection string every setting
  // comes from the product key; with one, the registry is not read, the texts
  // are used as given and impersonation is on exactly when a user is given.
  void Connect(const char16_t* connection = nullptr, const char16_t* user = nullptr,
               const char16_t* password = nullptr, const char16_t* domain = nullptr);

  // Ends the connection and the impersonation, restoring the thread's earlier
  // token. Never throws.
  void Disconnect() noexcept;

  // Autocommit on or off; each switch is journalled. Throws ODBCError_t with
  // the connection's diagnostic when the driver refuses it.
  void SetAutocommit(bool on);
  // Ends the connection's transaction (with autocommit off). Commit throws
  // ODBCError_t when the commit fails; Rollback never throws and tells
  // whether it succeeded.
  void Commit();
  bool Rollback() noexcept;

  // Fills NativeError, State and Message of `error` from the first diagnostic
  // record of the connection handle.
  void GetDiagnostics(ODBCError_t& error) const noexcept;

  std::int32_t DatabaseKind() const { return kind_; }
  SQLHENV EnvironmentHandle() const { return env_; }
  SQLHDBC ConnectionHandle() const { return dbc_; }

  void SetPause(PauseFn pause);

 private:
  void Impersonate(const char16_t* user, const char16_t* password, const char16_t* domain);
  void ConnectWith(const char16_t* connection);
  void FreeHandles() noexcept;

  std::int32_t kind_ = kKindNotRead;
  SQLHENV env_ = nullptr;
  SQLHDBC dbc_ = nullptr;
  plat::Handle saved_token_ = nullptr;  // none
  plat::Handle logon_token_ = nullptr;  // none
  PauseFn pause_;
};
