// A subquery used as an expression (after =, <, +, in SET, in a select list,
// as a function's argument) may give one row at most: SQL Server fails the
// statement with 512 when it gives more, and the statement changes nothing;
// SQLite takes the first row. The stand-in asks for the subquery's one value
// through an aggregate that fails the same way: (SELECT x FROM t ...) becomes
// (SELECT standin_single(x) FROM t ...).
#pragma once

#include <string>

struct sqlite3;

namespace standin {

// Registers standin_single on a connection.
void RegisterScalarSubqueryCheck(sqlite3* db);

// The SQLite text with each scalar subquery asking for its single value. A
// subquery that cannot give more than one row (an aggregate without GROUP BY,
// one without FROM, LIMIT) or that is no expression (IN, EXISTS, FROM, JOIN)
// stays as it is.
std::string CheckScalarSubqueries(const std::string& sqlite_text);

}  // namespace standin
