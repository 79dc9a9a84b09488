// The journal file on Linux: O_APPEND, so each write lands whole at the end
// even when another process appends to the same file.
#include "platform/JournalFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace plat::journal::file {

std::string SettingPath() {
  const char* path = std::getenv("TESSALY_SQL_JOURNAL");
  return path == nullptr ? std::string() : std::string(path);
}

std::intptr_t OpenForAppend(const std::string& utf8_path, std::string& reason) {
  const int fd = ::open(utf8_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) reason = std::strerror(errno);
  return fd;
}

bool Append(std::intptr_t file, std::string_view data, std::string& reason) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(static_cast<int>(file), data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      reason = n < 0 ? std::strerror(errno) : "nothing was written";
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void Close(std::intptr_t file) noexcept { ::close(static_cast<int>(file)); }

unsigned long ProcessId() noexcept { return static_cast<unsigned long>(::getpid()); }

}  // namespace plat::journal::file
