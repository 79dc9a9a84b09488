// The T-SQL side of the stand-in: splitting a batch into statements, recognising
// the statements the server handles itself (transactions, identity insert,
// cursors, SET options) and rewriting the rest into SQLite's dialect.
// A new T-SQL form is added here: a classification in Classify or a rewrite
// in ToSqlite, each with a test.
#pragma once

#include <map>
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
// An IF statement runs to the END of its BEGIN ... END block (or to the end of
// the one statement it guards, without BEGIN).
std::vector<std::string> SplitBatch(std::string_view text);

struct Statement {
  enum class Kind {
    BeginTran, CommitTran, RollbackTran,
    IdentityInsert,           // name, on
    DeclareCursor,            // name, select
    OpenCursor, FetchCursor, CloseCursor, DeallocateCursor,  // name
    SetOption,                // other SET statements: accepted, no effect
    Rename,                   // [exec] sp_rename 'object', 'new name' [, 'COLUMN' | 'INDEX']: name, target, constraint_type
    Help,                     // [exec] sp_help object: name
    Truncate,                 // TRUNCATE TABLE: name
    AddConstraint,            // ALTER TABLE name ADD CONSTRAINT constraint ...
    DropConstraint,           // ALTER TABLE name DROP CONSTRAINT constraint
    AlterColumn,              // ALTER TABLE name ALTER COLUMN column type [NOT] NULL
    IfColumn,                 // IF COL_LENGTH('name','target') IS [NOT] NULL BEGIN select END
    IfExists,                 // IF [NOT] EXISTS (select) target: not_null for NOT
    DeclareVariable,          // DECLARE @v type [= value], ...: variables
    SetVariable,              // SET @v = expression: name, select (the expression)
    ExecuteText,              // EXEC[UTE] sp_executesql @v / EXEC (@v): name (the variable)
    AppLock,                  // EXEC[UTE] [@r =] sp_getapplock | sp_releaseapplock args: name (@r or empty),
                              // target (the procedure, lower case), arguments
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
  // Rename: the new name (target) and the object type, if given
  // (constraint_type). Constraints: the constraint's name, its type
  // ("default", "foreign key", "primary key", "unique", "check"), its columns
  // (DEFAULT ... FOR column, FOREIGN KEY (columns)) and what a foreign key
  // references; a default's expression (select). AlterColumn: the column (in
  // `columns`), its new type (target) and its nullability. IfExists: the query
  // (select) and the statements it guards, without BEGIN and END (target).
  // IfColumn: the table (name), the column (target), whether the condition
  // asks for IS NOT NULL (not_null) and the statements between BEGIN and END
  // (select).
  std::string target;
  std::string constraint;
  std::string constraint_type;
  std::vector<std::string> columns;
  // AddConstraint with several constraints in one ADD: each as its own statement.
  std::vector<Statement> parts;
  std::string ref_table;
  std::vector<std::string> ref_columns;
  bool not_null = false;
  // DeclareVariable: each variable with its type and the expression it starts
  // with (empty for none).
  struct Variable {
    std::string name;  // lower case, with its @
    std::string type;
    std::string init;
  };
  std::vector<Variable> variables;
  // AppLock: the arguments in order, each with its parameter name (lower
  // case, with its @; empty when given by position) and its value: a string's
  // content, a number's text, or a variable (lower case, with its @).
  struct Argument {
    std::string name;
    std::string value;
    bool variable = false;
    bool number = false;
  };
  std::vector<Argument> arguments;
};

Statement Classify(std::string_view statement);

// The SQLite text of a T-SQL statement: [names], N'...', TOP n, getdate(),
// dbo. prefixes, identity columns, CLUSTERED, ON [PRIMARY], (max) lengths
// (kept as (-1), which SQLite takes as a type's size), the catalogue names
// information_schema.x and sys.x (the session's views "information_schema.x"
// and "sys.x"),
// ALTER TABLE ... ADD, the functions isnull and len, CAST(x AS datetime)
// (standin_datetime(x), Datetime.h) and the table hint WITH (READCOMMITTEDLOCK)
// (dropped). Index names belong to
// their table, as in SQL Server: index x on table t is SQLite's index "t.x"
// (CREATE INDEX x ON t, DROP INDEX t.x, DROP INDEX x ON t). A column added as
// nullable with a default (and without WITH VALUES) is NULL in the existing
// rows, as SQL Server leaves it.
std::string ToSqlite(std::string_view statement);

// The T-SQL type names (lower case) the stand-in knows.
bool IsTypeName(const std::string& lower_name);

// SQLite's name of index `index` of table `table`: "table.index".
std::string SqliteIndexName(std::string_view table, std::string_view index);

// Number of ? parameter markers.
int CountParams(std::string_view statement);

// Replaces @@TRANCOUNT, @@IDENTITY, @@FETCH_STATUS and @@ROWCOUNT (any case)
// with the given literal texts.
// Batch variables (@name, lower case) become the SQLite literal of their value.
struct ServerVariables {
  std::string trancount, identity, fetch_status, rowcount;
  std::map<std::string, std::string> batch;
};
std::string SubstituteVariables(std::string_view sqlite_text, const ServerVariables& vars);

}  // namespace standin
