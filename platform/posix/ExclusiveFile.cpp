// An exclusively held file for reading on Linux: open, fstat, flock, pread.
#include "platform/ExclusiveFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/FilePath.h"

namespace plat {

bool ExclusiveFile::Open(std::u16string_view product_path) {
  Close();
  const std::string name = NativePath(product_path);
  if (name.empty() || name.find('\0') != std::string::npos) return false;
  // O_NONBLOCK so that a FIFO in place of the file cannot stall the open; only
  // a regular file is accepted below.
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  // No sharing: an exclusive advisory lock for as long as the file is held. A
  // file whose holder has locked it cannot be opened. Where the file system
  // does not support the lock, the open goes on unlocked.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    ::close(fd);
    return false;
  }
  handle_ = fd;
  size_ = static_cast<std::uint64_t>(st.st_size);
  return true;
}

bool ExclusiveFile::ReadAt(std::uint64_t offset, unsigned char* buffer, std::size_t size) const {
  if (handle_ < 0) return false;
  const int fd = static_cast<int>(handle_);
  while (size > 0) {
    const ssize_t n = ::pread(fd, buffer, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;  // an error, or the file ended early
    buffer += n;
    offset += static_cast<std::uint64_t>(n);
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

void ExclusiveFile::Close() noexcept {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));  // also releases the lock
  handle_ = -1;
  size_ = 0;
}

}  // namespace plat
