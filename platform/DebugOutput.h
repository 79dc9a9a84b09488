// The debugger output channel. On Linux a text reaches standard error only when
// TESSALY_DEBUG_TRACE is set to 1; otherwise it is dropped.
#pragma once

#include <string_view>

namespace plat {

void DebugOutput(std::u16string_view text);

}  // namespace plat
