// Product paths to POSIX file names.
#include "platform/FilePath.h"

#include "platform/Text.h"

namespace plat {

std::string FileSystemPath(std::u16string_view productPath) {
  std::string path = ToUtf8(productPath);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

}  // namespace plat
