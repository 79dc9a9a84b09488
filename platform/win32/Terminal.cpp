// Terminal checks and descriptor writes on Windows (the C runtime's
// descriptors; a console counts as a terminal).
#include <io.h>

#include "platform/ProgressLine.h"

namespace plat {

bool IsTerminal(int fd) { return _isatty(fd) != 0; }

void WriteToDescriptor(int fd, const std::string& text) noexcept {
  const char* at = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const int n = _write(fd, at, static_cast<unsigned>(left));
    if (n <= 0) return;
    at += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace plat
