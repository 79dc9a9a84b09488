// Product paths on Linux.
#include "platform/FilePath.h"

#include "platform/Text.h"

namespace plat {

std::string NativePath(std::u16string_view product_path) {
  std::string path = ToUtf8(product_path);
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

std::FILE* OpenNativeFile(const std::string& native_path, const char* mode) {
  return std::fopen(native_path.c_str(), mode);
}

}  // namespace plat
