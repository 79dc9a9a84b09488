// SQL Server's errors as the stand-in reports them: SQLSTATE, native error and
// the server's message text with its %.*ls places filled in, and the mapping of
// SQLite's failures onto them.
#pragma once

#include <string>

#include "tests/standin/Values.h"

namespace standin {

Diagnostic ServerError(const std::string& state, int native, const std::string& text);
Diagnostic DriverError(const std::string& state, const std::string& text);

Diagnostic SyntaxError(const std::string& near);                      // 42000 102, or 156 before a keyword
bool IsReservedKeyword(const std::string& word);
Diagnostic InvalidObject(const std::string& name);                    // 42S02 208
Diagnostic InvalidColumn(const std::string& name);                    // 42S22 207
Diagnostic ObjectExists(const std::string& name);                     // 42S01 2714
Diagnostic ColumnExists(const std::string& column, const std::string& table);  // 42S21 2705
Diagnostic IndexExists(const std::string& index, const std::string& table);    // 42S11 1913
Diagnostic LockTimeout();                                             // HYT00 1222

// A failed SQLite statement as SQL Server would have reported it.
// `statement` is the T-SQL text (for the table names of some messages).
Diagnostic FromSqlite(int code, const std::string& message, const std::string& statement);

}  // namespace standin
