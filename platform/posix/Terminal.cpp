// Terminal checks and descriptor writes on POSIX systems.
#include <cerrno>

#include <unistd.h>

#include "platform/ProgressLine.h"

namespace plat {

bool IsTerminal(int fd) { return isatty(fd) == 1; }

void WriteToDescriptor(int fd, const std::string& text) noexcept {
  const char* at = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t n = write(fd, at, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    at += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace plat
