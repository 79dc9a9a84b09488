// Builds a resource-only PE DLL from resource-script text with the mingw-w64
// resource compiler and linker, as the product's resource DLL is built.
#pragma once

#include <string>

namespace testing_support {

// Compiles `rc_text` (UTF-8) into `dir`/`name`. Returns the DLL's path, or an
// empty string with `error` telling what failed.
std::string BuildResourceDll(const std::string& dir, const std::string& name,
                             const std::string& rc_text, std::string& error);

// A registry file holding the product key with the given value lines (already in
// the file's syntax, e.g. "\"ResourceDLL\"=\"/tmp/x.dll\"").
std::string ProductRegistryFile(const std::string& value_lines);

}  // namespace testing_support
