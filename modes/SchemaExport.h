// "-e": writes the structure of every user table (columns in their defined
// order with a type name and flags) to "Tessaly-schema.xml", appended, one
// well-formed document a run (names XML-escaped), reading
// the catalogue through the shared query object.
#pragma once

#include "migrate/MigrationRun.h"

// Always returns 0; database errors are thrown by the query object.
int RunSchemaExport(MigrationRun& run);
