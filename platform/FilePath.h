// Paths that come from the product's data (registry values, database rows) are
// Windows paths with backslashes; this turns them into paths of the local file
// system at the boundary.
#pragma once

#include <string>
#include <string_view>

namespace plat {

// The local file-system form of a product path: on Linux every backslash becomes
// '/' and the text becomes UTF-8.
std::string NativePath(std::u16string_view product_path);

}  // namespace plat
