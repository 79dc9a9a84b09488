// System error texts on Windows: FormatMessageW from the system's table, in
// the user's language.
#include "platform/SystemErrors.h"

#include "platform/win32/WinApi.h"

namespace plat {

bool SystemErrorMessage(std::uint32_t code, std::u16string& text) {
  wchar_t* buffer = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (n == 0 || !buffer) return false;
  text = win32::U(std::wstring_view(buffer, n));
  LocalFree(buffer);
  return true;
}

}  // namespace plat
