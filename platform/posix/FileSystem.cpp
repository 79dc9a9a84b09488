// Files and folders on Linux: product paths through NativePath, errno turned
// into the Windows error numbers of the interface.
#include "platform/FileSystem.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/FilePath.h"

namespace plat {

namespace {

std::uint32_t WindowsError(int error) {
  switch (error) {
    case EEXIST: return kErrorFileExists;
    case ENOENT:
    case ENOTDIR: return kErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS: return kErrorFileAccessDenied;
    case ENAMETOOLONG: return kErrorFilenameTooLong;
    case ENOSPC:
    case EDQUOT: return kErrorFileDiskFull;
    default: return kErrorGenFailure;
  }
}

// A product path that names nothing on this system (empty, or holding a NUL).
bool Unusable(const std::string& name) { return name.empty() || name.find('\0') != std::string::npos; }

}  // namespace

PathKind ExaminePath(std::u16string_view product_path) {
  const std::string name = NativePath(product_path);
  if (Unusable(name)) return PathKind::Missing;
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0) return errno == ENOENT ? PathKind::Missing : PathKind::Other;
  return S_ISDIR(st.st_mode) ? PathKind::Folder : PathKind::Other;
}

bool CreateOneFolder(std::u16string_view product_path) {
  const std::string name = NativePath(product_path);
  if (Unusable(name)) return false;
  return ::mkdir(name.c_str(), 0777) == 0;
}

std::uint32_t NewFile::Create(std::u16string_view product_path) {
  Close();
  const std::string name = NativePath(product_path);
  if (Unusable(name)) return kErrorPathNotFound;
  // O_EXCL: nothing may be there already, not even a dangling link.
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) return WindowsError(errno);
  // No sharing while the file is written: an exclusive advisory lock.
  (void)::flock(fd, LOCK_EX | LOCK_NB);
  handle_ = fd;
  return 0;
}

bool NewFile::Write(const unsigned char* data, std::size_t size) {
  if (handle_ < 0) return false;
  while (size > 0) {
    const ssize_t n = ::write(static_cast<int>(handle_), data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

void NewFile::Close() noexcept {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

}  // namespace plat
