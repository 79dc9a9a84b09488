// What the Windows side of the platform layer shares: windows.h, included lean
// and without min and max, and the views between the program's char16_t texts
// and the system's wchar_t ones (both UTF-16 on Windows).
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#undef FreeModule
#undef RegOpenKey
#undef RegQueryValue
#undef RegSetValue

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows texts are UTF-16");

namespace plat::win32 {

inline const wchar_t* W(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }
inline std::wstring W(std::u16string_view text) { return std::wstring(text.begin(), text.end()); }
inline std::u16string U(std::wstring_view text) { return std::u16string(text.begin(), text.end()); }

// Writes all `size` bytes to a file, pipe or console handle, going on after
// partial writes (in pieces of at most 1 GiB, which a DWORD can count). False
// when a write fails or writes nothing; GetLastError tells why.
inline bool WriteAll(HANDLE handle, const void* data, std::size_t size) {
  const char* at = static_cast<const char*>(data);
  while (size > 0) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(handle, at, chunk, &written, nullptr) || written == 0) return false;
    at += written;
    size -= written;
  }
  return true;
}

// The value of an environment variable (empty when unset).
inline std::wstring Environment(const wchar_t* name) {
  std::wstring value(256, L'\0');
  for (;;) {
    const DWORD n = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) return {};
    if (n < value.size()) {
      value.resize(n);
      return value;
    }
    value.resize(n);
  }
}

}  // namespace plat::win32
