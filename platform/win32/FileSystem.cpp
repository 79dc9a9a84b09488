// Files and folders on Windows: product paths through NativePath, the system's
// own error numbers.
#include "platform/FileSystem.h"

#include <string>

#include "platform/FilePath.h"
#include "platform/Text.h"
#include "platform/win32/WinApi.h"

namespace plat {

namespace {

// The system name of a product path; empty when it names nothing (empty, or
// holding a NUL).
std::wstring SystemName(std::u16string_view product_path) {
  const std::string native = NativePath(product_path);
  if (native.empty() || native.find('\0') != std::string::npos) return {};
  return win32::W(FromUtf8(native));
}

}  // namespace

PathKind ExaminePath(std::u16string_view product_path) {
  const std::wstring name = SystemName(product_path);
  if (name.empty()) return PathKind::Missing;
  const DWORD attributes = GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = ::GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? PathKind::Missing : PathKind::Other;
  }
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::Folder : PathKind::Other;
}

bool CreateOneFolder(std::u16string_view product_path) {
  const std::wstring name = SystemName(product_path);
  if (name.empty()) return false;
  return CreateDirectoryW(name.c_str(), nullptr) != 0;
}

std::uint32_t NewFile::Create(std::u16string_view product_path) {
  Close();
  const std::wstring name = SystemName(product_path);
  if (name.empty()) return kErrorPathNotFound;
  // CREATE_NEW: nothing may be there already. No sharing while it is written.
  const HANDLE file =
      CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    return error == ERROR_ALREADY_EXISTS ? kErrorFileExists : error;
  }
  handle_ = reinterpret_cast<std::intptr_t>(file);
  return 0;
}

bool NewFile::Write(const unsigned char* data, std::size_t size) {
  if (handle_ == -1) return false;
  return win32::WriteAll(reinterpret_cast<HANDLE>(handle_), data, size);
}

void NewFile::Close() noexcept {
  if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
}

}  // namespace plat
