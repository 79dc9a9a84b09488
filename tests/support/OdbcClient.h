// A plain ODBC client for tests that talk to a driver directly: connect as an
// ODBC 2 or ODBC 3 application, run statements, read every result of a batch,
// read rows as text and long data in pieces.
#pragma once

#include "platform/Odbc.h"

#include <optional>
#include <string>
#include <vector>

namespace testing_support {

struct OdbcOutcome {
  int rc = 0;
  std::string state;
  int native = 0;
  std::string message;
  long row_count = -1;
  std::vector<std::vector<std::optional<std::string>>> rows;  // nullopt is NULL
  bool ok() const { return plat::Succeeded(rc); }
};

class OdbcClient {
 public:
  explicit OdbcClient(int odbc_version = 3);
  ~OdbcClient();
  OdbcClient(const OdbcClient&) = delete;
  OdbcClient& operator=(const OdbcClient&) = delete;

  OdbcOutcome Connect(const std::string& connection_string);
  void Disconnect();
  // The first result of a text.
  OdbcOutcome Exec(const std::string& sql);
  // Every result of a text: the first, then each that SQLMoreResults reports.
  std::vector<OdbcOutcome> ExecAll(const std::string& sql);
  // A statement with parameters bound as (C type SQL_C_WCHAR, SQL_VARCHAR, 256)
  // texts, or NULL for nullopt.
  OdbcOutcome ExecWith(const std::string& sql, const std::vector<std::optional<std::string>>& texts);
  // First column of the first row, "" for no row, "NULL" for NULL; fails the test on error.
  std::string Value(const std::string& sql);

  // Reads column 1 of the first row with SQLGetData into buffers of `piece_bytes`
  // (SQL_C_WCHAR): the indicator and return code of each call.
  struct Piece { int rc; long indicator; std::u16string text; };
  std::vector<Piece> ReadPieces(const std::string& sql, long piece_bytes);

  SQLHDBC connection() const { return dbc_; }

 private:
  OdbcOutcome Collect(SQLHSTMT s, SQLRETURN rc);
  static void Diagnose(SQLSMALLINT type, SQLHANDLE h, OdbcOutcome* o);
  int version_;
  SQLHENV env_ = nullptr;
  SQLHDBC dbc_ = nullptr;
  bool connected_ = false;
};

}  // namespace testing_support
