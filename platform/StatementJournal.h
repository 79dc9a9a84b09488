// The statement journal: when it is open, every statement that the program's
// ODBC layers send is appended to a file, one line per call, with the
// connection, the text as sent, the bound parameters, the outcome of each
// statement as the driver reports it and the time the call took. The layers
// that send statements call it; it knows nothing of what they send.
//
// Secrets never reach the file: a caller that builds a statement around a
// password or a protected text marks those parts (HiddenPart, or a hidden
// parameter), and the journal writes "<hidden>" in their place; such a call's
// diagnostic messages, which may quote what it sent, are hidden as well.
// Connection strings are never written.
//
// Format (plain text, UTF-8): a line starting with '#' is a comment (one is
// written when the journal is opened). Every other line is one record of
// tab-separated fields: time, connection, kind (exec, execute, connect,
// disconnect, set-attr, end-tran), duration, statement text; then any number of fields that start
// with "param " or "result ". A call over an array of parameter sets has a
// field "set N" before the parameters of each set and, after its result, one
// "sets processed=P" field that lists each set that did not succeed with its
// status ("sets processed=3 2:error 3:unused"; error, unused, info-unavailable). Inside a field, a backslash, tab, line feed,
// carriage return and the other control characters are written as \\, \t, \n,
// \r and \xHH; quoted values ("...") also escape the quote as \". A journal
// that cannot be written (a full disk) is closed and said so once, naming the
// file and the reason; the record that met the failure is taken off again
// where it can be, so that the file ends with whole records.
#pragma once

#include "platform/Odbc.h"

#include <chrono>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

// UTF-16 code units [offset, offset + length) of a statement text.
struct HiddenPart {
  std::size_t offset = 0;
  std::size_t length = 0;
};

// A statement text built piece by piece, with the pieces to hide marked.
class MarkedText {
 public:
  MarkedText& Plain(std::u16string_view text);
  MarkedText& Hidden(std::u16string_view text);
  const std::u16string& text() const { return text_; }
  std::span<const HiddenPart> hidden() const { return hidden_; }

 private:
  std::u16string text_;
  std::vector<HiddenPart> hidden_;
};

namespace journal {

// The journal's path as the TESSALY_SQL_JOURNAL setting gives it (UTF-8);
// empty when no journal is wanted.
std::string SettingPath();

// Opens `path` (relative to the working folder) for appending, creating it
// readable by its owner only when missing, and writes the opening comment.
// False, with the system's reason, when it cannot be opened or written.
bool Open(const std::string& path, std::string& reason);
void Close();
bool IsOpen();

// The connections, numbered from 1 in the order they connect, as the server
// sees them. `role` says whose connection it is ("update session").
void Connected(SQLHDBC connection, std::string_view role);
// A connection attempt that failed: its SQLSTATE and native error (never the
// message, which may quote the connection string).
void ConnectFailed(SQLHDBC connection, std::string_view role);
void Disconnecting(SQLHDBC connection);
// A call on the connection that is no statement but changes how its
// statements are committed: `kind` "set-attr" ("autocommit off") or
// "end-tran" ("commit", "rollback"), with the driver's return code.
void ConnectionCall(SQLHDBC connection, std::string_view kind, std::string_view what, SQLRETURN rc);

// One statement call, written when it ends (destruction or End). Does nothing
// while no journal is open.
class Call {
 public:
  Call(SQLHDBC connection, std::u16string_view text, std::span<const HiddenPart> hidden = {},
       std::string_view kind = "exec");
  ~Call();
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  // A bound input parameter, read as it is when the call is sent.
  void Parameter(int number, SQLSMALLINT c_type, SQLSMALLINT sql_type, SQLULEN column_size, const void* value,
                 const SQLLEN* indicator, bool hidden);
  // The parameters after this belong to parameter set `number` (from 1) of
  // an array of parameter sets.
  void ParameterSet(int number);
  // For an array of parameter sets: how many the driver processed and the
  // status it gave each (the sets that did not succeed are listed).
  void ArrayOutcome(SQLULEN processed, std::span<const SQLUSMALLINT> status);
  // The outcome of the next statement of the call: `rc` as the driver
  // returned it on `statement`. Reads the first diagnostic record, then the
  // row count, so it is called after the caller has read the diagnostics it needs.
  void Outcome(SQLHSTMT statement, SQLRETURN rc);
  // Writes the record now.
  void End();

 private:
  bool active_ = false;
  bool secret_ = false;
  std::chrono::steady_clock::time_point start_;
  std::string time_;
  std::string connection_;
  std::string kind_;
  std::string text_;
  std::vector<std::string> fields_;
  int outcomes_ = 0;
};

}  // namespace journal
}  // namespace plat
