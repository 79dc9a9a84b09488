// "-e": writes the structure of every user table (columns in their defined
// order with a type name and flags) to "Tessaly-schema.xml", appended, one
// well-formed document a run (names XML-escaped), reading
// the catalogue through the shared query object.
#pragma once

#include <string>
#include <string_view>

#include "run/MigrationRun.h"

// Always returns 0; database errors are thrown by the query object.
int RunSchemaExport(MigrationRun& run);

// A name as the value of an XML attribute in the export's 8-bit file: XML's
// specials as entities, tab, line feed, carriage return and every character
// above U+00FF as character references, what XML cannot carry as U+FFFD.
std::u16string XmlAttributeText(std::u16string_view name);
