// Paths that come from the product's data (Windows form, backslashes) turned into
// the names the local file system uses.
#pragma once

#include <string>
#include <string_view>

namespace plat {

// The file-system name of a product path: UTF-8, with every backslash turned into
// '/'. A UNC path \\server\share\file becomes //server/share/file, which names the
// same place where the share is mounted at /server/share. (On Windows the same
// service would prefix long UNC paths with \\?\UNC instead.)
std::string NativePath(std::u16string_view product_path);

}  // namespace plat
