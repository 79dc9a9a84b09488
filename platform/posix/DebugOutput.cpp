// Debugger output on Linux: standard error when TESSALY_DEBUG_TRACE=1.
#include "platform/DebugOutput.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/Text.h"

namespace plat {

void DebugOutput(std::u16string_view text) {
  const char* flag = std::getenv("TESSALY_DEBUG_TRACE");
  if (!flag || std::strcmp(flag, "1") != 0) return;
  std::string line = ToUtf8(text);
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace plat
