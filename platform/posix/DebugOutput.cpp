// Debugger output on Linux: standard error when TESSALY_DEBUG_TRACE is 1.
#include "platform/DebugOutput.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/Text.h"

namespace plat {

void DebugOutput(std::u16string_view text) noexcept {
  const char* flag = std::getenv("TESSALY_DEBUG_TRACE");
  if (!flag || std::strcmp(flag, "1") != 0) return;
  try {
    std::string line = ToUtf8(text);
    if (line.empty() || line.back() != '\n') line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  } catch (...) {
    // Losing a trace line is preferable to disturbing the caller.
  }
}

}  // namespace plat
