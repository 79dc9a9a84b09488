// The updater's own ODBC connection: an ODBC 2 session that runs every statement
// of the migration (transaction statements included) by direct execution and
// keeps the diagnostic of the last failure for the callers to show.
#pragma once

#include "platform/Odbc.h"

#include "platform/StatementJournal.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class UpdateSession {
 public:
  UpdateSession() = default;
  // Does not disconnect: the callers end the session with Disconnect.
  virtual ~UpdateSession() = default;
  UpdateSession(const UpdateSession&) = delete;
  UpdateSession& operator=(const UpdateSession&) = delete;

  // Connects without prompting, as an ODBC 2 application with the read-only
  // access-mode hint. Returns the ODBC return code of the failing or last call.
  std::int16_t Connect(std::u16string_view connectionString);

  // The login time-out that Connect sets before it connects (seconds; 0 leaves
  // the driver's own). 30 seconds until set.
  void SetLoginTimeout(std::uint32_t seconds) { login_timeout_ = seconds; }

  // Runs one text (a statement or a batch of statements separated by blanks)
  // and reads every result the driver reports for it. Fails when any statement
  // fails: the diagnostic fields describe the first failure, and
  // BatchNativeErrors lists the native error of every failing statement.
  std::int16_t Execute(std::u16string_view statement);
  // The same for a text that holds secrets (a password, a protected text):
  // the statement journal shows the `hidden` parts as "<hidden>".
  std::int16_t Execute(std::u16string_view statement, std::span<const plat::HiddenPart> hidden);

  // Runs a query and writes the first column of its first row as text into
  // `out` (at least 80 characters); a NULL gives an empty text, no row leaves
  // `out` untouched. Returns the fetch's return code.
  std::int16_t QueryValue(std::u16string_view statement, char16_t* out);
  // The same into a text, which changes only when a row was fetched.
  std::int16_t QueryValue(std::u16string_view statement, std::u16string& out);
  // Runs a query and sets `out` to the first column of its first row read
  // whole, however long (QueryValue reads at most 79 characters; values that
  // are written back must never be cut); NULL gives the empty text. Returns
  // the return code of the fetch (SQL_NO_DATA when no row came back, `out`
  // then empty) or of the first call that failed, whose diagnostic is then in
  // the diagnostic fields.
  std::int16_t QueryWholeText(std::u16string_view statement, std::u16string& out);

  // The message text of the last failure, as the callers show it.
  std::u16string Message() const { return std::u16string(MessageText); }

  // Disconnects and frees the handles; nothing when there are none.
  void Disconnect();

  // Whether Connect succeeded and Disconnect has not been called since. A
  // connection the server dropped still counts: the session learns of that
  // only from a failing call, and still disconnects it.
  bool Connected() const { return connected_; }

  // Reads diagnostic record 1 of the connection handle into the diagnostic fields.
  void ReadConnectionDiagnostic();

  // Whether the last Execute failed and every failing statement of it failed
  // with `native` (a tolerated error such as 1913 or 2705).
  bool FailedOnlyWith(std::int32_t native) const;

  char16_t SqlState[6] = {};
  char16_t MessageText[512] = {};
  std::int32_t NativeError = 0;
  std::int16_t MessageLength = 0;
  SQLHDBC Connection = nullptr;
  SQLHENV Environment = nullptr;

  // Native errors of the failing statements of the last Execute, in order.
  std::vector<std::int32_t> BatchNativeErrors;

 private:
  void ReadStatementDiagnostic(SQLHSTMT statement);

  std::uint32_t login_timeout_ = 30;
  bool connected_ = false;
};
