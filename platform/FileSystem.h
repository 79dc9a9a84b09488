// Files and folders named by product paths (Windows form, backslashes), with
// Windows error numbers at the interface: what is at a path, creating one
// folder, and creating a new file that must not exist yet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace plat {

// Windows error numbers of this service.
inline constexpr std::uint32_t kErrorPathNotFound = 3;
inline constexpr std::uint32_t kErrorFileAccessDenied = 5;
inline constexpr std::uint32_t kErrorFileExists = 80;
inline constexpr std::uint32_t kErrorFileDiskFull = 112;
inline constexpr std::uint32_t kErrorAlreadyExists = 183;
inline constexpr std::uint32_t kErrorFilenameTooLong = 206;
inline constexpr std::uint32_t kErrorGenFailure = 31;

enum class PathKind { Missing, Folder, Other };

// What the path names (symbolic links followed).
PathKind ExaminePath(std::u16string_view product_path);

// Creates one folder (its parent must exist). False on failure.
bool CreateOneFolder(std::u16string_view product_path);

// A file created as new, for writing, held by no one else: creation fails with
// kErrorFileExists when anything is at the path already.
class NewFile {
 public:
  NewFile() = default;
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  ~NewFile() { Close(); }

  // 0 when created, otherwise the Windows error.
  std::uint32_t Create(std::u16string_view product_path);
  // Writes all bytes, continuing after partial writes. False on failure.
  bool Write(const unsigned char* data, std::size_t size);
  void Close() noexcept;
  bool IsOpen() const { return handle_ != -1; }

 private:
  std::intptr_t handle_ = -1;  // a file descriptor, or a Windows file handle
};

}  // namespace plat
