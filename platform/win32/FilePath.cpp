// Product paths on Windows: backslashes kept; a UNC path \\server\share\...
// takes the long form \\?\UNC\server\share\..., so that it is not held to the
// system's 260 characters. A path already in the \\?\ or \\.\ form, and every
// other path, is used as it stands.
#include "platform/FilePath.h"

#include "platform/Text.h"
#include "platform/win32/WinApi.h"

namespace plat {

std::string NativePath(std::u16string_view product_path) {
  std::u16string path(product_path);
  const bool unc = path.size() >= 2 && path[0] == u'\\' && path[1] == u'\\';
  const bool device = path.size() >= 4 && unc && (path[2] == u'?' || path[2] == u'.') && path[3] == u'\\';
  if (unc && !device) path = u"\\\\?\\UNC" + path.substr(1);
  return ToUtf8(path);
}

std::FILE* OpenNativeFile(const std::string& native_path, const char* mode) {
  const std::wstring name = win32::W(FromUtf8(native_path));
  const std::wstring wide_mode = win32::W(FromUtf8(mode));
  return _wfopen(name.c_str(), wide_mode.c_str());
}

}  // namespace plat
