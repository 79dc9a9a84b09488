// "-c": the interactive re-encoding of the product's stored text as UTF-8. It
// makes sure ConvertData exists, asks for the most records per kind of data,
// shows the menu of the nineteen converters and runs the chosen one or all.
#pragma once

#include <istream>

#include "run/MigrationRun.h"

// 0 when nothing was chosen or the conversion succeeded; 1 when the user
// declined, answered invalidly, a converter failed or the database's code page
// is not the program's; FailUpdate's 4 when ConvertData cannot be created.
// Answers are read from `in`.
int RunUtf8Conversion(MigrationRun& run, std::istream& in);
