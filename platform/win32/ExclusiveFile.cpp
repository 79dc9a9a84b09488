// An exclusively held file for reading on Windows: CreateFileW with no sharing.
#include "platform/ExclusiveFile.h"

#include <string>

#include "platform/FilePath.h"
#include "platform/Text.h"
#include "platform/win32/WinApi.h"

namespace plat {

bool ExclusiveFile::Open(std::u16string_view product_path) {
  Close();
  const std::string native = NativePath(product_path);
  if (native.empty() || native.find('\0') != std::string::npos) return false;
  const std::wstring name = win32::W(FromUtf8(native));
  const HANDLE file = CreateFileW(name.c_str(), GENERIC_READ, 0 /* no sharing */, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size{};
  if (GetFileType(file) != FILE_TYPE_DISK || !GetFileSizeEx(file, &size)) {
    ::CloseHandle(file);
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    ::CloseHandle(file);
    return false;
  }
  handle_ = reinterpret_cast<std::intptr_t>(file);
  size_ = static_cast<std::uint64_t>(size.QuadPart);
  return true;
}

bool ExclusiveFile::ReadAt(std::uint64_t offset, unsigned char* buffer, std::size_t size) const {
  if (handle_ == -1) return false;
  const HANDLE file = reinterpret_cast<HANDLE>(handle_);
  while (size > 0) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    DWORD read = 0;
    if (!ReadFile(file, buffer, chunk, &read, &at) || read == 0) return false;
    buffer += read;
    offset += read;
    size -= read;
  }
  return true;
}

void ExclusiveFile::Close() noexcept {
  if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
  size_ = 0;
}

}  // namespace plat
