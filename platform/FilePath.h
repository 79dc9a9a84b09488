// Paths that come from the product's data (Windows form, backslashes) turned into
// the names the local file system uses.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace plat {

// The file-system name of a product path: UTF-8, with every backslash turned into
// '/'. A UNC path \\server\share\file becomes //server/share/file, which names the
// same place where the share is mounted at /server/share. On Windows the path
// keeps its backslashes; one too long for the system's 260 characters is given
// the long form: \\?\C:\... for a drive path, \\?\UNC\server\share\...
// for a UNC path.
std::string NativePath(std::u16string_view product_path);

// fopen of a name that NativePath gave (UTF-8; on Windows opened by its wide
// name, so that no character of it passes through the ANSI code page).
std::FILE* OpenNativeFile(const std::string& native_path, const char* mode);

}  // namespace plat
