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

}  // namespace plat
