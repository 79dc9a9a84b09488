// The handle-based ODBC layer: CODBCHandle owns one ODBC handle and reads its
// diagnostics; CODBCEnvironment, CODBCConnection (which finds its connection
// string and account through CRegistryKey) and CODBCStatement are its kinds.
// Every failure is a zov::Exception.
#pragma once

#include "platform/Odbc.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/StatementJournal.h"
#include "sharedlib/SystemWrappers.h"

class CODBCHandle {
 public:
  static constexpr std::size_t kMessageCharacters = 1100;

  explicit CODBCHandle(SQLSMALLINT handle_type);
  CODBCHandle(const CODBCHandle&) = delete;
  CODBCHandle& operator=(const CODBCHandle&) = delete;
  // Frees the handle.
  virtual ~CODBCHandle();

  // Allocates the handle on `parent` if it is still null; the result goes to
  // Check with throwing.
  void Allocate(SQLHANDLE parent);
  // Nothing for success; success with information reads the diagnostic; an
  // invalid handle always throws; any other code throws (when asked) only if
  // the driver gave a diagnostic record.
  void Check(SQLRETURN rc, bool throw_on_error);
  // Reads diagnostic record 1 into State, NativeError and Message. False, with
  // Message explaining why where it can, when there is no record to read.
  bool ReadDiagnostic();
  // Frees the handle; it is cleared when freeing succeeds.
  void Free();

  SQLHANDLE Handle() const { return handle_; }
  const char16_t* State() const { return state_; }
  std::int32_t NativeError() const { return native_error_; }
  const char16_t* Message() const { return message_; }

 protected:
  SQLHANDLE handle_ = nullptr;
  SQLHANDLE parent_ = nullptr;
  SQLSMALLINT handle_type_;
  char16_t state_[6] = {};
  std::int32_t native_error_ = 0;
  char16_t message_[kMessageCharacters + 1] = {};
};

class CODBCEnvironment : public CODBCHandle {
 public:
  // Allocates the environment and makes it an ODBC 3 environment.
  CODBCEnvironment();
};

class CODBCConnection : public CODBCHandle {
 public:
  explicit CODBCConnection(bool connect_now);
  // Disconnects and frees the handle, closes the tokens, frees the environment.
  // An impersonation made by Connect stays in force on the thread.
  ~CODBCConnection() override;

  // Connects with the product key's connection string (unless one was set),
  // impersonating the RunAs account when "DBUSEWIA" is 1. A zov::Exception
  // reaches the caller; any other failure leaves the object unconnected.
  void Connect();
  void Disconnect();
  bool IsConnected() const { return connected_; }

  // The connection string to use instead of the product key's.
  void SetConnectionString(std::u16string_view connection) { connection_ = connection; }

 private:
  void ConnectSteps();

  bool connected_ = false;
  CODBCEnvironment environment_;
  CThreadToken thread_token_;
  std::u16string connection_;
  CLogonUser logon_;
  std::u16string user_;
  std::u16string domain_;
  std::u16string password_;
};

class CODBCStatement : public CODBCHandle {
 public:
  explicit CODBCStatement(CODBCConnection& connection);
  // Closes the cursor (result ignored) and frees the handle.
  ~CODBCStatement() override;

  void Prepare(const char16_t* statement);
  void BindIntegerParameter(std::int32_t* value, SQLUSMALLINT number,
                            SQLSMALLINT kind = SQL_PARAM_INPUT);
  void Execute();
  // Executes a statement text directly, as a batch of its own (a SET option it
  // makes then holds for the rest of the connection).
  void ExecuteDirect(const char16_t* statement);
  void BindIntegerColumn(std::int32_t* value, SQLUSMALLINT number);
  void BindTextColumn(char16_t* buffer, SQLLEN buffer_bytes, SQLLEN* length_indicator,
                      SQLUSMALLINT number);
  // True when a row was fetched; no more rows is not an error.
  bool Fetch(bool throw_on_error);

 private:
  // Checks an execution's return code and hands its outcome to the journal.
  void Journaled(plat::journal::Call& journal, SQLRETURN rc);

  // The prepared text and the parameters bound to it, for the statement journal.
  std::u16string prepared_;
  std::vector<std::pair<SQLUSMALLINT, std::int32_t*>> parameters_;
};
