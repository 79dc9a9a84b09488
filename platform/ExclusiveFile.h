// A regular file opened for reading and shared with no one while it is open (on
// Windows CreateFileW without sharing; on Linux an exclusive advisory lock,
// which a file system without locks goes without). Reads are positioned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace plat {

class ExclusiveFile {
 public:
  ExclusiveFile() = default;
  ExclusiveFile(const ExclusiveFile&) = delete;
  ExclusiveFile& operator=(const ExclusiveFile&) = delete;
  ~ExclusiveFile() { Close(); }

  // Opens the file at a product path (backslashes allowed). False when it is
  // missing, not a regular file, cannot be read, or another holder has it.
  bool Open(std::u16string_view product_path);
  // Reads exactly `size` bytes at `offset`; false on an error or an early end.
  bool ReadAt(std::uint64_t offset, unsigned char* buffer, std::size_t size) const;
  std::uint64_t Size() const { return size_; }
  bool IsOpen() const { return handle_ != -1; }
  void Close() noexcept;

 private:
  std::intptr_t handle_ = -1;  // a file descriptor, or a Windows file handle
  std::uint64_t size_ = 0;
};

}  // namespace plat
