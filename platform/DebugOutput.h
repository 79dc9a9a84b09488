// The debugger-output channel (OutputDebugString on Windows). On Linux a line
// goes to standard error, as UTF-8, only when TESSALY_DEBUG_TRACE is 1; otherwise
// it is dropped. Never fails and never throws.
#pragma once

#include <string_view>

namespace plat {

// Sends one text to the debugger output. A line feed is added when the text does
// not end in one, so that each call is one line of standard error.
void DebugOutput(std::u16string_view text) noexcept;

}  // namespace plat
