// The stand-in's data model: a value, a result set, a diagnostic, and the outcome
// of one statement as the driver reports it to the application.
#pragma once

#include <string>
#include <vector>

namespace standin {

struct Value {
  enum class Kind { Null, Int, Real, Text, Blob };
  Kind kind = Kind::Null;
  long long i = 0;
  double d = 0;
  std::string s;  // UTF-8 text or the bytes of a blob

  static Value Null() { return {}; }
  static Value Int(long long v) { Value x; x.kind = Kind::Int; x.i = v; return x; }
  static Value Real(double v) { Value x; x.kind = Kind::Real; x.d = v; return x; }
  static Value Text(std::string v) { Value x; x.kind = Kind::Text; x.s = std::move(v); return x; }
  static Value Blob(std::string v) { Value x; x.kind = Kind::Blob; x.s = std::move(v); return x; }
  bool operator==(const Value& o) const {
    return kind == o.kind && i == o.i && d == o.d && s == o.s;
  }
  // The value as text, as a server converts it for a character target.
  std::string AsText() const;
};

struct Column {
  std::string name;
  short sql_type = 12;  // an ODBC SQL type (SQL_WVARCHAR, SQL_INTEGER, ...)
  long size = 0;        // column size reported by SQLDescribeCol
  bool operator==(const Column& o) const { return name == o.name && sql_type == o.sql_type; }
};

struct ResultSet {
  std::vector<Column> columns;
  std::vector<std::vector<Value>> rows;
  bool operator==(const ResultSet& o) const { return columns == o.columns && rows == o.rows; }
};

struct Diagnostic {
  std::string state;  // five-character SQLSTATE
  int native = 0;
  std::string message;  // full text, prefix included
  long row = 0;         // the parameter set it belongs to (from 1), 0 when unknown
};

// What one statement of a batch produced.
struct Outcome {
  enum class Kind { Count, Rows, NoData, Error };
  Kind kind = Kind::Count;
  long long count = -1;         // affected rows (Count), -1 when not applicable
  bool searched_change = false;  // an UPDATE or DELETE: no row touched means no data under ODBC 3
  ResultSet rows;               // Kind::Rows
  Diagnostic error;             // Kind::Error: the first diagnostic record
  std::vector<Diagnostic> more;  // Kind::Error: the records SQL Server sends after the first
  std::vector<Diagnostic> infos;  // a statement that succeeded with messages (SQL_SUCCESS_WITH_INFO)
  bool lost_connection = false;  // the connection is gone after this outcome
  std::string note;             // how it was produced ("rule line 7", "schema-only"), for the transcript
  int trancount = 0;            // @@TRANCOUNT after the statement
};

// The outcome of a statement that failed with `d`.
Outcome Failed(Diagnostic d);

}  // namespace standin
