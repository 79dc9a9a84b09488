// The debugger output on Windows: OutputDebugStringW, and also standard error
// when TESSALY_DEBUG_TRACE is 1 (as on Linux, for a run without a debugger).
#include "platform/DebugOutput.h"

#include <string>

#include "platform/Console.h"
#include "platform/Text.h"
#include "platform/win32/WinApi.h"

namespace plat {

void DebugOutput(std::u16string_view text) noexcept {
  try {
    std::u16string line(text);
    if (line.empty() || line.back() != u'\n') line += u'\n';
    OutputDebugStringW(win32::W(line.c_str()));
    if (win32::Environment(L"TESSALY_DEBUG_TRACE") == L"1") {
      line.pop_back();
      WriteStandardErrorLine(ToUtf8(line));
    }
  } catch (...) {
    // Debugger output never fails the caller.
  }
}

}  // namespace plat
