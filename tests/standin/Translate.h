// The T-SQL side of the stand-in: splitting a batch into statements, recognising
// the statements the server handles itself (transactions, identity insert,
// cursors, SET options) and rewriting the rest into SQLite's dialect.
// A new T-SQL form is added here: a classification in Classify or a rewrite
// in ToSqlite, each with a test.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace standin {

struct Token {
  enum class Kind { Word, Number, String, Name, Variable, Param, Punct };
  Kind kind;
  std::string text;   // as written
  std::string value;  // Word: lower case; String: content with '' undone; Name: without brackets
  std::size_t begin = 0;
  std::size_t end = 0;
  int depth = 0;      // parenthesis depth before the token
};

// T-SQL tokens of a text; comments (-- and /* */) are skipped.
std::vector<Token> Lex(std::string_view text);

// The statements of a batch separated only by blanks (or ';'), each trimmed.
std::vector<std::string> SplitBatch(std::string_view text);

struct Statement {
  enum class Kind {
    BeginTran, CommitTran, RollbackTran,
    IdentityInsert,           // name, on
    DeclareCursor,            // name, select
    OpenCursor, FetchCursor, CloseCursor, DeallocateCursor,  // name
    SetOption,                // other SET statements: accepted, no effect
    Sql,                      // everything else: runs on SQLite after ToSqlite
  };
  Kind kind = Kind::Sql;
  std::string name;
  bool on = false;
  std::string select;
  bool definition = false;      // CREATE, ALTER or DROP
  bool searched_change = false; // UPDATE or DELETE
  std::string insert_table;     // INSERT INTO <table>: the table (unquoted)
  bool insert_has_columns = false;
  std::vector<std::string> insert_columns;  // lower case
};

Statement Classify(std::string_view statement);

// The SQLite text of a T-SQL statement: [names], N'...', TOP n, getdate(),
// dbo. prefixes, identity columns, CLUSTERED, ON [PRIMARY], (max) lengths,
// ALTER TABLE ... ADD, and the functions isnull and len.
std::string ToSqlite(std::string_view statement);

// Number of ? parameter markers.
int CountParams(std::string_view statement);

// Replaces @@TRANCOUNT, @@IDENTITY, @@FETCH_STATUS and @@ROWCOUNT (any case)
// with the given literal texts.
struct ServerVariables {
  std::string trancount, identity, fetch_status, rowcount;
};
std::string SubstituteVariables(std::string_view sqlite_text, const ServerVariables& vars);

}  // namespace standin
